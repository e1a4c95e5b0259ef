// The award rows, the Tri-Lever counts and the Vaunt months made from the
// award engine's lists, and the level rules every row and band line uses.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <set>

#include "app/awards/full_progress.hpp"
#include "awards/levels.hpp"
#include "awards/rules.hpp"
#include "util/band.hpp"
#include "util/number.hpp"

namespace vorq::app {

namespace {

// These small functions give the awards one common signature, so that each row of kRows can carry
// its own level, next and required rule.
std::int64_t dLevel(std::int64_t n) { return awards::CalculateAwardLevel(n, 100); }
std::int64_t hLevel(std::int64_t n) { return awards::CalculateAwardLevel(n, 50); }
std::int64_t nextLevel(std::int64_t m) { return awards::NextAwardLevel(static_cast<int>(m)); }
std::int64_t dRequired(std::int64_t k) { return awards::RequiredForLevel(static_cast<int>(k), 100); }
std::int64_t hRequired(std::int64_t k) { return awards::RequiredForLevel(static_cast<int>(k), 50); }
std::int64_t jLevel(std::int64_t n) { return awards::CalculateJorvathLevel(n); }
std::int64_t jNext(std::int64_t m) { return awards::NextJorvathLevel(static_cast<int>(m)); }
std::int64_t jRequired(std::int64_t k) { return k * 200; }
// All or nothing: 49 gives 0 and 50 gives 1. The next level is 1 even when it is already reached,
// and it asks for 50.
std::int64_t wasLevel(std::int64_t n) { return n >= 50 ? 1 : 0; }
std::int64_t wasNext(std::int64_t) { return 1; }
std::int64_t wasRequired(std::int64_t) { return 50; }
std::int64_t prefixLevel(std::int64_t n) { return awards::GetPrefixLevel(n); }
std::int64_t dxRequired(std::int64_t k) { return k; }
std::int64_t rcLevel(std::int64_t n) { return awards::GetRCLevel(n); }
std::int64_t rcNext(std::int64_t m) { return awards::NextRCLevel(static_cast<int>(m)); }
std::int64_t rcRequired(std::int64_t k) { return awards::RequiredForRC(static_cast<int>(k)); }
std::int64_t qrp1Level(std::int64_t n) { return n / 300; }
std::int64_t qrp2Level(std::int64_t n) { return n / 150; }
std::int64_t plusOne(std::int64_t m) { return m + 1; }
std::int64_t qrp1Required(std::int64_t k) { return k * 300; }
std::int64_t qrp2Required(std::int64_t k) { return k * 150; }

// The order here is the order of the rows built below. The second string is the key, the third
// names the list in the award map and the sixth the roster. Both QRP rows read the same list but
// take different points from it. The flag is true where the roster is searched by call, false
// where by member number.
constexpr std::array<AwardRowRule, 13> kRows = {{
    {"Dovrane", "D", "D", 100, 100, "Dovrane", false, dLevel, nextLevel, dRequired},
    {"Halvert", "H", "H", 50, 50, "Halvert", false, hLevel, nextLevel, hRequired},
    {"Jorvath", "J", "J", 200, 200, "Jorvath", false, jLevel, jNext, jRequired},
    {"WAS", "WAS", "WAS", 50, 50, "WAS", true, wasLevel, wasNext, wasRequired},
    {"WAS-D", "WASD", "WAS-D", 50, 50, "WASD", true, wasLevel, wasNext, wasRequired},
    {"WAS-H", "WASH", "WAS-H", 50, 50, "WASH", true, wasLevel, wasNext, wasRequired},
    {"WAS-J", "WASJ", "WAS-J", 50, 50, "WASJ", true, wasLevel, wasNext, wasRequired},
    {"Prefix", "PREFIX", "P", 500000, 500000, "Prefix", true, prefixLevel, nextLevel, prefixRequired},
    {"DXC", "DXC", "DXC", 10, 1, "DXC", false, dxLevel, dxNext, dxRequired},
    {"DXQ", "DXQ", "DXQ", 10, 1, "DXQ", false, dxLevel, dxNext, dxRequired},
    {"Rag Chew", "RC", "RC", 300, 300, "RagChew", false, rcLevel, rcNext, rcRequired},
    {"1xQRP", "QRPx1", "QRP", 300, 300, "QRP1x", false, qrp1Level, plusOne, qrp1Required},
    {"2xQRP", "QRPx2", "QRP", 150, 150, "QRP2x", false, qrp2Level, plusOne, qrp2Required},
}};

// A missing key and a value that is not a list both give the same empty list. It is static, so the
// reference to it stays valid; a list that was found lives only as long as the map.
const skimmer::QSOList& listOf(const skimmer::AwardMap& awards, std::string_view key) {
  static const skimmer::QSOList empty;
  auto it = awards.find(std::string(key));
  if (it == awards.end()) return empty;
  const auto* list = std::get_if<skimmer::QSOList>(&it->second);
  return list ? *list : empty;
}

std::int64_t grantedLevel(const roster::AllRosters* rosters, const AwardRowRule& rule, const skimmer::Member& me) {
  const roster::MemberAward* e = rosterEntry(rosters, rule.roster, rule.rosterByCall ? me.Callsign : me.PlainNumber);
  return e ? e->Level : 0;
}

constexpr std::array<std::string_view, 12> kMonthNames = {"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};

}  // namespace

const std::vector<std::string>& defaultProgressGoals() {
  static const std::vector<std::string> goals = {"D", "H",   "J",  "WAS", "WAS-D", "WAS-H", "WAS-J",
                                                 "P", "DX", "RC", "TLV", "QRP",   "VAUNT", "ASPEN"};
  return goals;
}

// Steps at 10, 25 and 50, then every 25: 74 stays at 50 because 24 / 25 is 0, and 75 gives 75.
std::int64_t dxLevel(std::int64_t n) {
  if (n < 10) return 0;
  if (n < 25) return 10;
  if (n < 50) return 25;
  return 50 + 25 * ((n - 50) / 25);
}

// Gives the first step above m, so it must use the same steps as dxLevel: 50 leads to 75, and 75
// to 75 + 25 * 1 = 100.
std::int64_t dxNext(std::int64_t m) {
  if (m < 10) return 10;
  if (m < 25) return 25;
  if (m < 50) return 50;
  return 75 + 25 * ((m - 50) / 25);
}

// One point above the multiple of 500,000: level 1 needs 500,001. Above 10 the levels go in fives,
// so 15 needs 1 * 2,500,000 + 5,000,001 = 7,500,001, while 11 to 14 give the same as 10.
std::int64_t prefixRequired(std::int64_t k) {
  if (k <= 10) return k * 500'000 + 1;
  return ((k - 10) / 5) * 2'500'000 + 5'000'001;
}

std::span<const AwardRowRule> awardRowRules() { return kRows; }

// Matches the key exactly, case included. The pointer goes into the constant table and stays
// valid; null means there is no such key.
const AwardRowRule* findAwardRowRule(std::string_view key) {
  for (const auto& r : kRows)
    if (r.key == key) return &r;
  return nullptr;
}

// Null covers several cases alike: no rosters, an empty key, an unknown type, an unset roster or
// no entry. The callers here read it as level 0.
const roster::MemberAward* rosterEntry(const roster::AllRosters* rosters, std::string_view type,
                                       std::string_view key) {
  if (!rosters || key.empty()) return nullptr;
  auto it = rosters->Rosters.find(std::string(type));
  if (it == rosters->Rosters.end() || !it->second) return nullptr;
  return it->second->find(key);
}

// The next level is counted from the higher of the earned and the granted one. For DXC with n = 30
// and g = 0 the earned level is 25, the next 50, 20 remain and isNew is true; with g = 50 the next
// is 75, 45 remain and isNew is false.
BandProgress overallProgress(const AwardRowRule& rule, std::int64_t n, std::int64_t g) {
  BandProgress p{.band = "ALL", .progress = n, .target = rule.target};
  p.qualifiedLevel = rule.level(n);
  p.awardedLevel = g;
  p.nextLevel = rule.next(std::max(p.qualifiedLevel, g));
  p.nextRequired = rule.required(p.nextLevel);
  p.remaining = std::max<std::int64_t>(p.nextRequired - n, 0);
  p.isNew = g < p.qualifiedLevel && p.qualifiedLevel > 0;
  return p;
}

// Starts from the fixed state table, so an empty or unknown state in the list changes nothing. The
// result is sorted, whatever the order of that table.
std::vector<std::string> missingWASStates(const skimmer::QSOList& list) {
  std::set<std::string, std::less<>> worked;
  for (const auto& q : list) worked.insert(q.State);
  std::vector<std::string> out;
  for (std::string_view s : awards::USStates)
    if (!worked.contains(s)) out.emplace_back(s);
  std::sort(out.begin(), out.end());
  return out;
}

// The first sum takes every contact, the second only those with QRPx2QSO set. A band without a
// multiplier adds 0 to both.
std::pair<double, double> qrpPoints(const skimmer::QSOList& list) {
  double x1 = 0, x2 = 0;
  for (const auto& q : list) {
    const double m = awards::QRPBandMultiplier(util::NormalizeBand(q.Band)).value_or(0);
    x1 += m;
    if (q.QRPx2QSO) x2 += m;
  }
  return {x1, x2};
}

std::vector<AwardProgress> buildProgressFromSkimmerAwards(const skimmer::AwardMap& awards, const skimmer::Member& me,
                                                          const roster::AllRosters* rosters) {
  std::int64_t prefixPoints = 0;
  for (const auto& q : listOf(awards, "P")) prefixPoints += util::ParseInt64(q.PfxPts).value_or(0);
  std::int64_t rcMinutes = 0;
  for (const auto& q : listOf(awards, "RC")) rcMinutes += q.RagChewMins;
  const auto [x1, x2] = qrpPoints(listOf(awards, "QRP"));

  std::vector<AwardProgress> rows;
  rows.reserve(kRows.size());
  for (const AwardRowRule& rule : kRows) {
    const skimmer::QSOList& list = listOf(awards, rule.list);
    // The number of contacts is the default measure; points or minutes replace it for the four
    // keys below.
    std::int64_t n = static_cast<std::int64_t>(list.size());
    if (rule.key == "PREFIX") n = prefixPoints;
    if (rule.key == "RC") n = rcMinutes;
    // Cut, not rounded: 299.5 points count as 299 and do not reach the 300 of level 1.
    if (rule.key == "QRPx1") n = static_cast<std::int64_t>(std::trunc(x1));
    if (rule.key == "QRPx2") n = static_cast<std::int64_t>(std::trunc(x2));
    AwardProgress row{.award = std::string(rule.award), .key = std::string(rule.key)};
    row.overall = overallProgress(rule, n, grantedLevel(rosters, rule, me));
    row.baseUnit = rule.baseUnit;
    if (rule.key.starts_with("WAS")) row.missingStates = missingWASStates(list);
    rows.push_back(std::move(row));
  }
  return rows;
}

TLVProgressData buildTLVData(const skimmer::AwardMap& awards, const skimmer::Member& me,
                             const roster::AllRosters* rosters) {
  const auto& sk = listOf(awards, "TLV_SK");
  const auto& bug = listOf(awards, "TLV_BUG");
  const auto& ss = listOf(awards, "TLV_SS");
  // A member found in two or three lists counts once here, but in each of those lists' own counts.
  std::set<std::string, std::less<>> unique;
  for (const auto* l : {&sk, &bug, &ss})
    for (const auto& q : *l) unique.insert(q.VORQNr);
  TLVProgressData t;
  t.skCount = static_cast<std::int64_t>(sk.size());
  t.bugCount = static_cast<std::int64_t>(bug.size());
  t.ssCount = static_cast<std::int64_t>(ss.size());
  t.uniqueCount = static_cast<std::int64_t>(unique.size());
  // Three full lists are not enough if the same few members fill them. The two targets are not set
  // here; they come with TLVProgressData itself.
  t.qualified = t.skCount >= t.target && t.bugCount >= t.target && t.ssCount >= t.target &&
                t.uniqueCount >= t.uniqueTarget;
  const roster::MemberAward* e = rosterEntry(rosters, "TLV", me.PlainNumber);
  t.awardedLevel = e ? e->Level : 0;
  return t;
}

// The month of now comes first, then the one before. Subtracting from a year_month carries the
// year, so January 2024 is followed by December 2023.
std::array<std::chrono::year_month, 2> vauntMonths(util::SysTime now) {
  const std::chrono::year_month_day day(std::chrono::floor<std::chrono::days>(now));
  const std::chrono::year_month month(day.year(), day.month());
  return {month, month - std::chrono::months(1)};
}

VAUNTProgressData buildVAUNTData(util::SysTime now, const std::function<std::int64_t(int, unsigned)>& count) {
  VAUNTProgressData out;
  for (const std::chrono::year_month ym : vauntMonths(now)) {
    const int year = static_cast<int>(ym.year());
    const unsigned month = static_cast<unsigned>(ym.month());
    // The month runs from 1 to 12 and the name table from 0, hence the minus 1.
    out.months.push_back({.name = std::string(kMonthNames[month - 1]), .year = year, .count = count(year, month)});
  }
  return out;
}

}  // namespace vorq::app
