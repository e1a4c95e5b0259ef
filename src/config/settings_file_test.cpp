/*
 * Runs the settings functions against real files in a temporary folder and checks the record read
 * as well as the bytes and backups left on disk. The load tests write a JSON text to one path and
 * compare what Load returns with defaults, migrated values or an expected error. The save tests
 * then read the written file back as bytes, as JSON or through Load, so a value that changes on
 * the way shows up. The tests of backup names and thinning pass their own times, which makes
 * stamps and ages exact.
 */
#include "config/settings_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "util/testing.hpp"

namespace vorq::config {
namespace {

namespace fs = std::filesystem;

using util::testing::slurp;
using util::testing::spit;

class SettingsFileTest : public util::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    path_ = dir_ / kSettingsFileName;
  }

  // Replaces the file with text and loads it. A failed load marks the test as failed but does not
  // stop it, so an empty Config stands in for the result, which must not be dereferenced then.
  Config load(std::string_view text) {
    spit(path_, text);
    auto c = Load(path_);
    EXPECT_TRUE(c) << (c ? "" : c.error().message());
    return c ? *c : Config{};
  }

  // A local time as the backups' stamps read it (tests run with TZ=UTC).
  static Clock::time_point at(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so 14 December 2026 is year 126, month 11.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value lets mktime work out whether daylight saving applies; a fixed 0 could shift
    // the time by an hour in a zone that has it.
    tm.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&tm));
  }

  fs::path path_;
};

fs::path golden(const char* name) { return fs::path(VORQ_SOURCE_DIR) / "src/config/testdata" / name; }

TEST_F(SettingsFileTest, GoldenBytesOfDefaultSettings) {
  Config c = DefaultConfig();
  c.Validate();
  ASSERT_TRUE(Save(path_, c));
  EXPECT_EQ(slurp(path_), slurp(golden("settings-default.json")));
  EXPECT_FALSE(fs::exists(dir_ / (std::string(kSettingsFileName) + ".tmp")));
}

TEST_F(SettingsFileTest, GoldenBytesOfFullSettings) {
  Config c = DefaultConfig();
  c.myCallsign = "QX9ZZQ";
  c.myGridsquare = "FN31pr";
  c.defaultTXPwr = 12.5;
  c.autoLaunchSkimmer = true;
  c.fontSize = 16;
  c.fontBold = true;
  c.showClockSeconds = true;
  c.columnOrder = {"call", "date"};
  c.columnWidths = {{"call", 90}, {"comment", 240}};
  c.currentSprintKey = "VQS-2026-12";
  c.eventPreferences = {"VQP", "GRM"};
  c.windows["logentry"] = {10, -20, 612, 475, 1.25};
  c.decorationOffsetX = 8;
  c.decorationCalibrated = true;
  c.membershipLastDownloaded = "2026-12-14T09:05:03Z";
  c.radioConfigs = {RadioConfig{.id = "5f0e8c1e-8f4d-4c3a-9b1a-2d3c4e5f6a7b", .name = "IC-7300", .transportType = "serial",
                                .model = "IC-7300", .port = "/dev/ttyUSB0", .baud = 19200, .civAddr = "94",
                                .pollMs = 500, .autoConnect = true}};
  c.activeRadioConfig = c.RadioProfiles()[0].id;
  c.skimmerGoals = {"DOVR"};
  c.skimmerConfig.spotterRadius = 250;
  c.skimmerConfig.bands = {20, 40};
  c.skimmerConfig.distanceUnits = "km";
  c.skimmerConfig.highWPM = {"hide", 35};
  c.skimmerConfig.notification = {true, {"member"}, 300, "chime", false};
  c.qrzEnabled = true;
  c.qrzUsername = "qx9zzq";
  // Validate may change c, so it runs before the save; the comparison after reloading is then
  // against the very record that was written.
  c.Validate();
  ASSERT_TRUE(Save(path_, c));
  EXPECT_EQ(slurp(path_), slurp(golden("settings-full.json")));
  auto back = Load(path_);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);  // a written file reads back as the record, zoom included
}

TEST_F(SettingsFileTest, MissingFileGivesNewInstallDefaults) {
  auto c = Load(path_);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, DefaultConfig());
  // A missing file leaves the pad empty, while an existing file without the key gives "none" in
  // OverlayOnDefaults, so the two cases cannot share one set of values.
  EXPECT_EQ(c->freqLeadingPad, "");
  EXPECT_TRUE(c->dpiNativeMigrated);
}

TEST_F(SettingsFileTest, OverlayOnDefaults) {
  Config c = load(R"({"myCallsign": "QX9ZZQ"})");
  EXPECT_EQ(c.myCallsign, "QX9ZZQ");
  EXPECT_EQ(c.windows, (std::map<std::string, WindowGeometry>{{"main", {0, 0, 1200, 800, 0}}}));
  EXPECT_EQ(c.columnVisibility.size(), 27u);
  EXPECT_EQ(c.freqLeadingPad, "none");
  EXPECT_EQ(c.skimmerConfig.mode, "integrated");
  EXPECT_EQ(c._comment, DefaultComment());

  // A partial map is merged, not swapped in: setting call to false leaves the other 26 entries in
  // place. The stored _comment gives way to the built-in one, and MYCALLSIGN fills myCallsign
  // because the match ignores case.
  c = load(R"({"columnVisibility": {"call": false}, "_comment": "mine", "MYCALLSIGN": "QX1A"})");
  EXPECT_EQ(c.columnVisibility.size(), 27u);
  EXPECT_FALSE(c.columnVisibility["call"]);
  EXPECT_TRUE(c.columnVisibility["date"]);
  EXPECT_EQ(c._comment, DefaultComment());
  EXPECT_EQ(c.myCallsign, "QX1A");

  // A null map counts as absent, so the 27 column entries come back and the main window is built
  // from the file's own default size, 1400 by 900. For the optional power, null means unset.
  c = load(R"({"columnVisibility": null, "windows": null, "defaultWindowWidth": 1400, "defaultWindowHeight": 900,
               "defaultTXPwr": null, "myGridsquare": null, "unknownKey": {"a": 1}})");
  EXPECT_EQ(c.columnVisibility.size(), 27u);
  EXPECT_EQ(c.windows, (std::map<std::string, WindowGeometry>{{"main", {0, 0, 1400, 900, 0}}}));
  EXPECT_FALSE(c.defaultTXPwr);
}

TEST_F(SettingsFileTest, Migrations) {
  // The top-level zoom of 1.25 moves to the main window, which has none of its own, and is then
  // zeroed; logentry keeps its 1.1. With the marker already true the one-time reset is skipped, so
  // decorationCalibrated survives.
  Config c = load(R"({"cssZoom": 1.25, "dpiNativeMigrated": true, "decorationCalibrated": true,
      "windows": {"main": {"x":0,"y":0,"width":1200,"height":800}, "logentry": {"x":0,"y":0,"width":612,"height":475,"cssZoom":1.1}}})");
  EXPECT_EQ(c.windows["main"].cssZoom, 1.25);
  EXPECT_EQ(c.windows["logentry"].cssZoom, 1.1);
  EXPECT_EQ(c.cssZoom, 0);
  EXPECT_TRUE(c.decorationCalibrated);

  // An older file without the marker has every zoom reset once.
  c = load(R"({"cssZoom": 1.25, "decorationCalibrated": true,
      "windows": {"main": {"x":0,"y":0,"width":1200,"height":800}, "logentry": {"x":0,"y":0,"width":612,"height":475,"cssZoom":1.1}}})");
  EXPECT_EQ(c.windows["main"].cssZoom, 0);
  EXPECT_EQ(c.windows["logentry"].cssZoom, 0);
  EXPECT_FALSE(c.decorationCalibrated);
  EXPECT_TRUE(c.dpiNativeMigrated);

  using Events = std::optional<std::vector<std::string>>;
  // ZAD is rewritten to VQP and later repeats are dropped: the list becomes VQP, GRM, VQP, VQP and
  // ends as VQP, GRM.
  c = load(R"({"eventPreferences": ["ZAD", "GRM", "VQP", "ZAD"]})");
  EXPECT_EQ(c.eventPreferences, (Events{{"VQP", "GRM"}}));
  c = load(R"({"eventPreferences": ["GRM", "ZAD", "VQP"]})");
  EXPECT_EQ(c.eventPreferences, (Events{{"GRM", "VQP"}}));
  c = load(R"({"eventPreferences": ["ZAD", "GRM", "QDR", "GRM"]})");
  EXPECT_EQ(c.eventPreferences, (Events{{"VQP", "GRM", "QDR"}}));
  // Repeats go only when a ZAD was rewritten: the list before this one loses its second GRM, this
  // one keeps both.
  c = load(R"({"eventPreferences": ["GRM", "GRM"]})");
  EXPECT_EQ(c.eventPreferences, (Events{{"GRM", "GRM"}}));

  c = load(R"({"leLoggingMode": "contest", "windows": {"logentry-contest": {"x":5,"y":6,"width":500,"height":400}}})");
  EXPECT_EQ(c.leLoggingMode, "compact");
  EXPECT_FALSE(c.windows.contains("logentry-contest"));
  EXPECT_EQ(c.windows["logentry-compact"].x, 5);
  // When both window keys exist, the compact one wins with its x of 7 and the contest entry is
  // dropped; alone, as above, the contest geometry is carried over.
  c = load(R"({"windows": {"logentry-contest": {"x":5,"y":6,"width":500,"height":400},
                           "logentry-compact": {"x":7,"y":6,"width":500,"height":400}}})");
  EXPECT_FALSE(c.windows.contains("logentry-contest"));
  EXPECT_EQ(c.windows["logentry-compact"].x, 7);

  // The flat radio keys are gathered into one profile named after the model, and activeRadioConfig
  // takes that profile's id. RTS is not in the file and so stays false.
  c = load(R"({"radioModel": "IC-7300", "radioPort": "/dev/ttyUSB0", "radioBaud": 19200, "radioCIVAddr": "94",
               "radioPollMs": 250, "radioAutoConnect": true, "radioDTR": true})");
  ASSERT_EQ(c.RadioProfiles().size(), 1u);
  EXPECT_EQ(c.RadioProfiles()[0].name, "IC-7300");
  EXPECT_EQ(c.RadioProfiles()[0].transportType, "serial");
  EXPECT_EQ(c.RadioProfiles()[0].port, "/dev/ttyUSB0");
  EXPECT_EQ(c.RadioProfiles()[0].baud, 19200);
  EXPECT_EQ(c.RadioProfiles()[0].pollMs, 250);
  EXPECT_TRUE(c.RadioProfiles()[0].autoConnect && c.RadioProfiles()[0].dtr && !c.RadioProfiles()[0].rts);
  EXPECT_EQ(c.activeRadioConfig, c.RadioProfiles()[0].id);
  c = load(R"({"radioModel": 7})");  // an unreadable older key is passed over
  EXPECT_FALSE(c.radioConfigs.has_value());

  c = load(R"({"radioConfigs": [{"id": "a", "flexSlice": "active"}, {"id": "b", "flexSlice": "B"}]})");
  EXPECT_EQ(c.RadioProfiles()[0].flexSlice, "tx");
  EXPECT_EQ(c.RadioProfiles()[1].flexSlice, "B");

  // The sprint key is chosen by precedence: a stored currentSprintKey, then the first
  // participation, then the active sprint's type joined to the year and month of its start, here
  // VQM-2026-03.
  c = load(R"({"sprintParticipations": ["VQS-2026-11", "X"], "activeSprint": {"sprintType": "VQM", "startUtc": "2026-03-04T12:00:00Z"}})");
  EXPECT_EQ(c.currentSprintKey, "VQS-2026-11");
  c = load(R"({"activeSprint": {"sprintType": "VQM", "startUtc": "2026-03-04T12:00:00Z"}})");
  EXPECT_EQ(c.currentSprintKey, "VQM-2026-03");
  c = load(R"({"currentSprintKey": "KEEP", "sprintParticipations": ["X"]})");
  EXPECT_EQ(c.currentSprintKey, "KEEP");
  // A start time that cannot be parsed leaves the key empty, and the load still succeeds.
  c = load(R"({"activeSprint": {"sprintType": "VQM", "startUtc": "yesterday"}})");
  EXPECT_EQ(c.currentSprintKey, "");
}

TEST_F(SettingsFileTest, UnparseableFilesAreErrors) {
  // In order: a cut-off object, a wrong value type, a top level that is not an object, a wrong
  // type inside a nested map, and a second value after the first. Each must fail as a whole.
  for (const char* text : {"{", "{\"maxRecentLogs\": \"ten\"}", "[1,2]", "{\"windows\": {\"main\": 5}}", "{} {}"}) {
    spit(path_, text);
    auto c = Load(path_);
    EXPECT_FALSE(c) << text;
  }
  spit(path_, R"({"maxRecentLogs": "ten"})");
  EXPECT_EQ(Load(path_).error().message(), "cannot unmarshal string into field \"maxRecentLogs\" of type integer");
}

// An absent goal list means the defaults and an empty one means none: a
// load, a save and a second load keep each as it was in the file.
TEST_F(SettingsFileTest, GoalListsKeepAbsentApartFromEmpty) {
  using List = std::optional<std::vector<std::string>>;
  // Makes some({}) a present but empty list; a bare {} given to the optional would mean no list at
  // all.
  auto some = [](std::vector<std::string> v) { return List(std::move(v)); };
  struct Case {
    const char* lists;  // the goal keys of the file, after the callsign
    List goals, targets;
  };
  const Case cases[] = {
      {"", std::nullopt, std::nullopt},
      {R"(, "skimmerGoals": [], "skimmerTargets": [])", some({}), some({})},
      {R"(, "skimmerGoals": ["D", "ASPEN"])", some({"D", "ASPEN"}), std::nullopt},
      {R"(, "skimmerGoals": null, "skimmerTargets": ["H"])", std::nullopt, some({"H"})},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"myCallsign": "QX9ZZQ")") + c.lists + "}";
    Config first = load(text);
    EXPECT_EQ(first.skimmerGoals, c.goals) << text;
    EXPECT_EQ(first.skimmerTargets, c.targets) << text;
    ASSERT_TRUE(Save(path_, first)) << text;
    auto saved = util::json::parse(slurp(path_));
    ASSERT_TRUE(saved && saved->is_object());
    // The saved JSON is inspected directly, since a null written for an absent list would load
    // back as absent and hide the difference.
    EXPECT_EQ(saved->get_object().contains("skimmerGoals"), c.goals.has_value()) << text;
    EXPECT_EQ(saved->get_object().contains("skimmerTargets"), c.targets.has_value()) << text;
    auto second = Load(path_);
    ASSERT_TRUE(second) << text;
    EXPECT_EQ(second->skimmerGoals, c.goals) << text;
    EXPECT_EQ(second->skimmerTargets, c.targets) << text;
  }
  // A list of the wrong type is refused like any other key, naming it.
  for (const char* text : {R"({"skimmerGoals": "D"})", R"({"skimmerTargets": [1]})", R"({"skimmerGoals": {}})"}) {
    spit(path_, text);
    auto c = Load(path_);
    ASSERT_FALSE(c) << text;
    EXPECT_NE(c.error().message().find("field \"skimmer"), std::string::npos) << c.error().message();
  }
}

// "Track no event" is an empty list, never read back as "track every event"
// (an absent key): a load, a save and a second load keep each as it was.
TEST_F(SettingsFileTest, EventPreferencesKeepAbsentApartFromEmpty) {
  using List = std::optional<std::vector<std::string>>;
  const std::pair<const char*, List> cases[] = {
      {"", std::nullopt},
      {R"(, "eventPreferences": null)", std::nullopt},
      {R"(, "eventPreferences": [])", List(std::vector<std::string>{})},
      {R"(, "eventPreferences": ["ZAD"])", List(std::vector<std::string>{"VQP"})},
  };
  for (const auto& [keys, want] : cases) {
    const std::string text = std::string(R"({"myCallsign": "QX9ZZQ")") + keys + "}";
    Config first = load(text);
    EXPECT_EQ(first.eventPreferences, want) << text;
    ASSERT_TRUE(Save(path_, first)) << text;
    auto saved = util::json::parse(slurp(path_));
    ASSERT_TRUE(saved && saved->is_object());
    // An empty list must still be written as a key. Were it left out, tracking no event would turn
    // into tracking every event at the next load.
    EXPECT_EQ(saved->get_object().contains("eventPreferences"), want.has_value()) << text;
    auto second = Load(path_);
    ASSERT_TRUE(second) << text;
    EXPECT_EQ(second->eventPreferences, want) << text;
  }
  EXPECT_FALSE(DefaultConfig().eventPreferences.has_value());
}

// A file of an earlier version that stored huge texts as declined prompts
// still loads; those texts go, the keys and the short unresolvable ones
// stay, and the next save is small again.
TEST_F(SettingsFileTest, HugeDismissedKeysOfEarlierVersionsAreLetGo) {
  const std::string huge(3'000'000, 'k');
  const std::string edge(32, 'e');  // the longest kept
  // Length decides what goes: edge has 32 characters and stays, the same text with one more e has
  // 33 and is dropped. The two huge texts make the file over six million bytes, which Load must
  // still accept.
  const std::string text = R"({"myCallsign": "QX9ZZQ", "dismissedSprintNotices": [")" + huge +
                           R"(", "QDR-2026-01", "junk", ")" + edge + "\", \"" + edge + "e" +
                           R"("], "dismissedEventReminders": ["GRM-20260110", ")" + huge + R"("]})";
  Config c = load(text);
  EXPECT_EQ(c.dismissedSprintNotices, (std::vector<std::string>{"QDR-2026-01", "junk", edge}));
  EXPECT_EQ(c.dismissedEventReminders, (std::vector<std::string>{"GRM-20260110"}));
  ASSERT_TRUE(Save(path_, c));
  EXPECT_LT(fs::file_size(path_), 10'000u);
}

TEST_F(SettingsFileTest, CallsignGuardRefusesToClearIt) {
  Config c = DefaultConfig();
  c.myCallsign = "QX9ZZQ";
  ASSERT_TRUE(Save(path_, c, {}, at(2026, 12, 14, 9, 0, 0)));
  const std::string before = slurp(path_);
  const auto backupsBefore = ListTimestampedBackups(path_);
  c.myCallsign = "";
  // The guard compares the new record with the callsign in the file and has to run before the
  // rotation; otherwise a refused save would still add a backup.
  auto st = Save(path_, c, {}, at(2026, 12, 14, 9, 0, 1));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "refusing to save: would clear callsign \"QX9ZZQ\" from " + path_.string());
  EXPECT_EQ(slurp(path_), before);
  EXPECT_EQ(ListTimestampedBackups(path_), backupsBefore);
  // A file that does not parse does not block the save.
  spit(path_, "{broken");
  EXPECT_TRUE(Save(path_, c, {}, at(2026, 12, 14, 9, 0, 2)));
}

TEST_F(SettingsFileTest, BackupsKeepThePreviousBytesWithCollisionNumbers) {
  Config c = DefaultConfig();
  // One fixed time for three saves forces a name clash. The first finds no file to copy, the
  // second backs up the first one's bytes without a number, and the third finds that name taken
  // and uses -2.
  const auto t = at(2026, 12, 14, 9, 5, 3);
  ASSERT_TRUE(Save(path_, c, {}, t));  // nothing to back up yet
  EXPECT_TRUE(FindBackups(path_).empty());
  const std::string first = slurp(path_);
  c.myCallsign = "QX1A";
  ASSERT_TRUE(Save(path_, c, {}, t));
  const std::string second = slurp(path_);
  c.myCallsign = "QX1B";
  ASSERT_TRUE(Save(path_, c, {}, t));
  auto b = FindBackups(path_);
  ASSERT_EQ(b.size(), 2u);
  // Equal stamps are ordered by collision number, higher first, so -2 counts as newer than the
  // name without a number, which reads as 0.
  EXPECT_EQ(b[0].path.filename(), "vorqlogger-settings.json.20261214-090503-2.bak");
  EXPECT_EQ(b[0].suffix, 2);
  EXPECT_EQ(b[1].path.filename(), "vorqlogger-settings.json.20261214-090503.bak");
  EXPECT_EQ(slurp(b[1].path), first);
  EXPECT_EQ(slurp(b[0].path), second);

  // Backups beside the file count too; names that do not fit are passed over.
  spit(dir_ / "vorqlogger-settings.json.20261201-120000.bak", "old");
  // Month 13 has the right shape but is no date, the next name has a seven-digit date, and the one
  // after belongs to another settings file.
  spit(dir_ / "vorqlogger-settings.json.20261301-120000.bak", "bad month");
  spit(dir_ / "vorqlogger-settings.json.2026121-120000.bak", "bad stamp");
  spit(dir_ / "other.json.20261201-120000.bak", "other file");
  auto all = ListTimestampedBackups(path_);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(fs::path(all[2]).filename(), "vorqlogger-settings.json.20261201-120000.bak");
}

TEST_F(SettingsFileTest, BackupRotationFailureDoesNotStopTheSave) {
  Config c = DefaultConfig();
  ASSERT_TRUE(Save(path_, c));
  // A plain file under the folder's name keeps the folder from being created, so the rotation
  // fails while the settings file itself stays writable.
  spit(dir_ / "settings-backups", "a file where the folder should be");
  std::vector<std::string> logged;
  c.myCallsign = "QX1A";
  ASSERT_TRUE(Save(path_, c, [&](const std::string& l) { logged.push_back(l); }));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("settings backup rotation failed for " + path_.string() + ": ")) << logged[0];
  EXPECT_EQ(Load(path_)->myCallsign, "QX1A");
}

TEST_F(SettingsFileTest, PruneThinsOlderBackups) {
  const fs::path bdir = dir_ / "settings-backups";
  const auto now = at(2026, 12, 14, 12, 0, 0);
  // Pruning goes by the stamp in the name, so files written within the same moment can stand for
  // any age.
  auto name = [&](Clock::time_point t) { return bdir / BackupName(kSettingsFileName, t); };
  using std::chrono::hours;
  using std::chrono::minutes;
  // 20 newest within the last 20 minutes (all in hour 11 or 12).
  for (int i = 0; i < 20; ++i) spit(name(now - minutes(i)), "n");
  // 11:30 falls just outside the 20 newest, which reach back to 11:41, and hour 11 already has a
  // kept file.
  const auto sameHour = now - minutes(30);            // hour 11: covered by the newest
  const auto otherHour = now - hours(5) + minutes(20);  // 07:20, its own hour: kept
  const auto otherHourOlder = now - hours(5);  // 07:00, same hour as the one above: deleted
  // Ten days is past the hourly range and within the daily one; the 40 days of weekOld are past
  // the daily range too, so its week decides.
  const auto dayOld = now - hours(24 * 10);           // day key: kept
  const auto ancient = now - hours(24 * 85);          // older than 84 days: deleted
  const auto weekOld = now - hours(24 * 40);          // week key: kept
  for (auto t : {sameHour, otherHour, otherHourOlder, dayOld, ancient, weekOld}) spit(name(t), "o");
  PruneBackups(dir_ / kSettingsFileName, now);
  EXPECT_FALSE(fs::exists(name(sameHour)));
  EXPECT_TRUE(fs::exists(name(otherHour)));
  EXPECT_FALSE(fs::exists(name(otherHourOlder)));
  EXPECT_TRUE(fs::exists(name(dayOld)));
  EXPECT_FALSE(fs::exists(name(ancient)));
  EXPECT_TRUE(fs::exists(name(weekOld)));
  // The 20 newest plus otherHour, dayOld and weekOld make 23; the other three of the 26 are gone.
  EXPECT_EQ(FindBackups(dir_ / kSettingsFileName).size(), 23u);

  // With 20 or fewer nothing goes, whatever the age.
  fs::remove_all(bdir);
  // All are at least 100 days old, past the 84-day limit, and an hour apart so that each gets its
  // own name.
  for (int i = 0; i < 20; ++i) spit(name(now - hours(24 * 100 + i)), "x");
  PruneBackups(dir_ / kSettingsFileName, now);
  EXPECT_EQ(FindBackups(dir_ / kSettingsFileName).size(), 20u);
}

}  // namespace
}  // namespace vorq::config
