#pragma once
// The session journal: the crash-recovery record of the open log. A session
// begins with a snapshot of the whole log ("snapshot.adi"); every change of a
// single contact is then appended to "journal.adi" as one ADIF record with
// the operation and a sequence number; "metadata.json" names the log's path.
//
// Lock order: the journal's own mutex (journalMu) comes before the log's
// lock. Starting a session reads the log through the readLog callback,
// which takes the log's read lock, so Start/Ensure/Append are called only
// while the log's lock is not held. Sequence numbers are reserved while the
// log's write lock is held and appended after it is released; Append writes
// the records in sequence order, holding back a record until every lower
// reserved number has been appended or cancelled.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "logstore/sessions.hpp"
#include "model/qso.hpp"
#include "util/error.hpp"
#include "util/mutex.hpp"

namespace vorq::logstore {

inline constexpr const char* kJournalOpField = "APP_VORQLOGGER_JOURNAL_OP";
inline constexpr const char* kJournalSeqField = "APP_VORQLOGGER_JOURNAL_SEQ";

// A contact's identity in the journal: call|YYYYMMDD|HHMMSS|band. The call
// and the band are taken the way the contact reads back from a file: the call
// trimmed, the band normalised and, when the contact has none, the band of its
// frequency. A contact added with a frequency but no band so has one key in
// the open log, in the journal and in the saved file.
std::string QsoKey(const model::QSO& q);

// What identifies the contents of a file without reading it: the same
// file, size and modification time (to the nanosecond).
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modTimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};
// None when the file cannot be seen.
std::optional<FileIdentity> IdentifyFile(const std::string& path);

class Journal {
 public:
  struct Hooks {
    // The base folder (the setting snapshotDir, else the default journal
    // folder); empty switches the journal off.
    std::function<std::string()> baseDir;
    // Runs the callback on the open log under the log's read lock. The
    // snapshot is written from the live log, never from a copy: a copy of a
    // large log costs more than writing it.
    std::function<void(const std::function<void(const model::LogFile&)>&)> readLog;
    // The log line writer (messages start with "journal: ").
    std::function<void(const std::string&)> logLine;
    // The system wall clock (session stamps are not on the application clock).
    std::function<WallTime()> wallClock;
    // Told after every record that could not be written, with the error
    // text, and once when a record is written again after such failures.
    // Called in the order of the writes, with the journal's write lock held
    // (the callee must not call back into the journal).
    std::function<void(const std::string& error)> writeFailed;
    std::function<void()> writeRecovered;
  };

  explicit Journal(Hooks hooks);

  // "<base>/sessions", or empty when the journal is off.
  std::string SessionsDir() const;
  std::string SessionDir() const;

  // Always a new session (recovery, a change of the base folder).
  void StartSession();
  // A session only when none is current (before a deletion or a merge).
  void EnsureSession();
  // Another log was installed: no session until the next change.
  void ClearSession();
  // For the first change of a log opened from `path` when no session is
  // current: a session whose snapshot is a copy of the file, taken while
  // the file is still what the open read (`read`). The caller has seen the
  // open log unchanged since, but for the change whose record it appends
  // next. Without a copy (the file has moved on, the journal is off, a
  // failure) the record's own write starts the session from the open log.
  // `stillOpen` tells, under the journal's lock, whether that log is still
  // the one in force (another open clears the session under the same lock).
  // `file`, when not -1, is a descriptor of `path` opened by the caller
  // (and closed by it), for a caller that may replace the file meanwhile.
  void EnsureSessionFromFile(const std::string& path, const FileIdentity& read, const std::function<bool()>& stillOpen,
                             int file = -1);

  // Reserves the next sequence number; call while holding the log's write
  // lock, then Append or Cancel it after releasing the lock.
  std::uint64_t ReserveSeq();
  // Appends one record for the reserved number. A failure never undoes the
  // change: it is logged, reported through the hooks and answered, so the
  // caller can tell the user that the change is not protected. The answer is
  // the outcome of writing this record, or, when the record is held back
  // behind a lower number that is not appended yet, the journal's state as
  // of its last write.
  //
  // A session that failed to take a record misses it; the next record
  // therefore starts a new session, whose snapshot holds every contact of
  // the open log. A record the current session cannot take (its folder was
  // deleted) is tried once more in a new session before it counts as failed.
  util::Status Append(std::string_view op, std::uint64_t seq, const model::QSO& q);
  // A reserved number that will not be appended.
  void Cancel(std::uint64_t seq);

  // Removes sessions older than `days` days (nothing for days <= 0).
  void Prune(std::int64_t days);

 private:
  // Starts a session; a failure (logged, and answered without the
  // "journal: " prefix) leaves no session current. mu_ held.
  util::Status StartSessionLocked() REQUIRES(mu_);
  // Creates the session folder of `log` in `sessions` with its snapshot and
  // metadata, and makes it current. mu_ held, and the log's read lock.
  util::Status WriteSessionLocked(const std::string& sessions, const model::LogFile& log) REQUIRES(mu_);
  // The session folder with the snapshot `write` puts into the open file
  // descriptor; `logPath` names the log (metadata and folder name).
  util::Status CreateSessionLocked(const std::string& sessions, const std::string& logPath,
                                   const std::function<util::Status(int fd, const std::string& path)>& write)
      REQUIRES(mu_);
  util::Status Queue(std::uint64_t seq, bool cancelled, std::string record);
  // Writes one record into the current session (starting one as needed) and
  // keeps the write state; orderMu_ held.
  util::Status WriteInOrderLocked(const std::string& record) REQUIRES(orderMu_);
  util::Status WriteRecord(const std::string& folder, const std::string& record);
  void Log(const std::string& line) const;

  Hooks hooks_;
  mutable util::Mutex mu_;  // journalMu
  std::string sessionDir_ GUARDED_BY(mu_);
  std::atomic<std::uint64_t> seq_{0};

  // Records held back until every lower number is written or cancelled.
  util::Mutex orderMu_ ACQUIRED_BEFORE(mu_);
  std::uint64_t nextToWrite_ GUARDED_BY(orderMu_) = 1;
  std::map<std::uint64_t, std::pair<bool, std::string>> pending_ GUARDED_BY(orderMu_);  // seq -> (cancelled?, record)
  // The last write failed, and with what.
  bool failing_ GUARDED_BY(orderMu_) = false;
  std::string lastError_ GUARDED_BY(orderMu_);
};

}  // namespace vorq::logstore
