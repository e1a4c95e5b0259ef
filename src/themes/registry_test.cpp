/*
 * Tests the parser, the month keys and the search on small inputs written in place, then holds the
 * carried document against a table of expected themes. The first three tests run through tables of
 * cases, good and bad inputs mixed. The last one reads the carried document with the same Parse,
 * finds each theme through Lookup and compares its rules in order, so both functions have to work
 * before the content can be judged.
 */
#include "themes/registry.hpp"

#include <gtest/gtest.h>

namespace vorq::themes {
namespace {

using Strings = std::vector<std::string>;

// Only the start of each message is compared, which fixes the step that failed and leaves the
// ending open.
TEST(ThemeRegistry, ParseErrors) {
  const struct {
    std::string_view doc;
    std::string_view error;  // empty: parses
  } cases[] = {
      {"not json", "parse theme registry: "},
      {"[1, 2]", "parse theme registry: cannot unmarshal array"},
      {R"({"schemaVersion": "1"})", "parse schemaVersion: cannot unmarshal string"},
      {R"({"schemaVersion": 1.5})", "parse schemaVersion: cannot unmarshal number 1.5"},
      {R"({"schemaVersion": 2})", "unsupported theme registry schemaVersion 2 (this build supports 1)"},
      {R"({"VORQ-GRM": {}})", "unsupported theme registry schemaVersion 0 (this build supports 1)"},
      {R"({"schemaVersion": 1, "VORQ-GRM": [1]})", "parse occurrences for \"VORQ-GRM\": cannot unmarshal array"},
      {R"({"schemaVersion": 1, "VORQ-X": {"2026-01": {"points": [{"type": 5}]}}})",
       "parse occurrences for \"VORQ-X\": cannot unmarshal number"},
      {R"({"schemaVersion": 1, "VORQ-GRM": {"26-05": {"name": "odd key"}}, "other": {}})", ""},
      {R"({"schemaVersion": 1})", ""},
  };
  for (const auto& c : cases) {
    auto reg = Parse(c.doc);
    if (c.error.empty()) {
      // The text after << is evaluated just when the check fails, so error is not called on a
      // parsed result.
      EXPECT_TRUE(reg) << c.doc << ": " << reg.error().message();
      continue;
    }
    ASSERT_FALSE(reg) << c.doc;
    EXPECT_TRUE(reg.error().message().starts_with(c.error)) << reg.error().message();
  }
  EXPECT_EQ(emptyRegistry().SchemaVersion, 1);
  EXPECT_TRUE(emptyRegistry().Events.empty());
}

// "+026-05" has the right length and dash but is refused for its sign, and "2026-05 " for its
// eighth character.
TEST(ThemeRegistry, YearMonthKeys) {
  const struct {
    std::string_view key;
    int year, month;  // 0: not a key
  } cases[] = {
      {"2026-05", 2026, 5}, {"0001-12", 1, 12}, {"2026-13", 0, 0}, {"2026-00", 0, 0}, {"26-05", 0, 0},
      {"2026-5", 0, 0},     {"2026/05", 0, 0},  {"2026-05 ", 0, 0}, {"", 0, 0},      {"+026-05", 0, 0},
  };
  for (const auto& c : cases) {
    auto ym = parseYearMonth(c.key);
    // Zero works as the mark because no case expects year 0, which parseYearMonth itself would
    // accept.
    if (c.year == 0) {
      EXPECT_FALSE(ym) << c.key;
      continue;
    }
    ASSERT_TRUE(ym) << c.key;
    EXPECT_EQ(ym->year, c.year);
    EXPECT_EQ(ym->month, c.month);
  }
}

TEST(ThemeRegistry, LookupTakesTheNearestYearOfTheMonth) {
  // Parse keeps the two malformed month keys, so the exact search can find them while the year
  // search must pass over them.
  auto reg = Parse(R"({"schemaVersion": 1, "E": {
      "2025-05": {"name": "early"}, "2027-05": {"name": "late"}, "2020-03": {"name": "march"},
      "2026-13": {"name": "bad month"}, "26-05": {"name": "short year"}}})");
  ASSERT_TRUE(reg) << reg.error().message();
  const struct {
    std::string_view id, key, name;  // name empty: not found
  } cases[] = {
      {"E", "2026-05", "late"},      // equal distance: the later year
      {"E", "2025-05", "early"},     {"E", "2024-05", "early"}, {"E", "2031-05", "late"},
      {"E", "1999-03", "march"},     {"E", "2026-04", ""},      {"E", "2026-13", "bad month"},  // exact key only
      {"E", "2027-13", ""},          {"E", "26-05", "short year"}, {"E", "27-05", ""},
      {"F", "2026-05", ""},
  };
  for (const auto& c : cases) {
    // For 2024-05 the stored 2025 is 1 year away and 2027 is 3, so "early" is found; for 2031-05
    // the distances are 6 and 4, so "late" is. No limit applies to the distance: 1999-03 reaches
    // the theme of 2020.
    auto occ = reg->Lookup(c.id, c.key);
    if (c.name.empty()) {
      EXPECT_FALSE(occ) << c.id << " " << c.key;
    } else {
      ASSERT_TRUE(occ) << c.id << " " << c.key;
      EXPECT_EQ(occ->name, c.name);
    }
  }
  EXPECT_FALSE(Lookup(nullptr, "E", "2026-05"));
  EXPECT_EQ(Lookup(&*reg, "E", "2026-05")->name, "late");
}

// The carried document against the club's table of 2026 themes.
TEST(ThemeRegistry, CarriedDocumentHoldsTheClubThemes) {
  auto parsed = Parse(embeddedDocument());
  ASSERT_TRUE(parsed) << parsed.error().message();
  const Registry& reg = *parsed;
  // Exact counts, since the table below can't notice a contest or month that it doesn't list.
  ASSERT_EQ(reg.Events.size(), 2u);
  ASSERT_EQ(reg.Events.at("VORQ-GRM").size(), 12u);
  ASSERT_EQ(reg.Events.at("VORQ-VQP").size(), 1u);

  // One list stands for whichever list field the rule type uses, so one shape fits all types; for
  // memberAttr and uniqueGrid it stays empty.
  struct RuleWant {
    std::string type;
    std::int64_t points;
    std::string dedup, label;
    Strings list;  // keywords, markers, bands, spcs or target names
  };
  struct Want {
    std::string id, month, name;
    std::optional<SelfScore> self;
    std::vector<RuleWant> rules;
  };
  // The order matters: lists are compared element by element with those in the document.
  const Strings colonies{"GA", "SC", "NC", "VA", "MD", "PA", "DE", "NJ", "NY", "CT", "RI", "MA", "NH", "ENG", "FRA"};
  const Strings reindeer{"Dasher", "Dancer", "Prancer", "Vixen", "Comet", "Cupid",
                         "Donner", "Blitzen", "Rudolph", "Olive", "Santa", "Scrooge"};
  const Strings years{"year", "years", "yr", "yrs"};
  const std::vector<Want> table{
      {"VORQ-GRM", "2026-01", "Winter Bands", {}, {{"band", 5, "perBand", "Winter bands", {"160M", "80M"}}}},
      {"VORQ-GRM", "2026-02", "Boat Anchors", {}, {{"commentToken", 0, "perBand", "Tubes", {"tube", "tubes"}}}},
      {"VORQ-GRM", "2026-03", "Bug/Cootie", {},
       {{"marker", 5, "perBand", "Bug/Cootie", {"/b", "/bug", "/ss", "/sideswiper", "/cootie"}}}},
      {"VORQ-GRM", "2026-04", "Easter Egg Hunt", {},
       {{"marker", 5, "perBand", "Eggs", {"/egg"}}, {"marker", 5, "perBand", "Peter Rabbit", {"/peter", "/rabbit"}}}},
      {"VORQ-GRM", "2026-05", "First-Year Members", {}, {{"memberAttr", 5, "perBand", "First-year members", {}}}},
      {"VORQ-GRM", "2026-06", "Old Timers and Summer Bands", {},
       {{"commentToken", 0, "perBand", "Years licensed", years},
        {"band", 5, "perBand", "Summer bands", {"15M", "10M", "6M"}}}},
      {"VORQ-GRM", "2026-07", "13 Colonies", {}, {{"spcSet", 5, "perSpc", "Colonies", colonies}}},
      {"VORQ-GRM", "2026-08", "Home Brew Key", SelfScore{"QSOs made with a home-brew key", 5, "count"}, {}},
      {"VORQ-GRM", "2026-09", "Club Calls", {}, {{"marker", 5, "perBand", "Club calls", {"/arc", "/club"}}}},
      {"VORQ-GRM", "2026-10", "Tri-Lever Award", {}, {{"marker", 5, "perBand", "TLV", {"/TLV"}}}},
      {"VORQ-GRM", "2026-11", "Veterans", SelfScore{"I am a veteran (5 points per QSO)", 5, "flag"},
       {{"commentToken", 0, "perBand", "Years served",
         {"year", "years", "yr", "yrs", "vet", "veteran", "service", "svc"}}}},
      {"VORQ-GRM", "2026-12", "Reindeer Games", {},
       {{"checklist", 5, "perBand", "Characters", reindeer}, {"marker", 5, "perBand", "Elves", {"/elf"}}}},
      {"VORQ-VQP", "2026-06", "VORQ QSO Party", {}, {{"uniqueGrid", 5, "", "Unique grids", {}}}},
  };
  for (const Want& w : table) {
    // Adds contest and month to each failure message, which the shared checks in the loop don't
    // name themselves.
    SCOPED_TRACE(w.id + " " + w.month);
    auto occ = reg.Lookup(w.id, w.month);
    ASSERT_TRUE(occ);
    EXPECT_EQ(occ->name, w.name);
    EXPECT_EQ(occ->capturedAt, "2026-06-16");
    EXPECT_TRUE(occ->source.starts_with("https://")) << occ->source;
    EXPECT_FALSE(occ->hint.empty());
    EXPECT_EQ(occ->selfScore, w.self);
    // Both lists are indexed with the same i below, so a different length has to stop the test
    // here.
    ASSERT_EQ(occ->points.size(), w.rules.size());
    for (std::size_t i = 0; i < w.rules.size(); ++i) {
      const Rule& got = occ->points[i];
      const RuleWant& want = w.rules[i];
      EXPECT_EQ(got.type, want.type);
      EXPECT_EQ(got.points, want.points);
      EXPECT_EQ(got.dedup, want.dedup);
      EXPECT_EQ(got.label, want.label);
      // Picks the field that belongs to the rule type. A checklist starts empty here and gets its
      // target names in the loop that follows; another type without a list keeps the empty one.
      Strings list = got.type == "commentToken" ? got.keywords
                     : got.type == "marker"     ? got.markers
                     : got.type == "band"       ? got.bands
                     : got.type == "spcSet"     ? got.spcs
                                                : Strings{};
      if (got.type == "checklist") {
        for (const Target& t : got.targets) {
          list.push_back(t.name);
          std::string lower;
          // tolower is undefined for negative values other than EOF, hence the cast to unsigned
          // char first.
          for (char c : t.name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          // Each target's marker is a slash and its name in lower case: "Rudolph" needs
          // "/rudolph".
          EXPECT_EQ(t.detect.comment, "/" + lower);
        }
      }
      EXPECT_EQ(list, want.list);
      if (got.type == "commentToken") {
        EXPECT_EQ(got.shape, "numeric");
      }
      if (got.type == "memberAttr") {
        EXPECT_EQ(got.attr, "firstYear");
      }
      if (got.type == "spcSet") {
        EXPECT_EQ(got.sweepBonus, 100);
        // The whole map is compared, so an extra alias fails as well as a missing one.
        EXPECT_EQ(got.aliases, (std::map<std::string, std::string>{{"DC", "MD"}, {"ME", "MA"}, {"WV", "VA"}}));
      }
    }
  }
  EXPECT_NE(reg.Lookup("VORQ-GRM", "2026-05")->hint.find("2546"), std::string::npos);
  EXPECT_NE(reg.Lookup("VORQ-GRM", "2026-08")->hint.find("submission page"), std::string::npos);
  EXPECT_NE(reg.Lookup("VORQ-GRM", "2026-11")->hint.find("submission page"), std::string::npos);
  EXPECT_NE(reg.Lookup("VORQ-VQP", "2026-06")->source.find("QSO_Party"), std::string::npos);
  // A theme document for one year serves the same month of other years.
  EXPECT_EQ(reg.Lookup("VORQ-GRM", "2027-03")->name, "Bug/Cootie");
  // The search goes forward as well as back, so an earlier year gets the theme too.
  EXPECT_EQ(reg.Lookup("VORQ-GRM", "2025-12")->name, "Reindeer Games");
}

}  // namespace
}  // namespace vorq::themes
