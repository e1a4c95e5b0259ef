/*
 * Pins down how settings values are derived, corrected and copied, using GoogleTest. Much of it is
 * table driven: a row holds an input and the value wanted, and one loop runs the rows, so a new
 * case usually needs just a new row. The correcting methods change the object in place, so a test
 * sets bad values, calls the method, then reads the same object back. The tests share no state and
 * can run in any order. The expected numbers are written out, so a changed limit or default has to
 * be changed here too.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vorq::config {
namespace {

// A large area yields a fixed fit per type, such as 1619x988 for main in 1920x1040. An area of
// 1000x700 is handed back whole, and a width of 0 gives main 1200x800 instead of an empty window.
// A type that is not known still gets a size, here 750x600.
TEST(FittedSize, Table) {
  const struct {
    const char* type;
    std::int64_t aw, ah, w, h;
  } cases[] = {
      {"main", 1920, 1040, 1619, 988},   {"main", 1000, 700, 1000, 700},  {"main", 0, 700, 1200, 800},
      {"qsotimer", 1920, 1040, 400, 270}, {"unknown", 1920, 1040, 750, 600}, {"logentry", 1920, 1040, 612, 475},
      {"settings", 3840, 2160, 1490, 1279},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FittedSize(c.type, c.aw, c.ah), (WindowSize{c.w, c.h})) << c.type << " " << c.aw << "x" << c.ah;
  }
  // The count is checked before the lookups because operator[] on a map inserts a missing key. An
  // absent type would then show up as a zeroed geometry that fails the comparison.
  auto all = FittedWindows(1920, 1040);
  EXPECT_EQ(all.size(), 18u);
  EXPECT_EQ(all["main"], (WindowGeometry{0, 0, 1619, 988, 0}));
  EXPECT_EQ(all["config-details"], (WindowGeometry{0, 0, 680, 420, 0}));
}

TEST(SkimmerConfig, RadiusAndNormalize) {
  SkimmerConfig s;
  s.spotterRadius = 100;
  // The first element names the pair type, which lets the others be plain braces. 100 km is 62.1
  // miles and gives 62 in either letter case, while "mi" and empty units leave 100 as it is.
  for (auto [units, miles] : {std::pair{"KM", 62}, {"km", 62}, {"mi", 100}, {"", 100}}) {
    s.distanceUnits = units;
    EXPECT_EQ(s.SpotterRadiusInMiles(), miles) << units;
  }
  // The other direction: 161 km is 100.04 miles, so 100 is expected.
  s.spotterRadius = 161;
  s.distanceUnits = "km";
  EXPECT_EQ(s.SpotterRadiusInMiles(), 100);

  // Standalone mode survives only with a path that is not blank and in exact lower case; the other
  // rows end as integrated. The check interval keeps 0, lifts 5 and 14 to 15, lowers 601 to 600
  // and turns -3 into 0.
  const struct {
    const char* mode;
    const char* path;
    std::int64_t sked;
    const char* wantMode;
    std::int64_t wantSked;
  } cases[] = {
      {"standalone", "", 5, "integrated", 15},   {"standalone", "  \t", 601, "integrated", 600},
      {"standalone", "/x.adi", -3, "standalone", 0}, {"Standalone", "/x.adi", 0, "integrated", 0},
      {"", "", 14, "integrated", 15},            {"integrated", "", 600, "integrated", 600},
  };
  for (const auto& c : cases) {
    SkimmerConfig k;
    k.mode = c.mode;
    k.watchLogPath = c.path;
    k.sked.checkSeconds = c.sked;
    k.Normalize();
    EXPECT_EQ(k.mode, c.wantMode) << c.mode << "|" << c.path;
    EXPECT_EQ(k.sked.checkSeconds, c.wantSked) << c.sked;
  }
}

TEST(NewID, VersionFourUUID) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = NewID();
    // ASSERT ends the test here on a wrong length, since the fixed indexes below would otherwise
    // read past a short string.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    // In a version 4 UUID, index 14 holds the version digit and index 19 the variant, whose top
    // two bits are 10. That leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    for (int dash : {8, 13, 18, 23}) EXPECT_EQ(id[dash], '-');
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
    seen.insert(id);
  }
  // The set drops repeats, so a size of 50 means that no two IDs were equal.
  EXPECT_EQ(seen.size(), 50u);
}

// Each row damages one field through set and reads it back through check after Validate. The
// lambdas capture nothing, which is what lets them convert to plain function pointers. The two
// ends of a range can behave differently: an upload limit of 600 is cut to 500, but 0 becomes 50.
// Zero sprint points are kept while -1 becomes 10, and an unset power stays unset.
TEST(Validate, ScalarRanges) {
  const struct {
    void (*set)(Config&);
    bool (*check)(const Config&);
    const char* what;
  } cases[] = {
      {[](Config& c) { c.maxRecentLogs = 0; }, [](const Config& c) { return c.maxRecentLogs == 2; }, "recent 0"},
      {[](Config& c) { c.maxRecentLogs = 99; }, [](const Config& c) { return c.maxRecentLogs == 25; }, "recent 99"},
      {[](Config& c) { c.maxUploadMb = 0; }, [](const Config& c) { return c.maxUploadMb == 50; }, "upload 0"},
      {[](Config& c) { c.maxUploadMb = -4; }, [](const Config& c) { return c.maxUploadMb == 50; }, "upload -4"},
      {[](Config& c) { c.maxUploadMb = 600; }, [](const Config& c) { return c.maxUploadMb == 500; }, "upload 600"},
      {[](Config& c) { c.defaultTXPwr = -5; }, [](const Config& c) { return c.defaultTXPwr == 0.0; }, "pwr -5"},
      {[](Config& c) { c.defaultTXPwr = 3000; }, [](const Config& c) { return c.defaultTXPwr == 2000.0; }, "pwr"},
      {[](Config& c) { c.defaultTXPwr.reset(); }, [](const Config& c) { return !c.defaultTXPwr; }, "pwr unset"},
      {[](Config& c) { c.sprintHalvPtsPerBand = -1; }, [](const Config& c) { return c.sprintHalvPtsPerBand == 10; }, "halv"},
      {[](Config& c) { c.sprintHalvPtsPerBand = 0; }, [](const Config& c) { return c.sprintHalvPtsPerBand == 0; }, "halv 0"},
      {[](Config& c) { c.sprintBonusStationPtsPerBand = -9; }, [](const Config& c) { return c.sprintBonusStationPtsPerBand == 25; }, "bonus"},
      {[](Config& c) { c.fontSize = 13; }, [](const Config& c) { return c.fontSize == 14; }, "font 13"},
      {[](Config& c) { c.fontSize = 18; }, [](const Config& c) { return c.fontSize == 18; }, "font 18"},
      {[](Config& c) { c.fontFamily = "Comic Sans"; }, [](const Config& c) { return c.fontFamily == "IBM Plex Mono"; }, "family"},
      {[](Config& c) { c.fontFamily = "fira mono"; }, [](const Config& c) { return c.fontFamily == "IBM Plex Mono"; }, "family case"},
      {[](Config& c) { c.fontFamily = "Red Hat Mono"; }, [](const Config& c) { return c.fontFamily == "Red Hat Mono"; }, "family ok"},
      {[](Config& c) { c.freqLeadingPad = ""; }, [](const Config& c) { return c.freqLeadingPad == "none"; }, "pad"},
      {[](Config& c) { c.freqLeadingPad = "zero"; }, [](const Config& c) { return c.freqLeadingPad == "zero"; }, "pad ok"},
      {[](Config& c) { c.freqTrailingDigits = 7; }, [](const Config& c) { return c.freqTrailingDigits == 3; }, "digits"},
      {[](Config& c) { c.spcDetailsColumns = 0; }, [](const Config& c) { return c.spcDetailsColumns == 1; }, "spc"},
      {[](Config& c) { c.spcDetailsColumns = 11; }, [](const Config& c) { return c.spcDetailsColumns == 10; }, "spc 11"},
      {[](Config& c) { c.sessionExpirationDays = 200000; }, [](const Config& c) { return c.sessionExpirationDays == 9999; }, "expiry 200000"},
      {[](Config& c) { c.sessionExpirationDays = -3; }, [](const Config& c) { return c.sessionExpirationDays == 0; }, "expiry -3"},
      {[](Config& c) { c.sessionExpirationDays = 90; }, [](const Config& c) { return c.sessionExpirationDays == 90; }, "expiry 90"},
      {[](Config& c) { c.updateManifestURL = " https://mirror.example.org/l.json\n"; },
       [](const Config& c) { return c.UpdateManifestURL() == "https://mirror.example.org/l.json"; }, "manifest trimmed"},
      {[](Config& c) { c.updateManifestURL = "file:///etc/passwd"; },
       [](const Config& c) { return c.updateManifestURL.empty(); }, "manifest not http"},
  };
  for (const auto& c : cases) {
    // A fresh default config per row keeps one row's damage out of the next.
    Config cfg = DefaultConfig();
    c.set(cfg);
    cfg.Validate();
    EXPECT_TRUE(c.check(cfg)) << c.what;
  }
}

TEST(Validate, WindowsAndColumns) {
  Config c = DefaultConfig();
  // One row per rule: sizes are raised to a minimum that depends on the type, and zoom is held
  // between 0.5 and 3.0, with 0 left alone. A coordinate of 20000 or -12000 resets both
  // coordinates, so notes loses its 7 as well, whereas 9999 and -9999 are kept.
  c.windows = {
      {"logentry", {50, 0, 300, 200, 0}},  {"qsotimer", {0, 0, 100, 100, 5}},
      {"notes", {20000, 7, 10, 10, 1.5}},  {"skimmer", {0, -12000, 10, 10, 0.2}},
      {"mystery", {1, 2, 100, 100, 0}},    {"main", {-9999, 9999, 1300, 900, 0}},
  };
  // Repeated columns keep their first position, and a width of 12 is raised to 30 while 80 stands.
  c.columnOrder = {"call", "date", "call", "band", "date"};
  c.columnWidths = {{"call", 12}, {"date", 80}};
  c.Validate();
  EXPECT_EQ(c.windows["logentry"], (WindowGeometry{50, 0, 400, 300, 0}));
  EXPECT_EQ(c.windows["qsotimer"], (WindowGeometry{0, 0, 400, 270, 3.0}));
  EXPECT_EQ(c.windows["notes"], (WindowGeometry{0, 0, 429, 300, 1.5}));
  EXPECT_EQ(c.windows["skimmer"], (WindowGeometry{0, 0, 0, 0, 0.5}));
  EXPECT_EQ(c.windows["mystery"], (WindowGeometry{1, 2, 400, 300, 0}));
  EXPECT_EQ(c.windows["main"], (WindowGeometry{-9999, 9999, 1300, 900, 0}));
  EXPECT_EQ(c.columnOrder, (std::vector<std::string>{"call", "date", "band"}));
  EXPECT_EQ(c.columnWidths, (std::map<std::string, std::int64_t>{{"call", 30}, {"date", 80}}));
}

TEST(DefaultConfig, Values) {
  const Config c = DefaultConfig();
  EXPECT_EQ(c.columnVisibility.size(), 27u);
  // The config is const, so at() is used; it throws if the column is missing.
  EXPECT_FALSE(c.columnVisibility.at("stationCall"));
  EXPECT_TRUE(c.columnVisibility.at("lineNum"));
  EXPECT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows.at("main"), (WindowGeometry{0, 0, 1200, 800, 0}));
  EXPECT_EQ(c.freqLeadingPad, "");  // filled by Validate
  EXPECT_EQ(c.skimmerConfig.mode, "");
  EXPECT_TRUE(c.dpiNativeMigrated);  // a new install has no zoom to reset
  EXPECT_EQ(c.defaultTXPwr, 100.0);
}

TEST(Config, CopiesShareNothing) {
  Config a = DefaultConfig();
  a.radioConfigs = std::vector<RadioConfig>{{.id = "r1"}};
  a.skimmerConfig.notification.condition = {"x"};
  Config b = a;
  // The edits to b reach into nested vectors, maps and the optional profile list. If any of these
  // were shared, the checks on a below would see the change.
  b.radioConfigs->at(0).id = "changed";
  b.skimmerConfig.notification.condition.clear();
  b.windows["main"].width = 5;
  b.columnVisibility.clear();
  EXPECT_EQ(a.RadioProfiles()[0].id, "r1");
  EXPECT_EQ(a.skimmerConfig.notification.condition.size(), 1u);
  EXPECT_EQ(a.windows["main"].width, 1200);
  EXPECT_EQ(a.columnVisibility.size(), 27u);
  EXPECT_EQ(a.CloneWindows(), a.windows);
}

}  // namespace
}  // namespace vorq::config
