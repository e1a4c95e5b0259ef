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
      {std::string(10, '\x80'), 4, "\\x80... (9 more bytes)"},  // a stray byte is shown escaped
  };
  for (const auto& c : cases) EXPECT_EQ(CutForLog(c.in, c.max), c.want) << c.in;
  // The default bound: a 100 KB text leaves a line of about a kilobyte.
  const std::string big(100 * 1024, 'x');
  const std::string cut = CutForLog(big);
  EXPECT_EQ(cut, std::string(kLogPeerTextMax, 'x') + "... (" + std::to_string(big.size() - kLogPeerTextMax) + " more bytes)");
}

TEST(CutForLogTest, NothingAPeerSendsStartsALineOfItsOwn) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"x\n2026/12/17 06:00:00 Fatal error: SIGSEGV", "x\\n2026/12/17 06:00:00 Fatal error: SIGSEGV"},
      {"a\r\nb\tc\x1b[2Kd\x7f", "a\\r\\nb\\tc\\x1b[2Kd\\x7f"},
      {"next\xc2\x85line", "next\\u0085line"},                         // C1 next line
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", "a\\u2028b\\u2029c"},     // line and paragraph separators
      {"stray \xff\x0a", "stray \\xff\\n"},
      {"QX1AB \"\\ \xc3\xbc", "QX1AB \"\\ \xc3\xbc"},  // printable text stays as it is
  };
  for (const auto& c : cases) {
    const std::string got = CutForLog(c.in);
    EXPECT_EQ(got, c.want) << c.want;
    EXPECT_EQ(got.find_first_of("\n\r\v\f"), std::string::npos) << got;
  }
  // The bound holds for the escaped text: an escape is never split, and what
  // is left out is counted in bytes of the peer's text.
  const std::string breaks(5000, '\n');
  const std::string cut = CutForLog(breaks);
  std::string want;
  for (int i = 0; i < 512; ++i) want += "\\n";
  EXPECT_EQ(cut, want + "... (4488 more bytes)");
  EXPECT_EQ(CutForLog("ab\ncd", 3), "ab... (3 more bytes)");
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
