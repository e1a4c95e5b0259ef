/*
 * Runs the list against real files in a temporary directory and compares both what the loads
 * answer and the exact text left on disk. The cases cover order and limit, missing files, the
 * switch against adding, malformed or unreadable files and an unknown directory.
 */
#include "logstore/recent.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "logstore/testutil_test.hpp"
#include "util/fileio.hpp"

namespace vorq::logstore {
namespace {

class RecentTest : public testing::TempDirTest {
 protected:
  // The limit is read through the pointer at each call, so a test can change it later; the int
  // must outlive the object.
  RecentFiles Make(int* limit, bool noRecents = false) {
    return RecentFiles([this] { return dir_; }, [limit] { return *limit; }, [noRecents] { return noRecents; });
  }
  // The file has to exist, or the next load or change would drop its path.
  std::string Log(const std::string& name) {
    WriteFile(Path(name), "x");
    return Path(name);
  }
};

TEST_F(RecentTest, NewestFirstWithoutDuplicatesAndLimited) {
  int limit = 3;
  auto r = Make(&limit);
  auto a = Log("a.adi"), b = Log("b.adi"), c = Log("c.adi"), d = Log("d.adi"), e = Log("e.adi");
  r.Add(a);
  r.Add(b);
  r.Add(a);
  EXPECT_EQ(r.Load(), (std::vector<std::string>{a, b}));
  // With limit 3 the list goes [c, a, b], [d, c, a], [e, d, c].
  for (auto& p : {c, d, e}) r.Add(p);
  EXPECT_EQ(r.Load(), (std::vector<std::string>{e, d, c}));
  EXPECT_EQ(ReadFile(Path(kRecentFileName)), "[\"" + e + "\",\"" + d + "\",\"" + c + "\"]");
}

TEST_F(RecentTest, TrimCutsToLoweredLimit) {
  int limit = 10;
  auto r = Make(&limit);
  for (int i = 0; i < 8; ++i) r.Add(Log("l" + std::to_string(i) + ".adi"));
  limit = 3;
  r.Trim();
  EXPECT_EQ(r.LoadRaw().size(), 3u);
}

TEST_F(RecentTest, MissingFilesDropOutButStayRaw) {
  int limit = 10;
  auto r = Make(&limit);
  auto a = Log("a.adi"), b = Log("b.adi");
  r.Add(b);
  r.Add(a);
  std::filesystem::remove(a);
  EXPECT_EQ(r.Load(), (std::vector<std::string>{b}));
  EXPECT_EQ(r.LoadRaw(), (std::vector<std::string>{a, b}));
  // Nothing matches, yet the rewrite starts from the filtered list, so the deleted file's entry
  // now leaves the stored list too.
  r.Remove("other");
  EXPECT_EQ(r.LoadRaw(), (std::vector<std::string>{b}));
}

// Paths are compared as plain text, even where the file system itself ignores case.
TEST_F(RecentTest, CaseDiffersMeansTwoEntries) {
  int limit = 10;
  auto r = Make(&limit);
  auto a = Log("Log.adi"), b = Log("log.adi");
  r.Add(a);
  r.Add(b);
  EXPECT_EQ(r.Load().size(), 2u);
}

TEST_F(RecentTest, NoRecentsLeavesFileButRemoveRewrites) {
  int limit = 10;
  auto r = Make(&limit, true);
  r.Add(Log("a.adi"));
  EXPECT_FALSE(std::filesystem::exists(Path(kRecentFileName)));
  // The switch holds back Add alone; removing from a file that does not exist creates an empty
  // array.
  r.Remove("x");
  EXPECT_EQ(ReadFile(Path(kRecentFileName)), "[]");
}

// A file that is no list of paths (cut short by a writer that was not done,
// say) reads empty and is replaced at the next change, what it held kept
// beside it rather than written over.
TEST_F(RecentTest, MalformedFileReadsEmptyAndIsReplaced) {
  int limit = 10;
  auto r = Make(&limit);
  auto a = Log("a.adi");
  const std::string file = Path(kRecentFileName), aside = file + std::string(util::kUnreadableSuffix);
  // Ends inside the second string: the first path is whole, but is not salvaged.
  const std::string cut = "[\"" + a + "\",\"" + dir_;
  for (const std::string& bad : {std::string("{not json"), cut, std::string(R"({"a":1})"), "[\"" + a + "\",1]"}) {
    WriteFile(file, bad);
    EXPECT_TRUE(r.LoadRaw().empty()) << bad;
    r.Add(a);
    EXPECT_EQ(r.LoadRaw(), (std::vector<std::string>{a})) << bad;
    // Each round finds its own bad text here, so a later copy replaces the earlier one.
    EXPECT_EQ(ReadFile(aside), bad);
  }
  // Root can read the file whatever its mode bits say, so the refusal cannot be provoked.
  if (::geteuid() != 0) {
    // A file that cannot be read is left as it is.
    WriteFile(file, "[]");
    ::chmod(file.c_str(), 0);
    r.Add(a);
    ::chmod(file.c_str(), 0644);
    EXPECT_EQ(ReadFile(file), "[]");
  }
}

// No switch is passed, so Add runs on until Save finds no path to write to.
TEST(RecentNoDir, UnknownDataDirIsEmptyAndSilent) {
  int limit = 10;
  RecentFiles r([] { return std::string(); }, [&] { return limit; });
  r.Add("/tmp/x");
  EXPECT_TRUE(r.LoadRaw().empty());
}

}  // namespace
}  // namespace vorq::logstore
