// The session journal seen from the open log: pruning at start-up, the
// contacts the open log lacks, recovery of a whole session and restore of
// chosen contacts.
#include <unordered_map>
#include <unordered_set>

#include "app/log/journal_service.hpp"

#include "app/log/log_service.hpp"
#include "config/config.hpp"
#include "logger/logger.hpp"

namespace vorq::app {

namespace {
// Hands logstore's lines to the logger. The line is passed as an argument to "{}", so braces
// inside it are not read as format fields.
logstore::LogLineFn LogLine() {
  return [](const std::string& line) { logger::Printf("{}", line); };
}
}  // namespace

std::string JournalService::sessionsDir() const { return log_.journal().SessionsDir(); }

void JournalService::pruneSessions() { log_.journal().Prune(log_.settings()->sessionExpirationDays); }

void JournalService::settingsChanged(const config::Config& before, const config::Config& after) {
  // Saving other settings leaves the running session as it is.
  if (before.snapshotDir != after.snapshotDir) log_.journal().StartSession();
}

void JournalService::sessionsChanged() { log_.sendToWindow("main", "sessions-changed"); }

util::Result<logstore::MissingResult> JournalService::missingQSOs(const std::string& session) const {
  // Path and contacts are copied in one read, so both describe the same state of the log. The
  // comparison with the session then works on the copies, outside the read.
  auto [path, qsos] = log_.openLog().Read([](const auto& v) { return std::pair{v.log().FilePath, v.qsos()}; });
  return logstore::MissingQSOs(sessionsDir(), session, path, qsos, LogLine());
}

// Replaces the open log with the one rebuilt from a session. The rebuild comes first, so an empty
// name or a failed rebuild returns with the open log untouched.
LoadResult JournalService::RecoverFromSession(const std::string& session) {
  LoadResult r;
  if (session.empty()) {
    r.message = "No session specified";
    return r;
  }
  auto rebuilt = logstore::ReconstructSession(sessionsDir(), session, LogLine());
  if (!rebuilt) {
    r.message = rebuilt.error().message();
    return r;
  }
  model::LogFile log = std::move(rebuilt->log);
  const std::string path = rebuilt->originalPath;
  // Counted before log is moved into Install, after which its contents can't be relied on.
  const auto n = static_cast<std::int64_t>(log.QSOs.size());
  // Stopped before the log is replaced, and started again below only when the recovered log has a
  // path.
  log_.stopFileWatcher();
  // Contacts from the snapshot and the journal may share positions; the
  // tracker keys pre-edit copies by position, so give each its own.
  for (std::size_t i = 0; i < log.QSOs.size(); ++i) {
    clearDXCountryState(log.QSOs[i]);
    log.QSOs[i].OriginalIndex = static_cast<std::int64_t>(i);
    log.QSOs[i].Modified = true;
  }
  // The rebuilt contacts were not read from the file at path, so the log carries no file time and
  // counts as modified.
  log.FilePath = path;
  log.FileModTime.reset();
  log.Modified = true;
  const std::uint64_t gen = log_.openLog().Change([&](auto& v) {
    const auto gen = v.Install(std::move(log));
    // The order in force; the recovered list is taken as it stands.
    v.SetSortOrder("date", 1);
    v.changes().ResetToRecovered(n);
    return gen;
  });
  if (!path.empty()) {
    log_.recent().Add(path);
    log_.startFileWatcher();
  }
  // Comes after the install, so the new session starts with the recovered log already open.
  log_.journal().StartSession();
  log_.signalStats();
  log_.contactsRefreshed();
  r.success = true;
  r.message = "Recovered from session";
  r.qsoCount = n;
  r.filePath = path;
  r.logGen = gen;
  return r;
}

RestoreResult JournalService::RestoreMissingQSOs(const std::vector<std::string>& keys, const std::string& session) {
  RestoreResult r;
  // The missing list is worked out anew, so the keys are looked up in the present difference and
  // not in the one the window showed earlier.
  auto missing = missingQSOs(session);
  if (!missing) {
    r.message = missing.error().message();
    return r;
  }
  std::unordered_map<std::string, const model::QSO*> byKey;
  // The pointers refer into missing->entries, which stays alive until the contacts are copied into
  // chosen. On equal keys the first entry wins.
  for (const auto& e : missing->entries) byKey.emplace(logstore::QsoKey(e.qso), &e.qso);
  std::vector<model::QSO> chosen;
  for (const auto& k : keys)
    if (auto it = byKey.find(k); it != byKey.end()) chosen.push_back(*it->second);

  const std::int64_t restored = log_.openLog().Change([&](auto& v) {
    auto& log = v.log();
    std::int64_t added = 0;
    std::unordered_set<std::string> present;
    for (const auto& q : log.QSOs) present.insert(logstore::QsoKey(q));
    for (auto& q : chosen) {
      // The log may have changed since the missing list was made, so presence is tested again
      // here. The insert also catches a key sent twice: for keys A, A, B with B back in the log
      // already, only one contact is added.
      if (!present.insert(logstore::QsoKey(q)).second) continue;
      q.Modified = true;
      q.OriginalIndex = -1;
      // Marked before the push: in a log of 100 contacts the new one takes position 100, which is
      // size() at this moment.
      v.changes().MarkAdded(log.QSOs.size());
      log.QSOs.push_back(std::move(q));
      ++added;
    }
    if (added > 0) {
      log.Modified = true;
      v.Resort();
    }
    return added;
  });
  if (restored > 0) {
    log_.signalStats();
    log_.contactsRefreshed();
  }
  // Holds even when nothing was added; restored then says 0.
  r.success = true;
  r.message = "QSOs restored successfully";
  r.restored = restored;
  return r;
}

}  // namespace vorq::app
