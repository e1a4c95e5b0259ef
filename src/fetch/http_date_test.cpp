/*
 * Checks the HTTP date parser and formatter against fixed instants. The parser table mixes the
 * three accepted layouts with near misses, and the formatter table is also fed back through the
 * parser, so the two must agree to the second.
 */
#include "fetch/http_date.hpp"

#include <gtest/gtest.h>

namespace vorq::fetch {
namespace {

using namespace std::chrono;

TEST(ParseHTTPDate, ThreeFormsAndNothingElse) {
  // The sample instant most of the accepted rows share; the row for 16 November adds ten days to
  // it to cover a two-digit asctime day.
  const util::SysTime nov6 = sys_days{1994y / November / 6} + 8h + 49min + 37s;
  struct Case {
    const char* text;
    std::optional<util::SysTime> want;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", nov6},
      {"sun, 06 nov 1994 08:49:37 GMT", nov6},  // names in any case
      {"Sunday, 06-Nov-94 08:49:37 GMT", nov6},
      {"Sun Nov  6 08:49:37 1994", nov6},
      {"Sun Nov 16 08:49:37 1994", nov6 + days(10)},
      {"Tuesday, 01-Jan-69 00:00:00 GMT", sys_days{1969y / January / 1}},  // two-digit years from 69 are 19xx
      {"Monday, 01-Jan-68 00:00:00 GMT", sys_days{2068y / January / 1}},
      {"Wed, 31 Dec 2025 23:59:59 GMT", sys_days{2025y / December / 31} + 23h + 59min + 59s},
      {"", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 PST", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
  };
  // The text is printed on failure, since the rows share one expectation.
  for (const auto& c : cases) EXPECT_EQ(ParseHTTPDate(c.text), c.want) << c.text;
}

TEST(FormatHTTPDate, FixedLengthFormInUTC) {
  struct Case {
    util::SysTime t;
    const char* want;
  } cases[] = {
      {sys_days{1994y / November / 6} + 8h + 49min + 37s + 900ms, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {sys_days{2026y / December / 14}, "Mon, 14 Dec 2026 00:00:00 GMT"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s, "Thu, 29 Feb 2024 23:59:59 GMT"},
      {sys_days{2025y / March / 1} + 12h, "Sat, 01 Mar 2025 12:00:00 GMT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatHTTPDate(c.t), c.want);
    // Text holds whole seconds, so the row with 900ms can only come back as 08:49:37 exactly;
    // hence the floor.
    EXPECT_EQ(ParseHTTPDate(c.want), std::chrono::floor<std::chrono::seconds>(c.t)) << c.want;
  }
}

}  // namespace
}  // namespace vorq::fetch
