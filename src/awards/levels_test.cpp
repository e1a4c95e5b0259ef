/*
 * Pins the rule tables and the level arithmetic at their edges, mostly through small case tables
 * whose loops print the failing input. The table tests come first, because the level and entity
 * functions build on the same rules. The cases sit on both sides of each threshold, so moving a
 * limit by one or changing the rounding makes a row fail.
 */
#include "awards/levels.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "awards/rules.hpp"
#include "awards/testing.hpp"

namespace vorq::awards {
namespace {


using testing::D;

TEST(AwardTables, BandsStatesAndTypes) {
  EXPECT_EQ(AwardBands.front(), "160m");
  EXPECT_EQ(AwardBands.back(), "6m");
  EXPECT_EQ(AllAwardBands.front(), "ALL");
  // The ALL lists are "ALL" followed by the plain list in the same order; the + 1 steps over that
  // first entry.
  EXPECT_TRUE(std::equal(AwardBands.begin(), AwardBands.end(), AllAwardBands.begin() + 1));
  EXPECT_TRUE(std::equal(AspenBands.begin(), AspenBands.end(), AllAspenBands.begin() + 1));
  // Matching is exact: "20M" is refused though "20m" is valid, and "ALL" is a selector, not a
  // band. 60m and 6m count for the awards in general but not for Aspen.
  struct Case {
    std::string_view band;
    bool award, aspen;
  } bands[] = {{"ALL", false, false}, {"60m", true, false}, {"6m", true, false}, {"20m", true, true},
               {"160m", true, true},  {"20M", false, false}, {"2m", false, false}};
  for (const auto& c : bands) {
    EXPECT_EQ(ValidAwardBand(c.band), c.award) << c.band;
    EXPECT_EQ(ValidAspenBand(c.band), c.aspen) << c.band;
  }
  EXPECT_EQ(USStates[1], "AK");  // the order of the state names: Alabama, Alaska
  EXPECT_TRUE(ValidUSState("WY"));
  EXPECT_FALSE(ValidUSState("DC"));
  EXPECT_FALSE(ValidUSState("PR"));

  ASSERT_NE(FindDHJAwardType("H"), nullptr);
  EXPECT_EQ(FindDHJAwardType("H")->divisor, 50);
  EXPECT_EQ(FindDHJAwardType("J")->dateLabel, "Hx8-Date");
  EXPECT_EQ(FindDHJAwardType("d"), nullptr);
  EXPECT_EQ(FindDHJAwardType("X"), nullptr);
  ASSERT_NE(FindWASAwardType("WASH"), nullptr);
  // The trailing blank is part of the stored name.
  EXPECT_EQ(FindWASAwardType("WASH")->name, "WAS-H ");
  EXPECT_EQ(FindWASAwardType("WAS")->dateLabel, "");
  EXPECT_EQ(FindWASAwardType("WAS-D"), nullptr);
}

TEST(AwardTables, StartDatesAndMultipliers) {
  struct Case {
    std::string_view key;
    std::optional<Date> start;
  } starts[] = {
      {"Halvert", D(2007, 3, 1)},  {"Jorvath", D(2013, 8, 1)}, {"DXQ", D(2009, 6, 14)},   {"DXC", D(2009, 12, 19)},
      {"Prefix", D(2013, 1, 1)},   {"RagChew", D(2013, 7, 1)}, {"TLV", D(2018, 11, 10)},  {"WASD", D(2011, 6, 12)},
      {"WASH", D(2016, 2, 1)},     {"WASJ", D(2016, 2, 1)},    {"Dovrane", std::nullopt}, {"WAS", std::nullopt},
  };
  for (const auto& c : starts) EXPECT_EQ(AwardStartOf(c.key), c.start) << c.key;
  // Matches the ten dated rows above. Dovrane and WAS have no entry, which reads as nullopt and
  // not as some earliest date.
  EXPECT_EQ(AwardStarts.size(), 10u);

  struct Mult {
    std::string_view band;
    std::optional<double> points;
  } mults[] = {{"160m", 4}, {"80m", 3}, {"60m", 2}, {"20m", 1}, {"10m", 3}, {"6m", 0.5}, {"2m", std::nullopt}};
  // Exact comparison of doubles works here, since 0.5 and the whole numbers have exact binary
  // forms.
  for (const auto& c : mults) EXPECT_EQ(QRPBandMultiplier(c.band), c.points) << c.band;
}

TEST(AwardTables, AspenEntitiesAndTiers) {
  EXPECT_EQ(AspenEntities.size(), 16u);
  // The list of codes and the info table must keep the same order, entry by entry.
  for (std::size_t i = 0; i < AspenEntities.size(); ++i) EXPECT_EQ(aspenEntityTable[i].code, AspenEntities[i]);
  EXPECT_EQ(aspenEntityName("PE"), "Prince Edward Island");
  EXPECT_EQ(aspenEntityName("VY9"), "Government of Canada");
  EXPECT_EQ(aspenEntityName("XX"), "");
  for (AspenEntity late : AspenLateEntities) {
    auto it = std::ranges::find(aspenEntityTable, late, &AspenEntityInfo::code);
    ASSERT_NE(it, aspenEntityTable.end());
    EXPECT_EQ(it->start, AspenLateStart) << late;
  }
  EXPECT_EQ(AspenStart, D(2009, 9, 1));
  EXPECT_EQ(aspenEntityStart("VY9"), AspenLateStart);
  EXPECT_EQ(aspenEntityStart("ON"), AspenStart);
  EXPECT_EQ(aspenEntityStart("XX"), std::nullopt);
  EXPECT_EQ(aspenEntityByPrefix("VO2"), "VO2");
  // ON is in the table but is found only by SPC, just as VE0 is found only by prefix; the wrong
  // lookup gives an empty entity.
  EXPECT_EQ(aspenEntityByPrefix("ON"), "");
  EXPECT_EQ(aspenEntityBySPC("ON"), "ON");
  EXPECT_EQ(aspenEntityBySPC("VE0"), "");
  EXPECT_EQ(AspenTiers.front(), "Yellow");
  EXPECT_EQ(AspenTiers.back(), "Gold");
}

// "Q1ABC" has a letter in third place and gives two characters. In "Q1/QX7ABC" the second segment
// is longer and wins, while "QX1/QY2" is a tie that the first keeps. Blank input gives an empty
// prefix.
TEST(AwardLevels, ExtractPrefix) {
  struct Case {
    std::string_view call, want;
  } cases[] = {
      {"qx1abc", "QX1"},   {"Q1ABC", "Q1"},       {"QY3XYZ/P", "QY3"}, {"Q1/QX7ABC", "QX7"},
      {"QX1/QY2", "QX1"},  {"   ", ""},           {"", ""},            {"q1", "Q1"},
      {" vy9abc ", "VY9"}, {"QX/QY", "QX"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractPrefix(c.call), c.want) << "'" << c.call << "'";
}

// Above level 10 the steps are five wide: 749 / 250 = 2 gives 10, and 750 / 250 = 3 gives 15.
TEST(AwardLevels, CalculateAwardLevel) {
  struct Case {
    std::int64_t count;
    int divisor, want;
  } cases[] = {
      {99, 100, 0},   {100, 100, 1},   {1099, 100, 10}, {1499, 100, 10}, {1500, 100, 15},
      {1999, 100, 15}, {2000, 100, 20}, {0, 50, 0},      {540, 50, 10},   {749, 50, 10}, {750, 50, 15},
  };
  for (const auto& c : cases) EXPECT_EQ(CalculateAwardLevel(c.count, c.divisor), c.want) << c.count << "/" << c.divisor;
}

// 12 is not a level the scale reaches, yet it still leads to 15, as 5 * (12 / 5) + 5 does.
TEST(AwardLevels, NextLevelAndRequired) {
  struct Case {
    int level, next;
  } next[] = {{0, 1}, {9, 10}, {10, 15}, {12, 15}, {15, 20}};
  for (const auto& c : next) {
    EXPECT_EQ(NextAwardLevel(c.level), c.next) << c.level;
    EXPECT_EQ(NextRCLevel(c.level), c.next) << c.level;
  }
  EXPECT_EQ(NextJorvathLevel(10), 11);
  EXPECT_EQ(NextJorvathLevel(14), 15);
  EXPECT_EQ(RequiredForLevel(3, 50), 150);
  EXPECT_EQ(RequiredForLevel(15, 100), 1500);
  EXPECT_EQ(RequiredForRC(2), 600);
}

// 2,200 gives 11, where the common scale would stay at 10.
TEST(AwardLevels, CalculateJorvathLevel) {
  struct Case {
    std::int64_t count;
    int want;
  } cases[] = {{199, 0}, {200, 1}, {2200, 11}, {2999, 14}, {3000, 15}};
  for (const auto& c : cases) EXPECT_EQ(CalculateJorvathLevel(c.count), c.want) << c.count;
}

// The status level of the Prefix award; the application file counts its
// multiple by another rule (ApplicationMultiples pins both at the edges).
TEST(AwardLevels, GetPrefixLevel) {
  struct Case {
    std::int64_t points;
    int want;
  } cases[] = {
      {0, 0},         {499'999, 0},   {500'000, 0},    {500'001, 1},     {1'000'000, 2},   {5'000'000, 10},
      {5'000'001, 10}, {7'500'000, 10}, {7'500'001, 15}, {10'000'000, 15}, {10'000'001, 20},
  };
  for (const auto& c : cases) EXPECT_EQ(GetPrefixLevel(c.points), c.want) << c.points;
}

// 3,300 minutes would be level 11, but 5 * (3300 / 1500) keeps it at 10 until 4,500.
TEST(AwardLevels, GetRCLevel) {
  struct Case {
    std::int64_t minutes;
    int want;
  } cases[] = {{299, 0}, {300, 1}, {3299, 10}, {3300, 10}, {4499, 10}, {4500, 15}, {6000, 20}};
  for (const auto& c : cases) EXPECT_EQ(GetRCLevel(c.minutes), c.want) << c.minutes;
}

// VE3ABC has the prefix VE3, which is no entity, so the SPC decides; " on " matches after trimming
// and upper-casing.
TEST(AwardLevels, ResolveAspenEntity) {
  struct Case {
    std::string_view call, spc, want;
  } cases[] = {
      {"VY9XYZ", "ON", "VY9"},      // the call's prefix wins over any SPC
      {"QX1/VY9ABC", "BC", "VY9"},  // the longest segment
      {"VO1AA", "", "VO1"},         {"ve0sea", "", "VE0"},
      {"VE3ABC", " on ", "ON"},     {"VA7XYZ", "yt", "YT"},
      {"VE3ABC", "VE0", ""},  // the four prefix entities are never found by SPC
      {"VE3ABC", "VY9", ""},        {"QX1ABC", "OH", ""},  {"", "", ""},
  };
  for (const auto& c : cases) {
    const AspenMatch m = ResolveAspenEntity(c.call, c.spc);
    EXPECT_EQ(m.entity, c.want) << c.call << " " << c.spc;
    EXPECT_EQ(m.found, !c.want.empty()) << c.call << " " << c.spc;
  }
}

}  // namespace
}  // namespace vorq::awards
