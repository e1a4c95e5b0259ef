#include "logstore/journal.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "adif/writer.hpp"
#include "logstore/file_sink.hpp"
#include "logstore/files.hpp"
#include "util/fileio.hpp"
#include "util/band.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace vorq::logstore {

std::string QsoKey(const model::QSO& q) {
  std::string band = util::NormalizeBand(q.Band);
  if (band.empty() && !q.Freq.empty())
    if (auto f = util::ParseDecimal(q.Freq); f && *f > 0) band = util::BandFromFreq(*f);
  return std::string(util::TrimSpace(q.Call)) + "|" + model::FormatYYYYMMDD(q.Date) + "|" +
         model::FormatHHMMSS(q.TimeOn) + "|" + band;
}

namespace {

util::Status MakeSessionsDir(const std::string& sessions) {
  // The sessions folder is the program's own, private, in a folder the
  // operator chose: one that another user made or can write is refused
  // naming it and its owner, or they could swap a session's folder for one
  // of theirs whose links lead the journal onto the operator's files.
  if (auto made = util::MakeOwnFolder(sessions, 0700); !made) {
    return util::fail(made.error().wrap("failed to create sessions dir"));
  }
  return {};
}

}  // namespace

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
  util::MutexLock lock(mu_);
  return sessionDir_;
}

void Journal::StartSession() {
  util::MutexLock lock(mu_);
  // A failed start is logged and leaves no session; the next change tries again.
  (void)StartSessionLocked();
}

void Journal::EnsureSession() {
  util::MutexLock lock(mu_);
  if (sessionDir_.empty()) (void)StartSessionLocked();  // logged; the next change tries again
}

void Journal::ClearSession() {
  util::MutexLock lock(mu_);
  sessionDir_.clear();
}

util::Status Journal::StartSessionLocked() {
  // A start that fails leaves no session current, so later records never
  // land in the journal of a log that is no longer open.
  sessionDir_.clear();
  auto failed = [this](std::string text) {
    Log("journal: " + text);
    return util::fail(std::move(text));
  };
  std::string sessions = SessionsDir();
  if (sessions.empty()) return {};
  if (auto made = MakeSessionsDir(sessions); !made) return failed(made.error().message());
  util::Status st;
  // readLog calls it at once, on this thread, with mu_ still held.
  auto write = [&](const model::LogFile& log) REQUIRES(mu_) { st = WriteSessionLocked(sessions, log); };
  if (hooks_.readLog) {
    hooks_.readLog(write);
  } else {
    write(model::LogFile{});
  }
  if (!st) return failed(st.error().message());
  Log(fmt::format("journal: started session {}", BaseOf(sessionDir_)));
  return {};
}

util::Status Journal::WriteSessionLocked(const std::string& sessions, const model::LogFile& log) {
  return CreateSessionLocked(sessions, log.FilePath, [&](int fd, const std::string& snapPath) {
    BufferedFileSink sink(fd, snapPath);
    util::Status written = adif::WriteADIF(sink, log);
    if (written) written = sink.Flush();
    auto closed = sink.Close();
    if (written && !closed) written = std::move(closed);
    return written;
  });
}

util::Status Journal::CreateSessionLocked(const std::string& sessions, const std::string& logPath,
                                          const std::function<util::Status(int, const std::string&)>& write) {
  WallTime start = hooks_.wallClock();
  auto folder = CreateSessionFolder(sessions, start, LogSuffix(logPath));
  if (!folder) {
    return util::fail(fmt::format("failed to create session dir {}: {}", FormatStamp(start) + "_" + LogSuffix(logPath),
                                  folder.error().message()));
  }
  std::string snapPath = (fs::path(*folder) / kSnapshotFile).string();
  auto opened = util::OpenFileForWrite(snapPath, O_WRONLY | O_CREAT | O_EXCL, 0600, util::WritePlace::kOwn);
  if (!opened) {
    std::error_code ec;
    fs::remove_all(*folder, ec);
    return util::fail(fmt::format("failed to create snapshot: {}", opened.error().message()));
  }
  const int fd = opened->release();
  // `write` owns the descriptor from here and closes it.
  util::Status written = write(fd, snapPath);
  if (!written) {
    // A session whose snapshot is cut short cannot be replayed; the change
    // that asked for it is not protected by it. The next change tries anew.
    std::error_code ec;
    fs::remove_all(*folder, ec);
    return util::fail(fmt::format("failed to write snapshot: {}", written.error().message()));
  }
  // Without its metadata a session is still replayed, as one of a new log.
  if (!logPath.empty()) {
    if (auto st = WriteSessionMetadata(*folder, logPath); !st) {
      Log(fmt::format("journal: session {} has no metadata: {}", BaseOf(*folder), st.error().message()));
    }
  }
  sessionDir_ = *folder;
  return {};
}

namespace {

FileIdentity IdentityOf(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Copies the whole of `from` into `to` in the kernel; false with errno set.
bool CopyFileData(int from, int to, std::uint64_t size) {
  std::uint64_t done = 0;
  bool ranged = true;
  while (done < size) {
    ssize_t n = -1;
    if (ranged) {
      n = ::copy_file_range(from, nullptr, to, nullptr, size - done, 0);
      // Some file systems (or two different ones) refuse a ranged copy:
      // the data go through sendfile from the same offset on.
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        ranged = false;
        continue;
      }
    } else {
      off_t at = static_cast<off_t>(done);
      n = ::sendfile(to, from, &at, size - done);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;  // the file ended early: it changed under the copy
      return false;
    }
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Whether the file ends with a whole record ("<EOR>", then blanks): the
// replay reads a snapshot up to its last "<EOR>", and a file whose last
// record lacks one is left to the snapshot of the open log.
bool EndsWithWholeRecord(int fd, std::uint64_t size) {
  constexpr std::uint64_t kTail = 4096;
  const std::uint64_t n = std::min(size, kTail);
  if (n < 5) return false;
  std::string tail(n, '\0');
  if (::pread(fd, tail.data(), n, static_cast<off_t>(size - n)) != static_cast<ssize_t>(n)) return false;
  const std::size_t last = tail.find_last_not_of(" \t\r\n");
  if (last == std::string::npos || last < 4) return false;
  return util::EqualFoldASCII(std::string_view(tail).substr(last - 4, 5), "<EOR>");
}

}  // namespace

std::optional<FileIdentity> IdentifyFile(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return IdentityOf(st);
}

void Journal::EnsureSessionFromFile(const std::string& path, const FileIdentity& read,
                                    const std::function<bool()>& stillOpen, int file) {
  util::MutexLock lock(mu_);
  if (!sessionDir_.empty() || !stillOpen()) return;
  const std::string sessions = SessionsDir();
  if (sessions.empty()) return;
  const bool own = file < 0;
  const int from = own ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : file;
  if (from < 0) return;
  auto release = [&] {
    if (own) ::close(from);
  };
  struct stat st{};
  if (::fstat(from, &st) != 0 || IdentityOf(st) != read || !EndsWithWholeRecord(from, read.size)) {
    release();
    return;  // the file is not what was read any more, or ends in a part of a record
  }
  if (!MakeSessionsDir(sessions)) {
    release();
    return;  // the record's own write says why
  }
  auto st2 = CreateSessionLocked(sessions, path, [&](int to, const std::string& snapPath) -> util::Status {
    const bool copied = CopyFileData(from, to, read.size);
    const int err = errno;
    struct stat after{};
    // A write into the file during the copy shows in its time or size.
    const bool same = ::fstat(from, &after) == 0 && IdentityOf(after) == read;
    const bool closed = ::close(to) == 0;
    if (!copied) return util::fail(fmt::format("copy {}: {}", snapPath, ErrnoText(err)));
    if (!same) return util::fail(fmt::format("copy {}: the log's file changed during the copy", snapPath));
    if (!closed) return util::fail(fmt::format("close {}: {}", snapPath, ErrnoText(errno)));
    return {};
  });
  release();
  if (!st2) {
    Log("journal: " + st2.error().message() + "; the snapshot is written from the open log");
    return;
  }
  Log(fmt::format("journal: started session {}", BaseOf(sessionDir_)));
}

std::uint64_t Journal::ReserveSeq() { return seq_.fetch_add(1) + 1; }

util::Status Journal::WriteRecord(const std::string& folder, const std::string& record) {
  std::string path = (fs::path(folder) / kJournalFile).string();
  // Appended in place, in the session's own folder only: a folder another
  // user made or can write (theirs to fill with links) is refused, and the
  // failure is told as any failed write of the journal is.
  auto opened = util::OpenFileForWrite(path, O_WRONLY | O_CREAT | O_APPEND, 0600, util::WritePlace::kOwn);
  if (!opened) {
    std::string text = "failed to open: " + opened.error().message();
    Log("journal: " + text);
    return util::fail(std::move(text));
  }
  const int fd = opened->release();
  // Records are written one at a time (in sequence order, under orderMu_),
  // so a short write is simply continued; its failure then names the cause
  // ("no space left on device").
  util::Status st;
  if (!util::WriteAll(fd, record.data(), record.size())) {
    std::string text = fmt::format("failed to write: write {}: {}", path, ErrnoText(errno));
    Log("journal: " + text);
    st = util::fail(std::move(text));
  }
  if (::close(fd) != 0) {
    std::string text = fmt::format("failed to close: close {}: {}", path, ErrnoText(errno));
    Log("journal: " + text);
    if (st) st = util::fail(std::move(text));
  }
  return st;
}

util::Status Journal::WriteInOrderLocked(const std::string& record) {
  std::string folder;
  bool fresh = false;
  util::Status st;
  {
    util::MutexLock lock(mu_);
    if (sessionDir_.empty() || failing_) {
      st = StartSessionLocked();
      fresh = true;
    }
    folder = sessionDir_;
  }
  if (st && !folder.empty()) st = WriteRecord(folder, record);
  if (!st && !fresh) {
    std::string retryFolder;
    util::Status retry;
    {
      util::MutexLock lock(mu_);
      retry = StartSessionLocked();
      retryFolder = sessionDir_;
    }
    if (retry && !retryFolder.empty()) retry = WriteRecord(retryFolder, record);
    if (retry) st = std::move(retry);  // otherwise the record's own failure is the one to tell
  }
  if (!st) {
    failing_ = true;
    lastError_ = st.error().message();
    if (hooks_.writeFailed) hooks_.writeFailed(lastError_);
  } else if (failing_) {
    failing_ = false;
    lastError_.clear();
    if (hooks_.writeRecovered) hooks_.writeRecovered();
  }
  return st;
}

util::Status Journal::Append(std::string_view op, std::uint64_t seq, const model::QSO& q) {
  model::QSO copy = q;
  copy.AppFields.Set(kJournalOpField, op);
  copy.AppFields.Set(kJournalSeqField, std::to_string(seq));
  std::string record = adif::FormatQSORecord(copy);

  return Queue(seq, false, std::move(record));
}

// A cancelled number writes nothing itself; the records it releases report
// their own failures through the hooks.
void Journal::Cancel(std::uint64_t seq) { (void)Queue(seq, true, {}); }

util::Status Journal::Queue(std::uint64_t seq, bool cancelled, std::string record) {
  util::MutexLock lock(orderMu_);
  pending_[seq] = {cancelled, std::move(record)};
  std::optional<util::Status> own;
  for (auto it = pending_.find(nextToWrite_); it != pending_.end(); it = pending_.find(nextToWrite_)) {
    if (!it->second.first) {
      auto st = WriteInOrderLocked(it->second.second);
      if (it->first == seq) own = std::move(st);
    }
    pending_.erase(it);
    ++nextToWrite_;
  }
  if (own) return *own;
  if (failing_) return util::fail(lastError_);
  return {};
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
