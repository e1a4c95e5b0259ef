#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "platform/process.hpp"

#include "util/fileio.hpp"
#include "util/text.hpp"

namespace vorq::platform {

namespace {

std::string Errno(int e) { return std::strerror(e); }

// The lock files lie in the private runtime folder and in the data folder:
// both the program's own, so one that another user made or can write is
// refused (they could put a file of their choosing at the lock's name).
util::Result<util::OwnedFd> OpenPrivateFile(const std::string& path) {
  return util::OpenFileForWrite(path, O_RDWR | O_CREAT, 0600, util::WritePlace::kOwn);
}

enum class LockResult { kLocked, kBusy, kError };

// Opens and locks a file exclusively. When the file we locked was deleted
// by its previous holder meanwhile (the path no longer names it), starts
// again with the file now at the path.
LockResult OpenAndLock(const std::string& path, bool wait, int& fdOut, std::string& err) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto opened = OpenPrivateFile(path);
    if (!opened) {
      err = opened.error().message();
      return LockResult::kError;
    }
    const int fd = opened->release();
    int r;
    do {
      r = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      const int e = errno;
      err = Errno(e);
      ::close(fd);
      return e == EWOULDBLOCK ? LockResult::kBusy : LockResult::kError;
    }
    struct stat a{}, b{};
    if (::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
      fdOut = fd;
      return LockResult::kLocked;
    }
    ::close(fd);
  }
  err = Errno(EWOULDBLOCK);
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

namespace {

// Takes the lock file at `path` at once, taking over a file whose recorded
// holder is gone (or whose id now names another process).
LockResult TakeLockFile(const std::string& path, int& fd, std::string& err) {
  LockResult r = OpenAndLock(path, false, fd, err);
  if (r != LockResult::kBusy) return r;
  std::string text;
  if (int rd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); rd >= 0) {
    text = ReadFd(rd);
    ::close(rd);
  }
  if (!IsStaleIdentity(text)) return LockResult::kBusy;
  ::unlink(path.c_str());
  return OpenAndLock(path, false, fd, err);
}

// The real path of the data folder, which is created (owner only) when it
// does not exist yet.
util::Result<std::string> RealDataDir(const std::string& dataDir) {
  // The program's own folder: made private, or refused when another user
  // made it or can write it.
  if (auto made = util::MakeOwnFolder(dataDir, 0700); !made) return std::unexpected(made.error());
  char* real = ::realpath(dataDir.c_str(), nullptr);
  if (!real) return util::fail(Errno(errno));
  std::string out(real);
  std::free(real);
  return out;
}

}  // namespace

util::Result<ReleaseFn> AcquireSingleInstanceLock(const std::string& dataDir, std::string_view displayName,
                                                  const std::string& lockDir) {
  if (dataDir.empty()) return ReleaseFn([] {});
  auto unavailable = [&](std::string_view what, const std::string& cause) {
    return util::fail(fmt::format(
        "single-instance lock unavailable for {} ({}: {}); refusing to launch without dual-instance protection",
        dataDir, what, cause));
  };
  // One folder reached through a link, or written another way, is still
  // one folder: the lock follows its real path.
  auto real = RealDataDir(dataDir);
  if (!real) return unavailable("open failed", real.error().message());
  const std::string lockPath = lockDir + "/" + SingleInstanceLockName(*real);
  const std::string guardPath = lockPath + ".guard";
  // A second lock inside the folder itself holds against a copy that uses
  // another runtime folder (another XDG_RUNTIME_DIR, or none).
  const std::string folderLockPath = *real + "/" + std::string(kFolderLockName);

  // The guard makes check-and-take one step for copies starting together.
  int guard = -1;
  std::string err;
  switch (OpenAndLock(guardPath, true, guard, err)) {
    case LockResult::kLocked: break;
    case LockResult::kBusy: return unavailable("guard acquire failed", "guard lock failed");
    case LockResult::kError: return unavailable("guard acquire failed", err);
  }
  auto releaseGuard = [&] {
    ::unlink(guardPath.c_str());
    ::close(guard);
  };
  auto refuse = [&] {
    return util::fail(fmt::format("another instance of {} is already running against {}", displayName, dataDir));
  };

  int fd = -1;
  LockResult r = TakeLockFile(lockPath, fd, err);
  if (r == LockResult::kError) {
    releaseGuard();
    return unavailable("open failed", err);
  }
  if (r != LockResult::kLocked) {
    releaseGuard();
    return refuse();
  }
  // Letting go of a lock: delete the file while still holding it, so no
  // other copy can lock the old file after we let go of it.
  auto letGo = [](const std::string& path, int lockedFd) {
    ::unlink(path.c_str());
    ::close(lockedFd);
  };
  int folderFd = -1;
  r = TakeLockFile(folderLockPath, folderFd, err);
  if (r != LockResult::kLocked) {
    letGo(lockPath, fd);
    releaseGuard();
    if (r == LockResult::kError) return unavailable("open failed", err);
    return refuse();
  }
  WriteIdentity(fd);
  WriteIdentity(folderFd);
  releaseGuard();
  return ReleaseFn([fd, lockPath, folderFd, folderLockPath, letGo] {
    letGo(folderLockPath, folderFd);
    letGo(lockPath, fd);
  });
}

}  // namespace vorq::platform
