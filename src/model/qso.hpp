#pragma once
// The record of one contact and one log held in memory.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_fields.hpp"
#include "util/compact_text.hpp"

namespace vorq::model {

// A calendar day in UTC. Unset dates are std::nullopt.
using Date = std::chrono::year_month_day;

// A clock time of day (hours, minutes, seconds) with no date. 00:00:00 is a
// set value; unset times are std::nullopt.
struct TimeOfDay {
  std::int32_t seconds = 0;  // 0 .. 86399 since midnight

  static TimeOfDay FromHMS(int h, int m, int s) { return TimeOfDay{h * 3600 + m * 60 + s}; }
  int hour() const { return seconds / 3600; }
  int minute() const { return seconds / 60 % 60; }
  int second() const { return seconds % 60; }
  friend auto operator<=>(const TimeOfDay&, const TimeOfDay&) = default;
};

// A valid date from its parts, or nullopt.
std::optional<Date> MakeDate(int year, unsigned month, unsigned day);
// Days since 1970-01-01 (for ordering and arithmetic).
std::int64_t DaysSinceEpoch(const Date& d);
Date NextDay(const Date& d);

// Text forms used by the ADIF writer and the exports; an unset value gives
// empty text.
std::string FormatYYYYMMDD(const std::optional<Date>& d);      // 20240305
std::string FormatMMDDYYYY(const std::optional<Date>& d);      // 03/05/2024
std::string FormatHHMMSS(const std::optional<TimeOfDay>& t);   // 235900
std::string FormatHHMMSSColon(const std::optional<TimeOfDay>& t);  // 23:59:00
// A power in plain decimal notation with the fewest digits that read back to
// the same number, never with an exponent: 5 -> "5", 0.5 -> "0.5".
std::string FormatPower(double watts);

// Which contact of the open log a record is: given by the open log when the
// contact enters it, kept by every edit, re-sort and revert, never read from
// or written to a file. It names the contact, not its values, so it takes no
// part in comparing two records.
struct ContactSerial {
  std::uint64_t value = 0;  // 0: not yet in the open log
  friend bool operator==(const ContactSerial&, const ContactSerial&) { return true; }
};

// A text field of a contact: eight bytes, short texts inline. A log holds
// its contacts by the hundred thousand, so the record is kept small.
using Text = util::CompactText;

struct QSO {
  std::optional<model::Date> Date;
  std::optional<model::Date> DateOff;
  std::optional<TimeOfDay> TimeOn;
  std::optional<TimeOfDay> TimeOff;
  Text Call;
  Text Name;
  Text QTH;
  Text State;
  Text Country;
  std::int64_t DXCC = 0;  // 0 = unknown
  Text VORQ;       // member number as logged, or "NONE"
  Text VORQPre;
  Text VORQSuf;
  Text Freq;  // MHz, six decimals when read from a file
  Text Band;  // lower case
  Text Mode;
  Text KeyType;
  Text RSTSent;
  Text RSTRcvd;
  double TXPower = 0;
  bool HasTXPower = false;
  double RXPower = 0;
  bool HasRXPower = false;
  Text QSLSent;
  Text QSLRcvd;
  Text Grid;
  Text MyGrid;
  Text Comment;
  Text SPC;
  Text Operator;
  Text StationCallsign;
  Text ContestID;
  Text VorqEvent;
  model::AppFields AppFields;
  std::int64_t OriginalIndex = -1;  // position in the file read from, -1 if not from it
  bool IsVORQExchange = false;
  bool Modified = false;
  ContactSerial Serial;

  friend bool operator==(const QSO&, const QSO&) = default;
};
static_assert(sizeof(QSO) <= 320, "a contact record is held by the hundred thousand");

struct LogFile {
  std::string FilePath;
  std::optional<std::chrono::system_clock::time_point> FileModTime;
  std::vector<QSO> QSOs;
  bool Modified = false;
  std::string SprintBonusStation;
  std::int64_t SprintAddlBonusPoints = 0;
  std::string StationCallsign;
  std::string OperatorCall;
  bool TeamLog = false;
};

}  // namespace vorq::model
