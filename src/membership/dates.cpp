/*
 * Turns date texts into calendar days and days back into text. Each layout has a function that
 * walks the text with a position, which the small helpers advance only when they match. It must
 * use up the whole text before make checks that the day exists. The public parsers trim the text
 * and try the layouts in turn, and a mismatch at any step is nullopt.
 */
#include "membership/dates.hpp"

#include <array>
#include <cctype>

#include <fmt/format.h>

#include "util/text.hpp"

namespace vorq::membership {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

// Reads exactly `min`..`max` digits at `pos`; advances `pos`.
std::optional<int> digits(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max) {
  // Reading stops at `max` even if more digits follow, and the caller's next step refuses the
  // rest: in "123 Mar 2009" the day is read as 12, then a space is expected where the 3 stands.
  // Callers ask for at most four digits, so the int cannot overflow.
  std::size_t n = 0;
  int v = 0;
  while (pos + n < s.size() && n < max && std::isdigit(static_cast<unsigned char>(s[pos + n]))) {
    v = v * 10 + (s[pos + n] - '0');
    ++n;
  }
  if (n < min) return std::nullopt;
  pos += n;
  return v;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

std::optional<int> monthAbbrev(std::string_view s, std::size_t& pos) {
  static constexpr std::array<std::string_view, 12> kNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // With fewer than three characters left, substr would return a shorter piece. The comparison is
  // case-sensitive, so "mar" is no month.
  if (pos + 3 > s.size()) return std::nullopt;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (s.substr(pos, 3) == kNames[i]) {
      pos += 3;
      return static_cast<int>(i) + 1;
    }
  }
  return std::nullopt;
}

// ok() knows the month lengths and leap years: 2009-02-30 is refused, 2008-02-29 accepted.
std::optional<year_month_day> make(int y, int m, int d) {
  year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// "DD Mon YYYY" with a day of dayMin..2 digits.
std::optional<year_month_day> dayMonthYear(std::string_view s, std::size_t dayMin) {
  std::size_t p = 0;
  auto d = digits(s, p, dayMin, 2);
  if (!d || !expect(s, p, ' ')) return std::nullopt;
  auto m = monthAbbrev(s, p);
  if (!m || !expect(s, p, ' ')) return std::nullopt;
  auto y = digits(s, p, 4, 4);
  // Text left after the year refuses the whole date, as in "5 Mar 20091".
  if (!y || p != s.size()) return std::nullopt;
  return make(*y, *m, *d);
}

std::optional<year_month_day> compact(std::string_view s) {
  std::size_t p = 0;
  auto y = digits(s, p, 4, 4);
  // Each part is read only if the one before was, so a set `d` means that `y` and `m` are set too.
  auto m = y ? digits(s, p, 2, 2) : std::nullopt;
  auto d = m ? digits(s, p, 2, 2) : std::nullopt;
  if (!d || p != s.size()) return std::nullopt;
  return make(*y, *m, *d);
}

std::optional<year_month_day> iso(std::string_view s) {
  std::size_t p = 0;
  auto y = digits(s, p, 4, 4);
  if (!y || !expect(s, p, '-')) return std::nullopt;
  auto m = digits(s, p, 2, 2);
  if (!m || !expect(s, p, '-')) return std::nullopt;
  auto d = digits(s, p, 2, 2);
  if (!d || p != s.size()) return std::nullopt;
  return make(*y, *m, *d);
}

// "MM/DD/YYYY" with month and day of partMin..2 digits.
std::optional<year_month_day> american(std::string_view s, std::size_t partMin) {
  std::size_t p = 0;
  auto m = digits(s, p, partMin, 2);
  if (!m || !expect(s, p, '/')) return std::nullopt;
  auto d = digits(s, p, partMin, 2);
  if (!d || !expect(s, p, '/')) return std::nullopt;
  auto y = digits(s, p, 4, 4);
  if (!y || p != s.size()) return std::nullopt;
  // The month comes first, so 13/01/2009 fails here as month 13 and is not read as 13 January.
  return make(*y, *m, *d);
}

}  // namespace

std::optional<year_month_day> parseMemberDateStr(std::string_view text) {
  const std::string_view t = util::TrimSpace(text);
  if (t.empty()) return std::nullopt;
  // Falling through is cheap: "20090305" gives a day of 20, fails at the missing space and goes on
  // to the compact layout.
  if (auto r = dayMonthYear(t, 2)) return r;
  if (auto r = dayMonthYear(t, 1)) return r;
  if (auto r = compact(t)) return r;
  if (auto r = iso(t)) return r;
  if (auto r = american(t, 2)) return r;
  return american(t, 1);
}

std::optional<year_month_day> parseSourceDate(std::string_view text) {
  const std::string_view t = util::TrimSpace(text);
  if (t.empty() || t == "0000-00-00") return std::nullopt;
  if (auto r = dayMonthYear(t, 2)) return r;
  if (auto r = dayMonthYear(t, 1)) return r;
  // Neither the compact nor the slashed layouts are tried here, so "20090305" is a date for
  // parseMemberDateStr but not for this function.
  return iso(t);
}

std::string FormatYMD(const std::optional<year_month_day>& d) {
  if (!d) return {};
  // The casts give plain numbers to pad: year 2009, month 3, day 5 becomes 2009-03-05.
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d->year()), static_cast<unsigned>(d->month()),
                     static_cast<unsigned>(d->day()));
}

std::string memberDateYMD(std::string_view text) {
  return FormatYMD(parseMemberDateStr(text));
}

}  // namespace vorq::membership
