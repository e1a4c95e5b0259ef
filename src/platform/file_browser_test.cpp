/*
 * Checks the folder picker's logic in two layers. The plain tests feed strings to the filter, path
 * and name helpers and need no disk. The BrowseTest cases build a small home folder under the
 * system's temporary directory before each test, call browseFolder and makeFolder on it, and
 * remove it afterwards. Expected messages are compared word for word, so changing a user message
 * means changing it here as well.
 */
#include "platform/file_browser.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vorq::platform {
namespace {

namespace fs = std::filesystem;

// The second case has spaces, mixed case, reversed order and a trailing ";": it must still be
// named "ADIF files", yet keep "*.ADIF" as typed. The last four all collapse to the single pattern
// "*", by way of an empty filter, a padded star, no pieces and a star among others.
TEST(ParseFilter, DisplayNamesAndPatterns) {
  struct Case {
    std::string filter, name;
    std::vector<std::string> patterns;
  } cases[] = {
      {"*.adi;*.adif", "ADIF files", {"*.adi", "*.adif"}},
      {" *.ADIF ; *.adi ;", "ADIF files", {"*.ADIF", "*.adi"}},
      {"*.adi", "ADI files", {"*.adi"}},
      {"*.csv", "CSV files", {"*.csv"}},
      {"*.txt", "Text files", {"*.txt"}},
      {"*.json", "Files (*.json)", {"*.json"}},
      {"*.adi;*.adif;*.txt", "Files (*.adi, *.adif, *.txt)", {"*.adi", "*.adif", "*.txt"}},
      {"report?.log", "Files (report?.log)", {"report?.log"}},
      {"", "All files", {"*"}},
      {"  *  ", "All files", {"*"}},
      {";;", "All files", {"*"}},
      {"*.adi;*", "All files", {"*"}},
  };
  for (const auto& c : cases) {
    auto f = parseFilter(c.filter);
    // The filter is printed on failure because the loop gives no other hint of which case broke.
    EXPECT_EQ(f.displayName, c.name) << c.filter;
    EXPECT_EQ(f.patterns, c.patterns) << c.filter;
  }
}

TEST(FileBrowserHelpers, HomeNamesMatchesAndDefaults) {
  EXPECT_EQ(expandHomePath("~", "/home/op"), "/home/op");
  EXPECT_EQ(expandHomePath("~/logs/a.adi", "/home/op"), "/home/op/logs/a.adi");
  // Only "~" alone or before a slash means home; "~other" is an ordinary name here, not another
  // user's home.
  EXPECT_EQ(expandHomePath("~other/x", "/home/op"), "~other/x");
  EXPECT_EQ(expandHomePath("/tmp/~", "/home/op"), "/tmp/~");

  // Both control-character forms are covered: single bytes (tab, DEL) and the two-byte C2 85. The
  // last case has bytes above 0x7f that must pass.
  struct NameCase {
    std::string name, msg;
  } names[] = {
      {"", "Enter a folder name"},
      {"a/b", "Folder names cannot contain / or \\"},
      {"a\\b", "Folder names cannot contain / or \\"},
      {"..", "That is not a valid folder name"},
      {".", "That is not a valid folder name"},
      {".git", "Folder names cannot start with a period"},
      {std::string("a\tb"), "Folder names cannot contain control characters"},
      {std::string("a\x7f"), "Folder names cannot contain control characters"},
      {"a\xc2\x85z", "Folder names cannot contain control characters"},  // U+0085
      {"Logs 2026", ""},
      {"K\xc3\xb6ln", ""},  // ö is fine
  };
  for (const auto& c : names) EXPECT_EQ(validateNewFolderName(c.name), c.msg) << c.name;

  std::vector<std::string> adif = {"*.adi", "*.adif"};
  EXPECT_TRUE(fileMatchesPatterns("LOG.ADI", adif));
  EXPECT_TRUE(fileMatchesPatterns("x.adif", adif));
  // The pattern has to cover the whole name, so "*.adi" does not accept a name that goes on after
  // it.
  EXPECT_FALSE(fileMatchesPatterns("x.adi.bak", adif));
  EXPECT_TRUE(fileMatchesPatterns("anything", {}));
  // Patterns are trimmed before matching, so " * " counts as a star even though the exact search
  // for "*" misses it.
  EXPECT_TRUE(fileMatchesPatterns("anything", {"*.csv", " * "}));
  EXPECT_TRUE(fileMatchesPatterns("a1.log", {"a[0-9].log"}));
  // Name and pattern are the same text, so a literal comparison would match; the malformed check
  // has to refuse it first.
  EXPECT_FALSE(fileMatchesPatterns("[abc", {"[abc"}));  // malformed matches nothing
  // A malformed pattern is skipped without ending the search, so the next one can still match.
  EXPECT_TRUE(fileMatchesPatterns("x.csv", {"[abc", "*.csv"}));

  EXPECT_EQ(defaultFileBrowseName({"*.ADI", "*.adif"}), "file.adi");
  // "*." has nothing after the dot and "report.*" does not start with "*.", so neither supplies an
  // extension.
  EXPECT_EQ(defaultFileBrowseName({"*.", "report.*"}), "file");
  EXPECT_EQ(defaultFileBrowseName({"*"}), "file");

  EXPECT_EQ(defaultFileBrowseDir("/logs/a.adi", "/r/b.adi", "/home/op"), "/logs");
  EXPECT_EQ(defaultFileBrowseDir("", "/r/b.adi", "/home/op"), "/r");
  EXPECT_EQ(defaultFileBrowseDir("", "", "/home/op"), "/home/op");
  EXPECT_EQ(defaultFileBrowseDir("", "", ""), ".");
}

// Gives each test its own root, with home inside it so that home has a known parent to compare
// with.
class BrowseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs out of each other's folders; remove_all then
    // clears what an earlier run with the same id may have left.
    root = fs::temp_directory_path() / ("browse-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "home" / "zeta");
    fs::create_directories(root / "home" / "Alpha");
    fs::create_directories(root / "home" / ".hidden");
    std::ofstream(root / "home" / "b.adi") << "12345";
    std::ofstream(root / "home" / "A.ADIF") << "x";
    std::ofstream(root / "home" / "notes.txt") << "x";
    std::ofstream(root / "home" / ".secret") << "x";
    home = (root / "home").string();
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
  std::string home;
};

TEST_F(BrowseTest, ListsFoldersFirstWithoutHiddenEntries) {
  // The default folder does not exist, so the listing succeeds only if "~" is expanded and the
  // default is ignored.
  auto r = browseFolder("~", "*.adi;*.adif", home, "/nonexistent");
  ASSERT_TRUE(r.success) << r.error;
  EXPECT_EQ(r.path, home);
  EXPECT_EQ(r.parent, root.string());
  EXPECT_EQ(r.home, home);
  EXPECT_EQ(r.defaultName, "file.adi");
  ASSERT_TRUE(r.entries.has_value());
  std::vector<std::string> names;
  for (const auto& e : *r.entries) names.push_back(e.name);
  // Folders come first, then files, each group ordered without regard to case; ".hidden" and
  // ".secret" are absent.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "zeta", "A.ADIF", "b.adi", "notes.txt"}));
  const auto& alpha = (*r.entries)[0];
  EXPECT_TRUE(alpha.isDir);
  EXPECT_TRUE(alpha.selectable);  // folders always are
  EXPECT_EQ(alpha.path, home + "/Alpha");
  const auto& b = (*r.entries)[3];
  EXPECT_TRUE(b.selectable);
  EXPECT_EQ(b.size, 5);
  EXPECT_EQ(b.modified.size(), 16u);  // "YYYY-MM-DD HH:MM"
  // notes.txt matches neither pattern, so it is listed but cannot be chosen.
  EXPECT_FALSE((*r.entries)[4].selectable);
}

TEST_F(BrowseTest, PathsFallBackAndFailClearly) {
  // A file's path lists its folder; an empty path the default folder.
  EXPECT_EQ(browseFolder(home + "/b.adi", "", home, "").path, home);
  // Blanks alone count as an empty path, because the request is trimmed before the default is
  // considered.
  EXPECT_EQ(browseFolder("  ", "", home, home + "/zeta").path, home + "/zeta");
  // The trailing slash must be gone from the result, so one folder has one spelling.
  EXPECT_EQ(browseFolder("~/zeta/", "", home, "").path, home + "/zeta");
  EXPECT_EQ(browseFolder("/", "", home, "").parent, "/");

  // A missing folder gives no entries but still reports the path tried and the home folder.
  auto missing = browseFolder(home + "/gone", "", home, "");
  EXPECT_FALSE(missing.success);
  EXPECT_FALSE(missing.entries.has_value());
  EXPECT_EQ(missing.error, "open " + home + "/gone: no such file or directory");
  EXPECT_EQ(missing.path, home + "/gone");
  EXPECT_EQ(missing.home, home);
}

TEST_F(BrowseTest, MakeFolderChecksNamesAndPlace) {
  // The name is trimmed before use, so " Logs " creates "Logs".
  auto ok = makeFolder("~", " Logs ", home);
  ASSERT_TRUE(ok.success) << ok.error;
  EXPECT_EQ(ok.path, home + "/Logs");
  EXPECT_TRUE(fs::is_directory(home + "/Logs"));

  auto again = makeFolder(home, "Logs", home);
  EXPECT_FALSE(again.success);
  EXPECT_EQ(again.error, "A folder or file named \"Logs\" already exists here");
  // A file occupies the name just as a folder does.
  EXPECT_EQ(makeFolder(home, "b.adi", home).error, "A folder or file named \"b.adi\" already exists here");

  // The slash check runs before the others, so "../escape" gets the separator message and plain
  // ".." the next one.
  EXPECT_EQ(makeFolder(home, "../escape", home).error, "Folder names cannot contain / or \\");
  EXPECT_EQ(makeFolder(home, "..", home).error, "That is not a valid folder name");
  EXPECT_EQ(makeFolder(home, "x\ny", home).error, "Folder names cannot contain control characters");
  EXPECT_EQ(makeFolder("", "x", home).error, "No folder is open");
  EXPECT_EQ(makeFolder(home + "/gone", "x", home).error, "The current folder no longer exists");
  // A parent that is a file is treated like one that is gone.
  EXPECT_EQ(makeFolder(home + "/b.adi", "x", home).error, "The current folder no longer exists");
  // The name rules set no length limit, so 300 characters pass them and the refusal comes from the
  // file system.
  auto longName = makeFolder(home, std::string(300, 'n'), home);
  EXPECT_FALSE(longName.success);
  EXPECT_NE(longName.error.find("file name too long"), std::string::npos) << longName.error;
  // Had "../escape" been followed from home, the folder would have appeared here.
  EXPECT_FALSE(fs::exists(root / "escape"));
}

}  // namespace
}  // namespace vorq::platform
