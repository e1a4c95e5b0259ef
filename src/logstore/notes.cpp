/*
 * Turns a station identifier into a file name, and reads, saves, deletes and moves the text file
 * of that name. NotesFileName makes the name, trying a positive number first and the reduced call
 * second. The file functions take a folder, such as the one EnsureNotesDir returns, and a finished
 * name with its ".txt". Each of them puts that name through StaysInsideFolder before it touches
 * the disk. Nothing is remembered between calls; the folder is the only state.
 */
#include "logstore/notes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "logstore/files.hpp"
#include "util/call.hpp"
#include "util/fileio.hpp"
#include "util/fmt_text.hpp"
#include "util/number.hpp"
#include "util/syserr.hpp"
#include "util/text.hpp"

namespace vorq::logstore {

namespace fs = std::filesystem;

namespace {

// A whole decimal number above 0 in plain decimal; empty otherwise.
std::string PositiveNumber(std::string_view text) {
  // Printing the parsed value back drops leading zeros and a plus sign, so "0012345" and "12345"
  // share one file.
  auto n = util::ParseInt64(text);
  if (!n || *n <= 0) return {};
  return std::to_string(*n);
}

// Joining an absolute name drops `dir` altogether, so a caller's name must pass StaysInsideFolder
// before the path is used.
std::string PathIn(const std::string& dir, const std::string& name) { return (fs::path(dir) / name).string(); }

}  // namespace

std::string CleanCallsign(std::string_view call) { return util::parseCall(call); }

std::string NotesCallName(std::string_view call) {
  std::string out;
  // Plain ASCII ranges do not depend on the locale and drop every byte of a UTF-8 letter.
  for (char c : CleanCallsign(call))
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  return out;
}

std::string NotesMemberNumber(std::string_view number) { return PositiveNumber(util::TrimSpace(number)); }

std::optional<std::string> NotesFileName(std::string_view identifier) {
  const std::string id = util::ToUpper(util::TrimSpace(identifier));
  if (id.empty()) return std::nullopt;
  // "0", "-5" and "12345D" are no positive numbers and go on as calls, giving "0.txt", "5.txt" and
  // "12345D.txt".
  if (std::string n = PositiveNumber(id); !n.empty()) return n + ".txt";
  std::string call = NotesCallName(id);
  // The limit applies before ".txt" is added, so a call's file name has at most 104 bytes.
  if (call.empty() || call.size() > kMaxNotesNameBytes) return std::nullopt;
  return call + ".txt";
}

util::Error UnusableNotesName(std::string_view identifier) {
  // Repeats the reduction of NotesFileName to tell its two refusals apart; both errors carry the
  // same sentinel and differ in text.
  if (NotesCallName(util::ToUpper(util::TrimSpace(identifier))).size() > kMaxNotesNameBytes)
    return util::Error(fmt::format("notes name is too long (at most {} letters and digits)", kMaxNotesNameBytes),
                       &kNotesNameUnusable);
  return util::Error(kNotesNameUnusable);
}

bool StaysInsideFolder(const std::string& dir, const std::string& name) {
  // A NUL byte would end the path early in the C calls, which would then act on another file than
  // the one checked.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return false;
  fs::path base = fs::path(dir).lexically_normal();
  if (!base.has_filename()) base = base.parent_path();  // "a/b/" is "a/b"
  // For "/data/Notes/" and "12.txt" the base is "/data/Notes" and the full path
  // "/data/Notes/12.txt", so both comparisons hold. Only path text is compared; neither folder nor
  // file has to exist.
  const fs::path full = (base / name).lexically_normal();
  return full.parent_path() == base && full.filename() == name;
}

util::Result<std::string> EnsureNotesDir(const std::string& dataDir) {
  // An empty data directory would otherwise give the relative path "Notes", created wherever the
  // process happens to run.
  if (dataDir.empty()) return util::fail("failed to create Notes directory: no data directory");
  const std::string dir = PathIn(dataDir, std::string(kNotesFolderName));
  // The operator's own and private, whatever the process's umask; one that
  // another user made or can write is refused (they would choose where the
  // notes' names lead, and read them).
  if (auto made = util::MakeOwnFolder(dir, 0700); !made) return util::fail(made.error().wrap("failed to create Notes directory"));
  return dir;
}

util::Result<std::string> ReadNotesFile(const std::string& dir, const std::string& name) {
  const std::string path = PathIn(dir, name);
  if (!StaysInsideFolder(dir, name)) return util::fail(fmt::format("failed to read notes: invalid notes file name {}", util::Quote(name)));
  auto bytes = util::ReadFileBytes(path);
  if (bytes) return std::move(*bytes);
  // Only ENOENT gets the sentinel, so callers can tell absent notes from unreadable ones.
  if (bytes.error() == ENOENT) return util::fail(util::Error(fmt::format("open {}: {}", path, util::ErrnoText(ENOENT)), &kNotesMissing));
  return util::fail(util::SysError("open", path, bytes.error()).wrap("failed to read notes"));
}

util::Status WriteNotesFile(const std::string& dir, const std::string& name, const std::string& content) {
  if (!StaysInsideFolder(dir, name)) return util::fail(fmt::format("failed to save notes: invalid notes file name {}", util::Quote(name)));
  const std::string path = PathIn(dir, name);
  if (auto st = util::WriteFileAtomic(path, content, 0600, /*sync=*/true, util::WritePlace::kOwn); !st) {
    return util::fail(st.error().wrap("failed to save notes"));
  }
  return {};
}

util::Status DeleteNotesFile(const std::string& dir, const std::string& name) {
  if (!StaysInsideFolder(dir, name)) return util::fail(fmt::format("failed to delete notes: invalid notes file name {}", util::Quote(name)));
  const std::string path = PathIn(dir, name);
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return util::fail(util::SysError("remove", path, errno).wrap("failed to delete notes"));
}

bool NotesFileExists(const std::string& dir, const std::string& name) {
  if (!StaysInsideFolder(dir, name)) return false;
  struct stat st{};
  // The type is not looked at, so a folder of that name counts as existing too.
  return ::stat(PathIn(dir, name).c_str(), &st) == 0;
}

bool MoveNotesToNumber(const std::string& dir, const std::string& fromName, const std::string& toName) {
  if (!StaysInsideFolder(dir, fromName) || !StaysInsideFolder(dir, toName) || fromName == toName) return false;
  const std::string from = PathIn(dir, fromName);
  const std::string to = PathIn(dir, toName);
  struct stat st{};
  if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // lstat looks at the entry itself, so even a link that leads nowhere counts as taken. Only
  // ENOENT shows that the target is free; any other error stops the move.
  if (::lstat(to.c_str(), &st) == 0 || errno != ENOENT) return false;
  // A failed rename also answers false, so false does not tell why nothing moved.
  return util::RenameInFolder(dir, fromName, toName, util::WritePlace::kOwn).has_value();
}

}  // namespace vorq::logstore
