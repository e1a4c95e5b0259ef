// The DX award per band: DXQ counts distinct members worked outside the
// operator's own DXCC entity, DXC distinct entities in which members were
// worked.
#include <algorithm>
#include <array>

#include <boost/unordered/unordered_flat_map.hpp>

#include "app/awards/awards_service.hpp"
#include "awards/rules.hpp"
#include "dxcc/entity.hpp"
#include "membership/dates.hpp"
#include "util/band.hpp"
#include "util/number.hpp"
#include "util/task_pool.hpp"

namespace vorq::app {

namespace {

bool notBefore(const std::optional<model::Date>& date, const std::optional<awards::Date>& floor) {
  return !floor || (date && *date >= *floor);
}

// One band's credited contacts, keyed by member number (DXQ) or entity.
template <typename Key>
using Credited = boost::unordered_flat_map<Key, const DXEligibleQSO*>;

// What a contact's row shows, made once for its band's row and its "ALL" row.
DXQSOData rowOf(const DXEligibleQSO& e) {
  AwardRowIdentity id = awardIdentity(e.name, e.state, e.loggedVORQ, e.date, e.member, e.vorqNr);
  return DXQSOData{.date = membership::FormatYMD(e.date),
                   .timeOn = model::FormatHHMMSSColon(e.timeOn),
                   .call = e.call.str(),
                   .name = std::move(id.Name),
                   .vorq = std::move(id.VORQ),
                   .state = std::move(id.State),
                   .country = e.country.str(),
                   .dxccCode = e.dxcc,
                   .dxccName = {},
                   .band = {}};
}

// The rows are made in their final order: only pointers are sorted.
template <typename Key, typename Before>
void fillDXBandStatus(DXBandStatus& status, std::string_view band, const Credited<Key>& credited,
                      const std::vector<DXEligibleQSO>& eligible, const std::vector<DXQSOData>& rows,
                      Before before) {
  std::vector<const DXEligibleQSO*> order;
  order.reserve(credited.size());
  for (const auto& [_, e] : credited) order.push_back(e);
  std::sort(order.begin(), order.end(), before);
  status.band = band;
  status.memberCount = static_cast<std::int64_t>(order.size());
  status.achieved = status.memberCount > 0;
  status.qsos.reserve(order.size());
  for (const DXEligibleQSO* e : order) {
    status.qsos.push_back(rows[static_cast<std::size_t>(e - eligible.data())]);
    status.qsos.back().band = band;
  }
}

}  // namespace

// The entity a contact counts for: its own, else its member's (0: none).
std::int64_t dxEntityOf(const model::QSO& q, const membership::Member* member) {
  if (q.DXCC != 0) return q.DXCC;
  if (!member) return 0;
  return util::ParseInt64(member->DXCode).value_or(0);
}

std::vector<std::vector<DXEligibleQSO>> AwardService::collectDXEligible(const model::LogFile& awardLog,
                                                                        const membership::MemberDB* db,
                                                                        std::string_view operatorVORQ) const {
  // The walk is shared out in parts (it is most of the time the log is
  // held); the parts joined in order (after the release) keep the log order.
  std::vector<std::vector<DXEligibleQSO>> parts(awardEligibleParts(awardLog));
  awardEligibleQSOsInParts(awardLog, db, *env_.members, operatorVORQ, parts.size(),
                           [&](std::size_t part, const model::QSO& q, const membership::Member* m) {
                             const std::int64_t entity = dxEntityOf(q, m);
                             if (entity == 0) return;
                             const std::string band = util::NormalizeBand(q.Band);
                             const auto known = std::find(awards::AwardBands.begin(), awards::AwardBands.end(), band);
                             if (known == awards::AwardBands.end()) return;
                             // The walk looked the member up by the number the contact credits.
                             parts[part].push_back(DXEligibleQSO{
                                 .date = q.Date,
                                 .timeOn = q.TimeOn,
                                 .call = q.Call,
                                 .name = q.Name,
                                 .state = q.State,
                                 .loggedVORQ = q.VORQ,
                                 .country = q.Country,
                                 .dxcc = entity,
                                 .band = static_cast<std::size_t>(known - awards::AwardBands.begin()),
                                 .vorqNr = m ? m->VORQNr : env_.members->vorqFromQSOIn(db, q),
                                 .member = m});
                           });
  return parts;
}

DXAwardStatus calculateDXStatus(std::vector<DXEligibleQSO> eligible, std::int64_t operatorDXCC,
                                const std::optional<awards::Date>& dxqStart,
                                const std::optional<awards::Date>& dxcStart) {
  // The earliest contact stands for its member or entity; of one moment,
  // the first in the log.
  std::vector<const DXEligibleQSO*> credit;
  credit.reserve(eligible.size());
  for (const DXEligibleQSO& e : eligible) credit.push_back(&e);
  std::stable_sort(credit.begin(), credit.end(), [](const DXEligibleQSO* a, const DXEligibleQSO* b) {
    if (a->date != b->date) return a->date < b->date;
    return a->timeOn < b->timeOn;
  });
  // Per place in the status list: "ALL" first, then the award bands.
  constexpr std::size_t kBands = awards::AllAwardBands.size();
  std::array<Credited<std::string_view>, kBands> dxq;
  std::array<Credited<std::int64_t>, kBands> dxc;
  for (const DXEligibleQSO* e : credit) {
    const bool forDXQ = notBefore(e->date, dxqStart) && e->dxcc != operatorDXCC;
    const bool forDXC = notBefore(e->date, dxcStart);
    for (std::size_t band : {e->band + 1, std::size_t{0}}) {
      if (forDXQ) dxq[band].try_emplace(e->vorqNr, e);
      if (forDXC) dxc[band].try_emplace(e->dxcc, e);
    }
  }
  // Each credited contact's row once (a contact may stand on its band
  // only), then the 24 lists side by side.
  std::vector<char> credited(eligible.size(), 0);
  auto mark = [&](const auto& maps) {
    for (const auto& band : maps)
      for (const auto& [_, e] : band) credited[static_cast<std::size_t>(e - eligible.data())] = 1;
  };
  mark(dxq);
  mark(dxc);
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < credited.size(); ++i)
    if (credited[i]) shown.push_back(i);
  std::vector<DXQSOData> rows(eligible.size());
  constexpr std::size_t kPart = 1024;
  util::TaskPool::shared().run((shown.size() + kPart - 1) / kPart, [&](std::size_t part) {
    for (std::size_t i = part * kPart; i < std::min(shown.size(), (part + 1) * kPart); ++i)
      rows[shown[i]] = rowOf(eligible[shown[i]]);
  });
  std::array<DXBandStatus, kBands> q, c;
  util::TaskPool::shared().run(2 * kBands, [&](std::size_t job) {
    const std::size_t band = job % kBands;
    if (job < kBands)
      fillDXBandStatus(q[band], awards::AllAwardBands[band], dxq[band], eligible, rows,
                       [](const DXEligibleQSO* a, const DXEligibleQSO* b) { return a->date < b->date; });
    else
      fillDXBandStatus(c[band], awards::AllAwardBands[band], dxc[band], eligible, rows,
                       [](const DXEligibleQSO* a, const DXEligibleQSO* b) { return a->dxcc < b->dxcc; });
  });
  DXAwardStatus out;
  for (std::size_t band = 0; band < kBands; ++band) {
    out.DXQ.emplace(std::string(awards::AllAwardBands[band]), std::move(q[band]));
    out.DXC.emplace(std::string(awards::AllAwardBands[band]), std::move(c[band]));
  }
  return out;
}

DXBands convertDXBandStatuses(DXBands bands) {
  for (auto& [_, b] : bands)
    for (DXQSOData& row : b.qsos) row.dxccName = std::string(dxcc::EntityName(row.dxccCode));
  return bands;
}

DXAwardStatusResult AwardService::GetDXAwardStatus(std::string_view operatorVORQ, std::int64_t operatorDXCC) const {
  std::vector<std::vector<DXEligibleQSO>> parts;
  // The contacts point into this list: it is kept to the end.
  membership::MemberDBPtr db;
  bool empty = false;
  // Only the walk reads the log: what counts is copied out, so a save or a
  // new contact waits for the walk alone, not for the crediting.
  withAwardLog([&](const model::LogFile& log) {
    empty = log.QSOs.empty();
    if (empty) return;
    db = env_.members->GetMemberDB();
    parts = collectDXEligible(log, db.get(), operatorVORQ);
  });
  if (empty) return {.success = false, .message = "No log file loaded"};
  DXAwardStatus status =
      calculateDXStatus(joinParts(std::move(parts)), operatorDXCC, rules_.dxqStart, rules_.dxcStart);
  return {.success = true,
          .message = "DX award status calculated successfully",
          .dxq = convertDXBandStatuses(std::move(status.DXQ)),
          .dxc = convertDXBandStatuses(std::move(status.DXC))};
}

}  // namespace vorq::app
