#pragma once
// Per-station notes: which file belongs to a station, and the file
// operations of the notes routes, in the "Notes" folder of the data
// directory. No lock: the later write wins.
#include <functional>
#include <string>

#include <boost/describe.hpp>

#include "app/log/log_interfaces.hpp"
#include "util/error.hpp"

namespace vorq::app {

// The answer of opening one station's notes.
struct NotesOpenResult {
  std::string identifier;  // the member number when known, else the cleaned call
  std::string vorq;        // the member number used; empty when none
  std::string callsign;    // the cleaned call
  std::string content;
  std::string filename;
  bool exists = false;
};
BOOST_DESCRIBE_STRUCT(NotesOpenResult, (), (identifier, vorq, callsign, content, filename, exists))

// One station's notes as read.
struct NotesText {
  std::string content;
  std::string filename;
};

class NotesService {
 public:
  // `dataDir` answers the data directory in force (it follows a move).
  explicit NotesService(std::function<std::string()> dataDir);

  // The member list that names a station's member number (the wiring).
  void setMemberNumbers(const MemberNumbers& m) { members_ = &m; }

  // The Notes folder of the data directory, created when missing.
  util::Result<std::string> notesDir() const;
  util::Result<NotesOpenResult> OpenNotes(const std::string& callsign, const std::string& vorq);
  bool NotesExist(const std::string& callsign, const std::string& vorq) const;
  // A missing file is an error of identity logstore::kNotesMissing.
  util::Result<NotesText> GetNotes(const std::string& identifier) const;
  // Answers the file name written.
  util::Result<std::string> SaveNotes(const std::string& identifier, const std::string& content);
  util::Status DeleteNotes(const std::string& identifier);

 private:
  struct Station;
  Station identify(const std::string& callsign, const std::string& vorq) const;

  std::function<std::string()> dataDir_;
  NullMemberNumbers nullMembers_;
  const MemberNumbers* members_ = &nullMembers_;
};

}  // namespace vorq::app
