#pragma once
// The session journal seen from the open log: pruning at start-up, a new
// session when the journal's folder moves, the contacts the open log lacks,
// recovery of a whole session and restore of chosen contacts. The journal
// itself lives in the log service (the open log appends to it); this
// service works through it.
#include <string>
#include <vector>

#include "app/log/journal_records.hpp"
#include "app/log/log_records.hpp"
#include "logstore/replay.hpp"
#include "util/error.hpp"

namespace vorq::config {
struct Config;
}

namespace vorq::app {

class LogService;

class JournalService {
 public:
  explicit JournalService(LogService& log) : log_(log) {}

  // "<base>/sessions", or empty when the journal is off.
  std::string sessionsDir() const;
  // Removes the sessions older than the setting sessionExpirationDays.
  void pruneSessions();
  // A new session when the journal's folder (the setting snapshotDir) moved.
  void settingsChanged(const config::Config& before, const config::Config& after);
  // Tells the main window that the list of sessions changed.
  void sessionsChanged();

  util::Result<logstore::MissingResult> missingQSOs(const std::string& session) const;
  LoadResult RecoverFromSession(const std::string& session);
  RestoreResult RestoreMissingQSOs(const std::vector<std::string>& keys, const std::string& session);

 private:
  LogService& log_;
};

}  // namespace vorq::app
