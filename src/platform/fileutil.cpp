/*
 * Reads a whole file into memory, or replaces one by filling a temporary neighbour and renaming it
 * over the target. Failures come back as text naming the step and the path.
 */
#include "platform/fileutil.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/spawn.hpp"

namespace vorq::platform {

util::Result<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return util::fail("open " + path + ": " + errnoText(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return util::fail("read " + path + ": read error");
  return ss.str();
}

util::Status writeFileAtomic(const std::string& path, const std::string& content, unsigned mode) {
  // A rename is atomic only within one file system, hence the same folder. mkstemp fills in the
  // X's, so tmp then holds the real name.
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return util::fail("create " + tmp + ": " + errnoText(errno));
  auto failWith = [&](const std::string& what) {
    // Saved first, since close and unlink may overwrite errno.
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return util::fail(what + " " + path + ": " + errnoText(err));
  };
  size_t off = 0;
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failWith("write");
    }
    off += static_cast<size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) return failWith("chmod");
  // Data is flushed before the rename, so a crash cannot leave the new name on unwritten content.
  if (::fsync(fd) != 0) return failWith("sync");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return util::fail("close " + path + ": " + errnoText(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return util::fail("rename " + path + ": " + errnoText(err));
  }
  return {};
}

}  // namespace vorq::platform
