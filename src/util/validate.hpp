#pragma once
// The field rules by which a contact is judged while the operator types it:
// each rule is a pure function that answers a verdict and never fails.
// ValidateQSOFull applies them all and answers one verdict per field.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/describe/class.hpp>

#include "util/error.hpp"
#include "util/json.hpp"

namespace vorq::util {

// The verdict on one field. `message` and `band` are left out of the JSON
// form when empty; `band` is set only on the frequency verdict.
struct FieldResult {
  bool valid = true;
  std::string message;
  std::string band;
  bool operator==(const FieldResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(FieldResult, (), (valid, message, band))
VORQ_JSON_OMIT_EMPTY(FieldResult, "message", "band")

// The verdict on a whole contact: every one of the 13 field keys is present.
struct FullValidationResult {
  bool valid = true;
  std::map<std::string, FieldResult> fields;
};
BOOST_DESCRIBE_STRUCT(FullValidationResult, (), (valid, fields))

// The fields of one contact as the contact forms send them, all text; the
// member names are the JSON keys of the validation request.
struct ValidateQSOInput {
  std::string call;
  std::string date;
  std::string timeOn;
  std::string timeOff;
  std::string freq;
  std::string band;
  std::string txPower;
  std::string rxPower;
  std::string grid;
  std::string rstSent;
  std::string rstRcvd;
  std::string vorq;
  std::string dxcc;
};
BOOST_DESCRIBE_STRUCT(ValidateQSOInput, (),
                      (call, date, timeOn, timeOff, freq, band, txPower, rxPower, grid, rstSent, rstRcvd, vorq, dxcc))

// The verdicts on every field for the application clock's instant `now`.
FullValidationResult ValidateQSOFull(std::chrono::system_clock::time_point now, const ValidateQSOInput& in);

// A calendar date written YYYY-MM-DD or YYYYMMDD (a day that exists).
std::optional<std::chrono::sys_days> ParseDate(std::string_view s);

// ParseDate succeeds and the day, at 00:00 UTC, is not after now + 24 hours
// (tomorrow, UTC, is accepted; the day after is not).
bool ValidDateAt(std::string_view s, std::chrono::system_clock::time_point now);

// HHMM, HHMMSS, HH:MM or HH:MM:SS with an optional trailing "Z", in range.
bool ValidTime(std::string_view s);

// Seconds since midnight of a time in ValidTime's forms; -1 when the shape
// is wrong. Ranges are not checked (ask ValidTime first).
int parseTimeToSeconds(std::string_view s);

// A time of day written H:MM:SS or H:MM (hours up to 23), as seconds since
// midnight.
Result<std::chrono::seconds> parseTimeWithSeconds(std::string_view s);

// A number with an optional minus sign and an optional "W" or "w":
// (true, watts), or (false, 0) when the text is not such a number.
std::pair<bool, double> ParsePowerLenient(std::string_view s);

inline constexpr int kMaxPowerWatts = 2000;

// Empty when valid (an empty text is); otherwise the message to show.
std::string ValidatePower(std::string_view s);

// Empty, or a Maidenhead locator of 4 or 6 characters (AA00 or AA00aa).
bool ValidGrid(std::string_view s);

// Empty, or a signal report of 2 or 3 digits (R 1-5, S 1-9, T 1-9).
bool ValidRST(std::string_view s);

// Empty, or a non-negative integer in its plain decimal form.
bool ValidDXCC(std::string_view s);

}  // namespace vorq::util
