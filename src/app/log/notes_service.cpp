// Per-station notes: which file belongs to a station, and the file
// operations of the notes routes. Every file name comes from
// logstore::NotesFileName or NotesCallName, so only letters, digits and
// ".txt" reach a path, and the store checks that it stays in the folder.
#include "app/log/notes_service.hpp"

#include <stdexcept>

#include "logstore/notes.hpp"

namespace vorq::app {

struct NotesService::Station {
  std::string call;    // cleaned call
  std::string number;  // plain member number; empty when unknown
  const std::string& identifier() const { return number.empty() ? call : number; }
};

NotesService::NotesService(std::function<std::string()> dataDir) : dataDir_(std::move(dataDir)) {
  if (!dataDir_) throw std::invalid_argument("NotesService: dataDir is required");
}

NotesService::Station NotesService::identify(const std::string& callsign, const std::string& vorq) const {
  Station s{logstore::CleanCallsign(callsign), logstore::NotesMemberNumber(vorq)};
  if (s.number.empty() && !s.call.empty())
    if (auto n = members_->uniqueMemberNumberForCall(s.call)) s.number = logstore::NotesMemberNumber(*n);
  return s;
}

util::Result<std::string> NotesService::notesDir() const { return logstore::EnsureNotesDir(dataDir_()); }

util::Result<NotesOpenResult> NotesService::OpenNotes(const std::string& callsign, const std::string& vorq) {
  const Station s = identify(callsign, vorq);
  auto dir = notesDir();
  if (!dir) return std::unexpected(dir.error());
  // Notes kept under the call move to the member number once it is known.
  if (!s.number.empty() && !s.call.empty())
    if (std::string byCall = logstore::NotesCallName(s.call); !byCall.empty())
      logstore::MoveNotesToNumber(*dir, byCall + ".txt", s.number + ".txt");

  NotesOpenResult r{s.identifier(), s.number, s.call, "", "", false};
  auto name = logstore::NotesFileName(r.identifier);
  if (!name) return r;
  r.filename = *name;
  auto text = logstore::ReadNotesFile(*dir, *name);
  if (text) {
    r.content = std::move(*text);
    r.exists = true;
  } else if (!text.error().is(logstore::kNotesMissing)) {
    return std::unexpected(text.error());
  }
  return r;
}

bool NotesService::NotesExist(const std::string& callsign, const std::string& vorq) const {
  const Station s = identify(callsign, vorq);
  auto dir = notesDir();
  if (!dir) return false;
  auto name = logstore::NotesFileName(s.identifier());
  return name && logstore::NotesFileExists(*dir, *name);
}

util::Result<NotesText> NotesService::GetNotes(const std::string& identifier) const {
  auto dir = notesDir();
  if (!dir) return std::unexpected(dir.error());
  auto name = logstore::NotesFileName(identifier);
  if (!name) return util::fail(logstore::kNotesMissing);
  auto text = logstore::ReadNotesFile(*dir, *name);
  if (!text) return std::unexpected(text.error());
  return NotesText{std::move(*text), *name};
}

util::Result<std::string> NotesService::SaveNotes(const std::string& identifier, const std::string& content) {
  auto dir = notesDir();
  if (!dir) return std::unexpected(dir.error());
  auto name = logstore::NotesFileName(identifier);
  if (!name) return util::fail(logstore::UnusableNotesName(identifier));
  if (auto st = logstore::WriteNotesFile(*dir, *name, content); !st) return std::unexpected(st.error());
  return *name;
}

util::Status NotesService::DeleteNotes(const std::string& identifier) {
  auto dir = notesDir();
  if (!dir) return std::unexpected(dir.error());
  auto name = logstore::NotesFileName(identifier);
  if (!name) return {};
  return logstore::DeleteNotesFile(*dir, *name);
}

}  // namespace vorq::app
