// The contacts of one DXQ or DXC application file and the file itself.
#include <fmt/format.h>

#include "app/awards/awards_service.hpp"
#include "awards/rules.hpp"
#include "dxcc/entity.hpp"
#include "util/band.hpp"

namespace vorq::app {

// Rounds the number of credited rows down to the level it reaches: 0 below 10, then 10, 25, 50,
// and from there steps of 25. GenerateDXApplication passes the result to the band level check.
std::int64_t dxApplicationMultiple(std::int64_t n) {
  if (n < 10) return 0;
  if (n < 25) return 10;
  if (n < 50) return 25;
  // The integer division must come first because it drops the remainder: 74 gives 50 + 24 / 25 *
  // 25 = 50, while 99 gives 50 + 25 = 75.
  return 50 + (n - 50) / 25 * 25;
}

// One pass over the eligible contacts keeps a single row per key. The band must be "ALL" or
// already normalized, as it is compared as it stands, and a type other than "DXC" counts as DXQ;
// GenerateDXApplication checks both beforehand. Rows come back in the text order of their keys, so
// member "10" stands before "2".
std::vector<awards::DXApplicationQSO> AwardService::getQualifyingDXQSOs(const model::LogFile& awardLog,
                                                                        const membership::MemberDB* db,
                                                                        std::string_view awardType,
                                                                        std::string_view band,
                                                                        std::string_view operatorVORQ,
                                                                        std::int64_t operatorDXCC) const {
  const bool dxc = awardType == "DXC";
  const std::optional<awards::Date> floor = dxc ? rules_.dxcStart : rules_.dxqStart;
  // DXQ by member number, DXC by entity.
  std::map<std::string, awards::DXApplicationQSO> rows;
  awardEligibleQSOs(awardLog, db, *env_.members, operatorVORQ, [&](const model::QSO& q, const membership::Member* m) {
    // When the award has a start day, an undated contact is dropped, since nothing shows that it
    // falls on or after that day.
    if (floor && (!q.Date || *q.Date < *floor)) return Visit::Continue;
    // "ALL" takes every band, also one outside the award bands.
    if (band != "ALL" && util::NormalizeBand(q.Band) != band) return Visit::Continue;
    const std::int64_t entity = dxEntityOf(q, m);
    if (entity == 0 || (!dxc && entity == operatorDXCC)) return Visit::Continue;
    std::string nr = m ? m->VORQNr : env_.members->vorqFromQSOIn(db, q);
    // The key holds its own copy of nr, because nr itself is moved into the row below.
    std::string key = dxc ? std::to_string(entity) : nr;
    auto it = rows.find(key);
    if (it != rows.end()) {
      // DXC keeps the first in the log; DXQ an earlier day replaces.
      if (dxc || !(q.Date && *q.Date < it->second.Date)) return Visit::Continue;
    }
    awards::DXApplicationQSO row{.Date = q.Date.value_or(awards::Date{}),
                                 .Call = std::string(q.Call),
                                 .Country = std::string(dxcc::EntityName(entity)),
                                 .VORQNr = std::move(nr),
                                 .Name = std::string(q.Name),
                                 .Band = std::string(q.Band),
                                 .DXCode = static_cast<int>(entity)};
    if (row.Name.empty() && m) row.Name = m->Name;
    // Assigning over an existing key is what lets an earlier day replace a DXQ member's row. A
    // later contact of the same day has already been skipped above.
    rows.insert_or_assign(std::move(key), std::move(row));
    return Visit::Continue;
  });
  std::vector<awards::DXApplicationQSO> out;
  out.reserve(rows.size());
  for (auto& [_, row] : rows) out.push_back(std::move(row));
  return out;
}

// Checks run from cheap to costly and the file is written last, so a refusal leaves no file
// behind.
GenerateDXApplicationResult AwardService::GenerateDXApplication(const GenerateDXApplicationInput& in) const {
  auto refuse = [](std::string text) { return GenerateDXApplicationResult{.success = false, .message = std::move(text)}; };
  if (in.awardType != "DXQ" && in.awardType != "DXC") return refuse("Invalid award type: must be DXQ or DXC");
  const std::string band = util::NormalizeAwardBand(in.band);
  if (band != "ALL" && !awards::ValidAwardBand(band)) return refuse(fmt::format("Invalid band: {}", in.band));
  if (std::string gate = bandEndorsementRefusal(in.awardType, band, in.vorq); !gate.empty()) return refuse(gate);

  const membership::MemberDBPtr db = env_.members->GetMemberDB();
  std::vector<awards::DXApplicationQSO> rows;
  // The rows own copies of their text, so the level check and the writing can follow once the log
  // is released.
  withAwardLog([&](const model::LogFile& log) {
    rows = getQualifyingDXQSOs(log, db.get(), in.awardType, band, in.vorq, in.operatorDxcc);
  });
  if (rows.empty()) return refuse("No qualifying DX QSOs found");

  const std::int64_t count = static_cast<std::int64_t>(rows.size());
  const std::int64_t multiple = dxApplicationMultiple(count);
  if (std::string gate = bandLevelRefusal(in.awardType, band, multiple, in.vorq); !gate.empty()) return refuse(gate);

  awards::ApplicationOperator op = applicantOf(in);
  op.DXCCCode = std::to_string(in.operatorDxcc);
  const ApplicationFile file = writeApplication([&](const awards::Folder& folder, awards::AppTime at) {
    return awards::GenerateDXApplication(op, in.awardType, band, rows, folder, at);
  });
  if (!file.success) return refuse(file.message);
  return {.success = true,
          .message = qsoCountMessage(count),
          .filePath = file.filePath,
          .qsoCount = count};
}

}  // namespace vorq::app
