/*
 * Turns instants into text and RFC 3339 text back into instants. The UTC forms use chrono's
 * calendar types, while the local forms go through localtime_r and so depend on the time zone of
 * the process. Parsing reads fixed positions from left to right, checks the shape before the
 * ranges of date and time, and removes the zone offset last.
 */
#include "util/timefmt.hpp"

#include <ctime>

#include <fmt/format.h>

#include "util/fmt_text.hpp"

namespace vorq::util {

using namespace std::chrono;

std::string FormatRFC3339(SysTime t) {
  // Rounds down instead of toward zero, so an instant before 1970 still gets a time of day that is
  // not negative: one nanosecond before the epoch is 23:59:59 on the day before.
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count());
}

std::string FormatRFC3339Nano(SysTime t) {
  std::string out = FormatRFC3339(t);
  auto ns = (t - floor<seconds>(t)).count();
  if (ns == 0) return out;
  // A quarter second gives ".250000000", cut to ".25". A nonzero ns leaves a digit at which the
  // cutting stops.
  std::string frac = fmt::format(".{:09}", ns);
  while (frac.back() == '0') frac.pop_back();
  // Goes in front of the closing "Z".
  out.insert(out.size() - 1, frac);
  return out;
}

std::string FormatLocalRFC3339(system_clock::time_point t) {
  const std::time_t tt = system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  std::string zone = "Z";
  if (tm.tm_gmtoff != 0) {
    // The sign is taken off first, because division and remainder of a negative offset would put a
    // minus into both fields. -12600 seconds gives 3 and 30, written "-03:30".
    const long off = tm.tm_gmtoff < 0 ? -tm.tm_gmtoff : tm.tm_gmtoff;
    zone = fmt::format("{}{:02}:{:02}", tm.tm_gmtoff < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec, zone);
}

namespace {

// Checks the bounds itself and leaves out untouched on failure. Callers ask for two or four
// digits, so v cannot overflow.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

Result<SysTime> ParseRFC3339(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return fail(fmt::format("parsing time {}: {}", Quote(text), why));
  };
  // Left unset: a field that Digits could not fill leads to a return before it is read.
  int y, mo, d, h, mi, s;
  // The order matters: the size tests stand before the direct indexing they protect.
  if (!Digits(text, 0, 4, y) || text.size() < 5 || text[4] != '-' || !Digits(text, 5, 2, mo) ||
      text.size() < 8 || text[7] != '-' || !Digits(text, 8, 2, d))
    return bad("expected a date YYYY-MM-DD");
  if (text.size() < 11 || (text[10] != 'T' && text[10] != 't'))
    return bad("expected T after the date");
  if (!Digits(text, 11, 2, h) || text.size() < 14 || text[13] != ':' || !Digits(text, 14, 2, mi) ||
      text.size() < 17 || text[16] != ':' || !Digits(text, 17, 2, s))
    return bad("expected a time hh:mm:ss");
  size_t pos = 19;
  int64_t fracNs = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The value of the next digit in nanoseconds: ".25" adds 2 * 100,000,000 and 5 * 10,000,000.
    // After nine digits it is 0, so further digits are accepted but dropped.
    int64_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (scale > 0) fracNs += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad("expected digits after the decimal point");
  }
  if (pos >= text.size()) return bad("missing time zone");
  int offsetMin = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    int oh, om;
    if (!Digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !Digits(text, pos + 4, 2, om))
      return bad("expected a zone offset +hh:mm");
    if (oh > 23 || om > 59) return bad("time zone offset out of range");
    offsetMin = (oh * 60 + om) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad("expected a time zone");
  }
  if (pos != text.size()) return bad("extra text after the time zone");
  // ok() knows the length of months and leap years, so February 30 is refused here.
  year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  if (!ymd.ok()) return bad("day out of range");
  // Second 60 is refused too.
  if (h > 23 || mi > 59 || s > 59) return bad("time out of range");
  SysTime t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{fracNs};
  // Local time is UTC plus the offset, so the offset is subtracted: 18:59 at -05:00 becomes 23:59
  // UTC.
  return t - minutes{offsetMin};
}

namespace {

// localtime_r fills the caller's own struct, so threads formatting at once do not overwrite each
// other's result.
std::tm localParts(system_clock::time_point t) {
  std::time_t tt = system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  return tm;
}

}  // namespace

std::string LogLinePrefix(system_clock::time_point t) {
  const std::tm tm = localParts(t);
  // tm_year counts from 1900 and tm_mon from 0.
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The text carries no zone, so the hour repeated when clocks go back reads the same twice.
std::string FormatLocalDateTime(system_clock::time_point t) {
  const std::tm tm = localParts(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace vorq::util
