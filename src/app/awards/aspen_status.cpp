// The Canadian Aspen award per band: the entities worked on each of the
// nine Aspen bands and on all of them, overall and at QRP power, and the
// four tiers they reach.
#include "app/awards/aspen_status.hpp"

#include <algorithm>
#include <map>

#include "awards/levels.hpp"
#include "util/band.hpp"
#include "util/member_number.hpp"
#include "util/task_pool.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

// Entities per band for the band tiers, and the whole award's target.
constexpr std::int64_t kEntitiesPerBand = 10;

bool isQRP(const model::QSO& q) { return q.TXPower > 0 && q.TXPower <= 5; }

AspenTierStatus tier(std::int64_t progress, std::int64_t target) {
  return {.achieved = progress >= target, .progress = progress, .target = target,
          .toGo = std::max<std::int64_t>(target - progress, 0)};
}

std::int64_t progressOf(const AwardBands& bands, std::string_view band) {
  auto it = bands.find(std::string(band));
  return it == bands.end() ? 0 : it->second.progress;
}

// The nine bands' counts, each capped at what one band can earn.
std::int64_t cappedSum(const AwardBands& bands) {
  std::int64_t sum = 0;
  for (std::string_view b : awards::AspenBands) sum += std::min(progressOf(bands, b), kEntitiesPerBand);
  return sum;
}

}  // namespace

std::string aspenSPCWithFallback(std::string_view state, const membership::Member* member) {
  std::string spc = util::Normalize(state);
  if (spc.empty() && member) spc = util::Normalize(member->SPC);
  return spc;
}

std::vector<AspenQSOLite> AwardService::buildAspenLite(const model::LogFile& awardLog, const membership::MemberDB* db,
                                                       std::string_view operatorNr) const {
  // The band, the logged state and the date settle most contacts before
  // their member is looked up; only a contact without a state needs its
  // member's SPC.
  const ContactFilter mayCount = [](const model::QSO& q) {
    if (!awards::ValidAspenBand(util::NormalizeBand(q.Band))) return false;
    if (!q.Date || *q.Date < awards::AspenStart) return false;
    const std::string state = util::Normalize(q.State);
    if (state.empty()) return true;
    const awards::AspenMatch match = awards::ResolveAspenEntity(q.Call, state);
    return match.found && *q.Date >= awards::aspenEntityStart(match.entity).value_or(awards::AspenLateStart);
  };
  // The walk is shared out in parts, as it runs under the award locks; the
  // parts joined in order keep the log order.
  std::vector<std::vector<AspenQSOLite>> parts(awardEligibleParts(awardLog));
  const PartVisitor collect = [&](std::size_t part, const model::QSO& q, const membership::Member* m) {
    std::string band = util::NormalizeBand(q.Band);
    if (!awards::ValidAspenBand(band)) return;
    const awards::AspenMatch match = awards::ResolveAspenEntity(q.Call, aspenSPCWithFallback(q.State, m));
    if (!match.found) return;
    // The territories and the prefix entities joined the award later; a
    // contact without a date cannot be shown to be on or after the start.
    const std::optional<awards::Date> start = awards::aspenEntityStart(match.entity);
    if (!start || !q.Date || *q.Date < *start) return;
    parts[part].push_back({.qso = &q, .entity = match.entity, .band = std::move(band), .qrp = isQRP(q)});
  };
  awardEligibleQSOsInParts(awardLog, db, *env_.members, operatorNr, parts.size(), collect, mayCount);
  return joinParts(std::move(parts));
}

AwardBand calculateAspenForBand(const std::vector<AspenQSOLite>& lite, std::string_view band, bool qrpOnly) {
  std::map<awards::AspenEntity, AwardQSOData> rows;
  for (const AspenQSOLite& e : lite) {
    if (qrpOnly && !e.qrp) continue;
    if (band != "ALL" && e.band != band) continue;
    if (rows.contains(e.entity)) continue;
    const model::QSO& q = *e.qso;
    // The name and member number as logged.
    rows.emplace(e.entity, awardQSORow(q, std::string(q.Name), std::string(q.VORQ), std::string(e.entity)));
  }
  return awardBandOfRows(std::move(rows), kEntitiesPerBand);
}

AspenTierSet aspenTiers(const AwardBands& bands, const AwardBands& qrpBands) {
  const std::int64_t allBands = kEntitiesPerBand * static_cast<std::int64_t>(awards::AspenBands.size());
  std::int64_t best = 0;
  for (std::string_view b : awards::AspenBands) best = std::max(best, progressOf(bands, b));
  return {.yellow = tier(progressOf(bands, "ALL"), kEntitiesPerBand),
          .orange = tier(best, kEntitiesPerBand),
          .red = tier(cappedSum(bands), allBands),
          .gold = tier(cappedSum(qrpBands), allBands)};
}

AspenAwardStatusResult AwardService::GetAspenAwardStatus(std::string_view operatorVORQ) const {
  return statusOfAwardLog<AspenAwardStatusResult>(
      [&](const model::LogFile& log, const membership::MemberDB* db, AspenAwardStatusResult& out) {
        const std::vector<AspenQSOLite> lite = buildAspenLite(log, db, util::ParseVORQNumber(operatorVORQ));
        const std::span<const std::string_view> bands(awards::AllAspenBands);
        // Both groups, each over the ten bands, share the pool.
        util::TaskPool::shared().run(2, [&](std::size_t group) {
          const bool qrp = group == 1;
          (qrp ? out.qrpBands : out.bands) =
              calcBandsInParallel(bands, [&](std::string_view b) { return calculateAspenForBand(lite, b, qrp); });
        });
        const AspenTierSet tiers = aspenTiers(out.bands, out.qrpBands);
        out.yellow = tiers.yellow;
        out.orange = tiers.orange;
        out.red = tiers.red;
        out.gold = tiers.gold;
        out.message = "Canadian Aspen award status calculated successfully";
      });
}

}  // namespace vorq::app
