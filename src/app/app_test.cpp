#include "app/app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/shell/api.hpp"

namespace vorq::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("dd-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "exe");
    fs::create_directories(root_ / "home");
    ::unsetenv("VORQLOGGER_DATA_DIR");
  }
  void TearDown() override {
    ::unsetenv("VORQLOGGER_DATA_DIR");
    fs::remove_all(root_);
  }
  void Touch(const fs::path& p, const std::string& text = "{}") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  std::string exe() { return (root_ / "exe").string(); }
  std::string home() { return (root_ / "home").string(); }
  fs::path root_;
};

TEST_F(DataDirTest, OverrideCreatedAndNotFirstRun) {
  fs::path want = root_ / "override" / "deep";
  ::setenv("VORQLOGGER_DATA_DIR", ("  " + want.string() + "  ").c_str(), 1);
  auto c = FindDataDir(exe(), home());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->configPath, (want / "vorqlogger-settings.json").string());
  EXPECT_FALSE(c->isFirstRun);
  EXPECT_TRUE(fs::is_directory(want));
  EXPECT_EQ(fs::status(want).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(DataDirTest, BlankOverrideIgnoredAndUnusableOverrideRefused) {
  ::setenv("VORQLOGGER_DATA_DIR", "   ", 1);
  auto c = FindDataDir(exe(), home());
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->isFirstRun);
  Touch(root_ / "afile", "x");
  ::setenv("VORQLOGGER_DATA_DIR", (root_ / "afile" / "sub").c_str(), 1);
  auto bad = FindDataDir(exe(), home());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("VORQLOGGER_DATA_DIR=\"" + (root_ / "afile" / "sub").string() +
                                            "\" cannot be created: ",
                                        0),
            0u)
      << bad.error().message();
}

TEST_F(DataDirTest, SearchOrder) {
  // Nothing anywhere: a first run in the home data folder.
  auto first = FindDataDir(exe(), home());
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isFirstRun);
  EXPECT_EQ(first->configPath, home() + "/vorqlogger-data/vorqlogger-settings.json");
  EXPECT_FALSE(fs::exists(root_ / "home" / "vorqlogger-data"));  // nothing created
  EXPECT_EQ(FindDataDir(exe(), "")->configPath, "vorqlogger-data/vorqlogger-settings.json");

  // A redirect in the state folder naming a missing file loses to a good one
  // in the home data folder.
  Touch(root_ / "elsewhere" / "vorqlogger-settings.json");
  Touch(root_ / "home" / ".vorqlogger" / ".vorqlogger-redirect.json",
        R"({"configPath":")" + (root_ / "missing.json").string() + R"("})");
  Touch(root_ / "home" / "vorqlogger-data" / ".vorqlogger-redirect.json",
        R"({"ConfigPath":")" + (root_ / "elsewhere" / "vorqlogger-settings.json").string() + R"(","x":1})");
  auto redirected = FindDataDir(exe(), home());
  EXPECT_EQ(redirected->configPath, (root_ / "elsewhere" / "vorqlogger-settings.json").string());
  EXPECT_FALSE(redirected->isFirstRun);
  // A malformed redirect is passed over.
  Touch(root_ / "home" / ".vorqlogger" / ".vorqlogger-redirect.json", "{not json");
  EXPECT_EQ(FindDataDir(exe(), home())->configPath, redirected->configPath);

  // The home data folder beats the redirects, the folder beside the program
  // beats both.
  Touch(root_ / "home" / "vorqlogger-data" / "vorqlogger-settings.json");
  EXPECT_EQ(FindDataDir(exe(), home())->configPath, home() + "/vorqlogger-data/vorqlogger-settings.json");
  Touch(root_ / "exe" / "vorqlogger-data" / "vorqlogger-settings.json");
  EXPECT_EQ(FindDataDir(exe(), home())->configPath, exe() + "/vorqlogger-data/vorqlogger-settings.json");
}

TEST(AppTest, NoticesLastUsedAndMemberCachePaths) {
  App a;
  a.appendStartupNotice("one");
  a.appendStartupNotice("two");
  EXPECT_EQ(a.drainStartupNotices(), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(a.drainStartupNotices().empty());

  a.setLastUsed("14.025000", "20m");
  a.setLastUsed("", "40m");
  EXPECT_EQ(a.getLastUsedFreq(), "14.025000");
  EXPECT_EQ(a.getLastUsedBand(), "40m");

  EXPECT_EQ(a.membershipDBPath(), "membership.cache");
  fs::path root = fs::path(::testing::TempDir()) / ("mc-" + std::to_string(::getpid()));
  fs::create_directories(root / "data");
  fs::create_directories(root / "home");
  auto ps = std::make_shared<PathState>();
  ps->dataDir = (root / "data").string();
  a.paths.store(ps);
  a.paths.homeDir = (root / "home").string();
  EXPECT_EQ(a.membershipDBPathForLoad(), (root / "data" / "membership.cache").string());
  std::ofstream(root / "home" / "membership.cache") << "x";
  EXPECT_EQ(a.membershipDBPathForLoad(), (root / "home" / "membership.cache").string());
  EXPECT_EQ(a.membershipDBPath(), (root / "data" / "membership.cache").string());
  std::ofstream(root / "data" / "membership.cache") << "x";
  EXPECT_EQ(a.membershipDBPathForLoad(), (root / "data" / "membership.cache").string());
  EXPECT_EQ(a.diagLogDir(), (root / "data" / "logs").string());
  fs::remove_all(root);
}

TEST(ClockTest, AnchorMovesTheClockAsAWhole) {
  App a;
  auto wall = system_clock::now();
  EXPECT_LT(abs(duration_cast<milliseconds>(a.now() - wall).count()), 1000);
  EXPECT_EQ(a.FormatNowForLog().rfind("app time = wall time (", 0), 0u);

  a.SetTimeAnchor(time_point_cast<nanoseconds>(system_clock::now()) + hours(24));
  auto skewMs = a.TimeSkewNs() / 1'000'000;
  EXPECT_LE(skewMs, 86'400'000);
  EXPECT_GT(skewMs, 86'400'000 - 1000);
  EXPECT_NE(a.FormatNowForLog().find("(skew 23h59m"), std::string::npos) << a.FormatNowForLog();

  auto anchor = sys_days{2026y / January / 3} + 23h + 59min;
  a.SetTimeAnchor(anchor);
  EXPECT_LT(abs(duration_cast<milliseconds>(a.now() - anchor).count()), 1000);
  EXPECT_LT(a.TimeSkewNs(), 0);
  EXPECT_EQ(a.FormatNowForLog().rfind("app time = 2026-01-03T23:5", 0), 0u) << a.FormatNowForLog();

  a.SetTimeAnchor(util::SysTime{});
  EXPECT_EQ(a.TimeSkewNs(), 0);
}

TEST(BootstrapParamsTest, QueryAddedBeforeFragment) {
  struct Case {
    std::string url;
    BootstrapValues v;
    std::string want;
  } cases[] = {
      {"http://127.0.0.1:8080", {false, 0, 14, false, false}, "http://127.0.0.1:8080?dark=0"},
      {"http://h/x.html?a=1#top", {false, 0, 14, false, false}, "http://h/x.html?a=1&dark=0#top"},
      {"http://h/?token=t", {true, 1.25, 16, true, true},
       "http://h/?token=t&dark=1&diag=1&fontBold=1&fontSize=16&zoom=1.25"},
      {"http://h/", {false, 1, 0, false, false}, "http://h/?dark=0"},
      {"http://h/", {false, 0.1, 0, false, false}, "http://h/?dark=0&zoom=0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(AppendBootstrapParams(c.url, c.v), c.want);
  // A window's address is a path of the server, as a launch code remembers it.
  EXPECT_EQ(AppendBootstrapParams("/logentry.html", {}), "/logentry.html?dark=0");
}

TEST(DiagBannerTest, LinesAndRadios) {
  DiagBannerInfo i;
  i.dataDir = "/d";
  i.settingsPath = "/d/vorqlogger-settings.json";
  i.myCallsign = "W1AW";
  i.myGridsquare = "FN31";
  i.activeRadioName = "IC-7300";
  i.radios = {{"K3", false, "[transport=serial ...]"}, {"IC-7300", true, "[transport=icomlan ...]"}};
  std::string b = FormatDiagBanner("startup", i);
  EXPECT_EQ(b.rfind("==== VORQLogger diagnostic log (startup) ====\nVersion: v1.3.3-preview1  Commit: ", 0), 0u);
  EXPECT_NE(b.find("\nData dir: /d\nSettings: /d/vorqlogger-settings.json\nOperator: W1AW  Grid: FN31\n"
                   "QRZ enabled: false\nActive radio: IC-7300\nRadio #1: K3 [transport=serial ...]\n"
                   "Radio #2: IC-7300 (active) [transport=icomlan ...]"),
            std::string::npos)
      << b;
  EXPECT_NE(FormatDiagBanner("x", {}).find("Active radio: (none)"), std::string::npos);
}

TEST(CrashLogTest, RotatesOnlyANonEmptyReport) {
  fs::path d = fs::path(::testing::TempDir()) / ("crash-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  EXPECT_FALSE(*RotateCrashLog(d.string()));
  std::ofstream(d / "crash.log");  // empty after a clean run
  std::ofstream(d / "crash-previous.log") << "SIGQUIT: quit\nold";
  EXPECT_FALSE(*RotateCrashLog(d.string()));
  EXPECT_EQ(CrashLogFirstLine((d / "crash-previous.log").string()), "SIGQUIT: quit");
  std::ofstream(d / "crash.log") << "  fatal error: SIGSEGV: segmentation violation  \nthread 1:\n";
  EXPECT_TRUE(*RotateCrashLog(d.string()));
  EXPECT_FALSE(fs::exists(d / "crash.log"));
  EXPECT_EQ(CrashLogFirstLine((d / "crash-previous.log").string()), "fatal error: SIGSEGV: segmentation violation");
  EXPECT_EQ(CrashLogFirstLine((d / "none").string()), "");
  fs::remove_all(d);
}

}  // namespace
}  // namespace vorq::app
