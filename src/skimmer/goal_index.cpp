/*
 * Condenses the award map into sets and counts, and works out which members count for a month's
 * Vaunt entry. Every read of the map goes through one typed lookup, so a missing map, a missing
 * key and a value of another kind all leave the index field at its initial state. The monthly
 * count does not use the map: it walks the contacts of the processor's last run and tests each
 * against the month, the member's join date and the sprint windows.
 */
#include "skimmer/goal_index.hpp"

#include <algorithm>

#include "skimmer/spot.hpp"
#include "util/band.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace vorq::skimmer {
namespace {

using namespace std::chrono;

template <class T>
const T* entry(const AwardMap* m, const char* key) {
  if (!m) return nullptr;
  auto it = m->find(key);
  if (it == m->end()) return nullptr;
  return std::get_if<T>(&it->second);
}

// The member numbers (or states) of one list, and its length.
void fill(const AwardMap* m, const char* key, std::optional<StringSet>& set, int& count,
          std::string ProcessedQSO::*field = &ProcessedQSO::VORQNr) {
  const QSOList* l = entry<QSOList>(m, key);
  if (!l) return;
  // Set only once the list is known to exist, so an empty list gives a present but empty set,
  // which readers can tell from an absent award.
  set.emplace();
  set->reserve(l->size());
  for (const auto& q : *l) set->insert(q.*field);
  // This is the length of the list, not of the set: two entries with the same number would count
  // as 2 here and be stored once.
  count = static_cast<int>(l->size());
}

bool isWARC(std::string_view band) {
  const std::string b = util::ToLower(band);
  return std::find(kWARCBandsLower.begin(), kWARCBandsLower.end(), b) != kWARCBandsLower.end();
}

}  // namespace

AwardGoalIndex buildAwardGoalIndex(const AwardMap* m) {
  AwardGoalIndex x;
  fill(m, "D", x.WorkedD, x.CountD);
  fill(m, "H", x.WorkedH, x.CountH);
  fill(m, "J", x.WorkedJ, x.CountJ);
  fill(m, "DXQ", x.WorkedDXQ, x.CountDXQ);
  fill(m, "TLV_SK", x.WorkedTLVSK, x.CountTLVSK);
  fill(m, "TLV_BUG", x.WorkedTLVBUG, x.CountTLVBUG);
  fill(m, "TLV_SS", x.WorkedTLVSS, x.CountTLVSS);
  fill(m, "WAS", x.WorkedWAS, x.CountWAS, &ProcessedQSO::State);
  fill(m, "WAS-D", x.WorkedWASD, x.CountWASD, &ProcessedQSO::State);
  fill(m, "WAS-H", x.WorkedWASH, x.CountWASH, &ProcessedQSO::State);
  fill(m, "WAS-J", x.WorkedWASJ, x.CountWASJ, &ProcessedQSO::State);

  if (const QSOList* l = entry<QSOList>(m, "ASPEN")) {
    x.AspenByBand.emplace();
    x.WorkedAspen.emplace();
    for (const auto& q : *l) {
      std::string band = util::NormalizeBand(q.Band);
      // The count rises only when the entity is new on that band, so it equals the size of the
      // band's set.
      if ((*x.AspenByBand)[band].insert(q.AspenEntity).second) ++x.AspenBandCount[band];
      x.WorkedAspen->insert(q.AspenEntity);
    }
  }
  if (const QSOList* l = entry<QSOList>(m, "ASPEN_QRP")) {
    x.AspenQRPByBand.emplace();
    for (const auto& q : *l) (*x.AspenQRPByBand)[util::NormalizeBand(q.Band)].insert(q.AspenEntity);
  }
  // Counts distinct entities over all bands, unlike the other counts, which take the list's
  // length. Ten entities on 20m plus one of them again on 40m still give 10.
  x.CountAspen = x.WorkedAspen ? static_cast<int>(x.WorkedAspen->size()) : 0;
  x.AspenYellowDone = x.CountAspen > 9;

  if (const QSOList* l = entry<QSOList>(m, "DXC")) {
    x.CountDXC = static_cast<int>(l->size());
    x.WorkedDXC.emplace();
    for (const auto& q : *l) x.WorkedDXC->insert(normalizeDXCC(q.DXCode));
  }
  if (const QSOList* l = entry<QSOList>(m, "P")) {
    x.PrefixWorked.emplace();
    // A later entry with the same prefix would replace the earlier one in the map, while the
    // points of both are added.
    for (const auto& q : *l) {
      (*x.PrefixWorked)[q.Pfx] = q;
      // Points that do not parse add nothing: "1234", "500" and "x" make 1734.
      x.TotalPrefixPoints += util::ParseInt64(q.PfxPts).value_or(0);
    }
  }
  if (auto* v = entry<StringSet>(m, "VAUNT")) x.VauntDedup = *v;
  if (auto* v = entry<SprintContext>(m, "SPRINT")) x.SprintCtx = *v;
  if (auto* v = entry<std::string>(m, "SPRINT_TYPE")) x.SprintType = *v;
  if (auto* v = entry<SetMap>(m, "CTGM")) x.CTGMWorked = *v;
  if (auto* v = entry<SetMap>(m, "QZ5V_WORKED")) x.QZ5VWorked = *v;
  return x;
}

bool inAnyTimeRange(Time t, const std::vector<TimeRange>& ranges) {
  for (const auto& r : ranges)
    if (isSet(r.Start) && isSet(r.End) && r.Start <= t && t < r.End) return true;
  return false;
}

StringSet getVauntContactsForMonth(const AwardProcessor& p, int y, unsigned mo, const std::vector<TimeRange>& ranges) {
  const year_month first = year{y} / month{mo};
  const Time start{sys_days{first / 1}.time_since_epoch()};
  // Adding a month to a year and month carries over the year's end, so December ends at 1 January.
  const Time next{sys_days{(first + months{1}) / 1}.time_since_epoch()};
  StringSet out;
  for (const auto& q : p.processedQSOs) {
    if (q.Call == "QX9VQ") continue;  // the club station
    if (q.VORQNr.empty() || q.VORQNr == "NONE") continue;
    if (!isSet(q.QSODate) || q.QSODate < start || q.QSODate >= next) continue;
    auto it = p.memberDB.find(q.VORQNr);
    if (it == p.memberDB.end() || !isSet(it->second.JoinDate) || q.QSODate < it->second.JoinDate) continue;
    // A readable TimeOn replaces the time of day for the window test only; the month and join-date
    // tests above use QSODate. "0100" gives 01:00 on the contact's day, while "2460" fails the
    // hour check and leaves QSODate as it is.
    Time t = q.QSODate;
    const std::string& on = q.TimeOn;
    if (on.size() >= 4 && util::IsDigits(std::string_view(on).substr(0, 4))) {
      int hh = (on[0] - '0') * 10 + (on[1] - '0'), mm = (on[2] - '0') * 10 + (on[3] - '0');
      if (hh <= 23 && mm <= 59) t = floor<days>(q.QSODate) + hours{hh} + minutes{mm};
    }
    if (isWARC(q.Band) || !inAnyTimeRange(t, ranges)) out.insert(q.VORQNr);
  }
  return out;
}

bool sprintTypeExcludesVAUNT(std::string_view sprintType) {
  std::string t = util::ToUpper(util::TrimSpace(sprintType));
  return t == "QDR" || t == "GRM" || t == "QDR-A" || t == "QDR-E";
}

}  // namespace vorq::skimmer
