/*
 * Judges the text fields of a contact. Small parsers trim the input, check its shape and turn it
 * into numbers or dates; the Valid functions add the ranges on top. ValidateQSOFull runs them
 * field by field and collects the answers in one map, carrying two results forward: whether the
 * begin time was valid, for the end-time check, and the band found from the frequency, for the
 * band check.
 */
#include "util/validate.hpp"

#include <re2/re2.h>

#include <fmt/format.h>

#include "util/band.hpp"
#include "util/freq.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace vorq::util {

namespace {

using std::chrono::sys_days;

// Reads a short run of digits (a date or time part) as a number.
std::optional<int> ReadDigits(std::string_view s) {
  // Nine digits give at most 999999999, which fits an int, so the cast below cannot overflow.
  if (!IsDigits(s) || s.size() > 9) return std::nullopt;
  return static_cast<int>(*ParseInt64(s));
}

struct TimeOfDayParts {
  int hours, minutes, seconds;
};

// A time written HHMM or HHMMSS, with any ":" and one trailing "Z" (either
// case) removed first; the ranges are not checked.
std::optional<TimeOfDayParts> TimeParts(std::string_view s) {
  std::string t = ToUpper(TrimSpace(s));
  // Only one Z goes: "1403ZZ" keeps its second one, is five characters long and fails the length
  // check.
  if (t.ends_with('Z')) t.pop_back();
  std::erase(t, ':');
  if (t.size() == 4) t += "00";
  if (t.size() != 6) return std::nullopt;
  // The view is taken after the last change to t, since growing or erasing could leave it pointing
  // at old storage.
  const std::string_view v = t;
  const auto h = ReadDigits(v.substr(0, 2)), m = ReadDigits(v.substr(2, 2)), sec = ReadDigits(v.substr(4, 2));
  if (!h || !m || !sec) return std::nullopt;
  return TimeOfDayParts{*h, *m, *sec};
}

}  // namespace

std::optional<sys_days> ParseDate(std::string_view s) {
  const std::string_view t = TrimSpace(s);
  std::string_view y, m, d;
  // The length is tested first so that t[4] and t[7] exist.
  if (t.size() == 10 && t[4] == '-' && t[7] == '-') {
    y = t.substr(0, 4), m = t.substr(5, 2), d = t.substr(8, 2);
  } else if (t.size() == 8) {
    y = t.substr(0, 4), m = t.substr(4, 2), d = t.substr(6, 2);
  } else {
    return std::nullopt;
  }
  // The digit check also catches an eight-character text such as "2026-3-1", whose month would be
  // cut out as "-3".
  const auto year = ReadDigits(y), month = ReadDigits(m), day = ReadDigits(d);
  if (!year || !month || !day) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                        std::chrono::day{static_cast<unsigned>(*day)}};
  // Without this, February 30, 2025 would roll over to March 2 in the conversion to sys_days.
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd};
}

bool ValidDateAt(std::string_view s, std::chrono::system_clock::time_point now) {
  const auto day = ParseDate(s);
  if (!day) return false;
  return *day <= now + std::chrono::hours{24};
}

int parseTimeToSeconds(std::string_view s) {
  const auto p = TimeParts(s);
  // The parts are never negative, so -1 cannot be mistaken for a time.
  return p ? p->hours * 3600 + p->minutes * 60 + p->seconds : -1;
}

bool ValidTime(std::string_view s) {
  const auto p = TimeParts(s);
  return p && p->hours <= 23 && p->minutes <= 59 && p->seconds <= 59;
}

Result<std::chrono::seconds> parseTimeWithSeconds(std::string_view s) {
  // Built once, on the first call, and reused, as compiling a pattern costs far more than matching
  // it.
  static const RE2 kTime(R"((\d{1,2}):(\d{2})(?::(\d{2}))?)");
  const std::string_view t = TrimSpace(s);
  std::string h, m, sec;
  if (!RE2::FullMatch(t, kTime, &h, &m, &sec)) {
    return fail(fmt::format("parse time {}: want HH:MM:SS or HH:MM", std::string(t)));
  }
  // The pattern admits only one or two digits a part, so each ReadDigits has a value. The seconds
  // group is empty when it took no part in the match.
  const int hours = *ReadDigits(h), minutes = *ReadDigits(m), seconds = sec.empty() ? 0 : *ReadDigits(sec);
  if (hours > 23 || minutes > 59 || seconds > 59) {
    return fail(fmt::format("parse time {}: hour, minute or second out of range", std::string(t)));
  }
  return std::chrono::seconds{hours * 3600 + minutes * 60 + seconds};
}

std::pair<bool, double> ParsePowerLenient(std::string_view s) {
  // A point needs digits after it but not before it: ".5" passes, "5." does not.
  static const RE2 kPower(R"(\s*(-?(?:\d+(?:\.\d+)?|\.\d+))\s*[Ww]?\s*)");
  std::string number;
  if (!RE2::FullMatch(TrimSpace(s), kPower, &number)) return {false, 0};
  const auto v = ParseDecimal(number);
  if (!v) return {false, 0};
  return {true, *v};
}

std::string ValidatePower(std::string_view s) {
  const std::string_view t = TrimSpace(s);
  // Has to come before the parse, which answers false for an empty text.
  if (t.empty()) return {};
  const auto [ok, watts] = ParsePowerLenient(t);
  if (!ok) return "Power must be a number, optionally with a trailing W (e.g., 0.5W, 100W)";
  // The parser lets a minus sign through, so "-1" gets this message and not the one about the
  // number's form.
  if (watts < 0 || watts > kMaxPowerWatts) return fmt::format("Power must be between 0 and {} watts", kMaxPowerWatts);
  return {};
}

bool ValidGrid(std::string_view s) {
  static const RE2 kGrid("[A-Ra-r]{2}[0-9]{2}(?:[A-Xa-x]{2})?");
  const std::string_view t = TrimSpace(s);
  return t.empty() || RE2::FullMatch(t, kGrid);
}

bool ValidRST(std::string_view s) {
  static const RE2 kRST("[1-5][1-9][1-9]?");
  const std::string_view t = TrimSpace(s);
  return t.empty() || RE2::FullMatch(t, kRST);
}

bool ValidDXCC(std::string_view s) {
  const std::string_view t = TrimSpace(s);
  if (t.empty()) return true;
  // "0" passes by its length, "007" fails on its leading zero, and the final parse refuses digits
  // too many for 64 bits.
  return IsDigits(t) && (t.size() == 1 || t.front() != '0') && ParseInt64(t).has_value();
}

FullValidationResult ValidateQSOFull(std::chrono::system_clock::time_point now, const ValidateQSOInput& in) {
  FullValidationResult r;
  // Records one field's verdict and can only lower the overall flag, never raise it again. The
  // reference returned stays good while further keys are added, as std::map does not move its
  // elements.
  auto verdict = [&](const char* key, bool valid, std::string message) -> FieldResult& {
    FieldResult& f = r.fields[key];
    f.valid = valid;
    f.message = valid ? std::string() : std::move(message);
    if (!valid) r.valid = false;
    return f;
  };

  verdict("call", !TrimSpace(in.call).empty(), "Call sign is required");
  verdict("date", ValidDateAt(in.date, now), "Invalid date");
  const bool timeOnValid = ValidTime(in.timeOn);
  verdict("timeOn", timeOnValid, "Invalid begin time");

  if (TrimSpace(in.timeOff).empty()) {
    verdict("timeOff", true, "");
  } else if (!ValidTime(in.timeOff)) {
    verdict("timeOff", false, "Invalid end time");
  } else {
    // An end up to 12 hours before the begin is a mistake; further back it
    // is taken as past midnight.
    bool ordered = true;
    // Without a valid begin there is nothing to compare, and the end passes on its own form. Begin
    // 14:00 and end 13:59 give a gap of 60 and are refused; 23:50 and 00:10 give 85200, above
    // 43200, and pass.
    if (timeOnValid) {
      const int gap = parseTimeToSeconds(in.timeOn) - parseTimeToSeconds(in.timeOff);
      ordered = !(gap > 0 && gap < 12 * 3600);
    }
    verdict("timeOff", ordered, "End time is before begin time");
  }

  // Stays empty when the frequency is missing or invalid, which switches off the comparison with
  // the band below, so a bad frequency is not reported as a band mismatch too.
  std::string freqBand;
  if (TrimSpace(in.freq).empty()) {
    verdict("freq", true, "");
  } else {
    auto [ok, band] = ValidFreq(in.freq, in.band);
    FieldResult& f = verdict("freq", ok, "Invalid frequency");
    if (ok) f.band = freqBand = band;
  }

  const std::string band = NormalizeBand(in.band);
  if (!ValidBand(band)) {
    verdict("band", false, "Invalid band");
  } else {
    verdict("band", freqBand.empty() || EqualFoldASCII(freqBand, band), "Band does not match frequency");
  }

  const std::string tx = ValidatePower(in.txPower);
  // The prefix is added even when tx is empty; verdict drops the message of a valid field.
  verdict("txPower", tx.empty(), "TX " + tx);
  const std::string rx = ValidatePower(in.rxPower);
  verdict("rxPower", rx.empty(), "RX " + rx);

  verdict("grid", ValidGrid(in.grid), "Invalid grid square format");
  verdict("rstSent", ValidRST(in.rstSent), "Invalid RST");
  verdict("rstRcvd", ValidRST(in.rstRcvd), "Invalid RST");
  // The member number is checked by the member lookup, not here.
  verdict("vorq", true, "");
  verdict("dxcc", ValidDXCC(in.dxcc), "Invalid DXCC code");
  return r;
}

}  // namespace vorq::util
