/*
 * Pins the event calendar with tables of literal inputs and expected answers: season borders, the
 * next window edge, sections of calls and contacts, designators and bands. Times are written as
 * RFC 3339 text and converted by two small helpers, one in each direction, so that rows and
 * failure messages stay readable. An empty optional in a row means that no season or area is
 * expected.
 */
#include "tgm/calendar.hpp"

#include <gtest/gtest.h>

#include "util/timefmt.hpp"

namespace vorq::tgm {
namespace {

using namespace std::chrono;

// Windows count in whole seconds, so the parsed time is floored to that unit before it is
// compared.
Instant at(std::string_view utc) { return floor<seconds>(util::ParseRFC3339(utc).value()); }

std::string text(Instant t) { return util::FormatRFC3339(util::SysTime{t}); }

// The rows sit on both sides of the half-open borders: 2026-01-31T23:59:59Z still belongs to the
// January season, and one second later belongs to none. No row expects both seasons, as the
// windows do not overlap.
TEST(TgmSeason, BordersOfBothEvents) {
  struct Case {
    std::string_view t;
    std::optional<int> january, september;
  } cases[] = {
      {"2026-01-01T23:59:59Z", {}, {}},
      {"2026-01-02T00:00:00Z", 2026, {}},
      {"2026-01-31T23:59:59Z", 2026, {}},
      {"2026-02-01T00:00:00Z", {}, {}},
      {"2026-08-31T23:59:59Z", {}, {}},
      {"2026-09-01T00:00:00Z", {}, 2026},
      {"2026-09-30T23:59:00Z", {}, 2026},
      {"2026-10-01T00:00:00Z", {}, {}},
      {"1999-01-15T12:00:00Z", 1999, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QZ5VSeasonYear(at(c.t)), c.january) << c.t;
    EXPECT_EQ(CTGMSeasonYear(at(c.t)), c.september) << c.t;
  }
  // The zero instant is 1970-01-01, which must not be reported as a season of 1970.
  EXPECT_FALSE(QZ5VSeasonYear(Instant{}));
  EXPECT_FALSE(CTGMSeasonYear(Instant{}));
  EXPECT_EQ(QZ5VWindow(2027), (Window{at("2027-01-02T00:00:00Z"), at("2027-02-01T00:00:00Z")}));
  EXPECT_EQ(CTGMWindow(2027), (Window{at("2027-09-01T00:00:00Z"), at("2027-10-01T00:00:00Z")}));
}

// A time that equals an edge must give the following one: 2026-01-02T00:00:00Z is January's start,
// so the answer is February 1. The rows from October on cross into 2027, where the January window
// comes next.
TEST(TgmSeason, NextEventBoundary) {
  struct Case {
    std::string_view t, want;
  } cases[] = {
      {"2026-01-15T00:00:00Z", "2026-02-01T00:00:00Z"},
      {"2026-03-10T00:00:00Z", "2026-09-01T00:00:00Z"},
      {"2026-09-30T12:00:00Z", "2026-10-01T00:00:00Z"},
      {"2026-11-01T00:00:00Z", "2027-01-02T00:00:00Z"},
      {"2026-01-02T00:00:00Z", "2026-02-01T00:00:00Z"},
      {"2026-01-01T23:59:59Z", "2026-01-02T00:00:00Z"},
      {"2026-02-01T00:00:00Z", "2026-09-01T00:00:00Z"},
      {"2026-09-01T00:00:00Z", "2026-10-01T00:00:00Z"},
      {"2026-10-01T00:00:00Z", "2027-01-02T00:00:00Z"},
      {"2026-12-31T23:59:59Z", "2027-01-02T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(NextEventBoundary(at(c.t))), c.want) << c.t;
  // One kind of window alone: after September's end comes next year's start.
  EXPECT_EQ(text(nextWindowEdge(at("2026-10-01T00:00:00Z"), CTGMWindow)), "2027-09-01T00:00:00Z");
  // June lies after the January window of 2026, so the answer moves to 2027 instead of stopping at
  // September as NextEventBoundary would.
  EXPECT_EQ(text(nextWindowEdge(at("2026-06-01T00:00:00Z"), QZ5VWindow)), "2027-01-02T00:00:00Z");
}

// A section read from a call is built from the matched digit, not looked up among the provinces.
// That is why VE0, VO2 and VY9 are valid answers here although provinceSections() has no such
// value. "NY" is not in that table, so the row with W1ABC stays empty.
TEST(TgmSections, CTGMSectionTable) {
  struct Case {
    std::string_view call, province, want;
  } cases[] = {
      {"W1ABC/VE3", "", "VE3"},        // portable Canadian segment on a US call
      {"VE3ABC/P", "", "VE3"},         // the first segment's prefix
      {"VE3ABC/VY1", "", "VY1"},       // portable segment wins over the home call
      {"VE3ABC/VY1", "BC", "VY1"},     // a call's section wins over the province
      {"VA7XYZ", "", "VE7"},           // VA counts as VE
      {"VO2AB", "", "VO2"},
      {"VY9AA", "", "VY9"},
      {"VE0XX", "", "VE0"},
      {"W1ABC", "ON", "VE3"},
      {"W1ABC", "NY", ""},
      {"VE", "PE", "VY2"},             // no digit: the province decides
      {"  ve3abc ", "", "VE3"},        // trimmed and upper-cased
      {"W1ABC", " on ", "VE3"},
      {"VO3AB", "", ""},               // VO3 is no section
      {"VY3AB", "", ""},
      {"K1VE3", "", ""},               // the prefix must start a segment
      {"DL/VE3ABC", "", "VE3"},        // no whole-segment match: the first prefix found
      {"VE3ABC/VO1/VY2", "", "VO1"},   // the first whole segment in order
      {"W1ABC///", "", ""},
      {"", "", ""},
      {"", "nl", "VO1"},
  };
  for (const auto& c : cases) EXPECT_EQ(CTGMSection(c.call, c.province), c.want) << c.call << " " << c.province;
}

TEST(TgmSections, ProvinceTableAndSectionText) {
  EXPECT_EQ(provinceSections().size(), 13u);
  // The fields go in the order VE, VO, VY, and the first one that is not empty decides.
  EXPECT_EQ(ctgmSectionOf({"4", "", ""}), "VE4");
  EXPECT_EQ(ctgmSectionOf({"", "1", ""}), "VO1");
  EXPECT_EQ(ctgmSectionOf({"", "", "0"}), "VY0");
  EXPECT_TRUE(RE2::FullMatch("VY1", canadaSegmentRe()));
  // PartialMatch fails here because the expression carries its own anchors at both ends; the
  // trailing A is accepted by the prefix expression below.
  EXPECT_FALSE(RE2::PartialMatch("VY1A", canadaSegmentRe()));
  EXPECT_TRUE(RE2::PartialMatch("VY1A", canadaPrefixRe()));
}

// The separator must be "/" or "-", so "QZ5V 4" names no area, and "TGM-XX" fails because XX is
// not in the expression's list.
TEST(TgmDesignator, MatchesAndMisses) {
  struct Case {
    std::string_view text;
    std::optional<std::string> area;
  } cases[] = {
      {"QZ5V/4", "4"},
      {"qz5v-4", "4"},
      {"TGM-EU", "EU"},
      {"TGM/EU", "EU"},
      {"QZ5V/kh6", "KH6"},
      {"QZ5V", {}},
      {"QZ5V 4", {}},
      {"TGM-XX", {}},
      {"worked QZ5V/7 then TGM-AF", "7"},  // the first designator in the text
      {"W1ABC QZ5V/KP4", "KP4"},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(designatorArea(c.text), c.area) << c.text;
  EXPECT_EQ(QZ5VAreas().size(), 13u);
  EXPECT_TRUE(QZ5VAreas().contains("KL7"));
  // designatorArea returns "EU" for "TGM-EU", so finding an area does not prove it is one of the
  // 13; that takes a lookup in this set.
  EXPECT_FALSE(QZ5VAreas().contains("EU"));
}

TEST(TgmBands, OnBand) {
  for (auto b : {"20M", "20m", "160M", "6m", "10m"}) EXPECT_TRUE(OnBand(b)) << b;
  // The whole name has to match: "20" lacks the unit, "20 m" has a space and "6mm" is one letter
  // too long.
  for (auto b : {"60m", "", "20", "2m", "20 m", "6mm"}) EXPECT_FALSE(OnBand(b)) << b;
  EXPECT_EQ(Bands.front(), "160m");
  EXPECT_EQ(Bands.back(), "6m");
}

// One contact is changed step by step, so each check depends on the fields set before it.
TEST(TgmSections, SectionOfALoggedContact) {
  model::QSO q;
  q.Call = "VE3ABC";
  q.VORQ = "NONE";
  EXPECT_EQ(ctgmSectionForQSO(q), "");
  q.VORQ = " none ";
  EXPECT_EQ(ctgmSectionForQSO(q), "");
  q.VORQ = "";
  EXPECT_EQ(ctgmSectionForQSO(q), "VE3");
  q.VORQ = "12345";
  EXPECT_EQ(ctgmSectionForQSO(q), "VE3");
  // This call gives no section, so the state now decides: AB maps to VE6.
  q.Call = "W1ABC";
  q.State = "AB";
  EXPECT_EQ(ctgmSectionForQSO(q), "VE6");
  q.State = "";
  // A country without a state names no province, so the result is empty.
  q.Country = "Canada";
  EXPECT_EQ(ctgmSectionForQSO(q), "");
}

}  // namespace
}  // namespace vorq::tgm
