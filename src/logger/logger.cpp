#include "logger/logger.hpp"
#include "logger/entries.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "util/fileio.hpp"
#include "util/fmt_text.hpp"
#include "util/mutex.hpp"
#include "util/task.hpp"
#include "util/timefmt.hpp"

namespace vorq::logger {

namespace fs = std::filesystem;

namespace {

// The targets of one configuration. Every line is written to each target on
// its own, so a failing console never keeps a line from the file.
// Lock order inside the logger: State::mu before Targets::writeMu; both
// are leaves to the rest of the program.
struct Targets {
  // Changed only with both State::mu and writeMu held, so either one is
  // enough to read it.
  std::vector<int> fds;
  util::Mutex writeMu;  // keeps lines from different threads whole
};

struct State {
  util::SharedMutex mu;
  bool console GUARDED_BY(mu) = false;
  std::string dir GUARDED_BY(mu);
  int fileFd GUARDED_BY(mu) = -1;
  std::shared_ptr<Targets> targets GUARDED_BY(mu) = std::make_shared<Targets>();
};

State& S() {
  static State* s = new State();  // never destroyed: tasks may log at exit
  return *s;
}

void RebuildLocked(State& s) REQUIRES(s.mu) {
  auto t = std::make_shared<Targets>();
  if (s.console) t->fds.push_back(2);
  if (s.fileFd >= 0) t->fds.push_back(s.fileFd);
  s.targets = std::move(t);
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

std::string FilePathLocked(const State& s) REQUIRES_SHARED(s.mu) {
  return s.dir.empty() ? std::string() : (fs::path(s.dir) / kLogFileName).string();
}

// Creates the folder, rotates a large file and opens the log file for
// appending.
// The folder is the program's own (util::MakeOwnFolder): one that another
// user made or can write would let them choose where the log's lines go.
util::Result<int> OpenLogFileLocked(const State& s) REQUIRES_SHARED(s.mu) {
  if (auto made = util::MakeOwnFolder(s.dir, 0755); !made) return util::fail(made.error().wrap("mkdir " + s.dir));
  std::string path = FilePathLocked(s);
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > kRotateBytes) {
    // A failed rotation only lets the file grow on.
    (void)util::RenameInFolder(s.dir, kLogFileName, std::string(kLogFileName) + ".old", util::WritePlace::kOwn);
  }
  auto fd = util::OpenFileForWrite(path, O_WRONLY | O_APPEND | O_CREAT, 0644, util::WritePlace::kOwn);
  if (!fd) return std::unexpected(fd.error());
  return fd->release();  // the targets close it
}

// Closes the log file; lines already holding the targets see it gone.
void CloseFileLocked(State& s) REQUIRES(s.mu) {
  if (s.fileFd < 0) return;
  util::MutexLock wl(s.targets->writeMu);
  std::erase(s.targets->fds, s.fileFd);
  ::close(s.fileFd);
  s.fileFd = -1;
}

// A failed task's line (its exception text already shown escaped by
// `util::TaskFailureLine`) and, after its first line break, the stack.
void TaskFailureToLog(std::string_view line) {
  if (Enabled()) {
    const auto head = line.find('\n');
    if (head == std::string_view::npos) return Line(line);
    LineWithStack(line.substr(0, head), line.substr(head + 1));
  } else {
    std::string out(line);
    out += '\n';
    WriteAll(2, out);
  }
}

// The text of one line as written: escaped whole, its final line feed taken
// as the line's end.
void AppendShown(std::string& out, std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  out += util::CutForLog(text, std::string_view::npos);
  out += '\n';
}

// Writes the lines as one entry: the date and time before the first only.
template <typename Each>
void WriteEntry(Each&& each) {
  std::shared_ptr<Targets> t;
  {
    // The targets' fds are read under one of their two locks: a file
    // logging switched off (CloseFileLocked) changes them in place.
    State& s = S();
    util::ReadLock lk(s.mu);
    if (s.targets->fds.empty()) return;
    t = s.targets;
  }
  std::string entry = util::LogLinePrefix(std::chrono::system_clock::now());
  each(entry);
  util::MutexLock wl(t->writeMu);
  for (int fd : t->fds) WriteAll(fd, entry);
}

}  // namespace

void Init(bool console) {
  State& s = S();
  util::WriteLock lk(s.mu);
  s.console = console;
  RebuildLocked(s);
  util::SetTaskFailureSink(&TaskFailureToLog);
}

void SetLogDir(std::string dir) {
  State& s = S();
  util::WriteLock lk(s.mu);
  s.dir = std::move(dir);
}

std::string LogDir() {
  State& s = S();
  util::ReadLock lk(s.mu);
  return s.dir;
}

std::string LogFilePath() {
  State& s = S();
  util::ReadLock lk(s.mu);
  return FilePathLocked(s);
}

bool FileLoggingEnabled() {
  State& s = S();
  util::ReadLock lk(s.mu);
  return s.fileFd >= 0;
}

util::Status EnableFileLogging() {
  State& s = S();
  util::WriteLock lk(s.mu);
  if (s.fileFd >= 0 || s.dir.empty()) return {};
  auto fd = OpenLogFileLocked(s);
  if (!fd) return std::unexpected(fd.error());
  s.fileFd = *fd;
  RebuildLocked(s);
  return {};
}

void DisableFileLogging() {
  State& s = S();
  util::WriteLock lk(s.mu);
  CloseFileLocked(s);
  RebuildLocked(s);
}

util::Status WriteDiagnostics(std::span<const std::string> lines) {
  std::string text;
  for (const auto& l : lines) AppendShown(text, l);
  State& s = S();
  util::WriteLock lk(s.mu);
  if (s.dir.empty()) return util::fail("no diagnostic log directory configured");
  if (s.fileFd >= 0) {
    util::MutexLock wl(s.targets->writeMu);
    WriteAll(s.fileFd, text);
    return {};
  }
  auto fd = OpenLogFileLocked(s);
  if (!fd) return std::unexpected(fd.error());
  WriteAll(*fd, text);
  ::close(*fd);
  return {};
}

void Close() {
  State& s = S();
  util::WriteLock lk(s.mu);
  CloseFileLocked(s);
}

bool Enabled() {
  State& s = S();
  util::ReadLock lk(s.mu);
  return !s.targets->fds.empty();
}

// The message on one line whatever it holds: a peer's text inside it can
// neither end the line nor start one of its own.
void Line(std::string_view text) {
  WriteEntry([&](std::string& out) { AppendShown(out, text); });
}

void Lines(std::span<const std::string> lines) {
  if (lines.empty()) return;
  WriteEntry([&](std::string& out) {
    for (const auto& l : lines) AppendShown(out, l);
  });
}

void LineWithStack(std::string_view message, std::string_view stack) {
  WriteEntry([&](std::string& out) {
    AppendShown(out, message);
    while (!stack.empty()) {
      const auto end = stack.find('\n');
      AppendShown(out, stack.substr(0, end));
      stack.remove_prefix(end == std::string_view::npos ? stack.size() : end + 1);
    }
  });
}

void FatalLine(std::string_view text) {
  std::string out(text);
  out += '\n';
  std::fflush(stdout);
  WriteAll(2, out);
  Close();
  std::_Exit(1);
}

}  // namespace vorq::logger
