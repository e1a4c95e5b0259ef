// The DX award per band: DXQ counts distinct members worked outside the
// operator's own DXCC entity, DXC distinct entities in which members were
// worked.
#include <algorithm>
#include <unordered_map>

#include "app/awards/awards_service.hpp"
#include "awards/rules.hpp"
#include "dxcc/entity.hpp"
#include "membership/dates.hpp"
#include "util/band.hpp"
#include "util/number.hpp"

namespace vorq::app {

namespace {

bool notBefore(const std::optional<model::Date>& date, const std::optional<awards::Date>& floor) {
  return !floor || (date && *date >= *floor);
}

// One band's credited contacts, keyed by member number (DXQ) or entity.
template <typename Key>
using Credited = std::unordered_map<Key, const DXEligibleQSO*>;

template <typename Key, typename Order>
void fillDXBandStatus(DXBandStatus& status, std::string_view band, const Credited<Key>& credited, Order order) {
  status.memberCount = static_cast<std::int64_t>(credited.size());
  status.achieved = status.memberCount > 0;
  status.qsos.reserve(credited.size());
  for (const auto& [_, e] : credited) {
    status.qsos.push_back(DXQSOData{.date = membership::FormatYMD(e->date),
                                    .timeOn = model::FormatHHMMSSColon(e->timeOn),
                                    .call = e->call,
                                    .name = e->id.Name,
                                    .vorq = e->id.VORQ,
                                    .state = e->id.State,
                                    .country = e->country,
                                    .dxccCode = e->dxcc,
                                    .dxccName = {},
                                    .band = std::string(band)});
  }
  std::sort(status.qsos.begin(), status.qsos.end(), order);
}

}  // namespace

// The entity a contact counts for: its own, else its member's (0: none).
std::int64_t dxEntityOf(const model::QSO& q, const membership::Member* member) {
  if (q.DXCC != 0) return q.DXCC;
  if (!member) return 0;
  return util::ParseInt64(member->DXCode).value_or(0);
}

std::vector<DXEligibleQSO> AwardService::collectDXEligible(const model::LogFile& awardLog,
                                                           const membership::MemberDB* db,
                                                           std::string_view operatorVORQ) const {
  std::vector<DXEligibleQSO> out;
  awardEligibleQSOs(awardLog, db, *env_.members, operatorVORQ, [&](const model::QSO& q, const membership::Member* m) {
    const std::int64_t entity = dxEntityOf(q, m);
    if (entity == 0) return Visit::Continue;
    std::string band = util::NormalizeBand(q.Band);
    if (!awards::ValidAwardBand(band)) return Visit::Continue;
    // The walk looked the member up by the number the contact credits.
    std::string nr = m ? m->VORQNr : env_.members->getVORQFromQSO(q);
    AwardRowIdentity id = awardIdentity(q, m, nr);
    out.push_back(DXEligibleQSO{.date = q.Date,
                                .timeOn = q.TimeOn,
                                .call = std::string(q.Call),
                                .country = std::string(q.Country),
                                .dxcc = entity,
                                .band = std::move(band),
                                .vorqNr = std::move(nr),
                                .id = std::move(id)});
    return Visit::Continue;
  });
  return out;
}

DXAwardStatus calculateDXStatus(std::vector<DXEligibleQSO> eligible, std::int64_t operatorDXCC,
                                const std::optional<awards::Date>& dxqStart,
                                const std::optional<awards::Date>& dxcStart) {
  // The earliest contact stands for its member or entity; of one moment,
  // the first in the log.
  std::stable_sort(eligible.begin(), eligible.end(), [](const DXEligibleQSO& a, const DXEligibleQSO& b) {
    if (a.date != b.date) return a.date < b.date;
    return a.timeOn < b.timeOn;
  });
  std::map<std::string_view, Credited<std::string_view>> dxq;
  std::map<std::string_view, Credited<std::int64_t>> dxc;
  for (const DXEligibleQSO& e : eligible) {
    const bool forDXQ = notBefore(e.date, dxqStart) && e.dxcc != operatorDXCC;
    const bool forDXC = notBefore(e.date, dxcStart);
    for (std::string_view band : {std::string_view(e.band), std::string_view("ALL")}) {
      if (forDXQ) dxq[band].try_emplace(e.vorqNr, &e);
      if (forDXC) dxc[band].try_emplace(e.dxcc, &e);
    }
  }
  DXAwardStatus out;
  for (std::string_view band : awards::AllAwardBands) {
    DXBandStatus& q = out.DXQ[std::string(band)];
    q.band = band;
    if (auto it = dxq.find(band); it != dxq.end())
      fillDXBandStatus(q, band, it->second, [](const DXQSOData& a, const DXQSOData& b) { return a.date < b.date; });
    DXBandStatus& c = out.DXC[std::string(band)];
    c.band = band;
    if (auto it = dxc.find(band); it != dxc.end())
      fillDXBandStatus(c, band, it->second,
                       [](const DXQSOData& a, const DXQSOData& b) { return a.dxccCode < b.dxccCode; });
  }
  return out;
}

DXBands convertDXBandStatuses(DXBands bands) {
  for (auto& [_, b] : bands)
    for (DXQSOData& row : b.qsos) row.dxccName = std::string(dxcc::EntityName(row.dxccCode));
  return bands;
}

DXAwardStatusResult AwardService::GetDXAwardStatus(std::string_view operatorVORQ, std::int64_t operatorDXCC) const {
  std::vector<DXEligibleQSO> eligible;
  bool empty = false;
  // Only the walk reads the log: what counts is copied out, so a save or a
  // new contact waits for the walk alone, not for the crediting.
  env_.log->readAwardLogs([&](const model::LogFile* alternate, const model::LogFile& open) {
    const model::LogFile& log = *ChooseAwardLog(alternate, open).log;
    empty = log.QSOs.empty();
    if (empty) return;
    const membership::MemberDBPtr db = env_.members->GetMemberDB();
    eligible = collectDXEligible(log, db.get(), operatorVORQ);
  });
  if (empty) return {.success = false, .message = "No log file loaded"};
  DXAwardStatus status = calculateDXStatus(std::move(eligible), operatorDXCC, rules_.dxqStart, rules_.dxcStart);
  return {.success = true,
          .message = "DX award status calculated successfully",
          .dxq = convertDXBandStatuses(std::move(status.DXQ)),
          .dxc = convertDXBandStatuses(std::move(status.DXC))};
}

}  // namespace vorq::app
