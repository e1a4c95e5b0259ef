#include "logstore/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "logstore/testutil_test.hpp"

namespace vorq::logstore {
namespace {

class FilesTest : public testing::TempDirTest {};

TEST_F(FilesTest, TempFileIsExclusiveOwnerOnlyAndPatterned) {
  auto a = CreateTempFile(dir_, "contest.adi.*.tmp");
  auto b = CreateTempFile(dir_, "contest.adi.*.tmp");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path, b->path);
  auto name = BaseOf(a->path);
  EXPECT_TRUE(name.starts_with("contest.adi.") && name.ends_with(".tmp")) << name;
  struct stat st{};
  ASSERT_EQ(::stat(a->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::close(a->fd);
  ::close(b->fd);
}

TEST_F(FilesTest, TempFileInMissingFolderFails) {
  auto r = CreateTempFile(Path("nope"), "x.*.tmp");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("no such file or directory"), std::string::npos) << r.error().message();
}

TEST_F(FilesTest, StatFileStateTellsMissingFromPresent) {
  auto missing = StatFileState(Path("absent"));
  EXPECT_FALSE(missing.exists);
  EXPECT_FALSE(missing.modTime);
  WriteFile(Path("f"), "x");
  auto present = StatFileState(Path("f"));
  EXPECT_TRUE(present.exists);
  EXPECT_TRUE(present.modTime);
  EXPECT_EQ(StatModTime(Path("f")), present.modTime);
}

TEST_F(FilesTest, RenameWithRetryWaitsThenGivesUp) {
  std::vector<int> waits;
  auto sleep = [&](std::chrono::milliseconds d) { waits.push_back(static_cast<int>(d.count())); };
  auto r = RenameWithRetry(Path("absent"), Path("target"), sleep);
  ASSERT_FALSE(r);
  EXPECT_EQ(waits, (std::vector<int>{20, 40, 60, 80, 100}));

  waits.clear();
  WriteFile(Path("from"), "new");
  WriteFile(Path("target"), "old");
  ASSERT_TRUE(RenameWithRetry(Path("from"), Path("target"), sleep));
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(ReadFile(Path("target")), "new");
}

TEST(PathParts, DirAndBase) {
  EXPECT_EQ(DirOf("/a/b/c.adi"), "/a/b");
  EXPECT_EQ(DirOf("c.adi"), ".");
  EXPECT_EQ(BaseOf("/a/b/c.adi"), "c.adi");
}

}  // namespace
}  // namespace vorq::logstore
