#include "platform/runtime_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vorq::platform {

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

util::Result<std::string> PrivateRuntimeDir() {
  std::string dir;
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/') {
    dir = std::string(x) + "/vorqlogger";
  } else {
    dir = "/tmp/vorqlogger-" + std::to_string(::geteuid());
  }
  if (auto st = EnsurePrivateDir(dir); !st) return std::unexpected(st.error());
  return dir;
}

}  // namespace vorq::platform
