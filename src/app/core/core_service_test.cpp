// The settings operations of App: how bodies are laid over the settings, the
// first run, window geometry, and a failed data-folder move that restores
// what it replaced.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "util/testing.hpp"

#include "app/app.hpp"
#include "config/settings_file.hpp"

namespace vorq::app {
namespace {

namespace fs = std::filesystem;

using util::testing::slurp;

class AppSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("vorq-appset-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(root_); }

  // An App over dataDir; firstRun as the data directory search would say.
  void start(const fs::path& dataDir, bool firstRun) {
    app_.paths.homeDir = (root_ / "home").string();
    auto ps = std::make_shared<PathState>();
    ps->dataDir = dataDir.string();
    ps->configPath = (dataDir / config::kSettingsFileName).string();
    app_.paths.store(ps);
    app_.settings.store.SetFirstRun(firstRun);
    app_.loadSettings();
  }
  App::SettingsAnswer post(std::string_view body) { return app_.SaveSettings(body, false); }
  App::SettingsAnswer patch(std::string_view body) { return app_.PatchSettings(body, false); }

  fs::path root_;
  App app_;
};

TEST_F(AppSettingsTest, FullSaveAndPatchLayBodiesOverTheSettings) {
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
  auto c = app_.LoadConfig();
  EXPECT_EQ(c->myCallsign, "QX9ZZQ");  // a full save never clears it
  EXPECT_EQ(c->skimmerConfig.distanceUnits, "km");
  EXPECT_EQ(c->skimmerConfig.spotterRadius, 0);
  EXPECT_FALSE(c->skimmerConfig.spotWindow.enabled);
  EXPECT_EQ(c->skimmerConfig.mode, "integrated");
  EXPECT_EQ(c->windows.size(), 1u);
  EXPECT_EQ(c->columnWidths, (std::map<std::string, std::int64_t>{{"call", 70}}));
  ASSERT_EQ(c->RadioProfiles().size(), 1u);  // null keeps the profiles
  EXPECT_EQ(c->activeRadioConfig, "r1");

  // PATCH: the skimmer record is laid over key by key.
  ASSERT_EQ(patch(R"({"skimmerConfig":{"spotterRadius":50}})").status, 200u);
  EXPECT_EQ(app_.LoadConfig()->skimmerConfig.distanceUnits, "km");
  EXPECT_EQ(app_.LoadConfig()->skimmerConfig.spotterRadius, 50);
  ASSERT_EQ(post(R"({"radioConfigs":[]})").status, 200u);
  EXPECT_EQ(app_.LoadConfig()->radioConfigs, std::vector<config::RadioConfig>{});  // emptied, not absent

  // Identity calls: a changed call must be call-shaped; an old odd one may stay.
  auto bad = patch(R"({"operatorCall":"ABCDEFGHIJKLMN1"})");
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(bad.error, "enter a callsign such as QX9ZZQ or EA8/QX9ZZQ");
  EXPECT_EQ(patch(R"({"myCallsign":"EA8/QX9ZZQ"})").status, 200u);
}

TEST_F(AppSettingsTest, AFullSaveEndsTheFirstRunAndWritesTheFile) {
  start(root_ / "home/vorqlogger-data", true);
  ASSERT_EQ(patch(R"({"darkMode":true})").status, 200u);
  const fs::path file = root_ / "home/vorqlogger-data" / config::kSettingsFileName;
  EXPECT_FALSE(fs::exists(file));
  ASSERT_EQ(post(R"({"myCallsign":"QX9ZZQ"})").status, 200u);
  EXPECT_FALSE(app_.settings.store.IsFirstRun());
  auto onDisk = config::Load(file);
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->myCallsign, "QX9ZZQ");
  EXPECT_TRUE(onDisk->darkMode);
}

TEST_F(AppSettingsTest, StartupNoticesAreHandedOutOnce) {
  start(root_ / "data", false);
  app_.appendStartupNotice("moved your QRZ password");
  auto first = app_.buildSettingsResponse();
  ASSERT_TRUE(first.as_object().contains("startupNotices"));
  EXPECT_FALSE(app_.buildSettingsResponse().as_object().contains("startupNotices"));
  EXPECT_EQ(first.as_object().at("qrzPasswordSet"), false);
}

TEST_F(AppSettingsTest, WindowGeometryCalibratesTheDecorationOnce) {
  start(root_ / "data", false);
  app_.RecordLaunchedPosition("logentry", 100, 100);
  app_.SaveWindowGeometry("logentry", 108, 131, 612, 475);
  auto c = app_.LoadConfig();
  EXPECT_TRUE(c->decorationCalibrated);
  EXPECT_EQ(c->decorationOffsetX, 8);
  EXPECT_EQ(c->decorationOffsetY, 31);
  EXPECT_EQ(c->windows.at("logentry"), (config::WindowGeometry{100, 100, 612, 475, 0}));
  app_.SaveWindowGeometry("logentry", 208, 231, 612, 475);
  EXPECT_EQ(app_.LoadConfig()->windows.at("logentry").x, 200);
  EXPECT_EQ(app_.LoadConfig()->windows.at("logentry").y, 200);

  ASSERT_TRUE(app_.ResetWindowGeometry(1920, 1040));
  c = app_.LoadConfig();
  EXPECT_EQ(c->windows.size(), 18u);
  EXPECT_FALSE(c->decorationCalibrated);
  app_.RecordLaunchedPosition("notes", 100, 100);
  app_.SaveWindowGeometry("notes", 130, 100, 429, 300);  // above 20 across: not an offset
  EXPECT_FALSE(app_.LoadConfig()->decorationCalibrated);
  EXPECT_EQ(app_.LoadConfig()->windows.at("notes").x, 130);
  ASSERT_TRUE(app_.ResetWindowGeometry(0, 0));
  EXPECT_EQ(app_.LoadConfig()->windows.size(), 1u);

  auto zoom = app_.SetWindowZoom("logentry", 4);
  ASSERT_TRUE(zoom);
  EXPECT_EQ(*zoom, 3.0);
  // Zoomed before it was ever placed: the size it would open at, not the
  // smallest allowed.
  const auto size = config::DefaultWindowSize("logentry");
  EXPECT_EQ(app_.LoadConfig()->windows.at("logentry"), (config::WindowGeometry{0, 0, size.width, size.height, 3.0}));
}

TEST_F(AppSettingsTest, AFailedMoveRestoresTheSettingsFileItReplaced) {
  // Moving away from the home folder's default data folder renames its
  // settings file; a folder already holding that name makes the step fail
  // after the new file and the redirect were written.
  const fs::path homeData = root_ / "home/vorqlogger-data";
  start(homeData, false);
  ASSERT_EQ(post(R"({"myCallsign":"QX9ZZQ"})").status, 200u);
  const fs::path oldFile = homeData / config::kSettingsFileName;
  const auto now = std::chrono::system_clock::now();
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
  std::ofstream(target) << R"({"myCallsign":"QX7OLD"})";
  const fs::path redirect = root_ / "home/.vorqlogger/.vorqlogger-redirect.json";
  fs::create_directories(redirect.parent_path());
  std::ofstream(redirect) << R"({"configPath":"/elsewhere/vorqlogger-settings.json"})";

  auto a = app_.RelocateSettings({"custom", custom.string(), false, false});
  EXPECT_EQ(a.status, 500u);
  EXPECT_TRUE(a.error.starts_with("neutralize old settings file: ")) << a.error;
  EXPECT_EQ(slurp(target), R"({"myCallsign":"QX7OLD"})");
  EXPECT_EQ(slurp(redirect), R"({"configPath":"/elsewhere/vorqlogger-settings.json"})");
  EXPECT_EQ(app_.ConfigPath(), oldFile.string());
  EXPECT_TRUE(fs::exists(oldFile));
}

}  // namespace
}  // namespace vorq::app
