/*
 * Checks the grids against one shared log that fixture replays through add, in table order, for
 * the two large tests. Those tests take a year from seasonPick, build its record and compare
 * cells, counts and sweep lines with totals that can be worked out by hand from the log. The
 * smaller tests feed their own contacts or maps to reach band spelling, tie order, the choice of
 * year and the JSON form of empty records.
 */
#include "tgm/grids.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/json.hpp"
#include "util/timefmt.hpp"

namespace vorq::tgm {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

Instant at(std::string_view utc) { return floor<seconds>(util::ParseRFC3339(utc).value()); }

struct Row {
  std::string_view when, call, band, comment, member, state;
};

// Two Januaries and a September, with the traps the grids must step over.
const Row kLog[] = {
    {"2025-01-10T12:00:00Z", "QZ5V", "40m", "QZ5V/4", "1", ""},          // placeholder station
    {"2025-01-11T12:00:00Z", "W1AW", "20M", "op at TGM-EU", "2", ""},    // a continent
    {"2025-01-12T12:00:00Z", "QZ5V", "60m", "QZ5V/5", "1", ""},          // not an event band
    {"2025-01-13T12:00:00Z", "K9XX", "40m", "QZ5V/4", "3", ""},          // later replaces earlier
    {"2025-01-01T12:00:00Z", "QZ5V", "20m", "QZ5V/6", "1", ""},          // before the window
    {"2026-01-20T12:00:00Z", "qz5v", "15m", "qz5v-kh6 and QZ5V/1", "1", ""},
    {"2026-09-02T10:00:00Z", "VE3AAA", "20m", "", "", ""},               // empty member: counts
    {"2026-09-03T10:00:00Z", "VE3BBB", "20m", "", "5", ""},
    {"2026-09-04T10:00:00Z", "VE3AAA", "20m", "", "", ""},               // worked again later
    {"2026-09-05T10:00:00Z", "VE4NON", "20m", "", "NONE ", ""},          // not a member
    {"2026-09-05T11:00:00Z", "VO2AB", "40m", "", "7", ""},
    {"2026-09-05T12:00:00Z", "VE1A", "40m", "", "7", ""},
    {"2026-09-05T12:00:00Z", "VE2A", "40m", "", "7", ""},
    {"2026-09-05T12:00:00Z", "VE5A", "40m", "", "7", ""},
    {"2026-09-05T12:00:00Z", "VE6A", "40m", "", "7", ""},
    {"2026-09-05T12:00:00Z", "W7XYZ", "40m", "", "7", "BC"},             // province from the state
    {"2026-09-05T12:00:00Z", "VY0A", "60m", "", "7", ""},
};

// Each row gets its table position as idx, the tie-breaker within September cells. The last
// contact has a call and a valid band but no instant; if it got in, the exact VE3 list in the
// September test would show it.
TGMGrids fixture() {
  TGMGrids g;
  std::size_t i = 0;
  for (const auto& r : kLog) {
    model::QSO q;
    q.Call = r.call;
    q.Band = r.band;
    q.Comment = r.comment;
    q.VORQ = r.member;
    q.State = r.state;
    g.add(q, at(r.when), i++);
  }
  model::QSO undated;
  undated.Call = "VE3ZZZ";
  undated.Band = "20m";
  g.add(undated, std::nullopt, i++);
  return g;
}

TEST(TgmGrids, JanuaryCellsAndSweeps) {
  const auto g = fixture();
  // No season is running, so the June 2026 clock adds no year and the wanted 2025 is taken from
  // the map.
  const auto pick = seasonPick(g.january, 2025, at("2026-06-01T00:00:00Z"), false);
  EXPECT_THAT(pick.years, ElementsAre(2026, 2025));
  ASSERT_EQ(pick.year, 2025);
  const auto p = buildQZ5VProgress(g.january, pick.years, pick.year).value();
  // QZ5V and K9XX both fall in area 4 on 40m, and the one added last stays.
  EXPECT_EQ(p.bySuffix.at("4").at("40m"), "K9XX");
  EXPECT_EQ(p.bySuffix.at("EU").at("20m"), "W1AW");
  EXPECT_FALSE(p.bySuffix.contains("5"));
  EXPECT_FALSE(p.bySuffix.contains("6"));
  EXPECT_EQ(p.areasWorked, 1);  // EU is not an area
  EXPECT_EQ(p.slotsWorked, 2);
  ASSERT_EQ(p.sweeps.size(), 5u);
  EXPECT_EQ(p.sweeps[0].label, "US Sweep");
  EXPECT_EQ(p.sweeps[0].worked, 1);
  EXPECT_EQ(p.sweeps[0].total, 10);
  EXPECT_EQ(p.sweeps[2].label, "DX Sweep");
  EXPECT_EQ(p.sweeps[2].worked, 1);
  EXPECT_THAT(p.sweeps[2].need, ElementsAre("AF", "AS", "NA", "OC", "SA"));
  EXPECT_EQ(p.sweeps[3].total, 13);
  EXPECT_EQ(p.sweeps[4].label, "Grand QZ5V Sweep");
  EXPECT_EQ(p.sweeps[4].worked, 2);
  // 10 US rows, 3 possessions and 6 continents make 19; area 4 and EU are the 2 worked.
  EXPECT_EQ(p.sweeps[4].total, 19);
  EXPECT_EQ(p.bands.size(), 10u);

  // The placeholder call becomes the area's station; the first designator wins.
  const auto p26 = buildQZ5VProgress(g.january, pick.years, 2026).value();
  // The call is logged as "qz5v": add upper-cases it before comparing it with the placeholder.
  EXPECT_EQ(p26.bySuffix.at("KH6").at("15m"), "QZ5V/KH6");
  EXPECT_THAT(p26.sweeps[1].need, ElementsAre("KL7", "KP4"));
}

// The shared log can't show this cell, because K9XX overwrites it there, so a grid with one
// contact is used.
TEST(TgmGrids, JanuaryPlaceholderStation) {
  TGMGrids g;
  model::QSO q;
  q.Call = "QZ5V";
  q.Band = "40m";
  q.Comment = "QZ5V/4";
  g.add(q, at("2025-01-10T12:00:00Z"), 0);
  EXPECT_EQ(g.january.at(2025).at("4").at("40m"), "QZ5V/4");
}

TEST(TgmGrids, SeptemberCellsAndSweeps) {
  const auto g = fixture();
  // Wanted year 0 is not in the map, so with no season running the newest year, 2026, is shown.
  const auto pick = seasonPick(g.september, 0, at("2026-12-01T00:00:00Z"), false);
  EXPECT_THAT(pick.years, ElementsAre(2026));
  const auto p = buildCTGMProgress(g.september, pick.years, pick.year).value();
  // VE3AAA was worked on 2 and 4 September: the later date puts it ahead of VE3BBB, and its older
  // contact is dropped.
  EXPECT_THAT(p.workedBySection.at("VE3").at("20m"),
              ElementsAre(CTGMWorked{"VE3AAA", "2026-09-04"}, CTGMWorked{"VE3BBB", "2026-09-03"}));
  EXPECT_EQ(p.bySection.at("VE3").at("20m"), "VE3AAA");
  EXPECT_FALSE(p.bySection.contains("VE4"));
  EXPECT_FALSE(p.bySection.contains("VY0"));
  EXPECT_EQ(p.bySection.at("VE7").at("40m"), "W7XYZ");
  EXPECT_EQ(p.sectionsWorked, 7);  // VE1 VE2 VE3 VE5 VE6 VE7 VO2
  EXPECT_EQ(p.slotsWorked, 7);
  ASSERT_EQ(p.sweeps.size(), 5u);
  EXPECT_EQ(p.sweeps[0].label, "6-Provinces Award");
  // Seven provinces are worked, but this line stops at 6.
  EXPECT_EQ(p.sweeps[0].worked, 6);
  EXPECT_EQ(p.sweeps[0].total, 6);
  EXPECT_THAT(p.sweeps[0].need, IsEmpty());
  EXPECT_EQ(p.sweeps[1].label, "Province Sweep");
  EXPECT_EQ(p.sweeps[1].worked, 7);
  EXPECT_THAT(p.sweeps[1].need, ElementsAre("VE4", "VE9", "VY2"));  // VO2 fills VO1/VO2
  EXPECT_EQ(p.sweeps[3].label, "All-Canadian Grand Sweep");
  EXPECT_EQ(p.sweeps[3].total, 13);
  EXPECT_THAT(p.sweeps[4].need, ElementsAre("VE0/VY9"));
}

TEST(TgmGrids, BandsAsLogged) {
  struct Case {
    std::string_view band, cell;  // cell empty: the contact fills nothing
  } cases[] = {{"20", "20m"}, {"20M", "20m"}, {" 17m ", "17m"}, {"60m", ""}, {"2m", ""}, {"", ""}, {"20 m", ""}};
  for (const auto& c : cases) {
    TGMGrids g;
    model::QSO q;
    q.Call = "VE3ABC/VE3/X//";
    q.Band = c.band;
    q.Comment = "TGM-na";
    // The same contact goes in with a January and a September date, so each band is tried against
    // both maps.
    g.add(q, at("2026-01-05T00:00:00Z"), 0);
    g.add(q, at("2026-09-05T00:00:00Z"), 1);
    if (c.cell.empty()) {
      // The band test comes before both seasons in add, so a refused band must leave both maps
      // empty.
      EXPECT_TRUE(g.january.empty() && g.september.empty()) << c.band;
    } else {
      EXPECT_EQ(g.january.at(2026).at("NA").at(std::string(c.cell)), "VE3ABC/VE3/X//") << c.band;
      EXPECT_EQ(g.september.at(2026).at("VE3").at(std::string(c.cell)).size(), 1u) << c.band;
    }
  }
}

TEST(TgmGrids, SlotCallsOrderTiesByListPosition) {
  const Instant t = at("2026-09-05T12:00:00Z");
  // VE3A and VE3B share an instant, so the higher list position, 2, goes first; the VE3A contact a
  // day older adds no second entry.
  EXPECT_THAT(ctgmSlotCalls({{"VE3A", t, 1}, {"VE3B", t, 2}, {"VE3A", t - hours(24), 0}}),
              ElementsAre(CTGMWorked{"VE3B", "2026-09-05"}, CTGMWorked{"VE3A", "2026-09-05"}));
  EXPECT_THAT(ctgmSlotCalls({}), IsEmpty());
}

TEST(TgmGrids, SeasonPickYears) {
  const QZ5VMap none;
  // The map holds its years oldest first with empty contents: seasonPick reads just the keys and
  // has to turn the order round.
  const QZ5VMap some{{2023, {}}, {2025, {}}};
  struct Case {
    const QZ5VMap* m;
    int wanted;
    std::string_view now;
    bool running;
    std::vector<int> years;
    int year;
  } cases[] = {
      {&none, 0, "2026-06-01T00:00:00Z", false, {2026}, 2026},             // nothing at all
      {&some, 2024, "2026-06-01T00:00:00Z", false, {2025, 2023}, 2025},   // no such year: newest
      {&some, 2023, "2026-06-01T00:00:00Z", false, {2025, 2023}, 2023},
      {&some, 0, "2027-01-10T00:00:00Z", true, {2027, 2025, 2023}, 2027},  // season running, no contact yet
      {&some, 2023, "2027-01-10T00:00:00Z", true, {2027, 2025, 2023}, 2023},
      {&some, -1, "2027-01-10T00:00:00Z", true, {2027, 2025, 2023}, 2027},
  };
  for (const auto& c : cases) {
    const auto p = seasonPick(*c.m, c.wanted, at(c.now), c.running);
    EXPECT_EQ(p.years, c.years) << c.wanted << " " << c.now;
    EXPECT_EQ(p.year, c.year) << c.wanted << " " << c.now;
  }
  // An empty list of years gives no record at all, unlike a listed year without contacts.
  EXPECT_FALSE(buildQZ5VProgress(none, {}, 2026));
  EXPECT_FALSE(buildCTGMProgress({}, {}, 2026));
}

TEST(TgmGrids, RecordsAsJson) {
  // Year 2026 is offered but absent from the map, so these are records with nothing worked.
  const auto q = buildQZ5VProgress({}, {2026}, 2026).value();
  const auto c = buildCTGMProgress({}, {2026}, 2026).value();
  const std::string qj = util::json::write(q);
  const std::string cj = util::json::write(c);
  EXPECT_THAT(qj, ::testing::HasSubstr(R"("bySuffix":{})"));
  EXPECT_THAT(qj, ::testing::HasSubstr(R"("areasWorked":0)"));
  // Empty maps and lists must be written as {} and [], not as null or left out.
  EXPECT_THAT(cj, ::testing::HasSubstr(R"("bySection":{},"workedBySection":{})"));
  EXPECT_THAT(cj, ::testing::HasSubstr(R"({"label":"6-Provinces Award","worked":0,"total":6,"need":[]})"));
  EXPECT_THAT(cj, ::testing::HasSubstr(R"("need":["VE0/VY9"])"));
}

}  // namespace
}  // namespace vorq::tgm
