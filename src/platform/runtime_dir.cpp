#include "platform/runtime_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/launch_page.hpp"
#include "platform/profile.hpp"
#include "util/fileio.hpp"

namespace vorq::platform {

namespace {

// The folder chosen under the temporary folder for this run, held while it
// runs; none when XDG_RUNTIME_DIR names the runtime folder or none was asked
// for yet.
std::mutex tempDirMu;
std::optional<HeldDir> tempDir;
bool swept = false;

bool sameNode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// `path` (not followed when a link) is the folder open as `fd`.
bool pathNamesFolder(const std::string& path, int fd) {
  struct stat held{}, now{};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &now) == 0 && S_ISDIR(now.st_mode) && sameNode(held, now);
}

// A name through which the folder open as `fd` is reached whatever is at its
// path now; its own path (checked just before) where /proc is missing.
std::string throughFd(int fd, const std::string& path) {
  const std::string viaProc = "/proc/self/fd/" + std::to_string(fd);
  struct stat a{}, b{};
  if (::stat(viaProc.c_str(), &a) == 0 && ::fstat(fd, &b) == 0 && sameNode(a, b)) return viaProc;
  return path;
}

int lockRetrying(int fd, int op) {
  int r;
  do {
    r = ::flock(fd, op);
  } while (r != 0 && errno == EINTR);
  return r;
}

// "vorqlogger-<uid>-" and the six letters or digits mkdtemp puts in.
bool isRandomRuntimeName(std::string_view name) {
  const std::string prefix = "vorqlogger-" + std::to_string(::geteuid()) + "-";
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  return std::ranges::all_of(name.substr(prefix.size()), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// A lock file in the folder open as `dirFd` is held by a live process.
bool holdsLiveLock(int dirFd) {
  const int scanFd = ::dup(dirFd);
  if (scanFd < 0) return true;
  DIR* d = ::fdopendir(scanFd);
  if (!d) {
    ::close(scanFd);
    return true;
  }
  ::rewinddir(d);
  bool held = false;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (!name.ends_with(".lock") && !name.ends_with(".guard")) continue;
    const int f = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (f < 0) continue;
    struct stat st{};
    if (::fstat(f, &st) == 0 && S_ISREG(st.st_mode) && lockRetrying(f, LOCK_SH | LOCK_NB) != 0) held = true;
    ::close(f);
    if (held) break;
  }
  ::closedir(d);
  return held;
}

// The browser profiles and launch pages of the run on `port`.
void removePortFiles(const std::string& dir, int port) {
  removePortProfiles(dir, port);
  RemoveLaunchPages(dir, port);
}

// Empties the folder open as `fd` at `path` when no live run uses it: none
// holds the folder, nor a lock file in it (as copies of earlier versions,
// which hold only their lock, do). The folder is then held exclusively, so
// a run that starts meanwhile waits until it is empty; a shared hold of the
// caller's own on `fd` is what is turned into it. True when emptied.
bool emptyIfUnused(int fd, const std::string& path) {
  if (lockRetrying(fd, LOCK_EX | LOCK_NB) != 0 || holdsLiveLock(fd) || !pathNamesFolder(path, fd)) return false;
  std::error_code ec;
  std::vector<std::filesystem::path> inside;
  for (std::filesystem::directory_iterator it(throughFd(fd, path), ec), end; !ec && it != end; it.increment(ec)) {
    inside.push_back(it->path());
  }
  // remove_all takes a link away as a link; it never follows one.
  for (const auto& p : inside) std::filesystem::remove_all(p, ec);
  return true;
}

}  // namespace

HeldDir::HeldDir(HeldDir&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}

HeldDir& HeldDir::operator=(HeldDir&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(o.path_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

HeldDir::~HeldDir() {
  if (fd_ >= 0) ::close(fd_);
}

bool HeldDir::stillAtPath() const { return fd_ >= 0 && pathNamesFolder(path_, fd_); }

bool HeldDir::removeForPort(int port) {
  if (fd_ < 0) return false;
  bool gone = false;
  if (stillAtPath()) {
    removePortFiles(throughFd(fd_, path_), port);
    // The last run to leave the folder takes away what killed runs left
    // there too (their locks, profiles, pages); while another copy holds it,
    // only this run's own files go.
    (void)emptyIfUnused(fd_, path_);
    // rmdir takes no link for a folder, and removes only an empty folder.
    gone = ::rmdir(path_.c_str()) == 0 || errno == ENOENT;
  }
  ::close(fd_);
  fd_ = -1;
  return gone;
}

util::Result<HeldDir> HoldDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return util::fail("runtime folder " + dir + ": " + std::strerror(errno));
  HeldDir held(dir, fd);
  // A sweep holds a folder it removes only while it removes it.
  if (lockRetrying(fd, LOCK_SH) != 0) return util::fail("runtime folder " + dir + ": " + std::strerror(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || !held.stillAtPath()) {
    return util::fail("runtime folder " + dir + ": not this user's folder any more");
  }
  return held;
}

util::Status EnsurePrivateDir(const std::string& dir) {
  // Made through the one write path (a link on the way is judged); what is
  // found there is judged below.
  if (auto made = util::MakeNewFolder(dir, 0700, util::WritePlace::kNamed); !made && !made.error().is(util::kNameTaken)) {
    return util::fail("runtime folder " + dir + ": " + made.error().message());
  }
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return util::fail("runtime folder " + dir + ": " +
                      (errno == ELOOP || errno == ENOTDIR ? "not a plain folder" : std::strerror(errno)));
  }
  struct stat st{};
  util::Status out;
  if (::fstat(fd, &st) != 0) {
    out = util::fail("runtime folder " + dir + ": " + std::strerror(errno));
  } else if (st.st_uid != ::geteuid()) {
    out = util::fail("runtime folder " + dir + " belongs to another user");
  } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    out = util::fail("runtime folder " + dir + ": " + std::strerror(errno));
  }
  ::close(fd);
  return out;
}

util::Result<HeldDir> PrivateTempRuntimeDir(const std::string& tmp) {
  const std::string dir = tmp + "/vorqlogger-" + std::to_string(::geteuid());
  // The last copy to leave the folder removes it; one starting at that
  // moment finds it gone once held, and makes it again.
  for (int attempt = 0; attempt < 3 && EnsurePrivateDir(dir); ++attempt) {
    if (auto held = HoldDir(dir)) return held;
  }
  // The name is taken by something that is not ours (a folder of another
  // user, a link, a file): a folder no one can have prepared instead. A
  // sweep of another run can only take it in the moment before it is held;
  // then another is made.
  util::Error last("runtime folder " + dir + "-XXXXXX");
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string pattern = dir + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      return util::fail("runtime folder " + dir + "-XXXXXX: " + std::strerror(errno));
    }
    if (auto st = EnsurePrivateDir(pattern); !st) return std::unexpected(st.error());
    auto held = HoldDir(pattern);
    if (held) return held;
    last = held.error();
  }
  return std::unexpected(last);
}

std::vector<std::string> SweepLeftoverRuntimeDirs(const std::string& tmp) {
  std::vector<std::string> removed;
  const std::string shared = "vorqlogger-" + std::to_string(::geteuid());
  std::error_code ec;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name == shared || isRandomRuntimeName(name)) names.push_back(std::move(name));
  }
  for (const auto& name : names) {
    const std::string path = tmp + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;  // a link, or not a folder
    struct stat st{};
    const bool ours = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
    if (ours && emptyIfUnused(fd, path)) {
      // The folder of the usual name stays for the run that sweeps, which
      // takes it next; one with a random name is no one's any more.
      if (name == shared || (pathNamesFolder(path, fd) && ::rmdir(path.c_str()) == 0)) removed.push_back(path);
    }
    ::close(fd);
  }
  return removed;
}

util::Result<std::string> PrivateRuntimeDir() {
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/') {
    std::string dir = std::string(x) + "/vorqlogger";
    if (auto st = EnsurePrivateDir(dir); !st) return std::unexpected(st.error());
    return dir;
  }
  // The folder must stay the same one for the whole run: the lock, the
  // launch pages and the browser profiles are found there again.
  std::lock_guard lock(tempDirMu);
  if (tempDir) {
    if (tempDir->stillAtPath()) return tempDir->path();
    // Another copy that shares the folder removed it, empty, at its exit:
    // made again, it is held again.
    const std::string path = tempDir->path();
    if (EnsurePrivateDir(path)) {
      if (auto held = HoldDir(path)) {
        tempDir = std::move(*held);
        return path;
      }
    }
  }
  if (!swept) {
    swept = true;
    (void)SweepLeftoverRuntimeDirs("/tmp");
  }
  auto dir = PrivateTempRuntimeDir("/tmp");
  if (!dir) return std::unexpected(dir.error());
  tempDir = std::move(*dir);
  return tempDir->path();
}

bool RemoveRuntimeDirOfPort(const std::string& dir, int port) {
  removePortFiles(dir, port);
  // rmdir removes only an empty folder, so what another copy keeps there
  // (its lock, its profiles) is never touched.
  return ::rmdir(dir.c_str()) == 0 || errno == ENOENT;
}

void ReleaseTempRuntimeDir(int port) {
  std::lock_guard lock(tempDirMu);
  if (!tempDir) return;
  tempDir->removeForPort(port);
  tempDir.reset();
}

}  // namespace vorq::platform
