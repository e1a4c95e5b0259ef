/*
 * Pins the spelling rules for band names and the edges of the band plan through tables of inputs,
 * each failure printing the input concerned.
 */
#include "util/band.hpp"

#include <gtest/gtest.h>

namespace vorq::util {
namespace {

// Just digits and dots get the "m": "2 m" keeps its inner space, and "all" stays a word.
TEST(BandTest, NormalizeBand) {
  const std::pair<const char*, const char*> cases[] = {
      {"20", "20m"},   {"20M", "20m"},   {" 70CM ", "70cm"}, {"1.25", "1.25m"}, {"all", "all"},
      {"", ""},        {"2 m", "2 m"},   {"160m", "160m"},   {"ALL", "all"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(NormalizeBand(in), want) << in;
}

TEST(BandTest, NormalizeAwardBand) {
  EXPECT_EQ(NormalizeAwardBand(" all "), "ALL");
  EXPECT_EQ(NormalizeAwardBand("All"), "ALL");
  EXPECT_EQ(NormalizeAwardBand("40"), "40m");
}

TEST(BandTest, ValidBand) {
  for (const BandRange& b : kBandPlan) EXPECT_TRUE(ValidBand(b.name)) << b.name;
  for (const char* ok : {"20", "23CM", " 6m "}) EXPECT_TRUE(ValidBand(ok)) << ok;
  // "11m" is well formed and "20mm" passes normalization unchanged, but neither is a name in the
  // plan.
  for (const char* bad : {"", "2 m", "11m", "ALL", "20mm"}) EXPECT_FALSE(ValidBand(bad)) << bad;
}

TEST(BandTest, BandFromFreqIncludesBothEdgesAndTakesFirstRow) {
  EXPECT_EQ(kBandPlan.size(), 16u);
  // The edges are the same literals as in the table, so exact comparison of doubles holds. 2.01
  // falls in the gap between 160m and 80m.
  const std::pair<double, const char*> cases[] = {
      {1.8, "160m"},  {2.0, "160m"},  {14.35, "20m"}, {18.068, "17m"}, {1300.0, "23cm"},
      {1240.0, "23cm"}, {7.030, "40m"}, {2.01, ""},    {0.0, ""},       {1300.5, ""},
  };
  for (auto [mhz, want] : cases) EXPECT_EQ(BandFromFreq(mhz), want) << mhz;
}

}  // namespace
}  // namespace vorq::util
