#include "util/fmt_text.hpp"

#include <gtest/gtest.h>

namespace vorq::util {
namespace {

TEST(QuoteTest, EscapesLikeTheMessageFormats) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"W1AW", R"("W1AW")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a\nb\tc\r", R"("a\nb\tc\r")"},
      {std::string("\x00\x01\x7f", 3), R"("\x00\x01\x7f")"},
      {"Zürich µ", "\"Zürich µ\""},
      {"\xff" "abc", R"("\xffabc")"},                // invalid byte
      {"\xe2\x80\xa8", R"("\u2028")"},               // line separator
      {"\xc2\xa0", R"("\u00a0")"},                    // no-break space
      {"\xf0\x9f\x93\xbb", "\"\xf0\x9f\x93\xbb\""},  // emoji kept
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(CutForLogTest, KeepsShortTextAndCutsLongTextOnACharacter) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string want;
  } cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcdef", 4, "abcd... (2 more bytes)"},
      {"ab\xc3\xbc" "cd", 3, "ab... (4 more bytes)"},                 // ü is not split
      {"a\xf0\x9f\x93\xbb" "b", 3, "a... (5 more bytes)"},          // nor a four-byte emoji
      {"a\xf0\x9f\x93\xbb" "b", 5, "a\xf0\x9f\x93\xbb... (1 more byte)"},
      {std::string(10, '\x80'), 4, "\x80... (9 more bytes)"},  // stray bytes: at most three given up
  };
  for (const auto& c : cases) EXPECT_EQ(CutForLog(c.in, c.max), c.want) << c.in;
  // The default bound: a 100 KB text leaves a line of about a kilobyte.
  const std::string big(100 * 1024, 'x');
  const std::string cut = CutForLog(big);
  EXPECT_EQ(cut, std::string(kLogPeerTextMax, 'x') + "... (" + std::to_string(big.size() - kLogPeerTextMax) + " more bytes)");
}

TEST(FormatDurationTest, CompactForms) {
  using namespace std::chrono;
  struct Case {
    nanoseconds in;
    std::string want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {1500ns, "1.5\u00b5s"},
      {250ms, "250ms"},
      {1500us, "1.5ms"},
      {5s, "5s"},
      {90s, "1m30s"},
      {hours(1), "1h0m0s"},
      {hours(26) + minutes(3) + milliseconds(4500), "26h3m4.5s"},
      {-1500ms, "-1.5s"},
      {-hours(24), "-24h0m0s"},
      {nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.in), c.want) << c.want;
}

}  // namespace
}  // namespace vorq::util
