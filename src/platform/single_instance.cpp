#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "platform/process.hpp"

#include "util/text.hpp"

namespace vorq::platform {

namespace {

std::string Errno(int e) { return std::strerror(e); }

int OpenPrivateFile(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

enum class LockResult { kLocked, kBusy, kError };

// Opens and locks a file exclusively. When the file we locked was deleted
// by its previous holder meanwhile (the path no longer names it), starts
// again with the file now at the path.
LockResult OpenAndLock(const std::string& path, bool wait, int& fdOut, int& err) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fd = OpenPrivateFile(path);
    if (fd < 0) {
      err = errno;
      return LockResult::kError;
    }
    int r;
    do {
      r = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      err = errno;
      ::close(fd);
      return err == EWOULDBLOCK ? LockResult::kBusy : LockResult::kError;
    }
    struct stat a{}, b{};
    if (::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
      fdOut = fd;
      return LockResult::kLocked;
    }
    ::close(fd);
  }
  err = EWOULDBLOCK;
  return LockResult::kBusy;
}


void WriteIdentity(int fd) {
  std::string id = CurrentLockIdentity();
  if (::ftruncate(fd, 0) != 0) return;
  (void)!::pwrite(fd, id.data(), id.size(), 0);
}

std::string ReadFd(int fd) {
  char buf[256];
  ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string SingleInstanceLockName(std::string_view dataDir) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  ::SHA256(reinterpret_cast<const unsigned char*>(dataDir.data()), dataDir.size(), digest);
  std::string hex;
  for (int i = 0; i < 8; ++i) hex += fmt::format("{:02x}", digest[i]);
  return "vorqlogger-" + hex + ".lock";
}

std::string CurrentLockIdentity() {
  pid_t pid = ::getpid();
  return fmt::format("{}\n{}\n", pid, ProcessStartTime(pid).value_or(""));
}

std::optional<LockIdentity> ParseLockIdentity(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  auto nl = text.find('\n');
  std::string first(util::TrimSpace(text.substr(0, nl)));
  if (first.empty()) return std::nullopt;
  long long pid = 0;
  for (char c : first) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
    if (pid > 1'000'000'000) return std::nullopt;
  }
  if (pid <= 0) return std::nullopt;
  LockIdentity id;
  id.pid = static_cast<pid_t>(pid);
  if (nl != std::string_view::npos) {
    auto rest = text.substr(nl + 1);
    id.startTime = std::string(util::TrimSpace(rest.substr(0, rest.find('\n'))));
  }
  return id;
}

bool IsStaleIdentity(std::string_view text) {
  auto id = ParseLockIdentity(text);
  if (!id) return false;
  if (!ProcessAlive(id->pid)) return true;
  if (id->startTime.empty()) return false;
  auto live = ProcessStartTime(id->pid);
  if (!live || live->empty()) return false;
  return *live != id->startTime;
}

util::Result<ReleaseFn> AcquireSingleInstanceLock(const std::string& dataDir, std::string_view displayName,
                                                  const std::string& lockDir) {
  if (dataDir.empty()) return ReleaseFn([] {});
  const std::string lockPath = lockDir + "/" + SingleInstanceLockName(dataDir);
  const std::string guardPath = lockPath + ".guard";
  auto unavailable = [&](std::string_view what, const std::string& cause) {
    return util::fail(fmt::format(
        "single-instance lock unavailable for {} ({}: {}); refusing to launch without dual-instance protection",
        dataDir, what, cause));
  };

  // The guard makes check-and-take one step for copies starting together.
  int guard = -1, err = 0;
  switch (OpenAndLock(guardPath, true, guard, err)) {
    case LockResult::kLocked: break;
    case LockResult::kBusy: return unavailable("guard acquire failed", "guard lock failed");
    case LockResult::kError: return unavailable("guard acquire failed", Errno(err));
  }
  auto releaseGuard = [&] {
    ::unlink(guardPath.c_str());
    ::close(guard);
  };

  int fd = -1;
  LockResult r = OpenAndLock(lockPath, false, fd, err);
  if (r == LockResult::kError) {
    releaseGuard();
    return unavailable("open failed", Errno(err));
  }
  if (r == LockResult::kBusy) {
    // A holder that is gone (or whose id now names another process) leaves
    // a stale file that may be taken over.
    std::string text;
    if (int rd = ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); rd >= 0) {
      text = ReadFd(rd);
      ::close(rd);
    }
    if (IsStaleIdentity(text)) {
      ::unlink(lockPath.c_str());
      r = OpenAndLock(lockPath, false, fd, err);
    }
  }
  if (r != LockResult::kLocked) {
    releaseGuard();
    return util::fail(fmt::format("another instance of {} is already running against {}", displayName, dataDir));
  }
  WriteIdentity(fd);
  releaseGuard();
  return ReleaseFn([fd, lockPath] {
    // Delete while still holding the lock, so no other copy can lock the
    // old file after we let go of it.
    ::unlink(lockPath.c_str());
    ::close(fd);
  });
}

}  // namespace vorq::platform
