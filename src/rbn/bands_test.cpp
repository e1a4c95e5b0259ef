#include "rbn/bands.hpp"

#include <gtest/gtest.h>

namespace vorq::rbn {
namespace {

TEST(SpotBandsTest, FrequencyInMHzAndBand) {
  struct Case {
    double kHz;
    const char* mhz;
    const char* band;
  };
  const Case cases[] = {
      {14025.3, "14.0253", "20m"},
      {5405.0, "5.4050", "60m"},    // the channel window
      {5330.0, "5.3300", "60m"},
      {5410.0, "5.4100", "60m"},
      {5250.0, "5.2500", ""},       // 60m in the band plan, outside the window
      {1800.0, "1.8000", "160m"},
      {7038.0, "7.0380", "40m"},
      {10150.0, "10.1500", "30m"},  // upper edge included
      {50313.0, "50.3130", "6m"},
      {144050.0, "144.0500", ""},   // in the plan, not a spot band
      {14500.0, "14.5000", ""},     // in no band
      {0.0, "0.0000", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FreqToMHz(c.kHz), c.mhz) << c.kHz;
    EXPECT_EQ(FreqToBand(c.kHz), c.band) << c.kHz;
  }
  EXPECT_EQ(SpotBands.size(), 10u);
  EXPECT_FALSE(IsSpotBand("60m"));
  EXPECT_TRUE(IsSpotBand("160m"));
  EXPECT_FALSE(IsSpotBand("20M"));
}

}  // namespace
}  // namespace vorq::rbn
