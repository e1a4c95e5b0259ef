/*
 * Pins the time helpers from both sides: texts that must parse to an exact instant, texts that
 * must be refused, and instants that must come out as exact strings. Several formatter results go
 * back through ParseRFC3339, so writer and reader have to agree. The local-time tests change TZ,
 * which the whole process shares, call tzset so the C library takes it up, and put the old value
 * back at the end for the tests that follow.
 */
#include "util/timefmt.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace vorq::util {
namespace {

using namespace std::chrono;

// The offset is subtracted to reach UTC: 01:59 on January 4 at +02:00 and 18:59 on January 3 at
// -05:00 are both 23:59Z on January 3.
TEST(RFC3339Test, ParsesZonesAndFractions) {
  SysTime base = sys_days{2026y / January / 3} + 23h + 59min;
  struct Case {
    std::string in;
    SysTime want;
  } cases[] = {
      {"2026-01-03T23:59:00Z", base},
      {"2026-01-03t23:59:00z", base},
      {"2026-01-04T01:59:00+02:00", base},
      {"2026-01-03T18:59:00-05:00", base},
      {"2026-01-03T23:59:00.5Z", base + 500ms},
      {"2026-01-03T23:59:00.123456789Z", base + 123456789ns},
  };
  for (const auto& c : cases) {
    auto got = ParseRFC3339(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(RFC3339Test, RefusesWhatIsNotRFC3339) {
  for (std::string bad : {"", "yesterday", "2026-01-03", "2026-01-03T23:59:00", "2026-01-03 23:59:00Z",
                          "2026-02-30T00:00:00Z", "2026-01-03T24:00:00Z", "2026-01-03T23:59:00Zjunk",
                          "2026-01-03T23:59:00+0200", "2026-01-03T23:59:00."}) {
    auto got = ParseRFC3339(bad);
    ASSERT_FALSE(got) << bad;
    // rfind with start position 0 can match only at the very front, so this is a prefix check; the
    // rest of the message is free to change.
    EXPECT_EQ(got.error().message().rfind("parsing time \"" + bad + "\"", 0), 0u) << got.error().message();
  }
}

TEST(RFC3339Test, FormatsUTCWithWholeSeconds) {
  struct Case {
    SysTime in;
    std::string want;
  } cases[] = {
      {sys_days{2026y / January / 3} + 23h + 59min + 999ms, "2026-01-03T23:59:00Z"},
      {sys_days{1999y / December / 31}, "1999-12-31T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRFC3339(c.in), c.want);
  // Only parsing is checked here: the 999 ms were dropped in formatting, so the instant read back
  // is not the one put in.
  auto round = ParseRFC3339(FormatRFC3339(cases[0].in));
  ASSERT_TRUE(round);
}

// Trailing zeros go, so 120 ms is written .12. The 1969 case lies 750 ms before the epoch, a
// negative count, yet its fraction must still run forward from the second below it: 59.25.
TEST(RFC3339Test, FormatsUTCWithTheFewestFractionDigits) {
  const SysTime base = sys_days{2026y / January / 3} + 23h + 59min;
  struct Case {
    SysTime in;
    std::string want;
  } cases[] = {
      {base, "2026-01-03T23:59:00Z"},
      {base + 500ms, "2026-01-03T23:59:00.5Z"},
      {base + 120ms, "2026-01-03T23:59:00.12Z"},
      {base + 1ns, "2026-01-03T23:59:00.000000001Z"},
      {base + 123456789ns, "2026-01-03T23:59:00.123456789Z"},
      {sys_days{1969y / December / 31} + 23h + 59min + 59s + 250ms, "1969-12-31T23:59:59.25Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRFC3339Nano(c.in), c.want);
    EXPECT_EQ(ParseRFC3339(c.want).value(), c.in) << c.want;
  }
}

TEST(RFC3339Test, FormatsLocalTimeWithItsOffset) {
  const char* old = std::getenv("TZ");
  // The text is copied because setenv may invalidate what getenv returned. Afterwards the old
  // pointer serves only to tell an unset TZ from an empty one.
  std::string saved = old ? old : "";
  const auto winter = sys_days{2026y / December / 14} + 14h + 5min + 3s + 900ms;
  const auto summer = sys_days{2026y / July / 1} + 2h;
  const struct {
    const char* tz;
    system_clock::time_point t;
    const char* want;
  } cases[] = {
      {"America/New_York", winter, "2026-12-14T09:05:03-05:00"},
      {"America/New_York", summer, "2026-06-30T22:00:00-04:00"},
      {"Asia/Kolkata", winter, "2026-12-14T19:35:03+05:30"},
      {"UTC", winter, "2026-12-14T14:05:03Z"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(FormatLocalRFC3339(c.t), c.want) << c.tz;
    auto back = ParseRFC3339(FormatLocalRFC3339(c.t));
    ASSERT_TRUE(back) << c.tz;
    // The local form has whole seconds, so 14:05:03.9 comes back as 14:05:03.
    EXPECT_EQ(*back, floor<seconds>(c.t)) << c.tz;
  }
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(LogLinePrefixTest, LocalDateAndTime) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "America/New_York", 1);
  tzset();
  auto t = sys_days{2026y / December / 14} + 14h + 5min + 3s;
  EXPECT_EQ(LogLinePrefix(t), "2026/12/14 09:05:03 ");
  EXPECT_EQ(FormatLocalDateTime(t), "2026-12-14 09:05:03");
  // The same instant under a second zone: a zone remembered from the first calls would still give
  // 09:05:03.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(LogLinePrefix(t), "2026/12/14 14:05:03 ");
  EXPECT_EQ(FormatLocalDateTime(t), "2026-12-14 14:05:03");
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace vorq::util
