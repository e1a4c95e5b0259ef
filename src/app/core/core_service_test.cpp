// The core's settings operations: how bodies are laid over the settings, the
// first run, the start-up notices, and a failed data-folder move that
// restores what it replaced.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "util/testing.hpp"

#include "app/core/core_service.hpp"
#include "config/settings_file.hpp"

namespace vorq::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

using util::testing::slurp;

// Drives the core's settings, notice, path and clock operations against real files in a temporary
// folder and checks both the answers and what is left on disk. Tests on the fixture call start()
// first: it stores the paths and first-run state and loads the settings, after which post() and
// patch() send JSON bodies through the core. The core and the tests share one KernelParts, so a
// test can read the paths, settings and clock that the core changes. The plain tests at the end
// build their own parts and set paths only where they need them.
class CoreSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running at the same time out of each other's
    // folders; an old folder of the same name is removed before use.
    root_ = fs::temp_directory_path() /
            ("vorq-appset-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    fs::create_directories(root_ / "run");
    // The runtime directory must be private to its owner; the relocation test takes the new
    // folder's single-instance lock through it.
    fs::permissions(root_ / "run", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The core over dataDir; firstRun as the data directory search would say.
  void start(const fs::path& dataDir, bool firstRun) {
    // The paths and the first-run mark are set before LoadSettings, which is handed both objects.
    parts_.paths.homeDir = (root_ / "home").string();
    auto ps = std::make_shared<PathState>();
    ps->dataDir = dataDir.string();
    ps->configPath = (dataDir / config::kSettingsFileName).string();
    parts_.paths.store(ps);
    parts_.settings.SetFirstRun(firstRun);
    LoadSettings(parts_.settings, parts_.paths);
  }
  CoreService::SettingsAnswer post(std::string_view body) { return core_.SaveSettings(body, false); }
  CoreService::SettingsAnswer patch(std::string_view body) { return core_.PatchSettings(body, false); }

  fs::path root_;
  KernelParts parts_;
  // Declared after parts_ because members are built in declaration order and the core takes its
  // kernel from parts_; it is also destroyed first.
  CoreService core_{parts_.kernel()};
};

TEST_F(CoreSettingsTest, FullSaveAndPatchLayBodiesOverTheSettings) {
  start(root_ / "data", false);
  ASSERT_EQ(post(R"({"myCallsign":"QX9ZZQ","radioConfigs":[{"id":"r1","name":"A"}],"activeRadioConfig":"r1",
      "columnWidths":{"call":90,"date":80},"windows":{"main":{"x":1,"y":2,"width":1300,"height":900},
      "notes":{"x":0,"y":0,"width":429,"height":300}},"skimmerConfig":{"spotterRadius":100,"friends":["QX1A"]}})")
                .status,
            200u);
  // POST: the skimmer record is replaced whole, maps named in the body too.
  ASSERT_EQ(post(R"({"skimmerConfig":{"distanceUnits":"km"},"windows":{"main":{"x":0,"y":0,"width":1200,"height":800}},
      "columnWidths":{"call":70},"radioConfigs":null,"myCallsign":""})")
                .status,
            200u);
  auto c = core_.LoadConfig();
  EXPECT_EQ(c->myCallsign, "QX9ZZQ");  // a full save never clears it
  EXPECT_EQ(c->skimmerConfig.distanceUnits, "km");
  // The first body set 100; the second names skimmerConfig without spotterRadius, so the value
  // falls back to 0 instead of surviving.
  EXPECT_EQ(c->skimmerConfig.spotterRadius, 0);
  EXPECT_FALSE(c->skimmerConfig.spotWindow.enabled);
  EXPECT_EQ(c->skimmerConfig.mode, "integrated");
  // Only "main" was in the second body, so "notes" is gone: a named map is replaced, not merged.
  EXPECT_EQ(c->windows.size(), 1u);
  EXPECT_EQ(c->columnWidths, (std::map<std::string, std::int64_t>{{"call", 70}}));
  ASSERT_EQ(c->RadioProfiles().size(), 1u);  // null keeps the profiles
  EXPECT_EQ(c->activeRadioConfig, "r1");

  // PATCH: the skimmer record is laid over key by key.
  ASSERT_EQ(patch(R"({"skimmerConfig":{"spotterRadius":50}})").status, 200u);
  EXPECT_EQ(core_.LoadConfig()->skimmerConfig.distanceUnits, "km");
  // Only the radius was sent, so "km" from the earlier save stays beside the new 50.
  EXPECT_EQ(core_.LoadConfig()->skimmerConfig.spotterRadius, 50);
  ASSERT_EQ(post(R"({"radioConfigs":[]})").status, 200u);
  EXPECT_EQ(core_.LoadConfig()->radioConfigs, std::vector<config::RadioConfig>{});  // emptied, not absent

  // Identity calls: a changed call must be call-shaped; an old odd one may stay.
  auto bad = patch(R"({"operatorCall":"ABCDEFGHIJKLMN1"})");
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(bad.error, "enter a callsign such as QX9ZZQ or EA8/QX9ZZQ");
  EXPECT_EQ(patch(R"({"myCallsign":"EA8/QX9ZZQ"})").status, 200u);
}

TEST_F(CoreSettingsTest, AFullSaveEndsTheFirstRunAndWritesTheFile) {
  start(root_ / "home/vorqlogger-data", true);
  ASSERT_EQ(patch(R"({"darkMode":true})").status, 200u);
  const fs::path file = root_ / "home/vorqlogger-data" / config::kSettingsFileName;
  // During a first run a patch succeeds but writes no settings file; the change lives in memory
  // until a full save.
  EXPECT_FALSE(fs::exists(file));
  ASSERT_EQ(post(R"({"myCallsign":"QX9ZZQ"})").status, 200u);
  EXPECT_FALSE(parts_.settings.IsFirstRun());
  auto onDisk = config::Load(file);
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->myCallsign, "QX9ZZQ");
  // The saved body held only the call, so darkMode on disk shows that the earlier patch was
  // carried into the file.
  EXPECT_TRUE(onDisk->darkMode);
}

TEST_F(CoreSettingsTest, StartupNoticesAreHandedOutOnce) {
  start(root_ / "data", false);
  core_.appendStartupNotice("moved your QRZ password");
  auto first = core_.buildSettingsResponse();
  ASSERT_TRUE(first.as_object().contains("startupNotices"));
  // Building a response drains the notices, so the second response leaves the key out altogether.
  EXPECT_FALSE(core_.buildSettingsResponse().as_object().contains("startupNotices"));
  EXPECT_EQ(first.as_object().at("qrzPasswordSet"), false);
}

TEST_F(CoreSettingsTest, AFailedMoveRestoresTheSettingsFileItReplaced) {
  // Moving away from the home folder's default data folder renames its
  // settings file; a folder already holding that name makes the step fail
  // after the new file and the redirect were written.
  const fs::path homeData = root_ / "home/vorqlogger-data";
  start(homeData, false);
  ASSERT_EQ(post(R"({"myCallsign":"QX9ZZQ"})").status, 200u);
  const fs::path oldFile = homeData / config::kSettingsFileName;
  const auto now = std::chrono::system_clock::now();
  // The backup name carries the UTC time to the second, so one blocker would miss if the clock
  // ticked before the move. Five cover now to now + 4 s; a file cannot be renamed over a
  // directory, so the rename fails at whichever of these seconds it runs.
  for (int s = 0; s < 5; ++s) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    fs::create_directories(oldFile.string() + ".relocated-" + stamp + "/blocker");
  }
  const fs::path custom = root_ / "custom";
  const fs::path target = custom / "vorqlogger-data" / config::kSettingsFileName;
  fs::create_directories(target.parent_path());
  // With the first run over, an existing settings file in the target is overwritten by the move
  // rather than adopted, so the rollback has something to restore.
  std::ofstream(target) << R"({"myCallsign":"QX7OLD"})";
  const fs::path redirect = root_ / "home/.vorqlogger/.vorqlogger-redirect.json";
  fs::create_directories(redirect.parent_path());
  std::ofstream(redirect) << R"({"configPath":"/elsewhere/vorqlogger-settings.json"})";

  auto a = core_.RelocateSettings({"custom", custom.string(), false, false});
  // The rename comes after the settings and redirect writes, so its failure runs the rollback for
  // both; the prefix checked next proves that this step failed and not an earlier one.
  EXPECT_EQ(a.status, 500u);
  EXPECT_TRUE(a.error.starts_with("neutralize old settings file: ")) << a.error;
  EXPECT_EQ(slurp(target), R"({"myCallsign":"QX7OLD"})");
  EXPECT_EQ(slurp(redirect), R"({"configPath":"/elsewhere/vorqlogger-settings.json"})");
  // The new paths are stored only after the rename succeeds, so the program still points at the
  // old file.
  EXPECT_EQ(parts_.paths.configPath(), oldFile.string());
  EXPECT_TRUE(fs::exists(oldFile));
}

TEST(CoreServiceTest, NoticesLastUsedAndMemberCachePaths) {
  KernelParts parts;
  CoreService a(parts.kernel());
  a.appendStartupNotice("one");
  a.appendStartupNotice("two");
  EXPECT_EQ(a.drainStartupNotices(), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(a.drainStartupNotices().empty());

  a.setLastUsed("14.025000", "20m");
  // An empty frequency leaves the earlier one standing while the band is updated.
  a.setLastUsed("", "40m");
  EXPECT_EQ(a.getLastUsedFreq(), "14.025000");
  EXPECT_EQ(a.getLastUsedBand(), "40m");

  // No paths are stored yet, so the result is the bare file name.
  EXPECT_EQ(a.membershipDBPath(), "membership.cache");
  fs::path root = fs::path(::testing::TempDir()) / ("mc-" + std::to_string(::getpid()));
  fs::create_directories(root / "data");
  fs::create_directories(root / "home");
  auto ps = std::make_shared<PathState>();
  ps->dataDir = (root / "data").string();
  parts.paths.store(ps);
  parts.paths.homeDir = (root / "home").string();
  // The load path prefers an existing file: with none it names the data folder, with only the home
  // copy it names that one, and with both the data folder wins.
  EXPECT_EQ(a.membershipDBPathForLoad(), (root / "data" / "membership.cache").string());
  std::ofstream(root / "home" / "membership.cache") << "x";
  EXPECT_EQ(a.membershipDBPathForLoad(), (root / "home" / "membership.cache").string());
  // The plain path ignores the home copy; only the load path falls back to it.
  EXPECT_EQ(a.membershipDBPath(), (root / "data" / "membership.cache").string());
  std::ofstream(root / "data" / "membership.cache") << "x";
  EXPECT_EQ(a.membershipDBPathForLoad(), (root / "data" / "membership.cache").string());
  fs::remove_all(root);
}

TEST(CoreServiceTest, TheAnchorMovesTheClockAsAWhole) {
  KernelParts parts;
  CoreService a(parts.kernel());
  const Clock& clock = parts.clock;
  auto wall = system_clock::now();
  EXPECT_LT(abs(duration_cast<milliseconds>(clock.now() - wall).count()), 1000);
  EXPECT_EQ(clock.formatNowForLog().rfind("app time = wall time (", 0), 0u);

  a.SetTimeAnchor(time_point_cast<nanoseconds>(system_clock::now()) + hours(24));
  auto skewMs = clock.skewNs() / 1'000'000;
  // The anchor is computed before the call that sets it, so the skew can only fall short of 24 h
  // (86,400,000 ms), here by less than a second. That is why the log text reads 23h59m and not
  // 24h.
  EXPECT_LE(skewMs, 86'400'000);
  EXPECT_GT(skewMs, 86'400'000 - 1000);
  EXPECT_NE(clock.formatNowForLog().find("(skew 23h59m"), std::string::npos) << clock.formatNowForLog();

  auto anchor = sys_days{2026y / January / 3} + 23h + 59min;
  a.SetTimeAnchor(anchor);
  EXPECT_LT(abs(duration_cast<milliseconds>(clock.now() - anchor).count()), 1000);
  // Holds because the anchor lies before the machine's own time.
  EXPECT_LT(clock.skewNs(), 0);
  // The prefix stops at "23:5", leaving the last minute digit and the seconds open.
  EXPECT_EQ(clock.formatNowForLog().rfind("app time = 2026-01-03T23:5", 0), 0u) << clock.formatNowForLog();

  // A default-constructed time clears the anchor, and the skew is then exactly 0 rather than
  // merely small.
  a.SetTimeAnchor(util::SysTime{});
  EXPECT_EQ(clock.skewNs(), 0);
}

}  // namespace
}  // namespace vorq::app
