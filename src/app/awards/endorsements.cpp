// The band endorsement lines of the award rows and the Aspen tiers: the
// per-band counts of the award status computations compared with what the
// club's rosters already list for the member.
#include <algorithm>
#include <cmath>
#include <future>
#include <set>

#include "app/awards/awards_service.hpp"
#include "app/awards/full_progress.hpp"
#include "app/awards/aspen_status.hpp"
#include "app/awards/qrp_status.hpp"
#include "app/awards/ragchew_status.hpp"
#include "app/awards/was_status.hpp"
#include "awards/rules.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

// Keeps just the progress number of each band, the form buildBandProgress compares with the
// rosters.
BandCounts progressByBand(const AwardBands& bands) {
  BandCounts out;
  for (const auto& [band, b] : bands) out[band] = b.progress;
  return out;
}

// Trims and upper-cases the call before the lookup, and gives null without a list, for a blank
// call or for one not found. The member belongs to db, so the caller must keep the list alive
// while using the pointer.
const membership::Member* stationMember(const membership::MemberDB* db, std::string_view stationCall) {
  if (!db) return nullptr;
  const std::string call = util::ToUpper(util::TrimSpace(stationCall));
  if (call.empty()) return nullptr;
  return db->LookupCall(call);
}

// The Aspen tiers in their order, each with its roster.
struct AspenTier {
  std::string_view name;
  std::string_view roster;
  // A pointer to member lets one loop over the table read each tier's own field of the view.
  AspenTierStatusView AspenStatusView::*status;
};
constexpr AspenTier kAspenTiers[] = {
    {"Yellow", "ASNY", &AspenStatusView::yellow},
    {"Orange", "ASNO", &AspenStatusView::orange},
    {"Red", "ASNR", &AspenStatusView::red},
    {"Gold", "ASNG", &AspenStatusView::gold},
};

}  // namespace

// The keys must equal the keys of the award row rules, since attachBandEndorsements finds the
// counts by them and leaves a row alone when there is no match.
std::map<std::string, BandCounts> dhjBandCounts(const DHJAwardStatusResult& status) {
  return {{"D", progressByBand(status.dovrane)},
          {"H", progressByBand(status.halvert)},
          {"J", progressByBand(status.jorvath)}};
}

BandCounts prefixBandCounts(const PrefixAwardStatusResult& status) { return progressByBand(status.prefix); }

// Both awards use memberCount; for DXC that number is the distinct entities. The "ALL" entry is
// carried along but does no harm, as buildBandProgress looks up the award bands alone.
std::map<std::string, BandCounts> dxBandCounts(const DXAwardStatusResult& status) {
  auto counts = [](const DXBands& bands) {
    BandCounts out;
    for (const auto& [band, b] : bands) out[band] = b.memberCount;
    return out;
  };
  return {{"DXC", counts(status.dxc)}, {"DXQ", counts(status.dxq)}};
}

// Points stay fractional here; endorsementCounts cuts them to whole numbers when merging.
std::map<std::string, BandPoints> qrpBandPoints(const QRPAwardStatusResult& status) {
  auto points = [](const std::map<std::string, QRPBandResult>& bands) {
    BandPoints out;
    for (const auto& [band, b] : bands) out[band] = b.points;
    return out;
  };
  return {{"QRPx1", points(status.qrpx1)}, {"QRPx2", points(status.qrpx2)}};
}

BandCounts ragChewBandCounts(const RagChewAwardStatusResult& status) {
  BandCounts out;
  // Without band totals the result is an empty map, from which buildBandProgress later makes no
  // band lines.
  if (status.bandTotals) out.insert(status.bandTotals->begin(), status.bandTotals->end());
  return out;
}

AspenStatusView aspenStatusView(const AspenAwardStatusResult& status) {
  auto tier = [](const AspenTierStatus& t) {
    return AspenTierStatusView{.achieved = t.achieved, .progress = t.progress, .target = t.target, .toGo = t.toGo};
  };
  AspenStatusView out{.yellow = tier(status.yellow),
                      .orange = tier(status.orange),
                      .red = tier(status.red),
                      .gold = tier(status.gold),
                      .bands = progressByBand(status.bands),
                      .workedEntities = {}};
  // Just the copy loses "ALL", so that its bands are real ones; the status itself still has the
  // entry, which the next step reads.
  out.bands.erase("ALL");
  // The "ALL" rows carry one contact per entity, the entity as their state.
  if (auto all = status.bands.find("ALL"); all != status.bands.end() && all->second.qsos) {
    for (const AwardQSOData& row : *all->second.qsos) out.workedEntities.push_back(row.state);
  }
  return out;
}

std::map<std::string, BandCounts> wasBandCounts(const WASAwardStatusResult& status) {
  return {{"WAS", progressByBand(status.was)},
          {"WASD", progressByBand(status.wasd)},
          {"WASH", progressByBand(status.wash)},
          {"WASJ", progressByBand(status.wasj)}};
}

// Makes one line per band with a count, in the reverse order of AwardBands. A member missing from
// the roster still gets lines, with an awarded level of 0 and no new flag. If no band has a count
// the result is nullopt, not an empty list.
std::optional<std::vector<BandProgress>> buildBandProgress(const roster::AllRosters* rosters,
                                                           const BandCounts& counts, const AwardRowRule& rule,
                                                           std::string_view rosterKey) {
  const roster::MemberAward* entry = rosterEntry(rosters, rule.roster, rosterKey);
  const std::int64_t base = entry ? entry->Level : 0;
  std::vector<BandProgress> out;
  for (auto it = awards::AwardBands.rbegin(); it != awards::AwardBands.rend(); ++it) {
    const std::string_view band = *it;
    auto c = counts.find(band);
    if (c == counts.end() || c->second == 0) continue;
    const std::int64_t n = c->second;
    std::int64_t granted = 0;
    if (entry && entry->Endorsements) {
      auto e = entry->Endorsements->find(std::string(band));
      if (e != entry->Endorsements->end()) granted = e->second;
    }
    BandProgress p{.band = std::string(band), .progress = n, .target = rule.target};
    p.qualifiedLevel = rule.level(n);
    p.awardedLevel = granted;
    // Counting on from the higher of the two levels keeps a band already granted more than its
    // present count from being offered a level it holds.
    p.nextLevel = rule.next(std::max(p.qualifiedLevel, granted));
    p.nextRequired = rule.required(p.nextLevel);
    // Clamped at 0: with 50 required, a count of 30 leaves 20, and a count of 60 leaves 0 instead
    // of -10.
    p.remaining = std::max<std::int64_t>(p.nextRequired - n, 0);
    // A band endorsement above the level granted for the award as a whole
    // is not flagged.
    p.isNew = entry && granted < p.qualifiedLevel && p.qualifiedLevel > 0 && (base < 1 || p.qualifiedLevel <= base);
    out.push_back(std::move(p));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Finds the station's member, runs the sources that are set and gathers their counts under the
// award keys. An unknown station gives an empty result with a null member. The member pointer in
// the result points into db, which must outlive it.
EndorsementCounts endorsementCounts(const membership::MemberDB* db, std::string_view stationCall,
                                     const EndorsementSources& sources) {
  EndorsementCounts out;
  const membership::Member* me = stationMember(db, stationCall);
  if (!me) return out;
  out.member = me;
  std::int64_t dxcc = util::ParseInt64(util::TrimSpace(me->DXCode)).value_or(0);
  // A missing, unreadable or zero code falls back to entity 291, so the DX source gets a real
  // entity to leave out.
  if (dxcc == 0) dxcc = 291;
  const std::string& nr = me->VORQNr;

  // The status computations are independent walks of the award log, each
  // holding its lock briefly. The three-level one, the longest, runs on a
  // thread of its own beside the others, which run one after the other:
  // with more of them side by side each hold grows long, as the copies out
  // of the log fight for memory. The counts are merged in a fixed order.
  using Keyed = std::map<std::string, BandCounts>;
  std::future<Keyed> dhj;
  // The lambda refers to nr and sources by reference. That holds even if a later source throws,
  // because the future of std::async waits for its thread when destroyed.
  if (sources.dhj) dhj = std::async(std::launch::async, [&] { return sources.dhj(nr); });
  Keyed was = sources.was ? sources.was(nr) : Keyed{};
  Keyed dx = sources.dx ? sources.dx(nr, dxcc) : Keyed{};
  std::optional<BandCounts> prefix;
  if (sources.prefix) prefix = sources.prefix(nr);
  std::map<std::string, BandPoints> qrp;
  if (sources.qrp) qrp = sources.qrp(nr);
  std::optional<BandCounts> ragChew;
  if (sources.ragChew) ragChew = sources.ragChew(nr);

  Keyed& counts = out.counts;
  auto merge = [&counts](Keyed more) {
    for (auto& [k, v] : more) counts[k] = std::move(v);
  };
  // The future is valid only if the source was set. get() waits for the thread and passes on an
  // exception thrown there.
  if (dhj.valid()) merge(dhj.get());
  merge(std::move(was));
  merge(std::move(dx));
  if (prefix) counts["PREFIX"] = std::move(*prefix);
  for (const auto& [key, points] : qrp) {
    BandCounts& whole = counts[key];
    // Truncation never rounds up to a level not yet reached: 9.9 points count as 9.
    for (const auto& [band, p] : points) whole[band] = static_cast<std::int64_t>(std::trunc(p));
  }
  if (ragChew) counts["RC"] = std::move(*ragChew);
  return out;
}

// Joins rows, rules and counts by key and fills in the band lines. Rows lacking a rule or a count
// stay as they were. The map holds pointers into rows, so rows must not grow or be reordered while
// it is in use.
void attachBandEndorsements(std::vector<AwardProgress>& rows, const EndorsementCounts& counted,
                            const roster::AllRosters* rosters) {
  if (rows.empty() || !counted.member) return;
  std::map<std::string_view, AwardProgress*> byKey;
  for (auto& r : rows) byKey[r.key] = &r;
  const std::string call = util::ToUpper(counted.member->Call);
  const std::string& nr = counted.member->VORQNr;
  for (const AwardRowRule& rule : awardRowRules()) {
    auto row = byKey.find(rule.key);
    auto c = counted.counts.find(std::string(rule.key));
    if (row == byKey.end() || c == counted.counts.end()) continue;
    // Some rosters list members by call and others by number; the rule says which, and the call is
    // upper-cased above for the lookup.
    row->second->bands = buildBandProgress(rosters, c->second, rule, rule.rosterByCall ? call : nr);
  }
}

void attachBandEndorsements(std::vector<AwardProgress>& rows, const membership::MemberDB* db,
                            std::string_view stationCall, const roster::AllRosters* rosters,
                            const EndorsementSources& sources) {
  // Leaving early spares the costly log walks of endorsementCounts when there is no row to fill.
  if (rows.empty()) return;
  attachBandEndorsements(rows, endorsementCounts(db, stationCall, sources), rosters);
}

// Orange is shown band by band, with 10 to reach on each. A count of 7 gives 3 to go; 12 gives 0
// to go and is achieved.
std::vector<AspenTierProgress> aspenOrangeRows(const roster::AllRosters* rosters, std::string_view vorqNr,
                                               const AspenStatusView& status) {
  const roster::MemberAward* entry = rosterEntry(rosters, "ASNO", vorqNr);
  auto row = [&](std::string_view band, std::int64_t c) {
    bool awarded = entry != nullptr;
    if (!band.empty()) {
      // For a band, being on the roster is not enough: it needs an endorsement above 0 of its own.
      // The row without a band asks just for the roster entry.
      awarded = false;
      if (entry && entry->Endorsements) {
        auto e = entry->Endorsements->find(std::string(band));
        awarded = e != entry->Endorsements->end() && e->second > 0;
      }
    }
    return AspenTierProgress{.tier = "Orange",
                             .progress = c,
                             .target = 10,
                             .toGo = std::max<std::int64_t>(10 - c, 0),
                             .achieved = c >= 10,
                             .awarded = awarded,
                             .band = std::string(band)};
  };
  std::vector<AspenTierProgress> out;
  for (std::string_view band : awards::AspenBands) {
    auto it = status.bands.find(band);
    if (it != status.bands.end() && it->second > 0) out.push_back(row(band, it->second));
  }
  // With no band worked, one blank row at 0 of 10 keeps the tier visible.
  if (out.empty()) out.push_back(row("", 0));
  return out;
}

// Lists the tiers in table order, with Orange opened into its band rows, then the entities still
// missing in the order of AspenEntities.
AspenProgressData aspenProgressFor(const roster::AllRosters* rosters, std::string_view vorqNr,
                                   const AspenStatusView& status) {
  AspenProgressData out;
  for (const AspenTier& tier : kAspenTiers) {
    if (tier.name == "Orange") {
      auto orange = aspenOrangeRows(rosters, vorqNr, status);
      std::move(orange.begin(), orange.end(), std::back_inserter(out.tiers));
      continue;
    }
    const AspenTierStatusView& s = status.*tier.status;
    out.tiers.push_back({.tier = std::string(tier.name),
                         .progress = s.progress,
                         .target = s.target,
                         .toGo = s.toGo,
                         .achieved = s.achieved,
                         .awarded = rosterEntry(rosters, tier.roster, vorqNr) != nullptr});
  }
  // The transparent std::less<> lets the set be searched with a string_view, without making a
  // string for each entity.
  const std::set<std::string, std::less<>> worked(status.workedEntities.begin(), status.workedEntities.end());
  for (std::string_view e : awards::AspenEntities)
    if (!worked.contains(e)) out.missingEntities.emplace_back(e);
  out.entityTotal = static_cast<std::int64_t>(awards::AspenEntities.size());
  return out;
}

// Gives nullopt when the station is not a known member, when no Aspen source is set or when that
// source has no status, so a caller can tell this from zero progress.
std::optional<AspenProgressData> aspenProgress(const membership::MemberDB* db, std::string_view stationCall,
                                               const roster::AllRosters* rosters, const EndorsementSources& sources) {
  const membership::Member* me = stationMember(db, stationCall);
  if (!me || !sources.aspen) return std::nullopt;
  auto status = sources.aspen(me->VORQNr);
  if (!status) return std::nullopt;
  return aspenProgressFor(rosters, me->VORQNr, *status);
}

}  // namespace vorq::app
