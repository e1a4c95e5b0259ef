#include "platform/runtime_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/launch_page.hpp"
#include "platform/profile.hpp"

namespace vorq::platform {

namespace {

// The folder chosen under the temporary folder for this run; empty when
// XDG_RUNTIME_DIR names the runtime folder or none was asked for yet.
std::mutex tempDirMu;
std::string tempDirChosen;

}  // namespace

util::Status EnsurePrivateDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return util::fail("runtime folder " + dir + ": " + std::strerror(errno));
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

util::Result<std::string> PrivateTempRuntimeDir(const std::string& tmp) {
  const std::string dir = tmp + "/vorqlogger-" + std::to_string(::geteuid());
  if (EnsurePrivateDir(dir)) return dir;
  // The name is taken by something that is not ours (a folder of another
  // user, a link, a file): a folder no one can have prepared instead.
  std::string pattern = dir + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return util::fail("runtime folder " + dir + "-XXXXXX: " + std::strerror(errno));
  }
  if (auto st = EnsurePrivateDir(pattern); !st) return std::unexpected(st.error());
  return pattern;
}

util::Result<std::string> PrivateRuntimeDir() {
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/') {
    std::string dir = std::string(x) + "/vorqlogger";
    if (auto st = EnsurePrivateDir(dir); !st) return std::unexpected(st.error());
    return dir;
  }
  // A random folder must stay the same one for the whole run: the lock, the
  // launch pages and the browser profiles are found there again.
  std::lock_guard lock(tempDirMu);
  if (!tempDirChosen.empty() && EnsurePrivateDir(tempDirChosen)) return tempDirChosen;
  auto dir = PrivateTempRuntimeDir("/tmp");
  if (dir) tempDirChosen = *dir;
  return dir;
}

bool RemoveRuntimeDirOfPort(const std::string& dir, int port) {
  removePortProfiles(dir, port);
  RemoveLaunchPages(dir, port);
  // rmdir removes only an empty folder, so what another copy keeps there
  // (its lock, its profiles) is never touched.
  return ::rmdir(dir.c_str()) == 0 || errno == ENOENT;
}

void ReleaseTempRuntimeDir(int port) {
  std::lock_guard lock(tempDirMu);
  if (tempDirChosen.empty()) return;
  RemoveRuntimeDirOfPort(tempDirChosen, port);
  tempDirChosen.clear();
}

}  // namespace vorq::platform
