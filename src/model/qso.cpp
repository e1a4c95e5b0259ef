/*
 * Checks calendar dates and turns dates, clock times and powers into text. MakeDate refuses days
 * the calendar lacks; the formatters check nothing of the kind and give empty text for an unset
 * value. FormatYYYYMMDD and hms write ordinary values digit by digit through put2 and leave the
 * rest to snprintf, so both routes have to agree on padding and order of the parts.
 */
#include "model/qso.hpp"

#include <charconv>
#include <cstdio>

namespace vorq::model {

std::optional<Date> MakeDate(int year, unsigned month, unsigned day) {
  Date d{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  // ok() knows month lengths and leap years, so 2023-02-29 gives nullopt while 2024-02-29 passes.
  if (!d.ok()) return std::nullopt;
  return d;
}

std::int64_t DaysSinceEpoch(const Date& d) { return std::chrono::sys_days(d).time_since_epoch().count(); }

// Going through a day count carries over month and year ends: 2024-12-31 becomes 2025-01-01.
Date NextDay(const Date& d) { return Date(std::chrono::sys_days(d) + std::chrono::days(1)); }

namespace {
// Two decimal digits of v (0..99) at out.
void put2(char* out, unsigned v) {
  // A v of 100 or more would make the first character something other than a digit, so callers
  // check the range first.
  out[0] = static_cast<char>('0' + v / 10);
  out[1] = static_cast<char>('0' + v % 10);
}
}  // namespace

std::string FormatYYYYMMDD(const std::optional<Date>& d) {
  if (!d) return {};
  // Every date a log holds takes the short way; printf is for the rest.
  const int y = static_cast<int>(d->year());
  const unsigned m = static_cast<unsigned>(d->month()), day = static_cast<unsigned>(d->day());
  // The year is split into two pairs, 2024 into 20 and 24, hence the 9999 limit. A Date not made
  // by MakeDate can hold a month or day above 99, which put2 cannot write.
  if (y >= 0 && y <= 9999 && m <= 99 && day <= 99) {
    char out[8];
    put2(out, static_cast<unsigned>(y) / 100);
    put2(out + 2, static_cast<unsigned>(y) % 100);
    put2(out + 4, m);
    put2(out + 6, day);
    return std::string(out, sizeof out);
  }
  char buf[32];
  // %04d is a least width that counts the sign: year 10000 gives nine characters in all, year -5
  // starts with "-005".
  int n = std::snprintf(buf, sizeof buf, "%04d%02u%02u", static_cast<int>(d->year()), static_cast<unsigned>(d->month()),
                        static_cast<unsigned>(d->day()));
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string FormatMMDDYYYY(const std::optional<Date>& d) {
  if (!d) return {};
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%02u/%02u/%d", static_cast<unsigned>(d->month()),
                        static_cast<unsigned>(d->day()), static_cast<int>(d->year()));
  return std::string(buf, static_cast<std::size_t>(n));
}

namespace {
std::string hms(const std::optional<TimeOfDay>& t, bool colons) {
  if (!t) return {};
  // Within one day each part has at most two digits and no sign, as put2 needs.
  if (t->seconds >= 0 && t->seconds < 86400) {
    char out[8];
    put2(out, static_cast<unsigned>(t->hour()));
    std::size_t n = 2;
    if (colons) out[n++] = ':';
    put2(out + n, static_cast<unsigned>(t->minute()));
    n += 2;
    if (colons) out[n++] = ':';
    put2(out + n, static_cast<unsigned>(t->second()));
    // Here n is where the seconds start, 4 without colons and 6 with them, so the text is 6 or 8
    // characters long.
    return std::string(out, n + 2);
  }
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, colons ? "%02d:%02d:%02d" : "%02d%02d%02d", t->hour(), t->minute(),
                        t->second());
  return std::string(buf, static_cast<std::size_t>(n));
}
}  // namespace

std::string FormatHHMMSS(const std::optional<TimeOfDay>& t) { return hms(t, false); }
std::string FormatHHMMSSColon(const std::optional<TimeOfDay>& t) { return hms(t, true); }

std::string FormatPower(double watts) {
  // Fixed notation without a precision is the shortest text that reads back
  // to the identical double; 1e300 needs about 310 characters.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, watts, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  return std::string(buf, end);
}

}  // namespace vorq::model
