/*
 * Runs the frequency functions over tables of inputs and expected results, printing the input when
 * a table case fails. The cases gather around the kHz limit, the two-point form and the choice
 * between frequency and band.
 */
#include "util/freq.hpp"

#include <gtest/gtest.h>

namespace vorq::util {
namespace {

TEST(FreqTest, ParseFreqMHz) {
  const std::pair<const char*, double> ok[] = {
      {"14.025", 14.025}, {"14025", 14.025},  {"7030", 7.03},  {"1300", 1300},
      {"1300.5", 1.3005}, {"14.025.50", 14.0255}, {" 7.03 ", 7.03}, {"+7.03", 7.03},
      {".5", 0.5},
  };
  for (auto [in, want] : ok) {
    // ASSERT leaves the test on an empty result, so the dereference below is not reached without a
    // value.
    auto v = ParseFreqMHz(in);
    ASSERT_TRUE(v.has_value()) << in;
    EXPECT_DOUBLE_EQ(*v, want) << in;
  }
  for (const char* bad : {"", "abc", "14.025.", "14..5", "1.2.3.4", "NaN", "inf", "14,025", "++7", "7 MHz"}) {
    EXPECT_FALSE(ParseFreqMHz(bad).has_value()) << bad;
  }
}

TEST(FreqTest, ValidFreq) {
  struct Case {
    const char* freq;
    const char* band;
    bool valid;
    const char* want;
  };
  // "1300.5" reads as 1.3005 MHz, which no band holds. "14.025" with "40m" gives 20m because the
  // frequency wins, and an unreadable "x" does not fall back to its band.
  const Case cases[] = {
      {"7030", "", true, "40m"},        {"1300", "", true, "23cm"},  {"1300.5", "", false, ""},
      {"14.025", "40m", true, "20m"},   {"14.5", "20m", false, ""},   {"x", "20m", false, ""},
      {"", "20m", true, "20m"},         {"", "", false, ""},          {"", " 40m ", true, "40m"},
  };
  for (const Case& c : cases) {
    auto [valid, band] = ValidFreq(c.freq, c.band);
    EXPECT_EQ(valid, c.valid) << c.freq << "/" << c.band;
    EXPECT_EQ(band, c.want) << c.freq << "/" << c.band;
  }
}

TEST(FreqTest, NormalizeFreq) {
  // "3.5000004" shows the seventh decimal being rounded away.
  const std::pair<const char*, const char*> cases[] = {
      {"14025", "14.025000"}, {"7.03", "7.030000"}, {"14.025.50", "14.025500"},
      {"", ""},               {"abc", ""},          {"3.5000004", "3.500000"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(NormalizeFreq(in), want) << in;
  EXPECT_EQ(FormatFreqMHz(14.05), "14.050000");
}

}  // namespace
}  // namespace vorq::util
