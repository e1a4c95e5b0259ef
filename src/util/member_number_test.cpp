/*
 * Checks the member number functions with tables of input and expected output, printing the input
 * when a case fails. The same texts recur across the tests because the functions treat them
 * differently, above all the multiple "1234Hx8".
 */
#include "util/member_number.hpp"

#include <gtest/gtest.h>

namespace vorq::util {
namespace {

TEST(MemberNumberTest, ParseVORQNumber) {
  // The empty results pin the strict form: a multiple needs a level letter before the x and digits
  // after it, and only one letter is stripped, so "1234HH" fails.
  const std::pair<const char*, const char*> cases[] = {
      {"1234", "1234"},   {"1234J", "1234"},  {"1234hx10", "1234"}, {"1234Hx8", "1234"}, {" 1234d ", "1234"},
      {"1234X5", ""},     {"12A4", ""},       {"1234Qx8", ""},      {"x12", ""},         {"1234 J", ""},
      {"", ""},           {"J", ""},          {"1234Hx", ""},       {"1234HxJ", ""},     {"1234HH", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(ParseVORQNumber(in), want) << in;
}

TEST(MemberNumberTest, ExtractVORQNumber) {
  const std::pair<const char*, const char*> cases[] = {
      {"1234H", "1234"}, {"1234Hx8", "1234Hx8"}, {" 42 ", "42"}, {"NONE", ""}, {"", ""}, {"A1B", "A1"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(ExtractVORQNumber(in), want) << in;
}

TEST(MemberNumberTest, VORQToInt) {
  EXPECT_EQ(VORQToInt("1234J").value(), 1234);
  EXPECT_EQ(VORQToInt("NONE").value(), 0);
  EXPECT_EQ(VORQToInt("").value(), 0);
  // The loose cut keeps this text whole because it ends in a digit, so the integer parse meets the
  // letters and fails.
  EXPECT_FALSE(VORQToInt("1234Hx8").has_value());
  EXPECT_FALSE(VORQToInt("99999999999999999999").has_value());
}

TEST(MemberNumberTest, ParseVORQSplitsOneCharacterSuffix) {
  const std::pair<const char*, VORQParts> cases[] = {
      {"1234", {"1234", ""}}, {"1234J", {"1234", "J"}}, {" 77q ", {"77", "q"}},
      {"", {"", ""}},         {"1234Hx8", {"", ""}},    {"J", {"", ""}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parseVORQ(in), want) << in;
}

}  // namespace
}  // namespace vorq::util
