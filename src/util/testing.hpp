#pragma once
// Test helpers: a fresh folder per test and whole-file
// reads and writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace vorq::util::testing {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// An empty folder of this test process: named with the process id, so two
// runs of the tests at once (two clones, say) never share it.
inline std::filesystem::path freshTempDir(std::string_view name) {
  auto dir = std::filesystem::temp_directory_path() / ("vorq-" + std::to_string(::getpid()) + "-" + std::string(name));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A fixture with an empty folder named after the test, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = freshTempDir(std::string(info->test_suite_name()) + "-" + info->name());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

// A folder in which nothing new can be made while this lives, whoever asks:
// root too, with the file system's immutable flag (permission bits do not
// stop root), anyone else with the folder's write permission taken away.
// `held()` is false where neither works; the test cannot make its failure
// there.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(std::filesystem::path dir) : dir_(std::move(dir)) {
    if (::geteuid() == 0) {
      immutable_ = setImmutable(true);
    } else {
      struct stat st{};
      if (::stat(dir_.c_str(), &st) == 0 && ::chmod(dir_.c_str(), st.st_mode & 07555) == 0) oldMode_ = st.st_mode & 07777;
    }
    // Only what the kernel then refuses counts.
    const std::filesystem::path probe = dir_ / ".probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
    }
    held_ = fd < 0;
  }
  ~UnwritableFolder() {
    if (immutable_) setImmutable(false);
    if (oldMode_ != 0) ::chmod(dir_.c_str(), oldMode_);
  }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;
  bool held() const { return held_; }

 private:
  bool setImmutable(bool on) {
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }

  std::filesystem::path dir_;
  bool immutable_ = false;
  mode_t oldMode_ = 0;
  bool held_ = false;
};

}  // namespace vorq::util::testing
