#include "util/fileio.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "util/testing.hpp"

namespace vorq::util {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;

class WriteFileAtomicTest : public testing::TempDirTest {
 protected:
  static unsigned modeOf(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }
};

TEST_F(WriteFileAtomicTest, NewFileGetsTheModeAndAnExistingFileKeepsItsOwn) {
  const fs::path fresh = dir_ / "fresh.json";
  const mode_t oldMask = ::umask(0077);  // the mode given is the mode set, whatever the umask
  auto st = WriteFileAtomic(fresh, "{}", 0644, true);
  ::umask(oldMask);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(slurp(fresh), "{}");
  EXPECT_EQ(modeOf(fresh), 0644u);

  const fs::path shared = dir_ / "shared.txt";
  spit(shared, "old");
  ASSERT_EQ(::chmod(shared.c_str(), 0640), 0);
  ASSERT_TRUE(WriteFileAtomic(shared, "new, longer content", 0600, false));
  EXPECT_EQ(slurp(shared), "new, longer content");
  EXPECT_EQ(modeOf(shared), 0640u);
  EXPECT_EQ(entries(), 2u) << "no temporary file left";
}

TEST_F(WriteFileAtomicTest, LeftoverTemporaryIsReplacedWithoutFollowingALink) {
  const fs::path target = dir_ / "settings.json";
  const fs::path outside = dir_ / "outside.txt";
  spit(outside, "not to be touched");
  spit(target, "old");
  // A crashed write's leftover, and one planted as a link to another file.
  for (bool link : {false, true}) {
    fs::remove(dir_ / "settings.json.tmp");
    if (link) {
      fs::create_symlink(outside, dir_ / "settings.json.tmp");
    } else {
      spit(dir_ / "settings.json.tmp", "half a wri");
    }
    auto st = WriteFileAtomic(target, link ? "second" : "first", 0644, true);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(slurp(target), link ? "second" : "first");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "settings.json.tmp")));
  }
  EXPECT_EQ(slurp(outside), "not to be touched");
}

TEST_F(WriteFileAtomicTest, FailureLeavesTheTargetWholeAndNoTemporary) {
  // Root is refused these too: a folder where a file must be replaced.
  struct Case {
    const char* name;
    bool targetIsFolder;  // else the temporary's place is taken by a folder
    const char* wantPrefix;
    const Sentinel* step;
  };
  const Case cases[] = {
      {"target is a folder", true, "rename ", &kAtomicRenameFailed},
      {"temporary's place is a folder", false, "open ", &kAtomicCreateFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path target = dir_ / "log.txt";
    if (c.targetIsFolder) {
      fs::create_directory(target);
    } else {
      spit(target, "the old content");
      fs::create_directory(dir_ / "log.txt.tmp");
    }
    auto st = WriteFileAtomic(target, std::string(1 << 16, 'x'), 0644, true);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with(c.wantPrefix)) << st.error().message();
    EXPECT_TRUE(st.error().message().ends_with(": is a directory")) << st.error().message();
    EXPECT_TRUE(st.error().is(*c.step)) << "the failing step is named";
    if (c.targetIsFolder) {
      EXPECT_TRUE(fs::is_directory(target));
      EXPECT_FALSE(fs::exists(dir_ / "log.txt.tmp"));
    } else {
      EXPECT_EQ(slurp(target), "the old content");
      EXPECT_TRUE(fs::is_directory(dir_ / "log.txt.tmp"));
    }
    EXPECT_EQ(entries(), 1u + (c.targetIsFolder ? 0u : 1u));
  }
}

TEST_F(WriteFileAtomicTest, PiecesMadeWhileWritingFormTheFileAndAFailedMakerLeavesTheOld) {
  const fs::path target = dir_ / "big.json";
  spit(target, "the old content");
  auto st = WriteFileAtomicFrom(
      target,
      [](ByteSink& out) -> Status {
        for (const char* piece : {"one ", "", "two ", "three"}) {
          if (auto w = out.Write(piece); !w) return w;
        }
        return {};
      },
      0644, true);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(slurp(target), "one two three");

  // A maker that fails half-way: its own error, the target as it was.
  st = WriteFileAtomicFrom(
      target,
      [](ByteSink& out) -> Status {
        (void)out.Write(std::string(1 << 16, 'x'));
        return fail("encoder gave up");
      },
      0644, true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "encoder gave up");
  EXPECT_FALSE(st.error().is(kAtomicWriteFailed));
  EXPECT_EQ(slurp(target), "one two three");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(WriteFileAtomicTest, MissingFolderIsAnError) {
  auto st = WriteFileAtomic(dir_ / "gone" / "x.json", "{}", 0644, false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "open " + (dir_ / "gone" / "x.json.tmp").string() + ": no such file or directory");
}

}  // namespace
}  // namespace vorq::util
