#include "app/app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vorq::app {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh tree and an environment without the override. The variable belongs to
// the whole process, so it is cleared before and after; a value left set would decide the next
// test.
class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep parallel runs and neighbouring tests apart.
    root_ = fs::path(::testing::TempDir()) / ("dd-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same name may have left, since a stray file would
    // change the search.
    fs::remove_all(root_);
    fs::create_directories(root_ / "exe");
    fs::create_directories(root_ / "home");
    ::unsetenv("VORQLOGGER_DATA_DIR");
  }
  void TearDown() override {
    ::unsetenv("VORQLOGGER_DATA_DIR");
    fs::remove_all(root_);
  }
  // Creates missing parent folders and replaces any earlier content, which lets a test spoil a
  // file that was good before.
  void Touch(const fs::path& p, const std::string& text = "{}") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  std::string exe() { return (root_ / "exe").string(); }
  std::string home() { return (root_ / "home").string(); }
  fs::path root_;
};

TEST_F(DataDirTest, OverrideCreatedAndNotFirstRun) {
  // Two levels are missing, so the folder has to be created with its parent. The blanks put around
  // the value must be trimmed away.
  fs::path want = root_ / "override" / "deep";
  ::setenv("VORQLOGGER_DATA_DIR", ("  " + want.string() + "  ").c_str(), 1);
  auto c = FindDataDir(exe(), home());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->configPath, (want / "vorqlogger-settings.json").string());
  // An override is not a first run, even though no settings file exists there yet.
  EXPECT_FALSE(c->isFirstRun);
  EXPECT_TRUE(fs::is_directory(want));
  // Only the owner may enter the new folder (mode 0700).
  EXPECT_EQ(fs::status(want).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(DataDirTest, BlankOverrideIgnoredAndUnusableOverrideRefused) {
  ::setenv("VORQLOGGER_DATA_DIR", "   ", 1);
  auto c = FindDataDir(exe(), home());
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->isFirstRun);
  // A plain file stands where a parent folder is needed, so creation must fail. The search then
  // reports an error and does not fall back to another place.
  Touch(root_ / "afile", "x");
  ::setenv("VORQLOGGER_DATA_DIR", (root_ / "afile" / "sub").c_str(), 1);
  auto bad = FindDataDir(exe(), home());
  ASSERT_FALSE(bad);
  // rfind from position 0 tests for a prefix: the system's own reason follows the colon and may
  // vary.
  EXPECT_EQ(bad.error().message().rfind("VORQLOGGER_DATA_DIR=\"" + (root_ / "afile" / "sub").string() +
                                            "\" cannot be created: ",
                                        0),
            0u)
      << bad.error().message();
}

// The steps build on each other: every call sees the files left by those before it.
TEST_F(DataDirTest, SearchOrder) {
  // Nothing anywhere: a first run in the home data folder.
  auto first = FindDataDir(exe(), home());
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isFirstRun);
  EXPECT_EQ(first->configPath, home() + "/vorqlogger-data/vorqlogger-settings.json");
  EXPECT_FALSE(fs::exists(root_ / "home" / "vorqlogger-data"));  // nothing created
  // Without a home folder the path is relative to the working directory.
  EXPECT_EQ(FindDataDir(exe(), "")->configPath, "vorqlogger-data/vorqlogger-settings.json");

  // A redirect in the state folder naming a missing file loses to a good one
  // in the home data folder.
  Touch(root_ / "elsewhere" / "vorqlogger-settings.json");
  Touch(root_ / "home" / ".vorqlogger" / ".vorqlogger-redirect.json",
        R"({"configPath":")" + (root_ / "missing.json").string() + R"("})");
  // The key is spelt "ConfigPath" here and "configPath" above, and an extra key is present; both
  // spellings are read and the extra key is ignored.
  Touch(root_ / "home" / "vorqlogger-data" / ".vorqlogger-redirect.json",
        R"({"ConfigPath":")" + (root_ / "elsewhere" / "vorqlogger-settings.json").string() + R"(","x":1})");
  auto redirected = FindDataDir(exe(), home());
  EXPECT_EQ(redirected->configPath, (root_ / "elsewhere" / "vorqlogger-settings.json").string());
  EXPECT_FALSE(redirected->isFirstRun);
  // A malformed redirect is passed over.
  Touch(root_ / "home" / ".vorqlogger" / ".vorqlogger-redirect.json", "{not json");
  // The state folder's redirect is now unreadable, and the answer must stay the one from the home
  // data folder.
  EXPECT_EQ(FindDataDir(exe(), home())->configPath, redirected->configPath);

  // The home data folder beats the redirects, the folder beside the program
  // beats both.
  Touch(root_ / "home" / "vorqlogger-data" / "vorqlogger-settings.json");
  EXPECT_EQ(FindDataDir(exe(), home())->configPath, home() + "/vorqlogger-data/vorqlogger-settings.json");
  Touch(root_ / "exe" / "vorqlogger-data" / "vorqlogger-settings.json");
  EXPECT_EQ(FindDataDir(exe(), home())->configPath, exe() + "/vorqlogger-data/vorqlogger-settings.json");
}

}  // namespace
}  // namespace vorq::app
