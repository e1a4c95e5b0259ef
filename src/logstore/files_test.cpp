#include "logstore/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "logstore/file_sink.hpp"
#include "logstore/testutil_test.hpp"
#include "util/fileio.hpp"

namespace vorq::logstore {
namespace {

class FilesTest : public testing::TempDirTest {};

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

// Only this program's own save copies of the log being opened, left before
// the process started, are removed.
TEST_F(FilesTest, StaleSaveCopiesOfTheLogAreRemoved) {
  using namespace std::chrono_literals;
  const auto start = std::chrono::system_clock::now();
  auto make = [&](const std::string& name, std::chrono::system_clock::duration age) {
    WriteFile(Path(name), "partial");
    const auto t = std::filesystem::file_time_type::clock::now() - age;
    std::filesystem::last_write_time(Path(name), t);
  };
  WriteFile(Path("log.adi"), "log");
  make("log.adi.123.tmp", 1h);             // a killed save's copy
  make("log.adi.4294967295.tmp", 2h);      // the largest number
  make("log.adi.456.tmp", -1min);          // written after the start: a save under way
  make("other.adi.789.tmp", 1h);           // another log's
  make("log.adi.12a.tmp", 1h);             // not a save's name
  make("log.adi..tmp", 1h);
  make("log.adi.12345678901.tmp", 1h);     // more digits than a save writes
  make("xlog.adi.5.tmp", 1h);
  std::filesystem::create_directory(Path("log.adi.77.tmp"));
  std::filesystem::create_symlink(Path("log.adi"), Path("log.adi.88.tmp"));

  auto removed = RemoveStaleSaveTempFiles(Path("log.adi"), start);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"log.adi.123.tmp", "log.adi.4294967295.tmp"}));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"log.adi", "log.adi..tmp", "log.adi.12345678901.tmp", "log.adi.12a.tmp",
                                            "log.adi.456.tmp", "log.adi.77.tmp", "log.adi.88.tmp", "other.adi.789.tmp",
                                            "xlog.adi.5.tmp"}));
  EXPECT_EQ(ReadFile(Path("log.adi")), "log");
  EXPECT_TRUE(RemoveStaleSaveTempFiles(Path("missing/log.adi"), start).empty());
}

TEST(PathParts, DirAndBase) {
  EXPECT_EQ(DirOf("/a/b/c.adi"), "/a/b");
  EXPECT_EQ(DirOf("c.adi"), ".");
  EXPECT_EQ(BaseOf("/a/b/c.adi"), "c.adi");
}

// A save's file with its disk writes started early holds the same bytes:
// pieces kept in the buffer and pieces written through it, past several
// starts and with a tail after the last.
TEST_F(FilesTest, SinkStartingWritesEarlyWritesTheSameBytes) {
  auto tmp = util::CreateTempFile(dir_, "log.adi.*.tmp");
  ASSERT_TRUE(tmp);
  BufferedFileSink sink(tmp->fd, tmp->path);
  sink.StartWritesEarly();
  std::string want;
  for (std::size_t i = 0; want.size() < (3u << 20) + 5000; ++i) {
    const std::string piece(i % 3 ? 100 + i % 7 : 70000 + i, static_cast<char>('a' + i % 26));
    want += piece;
    ASSERT_TRUE(sink.Write(piece));
  }
  ASSERT_TRUE(sink.Flush());
  ASSERT_TRUE(sink.Close());
  EXPECT_EQ(ReadFile(tmp->path), want);
}

}  // namespace
}  // namespace vorq::logstore
