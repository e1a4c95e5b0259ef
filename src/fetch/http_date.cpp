/*
 * Turns the text of an HTTP date into an instant and an instant back into text. Parsing tries
 * three layouts in turn, each with a fresh cursor that eats the text from the left, and a layout
 * counts only when nothing is left over. The numbers then go through one function that checks the
 * calendar and clock ranges. Day names are matched as words and not compared with the date.
 * Formatting writes the first layout, from the same name tables.
 */
#include "fetch/http_date.hpp"

#include <array>
#include <chrono>
#include <cstddef>

#include <fmt/format.h>

#include "util/text.hpp"

namespace vorq::fetch {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                   "Friday", "Saturday", "Sunday"};

// A cursor over the text; every step answers false when the text does not fit.
struct Scan {
  std::string_view s;

  bool lit(std::string_view want) {
    if (!s.starts_with(want)) return false;
    s.remove_prefix(want.size());
    return true;
  }
  // Lets asctime pad a one-digit day: in "Nov  6" it takes the second space, in "Nov 16" it takes
  // nothing and the chain goes on.
  bool opt(std::string_view want) {
    lit(want);
    return true;
  }
  // Takes at most maxDigits digits and leaves further ones for the next step to reject. `out` is
  // overwritten even on failure. Callers ask for at most 4 digits, so the int cannot overflow.
  bool num(int& out, std::size_t minDigits, std::size_t maxDigits) {
    std::size_t n = 0;
    out = 0;
    while (n < maxDigits && n < s.size() && s[n] >= '0' && s[n] <= '9') out = out * 10 + (s[n++] - '0');
    if (n < minDigits) return false;
    s.remove_prefix(n);
    return true;
  }
  bool month(int& out) {
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
      if (s.size() >= 3 && util::EqualFoldASCII(s.substr(0, 3), kMonths[i])) {
        out = static_cast<int>(i) + 1;
        s.remove_prefix(3);
        return true;
      }
    }
    return false;
  }
  // A day name, in full or as its first three letters.
  bool weekday(bool full) {
    for (std::string_view day : kDays) {
      const std::string_view name = full ? day : day.substr(0, 3);
      if (s.size() >= name.size() && util::EqualFoldASCII(s.substr(0, name.size()), name)) {
        s.remove_prefix(name.size());
        return true;
      }
    }
    return false;
  }
  bool clock(int& h, int& m, int& sec) { return num(h, 1, 2) && lit(":") && num(m, 2, 2) && lit(":") && num(sec, 2, 2); }
};

// Only upper limits are tested for the clock, as `num` yields no negative values. ymd.ok() refuses
// dates such as 31 February, and a second of 60 is refused too.
std::optional<util::SysTime> makeTime(int y, int mo, int d, int h, int mi, int sec) {
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  return util::SysTime(std::chrono::sys_days(ymd)) + std::chrono::hours(h) + std::chrono::minutes(mi) +
         std::chrono::seconds(sec);
}

}  // namespace

std::optional<util::SysTime> ParseHTTPDate(std::string_view text) {
  // The three attempts share these variables; a layout that matches has set all six, so leftovers
  // of a failed attempt do not show.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
  if (Scan c{text}; c.weekday(false) && c.lit(", ") && c.num(d, 2, 2) && c.lit(" ") && c.month(mo) && c.lit(" ") &&
                    c.num(y, 4, 4) && c.lit(" ") && c.clock(h, mi, sec) && c.lit(" GMT") && c.s.empty()) {
    return makeTime(y, mo, d, h, mi, sec);
  }
  // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
  if (Scan c{text}; c.weekday(true) && c.lit(", ") && c.num(d, 2, 2) && c.lit("-") && c.month(mo) && c.lit("-") &&
                    c.num(y, 2, 2) && c.lit(" ") && c.clock(h, mi, sec) && c.lit(" GMT") && c.s.empty()) {
    return makeTime(y >= 69 ? 1900 + y : 2000 + y, mo, d, h, mi, sec);
  }
  // asctime: Sun Nov  6 08:49:37 1994
  if (Scan c{text}; c.weekday(false) && c.lit(" ") && c.month(mo) && c.lit(" ") && c.opt(" ") &&
                    c.num(d, 1, 2) && c.lit(" ") && c.clock(h, mi, sec) && c.lit(" ") && c.num(y, 4, 4) &&
                    c.s.empty()) {
    return makeTime(y, mo, d, h, mi, sec);
  }
  return std::nullopt;
}

std::string FormatHTTPDate(util::SysTime t) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day below stays non-negative for instants before
  // 1970 as well.
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  // kDays starts on Monday; weekday's c_encoding counts from Sunday.
  const unsigned wd = (weekday(day).c_encoding() + 6) % 7;
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[wd].substr(0, 3), unsigned(ymd.day()),
                     kMonths[unsigned(ymd.month()) - 1], int(ymd.year()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

}  // namespace vorq::fetch
