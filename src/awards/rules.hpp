#pragma once
// The club's award rules as fixed tables: the award bands, the US states,
// the three member-count levels and the state awards, the first day each
// award counts, the QRP points per band and the Canadian Aspen award's
// entities and tiers. Every table is a constant built into the program and
// read without locks. The program's name and version for the "Created by"
// line of the application files are set once at start-up.
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vorq::awards {

// A calendar day (midnight UTC of it).
using Date = std::chrono::year_month_day;

// ---- Bands ----

// The 11 award bands in display order (every per-band list uses it).
inline constexpr std::array<std::string_view, 11> AwardBands = {"160m", "80m", "60m", "40m", "30m", "20m",
                                                                 "17m",  "15m", "12m", "10m", "6m"};
// "ALL" and then the award bands: the rows of a per-band status.
inline constexpr std::array<std::string_view, 12> AllAwardBands = {"ALL", "160m", "80m", "60m", "40m", "30m", "20m",
                                                                    "17m", "15m",  "12m", "10m", "6m"};
// The 9 bands of the Aspen award (no 60m, no 6m).
inline constexpr std::array<std::string_view, 9> AspenBands = {"160m", "80m", "40m", "30m", "20m",
                                                                "17m",  "15m", "12m", "10m"};
inline constexpr std::array<std::string_view, 10> AllAspenBands = {"ALL", "160m", "80m", "40m", "30m",
                                                                    "20m", "17m",  "15m", "12m", "10m"};

// Membership of the award and Aspen band sets ("ALL" is in neither; the text
// is compared as it stands, callers normalise first).
bool ValidAwardBand(std::string_view band);
bool ValidAspenBand(std::string_view band);

// ---- States ----

// The 50 US state codes in the order of the state names (DC and the
// territories are not states here).
inline constexpr std::array<std::string_view, 50> USStates = {
    "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "ID", "IL", "IN", "IA", "KS", "KY",
    "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT", "NE", "NV", "NH", "NJ", "NM", "NY", "NC", "ND",
    "OH", "OK", "OR", "PA", "RI", "SC", "SD", "TN", "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY"};
bool ValidUSState(std::string_view code);

// ---- Award types ----

// Which date of the applicant the operator line of an application shows.
enum class OperatorDate { kNone, kMbrDate, kDovrDate, kHalvDate, kJorvDate, kHx8Date };

// A three-level award (Dovrane, Halvert, Jorvath), keyed by the level letter
// of a member number.
struct DHJAwardType {
  std::string_view key;
  std::string_view name;  // the title word and one blank
  int divisor;            // distinct members worked per level
  std::string_view dateLabel;
  OperatorDate dateField;
};
inline constexpr std::array<DHJAwardType, 3> DHJAwardTypes = {{
    {"D", "Dovrane ", 100, "Mbr-Date", OperatorDate::kMbrDate},
    {"H", "Halvert ", 50, "Dovr-Date", OperatorDate::kDovrDate},
    {"J", "Jorvath ", 200, "Hx8-Date", OperatorDate::kHx8Date},
}};
// The entry of the key ("D", "H", "J"); none for any other text.
const DHJAwardType* FindDHJAwardType(std::string_view key);

// The worked-all-states awards.
struct WASAwardType {
  std::string_view key;
  std::string_view name;  // the title word and one blank
  std::string_view dateLabel;
  OperatorDate dateField;
};
inline constexpr std::array<WASAwardType, 4> wasAwardTypes = {{
    {"WAS", "WAS ", "", OperatorDate::kNone},
    {"WASD", "WAS-D ", "Dovr-Date", OperatorDate::kDovrDate},
    {"WASH", "WAS-H ", "Halv-Date", OperatorDate::kHalvDate},
    {"WASJ", "WAS-J ", "Jorv-Date", OperatorDate::kJorvDate},
}};
const WASAwardType* FindWASAwardType(std::string_view key);

// ---- Start dates ----

namespace detail {
// A YYYY-MM-DD text read while the program is compiled: a text of the tables
// below that is not a real day stops the build ("invalid date").
consteval Date ParseDay(std::string_view text) {
  auto digit = [&](std::size_t i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') throw "invalid date";
    return text[i] - '0';
  };
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') throw "invalid date";
  const int y = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3);
  const unsigned m = static_cast<unsigned>(digit(5) * 10 + digit(6));
  const unsigned d = static_cast<unsigned>(digit(8) * 10 + digit(9));
  const Date day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  if (!day.ok()) throw "invalid date";
  return day;
}
}  // namespace detail

struct AwardStart {
  std::string_view key;
  Date date;
};
// The first day on which a QSO counts, by award key. The Dovrane level and
// plain WAS have no start date.
inline constexpr std::array<AwardStart, 10> AwardStarts = {{
    {"Halvert", detail::ParseDay("2007-03-01")},
    {"Jorvath", detail::ParseDay("2013-08-01")},
    {"DXQ", detail::ParseDay("2009-06-14")},
    {"DXC", detail::ParseDay("2009-12-19")},
    {"Prefix", detail::ParseDay("2013-01-01")},
    {"RagChew", detail::ParseDay("2013-07-01")},
    {"TLV", detail::ParseDay("2018-11-10")},
    {"WASD", detail::ParseDay("2011-06-12")},
    {"WASH", detail::ParseDay("2016-02-01")},
    {"WASJ", detail::ParseDay("2016-02-01")},
}};
// The start date of the key; none for a key without one.
std::optional<Date> AwardStartOf(std::string_view key);

// ---- QRP ----

// The QRP points one QSO earns on a band; none for a band outside the table.
std::optional<double> QRPBandMultiplier(std::string_view band);

// ---- The Canadian Aspen award ----

// One of the 16 entity codes ("ON", "VO1", ...); empty for none.
using AspenEntity = std::string_view;

struct AspenEntityInfo {
  std::string_view code;
  std::string_view name;
  bool byPrefix;  // found from the call's prefix, else from the SPC
  Date start;     // the first day it counts
};
// In the order of AspenEntities.
inline constexpr std::array<AspenEntityInfo, 16> aspenEntityTable = {{
    {"VE0", "Stations at Sea", true, detail::ParseDay("2014-01-01")},
    {"NS", "Nova Scotia", false, detail::ParseDay("2009-09-01")},
    {"QC", "Quebec", false, detail::ParseDay("2009-09-01")},
    {"ON", "Ontario", false, detail::ParseDay("2009-09-01")},
    {"MB", "Manitoba", false, detail::ParseDay("2009-09-01")},
    {"SK", "Saskatchewan", false, detail::ParseDay("2009-09-01")},
    {"AB", "Alberta", false, detail::ParseDay("2009-09-01")},
    {"BC", "British Columbia", false, detail::ParseDay("2009-09-01")},
    {"NB", "New Brunswick", false, detail::ParseDay("2009-09-01")},
    {"PE", "Prince Edward Island", false, detail::ParseDay("2009-09-01")},
    {"VO1", "Newfoundland", true, detail::ParseDay("2009-09-01")},
    {"VO2", "Labrador", true, detail::ParseDay("2009-09-01")},
    {"NT", "Northwest Territories", false, detail::ParseDay("2014-01-01")},
    {"NU", "Nunavut", false, detail::ParseDay("2014-01-01")},
    {"YT", "Yukon", false, detail::ParseDay("2014-01-01")},
    {"VY9", "Government of Canada", true, detail::ParseDay("2014-01-01")},
}};
inline constexpr std::array<AspenEntity, 16> AspenEntities = {"VE0", "NS", "QC", "ON", "MB", "SK", "AB", "BC",
                                                              "NB",  "PE", "VO1", "VO2", "NT", "NU", "YT", "VY9"};
inline constexpr Date AspenStart = detail::ParseDay("2009-09-01");
inline constexpr Date AspenLateStart = detail::ParseDay("2014-01-01");
// The entities that count only from AspenLateStart.
inline constexpr std::array<AspenEntity, 5> AspenLateEntities = {"NT", "NU", "YT", "VE0", "VY9"};

// The display name of an entity code; empty for a code not in the table.
std::string_view aspenEntityName(std::string_view code);
// The first day an entity counts (AspenLateStart for the late entities);
// none for a code not in the table.
std::optional<Date> aspenEntityStart(std::string_view code);
// The entity of a code found by call prefix (VE0, VO1, VO2, VY9) or by SPC
// (the other twelve); empty when the code is not one of them.
AspenEntity aspenEntityByPrefix(std::string_view prefix);
AspenEntity aspenEntityBySPC(std::string_view spc);

using AspenTier = std::string_view;
// The tiers, lowest first.
inline constexpr std::array<AspenTier, 4> AspenTiers = {"Yellow", "Orange", "Red", "Gold"};

// ---- The program's identity on application files ----

// "VORQLogger" and "v03.01.04 Build 2025-01-01" until start-up names the
// running program.
std::string AppName();
std::string AppVersion();
void SetAppName(std::string name);
void SetAppVersion(std::string version);

}  // namespace vorq::awards
