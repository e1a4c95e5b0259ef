/*
 * Checks decimal and integer parsing against accepted texts with their values and against texts
 * that must give no value, including sign, blank and range cases.
 */
#include "util/number.hpp"

#include <gtest/gtest.h>

namespace vorq::util {
namespace {

TEST(NumberTest, ParseDecimal) {
  const std::pair<const char*, double> ok[] = {{"14.05", 14.05}, {"+7", 7}, {"-0.5", -0.5}, {".5", 0.5},
                                               {"5.", 5},        {"1e3", 1000}};
  for (auto [in, want] : ok) EXPECT_EQ(ParseDecimal(in), want) << in;
  // "0x10" and "1,5" fail because parsing stops after the first digit, "1e999" because it exceeds
  // the range of double.
  for (const char* bad : {"", "+", "++1", "+-1", " 1", "1 ", "nan", "inf", "-inf", "1e999", "0x10", "1,5"}) {
    EXPECT_FALSE(ParseDecimal(bad).has_value()) << bad;
  }
}

TEST(NumberTest, ParseInt64) {
  const std::pair<const char*, std::int64_t> ok[] = {{"007", 7}, {"+5", 5}, {"-12", -12},
                                                     {"9223372036854775807", INT64_MAX},
                                                     {"-9223372036854775808", INT64_MIN}};
  for (auto [in, want] : ok) EXPECT_EQ(ParseInt64(in), want) << in;
  // 9223372036854775808 is one above the largest value accepted above.
  for (const char* bad : {"", "+", "-", "1.0", "9223372036854775808", "+-1", "1a", " 1"}) {
    EXPECT_FALSE(ParseInt64(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vorq::util
