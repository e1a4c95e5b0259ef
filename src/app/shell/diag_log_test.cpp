// The shell's own pieces: the windows' start-up parameters, the diagnostic
// banner, the crash log's rotation, the logs folder and the windows'
// geometry kept in the settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/shell/shell_service.hpp"
#include "config/settings_file.hpp"

namespace vorq::app {
namespace {

namespace fs = std::filesystem;

// Each row gives the address, the values and the address wanted. The new parameters join an
// existing query with "&" or start one with "?", and go in before any "#top". The dark parameter
// is written even when false, while a zoom of 0 or 1 and a font size of 0 or 14 leave no
// parameter. The order is part of what is compared: dark, diag, fontBold, fontSize, zoom.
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
  std::string b;
  for (const auto& line : FormatDiagBanner("startup", i)) b += (b.empty() ? "" : "\n") + line;
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // check. The version is spelled out in the text, so a banner with another version fails here.
  EXPECT_EQ(b.rfind("==== VORQLogger diagnostic log (startup) ====\nVersion: v1.3.3-preview1  Commit: ", 0), 0u);
  EXPECT_NE(b.find("\nData dir: /d\nSettings: /d/vorqlogger-settings.json\nOperator: W1AW  Grid: FN31\n"
                   "QRZ enabled: false\nActive radio: IC-7300\nRadio #1: K3 [transport=serial ...]\n"
                   "Radio #2: IC-7300 (active) [transport=icomlan ...]"),
            std::string::npos)
      << b;
  // With no radios the "Active radio" line comes last, and a missing name shows as "(none)".
  EXPECT_EQ(FormatDiagBanner("x", {}).back(), "Active radio: (none)");
}

TEST(CrashLogTest, RotatesOnlyANonEmptyReport) {
  fs::path d = fs::path(::testing::TempDir()) / ("crash-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  // No crash.log at all is a successful answer of false, not an error.
  EXPECT_FALSE(*RotateCrashLog(d.string()));
  std::ofstream(d / "crash.log");  // empty after a clean run
  std::ofstream(d / "crash-previous.log") << "SIGQUIT: quit\nold";
  // An empty crash.log must not replace the report kept from an earlier run; the next check reads
  // that report's first line to prove it.
  EXPECT_FALSE(*RotateCrashLog(d.string()));
  EXPECT_EQ(CrashLogFirstLine((d / "crash-previous.log").string()), "SIGQUIT: quit");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // rotation looks at the file's size.
  std::ofstream(d / "crash.log") << "  fatal error: SIGSEGV: segmentation violation  \nthread 1:\n";
  EXPECT_TRUE(*RotateCrashLog(d.string()));
  EXPECT_FALSE(fs::exists(d / "crash.log"));
  EXPECT_EQ(CrashLogFirstLine((d / "crash-previous.log").string()), "fatal error: SIGSEGV: segmentation violation");
  EXPECT_EQ(CrashLogFirstLine((d / "none").string()), "");
  fs::remove_all(d);
}

// A shell over a data folder with its settings loaded.
class ShellSettingsTest : public ::testing::Test {
 protected:
  // The members are built before this runs, so the shell already exists when the paths are stored.
  // The paths must be in place before LoadSettings, which is given them to work from. The process
  // id and test name keep each test in a folder of its own.
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("shell-set-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    auto ps = std::make_shared<PathState>();
    ps->dataDir = (root_ / "data").string();
    ps->configPath = (root_ / "data" / config::kSettingsFileName).string();
    parts_.paths.store(ps);
    LoadSettings(parts_.settings, parts_.paths);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  // The order matters: shell_ is built from parts_ and quit_, so both must be declared before it
  // and are destroyed after it.
  KernelParts parts_;
  util::QuitSignal quit_;
  ShellService shell_{parts_.kernel(), quit_};
};

// The folder follows the paths held at the moment of the call: once an empty PathState is stored,
// the answer turns empty as well.
TEST_F(ShellSettingsTest, TheLogsFolderIsTheDataFolders) {
  EXPECT_EQ(shell_.diagLogDir(), (root_ / "data" / "logs").string());
  parts_.paths.store(std::make_shared<PathState>());
  EXPECT_EQ(shell_.diagLogDir(), "");
}

// The window was launched at 100,100 but reports 108,131, so the offset learnt is 8,31 and the
// stored position is 100,100 again. The second save reuses that offset: 208 - 8 = 200 and 231 - 31
// = 200.
TEST_F(ShellSettingsTest, WindowGeometryCalibratesTheDecorationOnce) {
  shell_.RecordLaunchedPosition("logentry", 100, 100);
  shell_.SaveWindowGeometry("logentry", 108, 131, 612, 475);
  auto c = parts_.settings.LoadConfig();
  EXPECT_TRUE(c->decorationCalibrated);
  EXPECT_EQ(c->decorationOffsetX, 8);
  EXPECT_EQ(c->decorationOffsetY, 31);
  EXPECT_EQ(c->windows.at("logentry"), (config::WindowGeometry{100, 100, 612, 475, 0}));
  shell_.SaveWindowGeometry("logentry", 208, 231, 612, 475);
  EXPECT_EQ(parts_.settings.LoadConfig()->windows.at("logentry").x, 200);
  EXPECT_EQ(parts_.settings.LoadConfig()->windows.at("logentry").y, 200);

  // A reset with a screen size writes an entry for 18 windows and forgets the offset, so the next
  // save may calibrate anew.
  ASSERT_TRUE(shell_.ResetWindowGeometry(1920, 1040));
  c = parts_.settings.LoadConfig();
  EXPECT_EQ(c->windows.size(), 18u);
  EXPECT_FALSE(c->decorationCalibrated);
  shell_.RecordLaunchedPosition("notes", 100, 100);
  shell_.SaveWindowGeometry("notes", 130, 100, 429, 300);  // above 20 across: not an offset
  EXPECT_FALSE(parts_.settings.LoadConfig()->decorationCalibrated);
  EXPECT_EQ(parts_.settings.LoadConfig()->windows.at("notes").x, 130);
  ASSERT_TRUE(shell_.ResetWindowGeometry(0, 0));
  EXPECT_EQ(parts_.settings.LoadConfig()->windows.size(), 1u);

  // A zoom of 4 is stored, and answered, as the upper limit of 3.
  auto zoom = shell_.SetWindowZoom("logentry", 4);
  ASSERT_TRUE(zoom);
  EXPECT_EQ(*zoom, 3.0);
  // Zoomed before it was ever placed: the size it would open at, not the
  // smallest allowed.
  const auto size = config::DefaultWindowSize("logentry");
  EXPECT_EQ(parts_.settings.LoadConfig()->windows.at("logentry"), (config::WindowGeometry{0, 0, size.width, size.height, 3.0}));
}

}  // namespace
}  // namespace vorq::app
