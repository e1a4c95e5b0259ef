#include "logstore/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include <fmt/format.h>

namespace vorq::logstore {

FileTime StatModTime(const std::string& path) { return StatFileState(path).modTime; }

FileState StatFileState(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    return FileState{std::nullopt, errno != ENOENT && errno != ENOTDIR};
  }
  auto ns = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return FileState{std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(ns)), true};
}

namespace {
std::uint32_t RandomNumber() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<std::uint32_t>{}(gen);
}
}  // namespace

util::Result<TempFile> CreateTempFile(const std::string& dir, std::string_view pattern) {
  auto star = pattern.rfind('*');
  std::string prefix(pattern.substr(0, star == std::string_view::npos ? pattern.size() : star));
  std::string suffix(star == std::string_view::npos ? "" : pattern.substr(star + 1));
  std::string base = dir.empty() ? std::string(".") : dir;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = (std::filesystem::path(base) / (prefix + std::to_string(RandomNumber()) + suffix)).string();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{path, fd};
    if (errno != EEXIST) return util::fail(fmt::format("open {}: {}", path, ErrnoText(errno)));
  }
  return util::fail(fmt::format("open {}: too many name collisions", base));
}

util::Status RenameWithRetry(const std::string& from, const std::string& to,
                             const std::function<void(std::chrono::milliseconds)>& sleep) {
  int err = 0;
  for (int k = 1; k <= 6; ++k) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    err = errno;
    if (k < 6) {
      auto wait = std::chrono::milliseconds(20 * k);
      if (sleep) sleep(wait); else std::this_thread::sleep_for(wait);
    }
  }
  return util::fail(fmt::format("rename {} {}: {}", from, to, ErrnoText(err)));
}

std::string DirOf(const std::string& path) {
  auto p = std::filesystem::path(path).parent_path().string();
  return p.empty() ? std::string(".") : p;
}

std::string BaseOf(const std::string& path) {
  auto p = std::filesystem::path(path);
  auto name = p.filename().string();
  if (name.empty() && p.has_parent_path()) name = p.parent_path().filename().string();
  return name;
}

}  // namespace vorq::logstore
