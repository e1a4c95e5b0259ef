#include "logstore/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "adif/writer.hpp"
#include "logstore/file_sink.hpp"
#include "logstore/files.hpp"

namespace fs = std::filesystem;

namespace vorq::logstore {

std::string QsoKey(const model::QSO& q) {
  return q.Call + "|" + model::FormatYYYYMMDD(q.Date) + "|" + model::FormatHHMMSS(q.TimeOn) + "|" + q.Band;
}

Journal::Journal(Hooks hooks) : hooks_(std::move(hooks)) {
  if (!hooks_.wallClock) hooks_.wallClock = [] { return std::chrono::system_clock::now(); };
}

void Journal::Log(const std::string& line) const {
  if (hooks_.logLine) hooks_.logLine(line);
}

std::string Journal::SessionsDir() const {
  std::string base = hooks_.baseDir ? hooks_.baseDir() : std::string();
  if (base.empty()) return {};
  return (fs::path(base) / "sessions").string();
}

std::string Journal::SessionDir() const {
  std::lock_guard lock(mu_);
  return sessionDir_;
}

void Journal::StartSession() {
  std::lock_guard lock(mu_);
  StartSessionLocked();
}

void Journal::EnsureSession() {
  std::lock_guard lock(mu_);
  if (sessionDir_.empty()) StartSessionLocked();
}

void Journal::ClearSession() {
  std::lock_guard lock(mu_);
  sessionDir_.clear();
}

void Journal::StartSessionLocked() {
  // A start that fails leaves no session current, so later records never
  // land in the journal of a log that is no longer open.
  sessionDir_.clear();
  std::string sessions = SessionsDir();
  if (sessions.empty()) return;
  std::error_code ec;
  fs::create_directories(sessions, ec);
  if (ec) {
    Log(fmt::format("journal: failed to create sessions dir: {}", ec.message()));
    return;
  }
  ::chmod(sessions.c_str(), 0700);
  WallTime start = hooks_.wallClock();
  model::LogFile copy = hooks_.snapshot ? hooks_.snapshot() : model::LogFile{};
  auto folder = CreateSessionFolder(sessions, start, LogSuffix(copy.FilePath));
  if (!folder) {
    Log(fmt::format("journal: failed to create session dir {}: {}", FormatStamp(start) + "_" + LogSuffix(copy.FilePath),
                    folder.error().message()));
    return;
  }
  std::string snapPath = (fs::path(*folder) / kSnapshotFile).string();
  int fd = ::open(snapPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    Log(fmt::format("journal: failed to create snapshot: open {}: {}", snapPath, ErrnoText(errno)));
    return;
  }
  {
    BufferedFileSink sink(fd, snapPath);
    auto st = adif::WriteADIF(sink, copy);
    if (st) st = sink.Flush();
    auto closed = sink.Close();
    if (!st) Log(fmt::format("journal: failed to write snapshot: {}", st.error().message()));
    else if (!closed) Log(fmt::format("journal: failed to write snapshot: {}", closed.error().message()));
  }
  if (!copy.FilePath.empty()) (void)WriteSessionMetadata(*folder, copy.FilePath);
  sessionDir_ = *folder;
  Log(fmt::format("journal: started session {}", BaseOf(*folder)));
}

std::uint64_t Journal::ReserveSeq() { return seq_.fetch_add(1) + 1; }

std::string Journal::CurrentSessionForAppend() {
  std::lock_guard lock(mu_);
  if (sessionDir_.empty()) StartSessionLocked();
  return sessionDir_;
}

void Journal::WriteRecord(const std::string& folder, const std::string& record) {
  std::string path = (fs::path(folder) / kJournalFile).string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    Log(fmt::format("journal: failed to open: open {}: {}", path, ErrnoText(errno)));
    return;
  }
  ssize_t n = ::write(fd, record.data(), record.size());
  if (n != static_cast<ssize_t>(record.size())) {
    Log(fmt::format("journal: failed to write: write {}: {}", path, n < 0 ? ErrnoText(errno) : "short write"));
  }
  if (::close(fd) != 0) Log(fmt::format("journal: failed to close: close {}: {}", path, ErrnoText(errno)));
}

void Journal::Append(std::string_view op, std::uint64_t seq, const model::QSO& q) {
  model::QSO copy = q;
  copy.AppFields.Set(kJournalOpField, op);
  copy.AppFields.Set(kJournalSeqField, std::to_string(seq));
  std::string record = adif::FormatQSORecord(copy);

  Queue(seq, false, std::move(record));
}

void Journal::Cancel(std::uint64_t seq) { Queue(seq, true, {}); }

void Journal::Queue(std::uint64_t seq, bool cancelled, std::string record) {
  std::lock_guard lock(orderMu_);
  pending_[seq] = {cancelled, std::move(record)};
  for (auto it = pending_.find(nextToWrite_); it != pending_.end(); it = pending_.find(nextToWrite_)) {
    if (!it->second.first) {
      std::string folder = CurrentSessionForAppend();
      if (!folder.empty()) WriteRecord(folder, it->second.second);
    }
    pending_.erase(it);
    ++nextToWrite_;
  }
}

void Journal::Prune(std::int64_t days) {
  if (days <= 0) return;
  std::string sessions = SessionsDir();
  auto names = SessionsOlderThan(sessions, days, hooks_.wallClock());
  if (!names || names->empty()) return;
  for (const auto& name : *names) {
    std::error_code ec;
    fs::remove_all(fs::path(sessions) / name, ec);
    if (ec) Log(fmt::format("journal: failed to prune session {}: {}", name, ec.message()));
    else Log(fmt::format("journal: pruned old session {}", name));
  }
}

}  // namespace vorq::logstore
