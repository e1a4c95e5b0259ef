// The contacts of one Aspen application file and the file itself.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "app/awards/aspen_status.hpp"
#include "membership/dates.hpp"
#include "util/band.hpp"
#include "util/member_number.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

// A contact added since the log was read has no place in the file; it
// yields to any contact that has.
std::int64_t placeOf(const model::QSO& q) {
  // Zero is a valid place, so only negative values count as missing. The largest number makes such
  // a contact lose to any contact with a place.
  return q.OriginalIndex < 0 ? std::numeric_limits<std::int64_t>::max() : q.OriginalIndex;
}

}  // namespace

// Keeps one contact per entity, or per entity and band, namely the one with the lowest place in
// the log. Say ON was worked on one band at place 7 and on another at place 3: Yellow gets one
// row, from place 3, and Red gets both. The light entries point into awardLog, so the call belongs
// inside the readAwardLogs callback.
std::vector<awards::ApplicationQSO> AwardService::getQualifyingAspenQSOs(const model::LogFile& awardLog,
                                                                         const membership::MemberDB* db,
                                                                         std::string_view tier, std::string_view band,
                                                                         std::string_view operatorNr) const {
  const bool gold = tier == "Gold";
  // Red and Gold are claimed per band: one row per entity and band.
  const bool perBand = gold || tier == "Red";
  struct Kept {
    std::int64_t place;
    awards::ApplicationQSO row;
  };
  // The map is sorted by key, so the rows come out by entity and then band, not in log order.
  std::map<std::string, Kept> kept;
  for (const AspenQSOLite& e : buildAspenLite(awardLog, db, operatorNr)) {
    // Gold counts QRP contacts only; the other tiers take any power.
    if (gold && !e.qrp) continue;
    if (band != "ALL" && e.band != band) continue;
    std::string key(e.entity);
    if (perBand) key += "|" + e.band;
    const std::int64_t place = placeOf(*e.qso);
    auto it = kept.find(key);
    // On equal places the contact met first stays, which also settles the case of two contacts
    // without a place.
    if (it != kept.end() && place >= it->second.place) continue;
    awards::ApplicationQSO row =
        qsoToApplicationQSO(db, *env_.members, *e.qso, static_cast<int>(e.qso->OriginalIndex), false);
    // The logged state may be empty or differ from the entity that was resolved. The caller counts
    // distinct entities by this field, so it must hold the resolved one.
    row.State = std::string(e.entity);
    kept.insert_or_assign(std::move(key), Kept{place, std::move(row)});
  }
  std::vector<awards::ApplicationQSO> out;
  out.reserve(kept.size());
  for (auto& [_, k] : kept) out.push_back(std::move(k.row));
  return out;
}

// Checks the request, collects the rows under the log's locks and writes the file after they are
// released. Each refusal returns success false with a text for the user; the checks on tier, band
// and rows come before anything is written.
GenerateAspenApplicationResult AwardService::GenerateAspenApplication(const GenerateAspenApplicationInput& in) const {
  auto refuse = [](std::string text) {
    return GenerateAspenApplicationResult{.success = false, .message = std::move(text)};
  };
  const std::string_view tierText = util::TrimSpace(in.tier);
  // Blanks around the tier are dropped, but letter case must match the table exactly.
  const auto known = std::ranges::find(awards::AspenTiers, tierText);
  if (known == awards::AspenTiers.end()) return refuse("Invalid Aspen tier: " + in.tier);
  const awards::AspenTier tier = *known;

  const std::string band = util::NormalizeAwardBand(in.band);
  // Only Orange narrows the contacts to one band. Red and Gold ignore the band asked for, as they
  // take rows from all bands and split them by key.
  std::string selection = "ALL";
  if (tier == "Orange") {
    selection = util::NormalizeBand(band);
    if (!awards::ValidAspenBand(selection))
      return refuse("Orange Aspen is awarded per band; choose one of the nine counting bands (160m-10m)");
  }

  // Kept in a local for the whole call, because the walk below receives only the raw pointer.
  const membership::MemberDBPtr db = env_.members->GetMemberDB();
  const std::string own = util::ParseVORQNumber(in.vorq);
  std::vector<awards::ApplicationQSO> rows;
  env_.log->readAwardLogs([&](const model::LogFile* alternate, const model::LogFile& open) {
    rows = getQualifyingAspenQSOs(*ChooseAwardLog(alternate, open).log, db.get(), tier, selection, own);
  });
  if (rows.empty()) return refuse("No qualifying QSOs found for this award");

  awards::ApplicationOperator op = applicantOf(in);
  op.MbrDate = membership::parseMemberDateStr(in.mbrDate);
  const ApplicationFile file = writeApplication([&](const awards::Folder& folder, awards::AppTime at) {
    return awards::GenerateAspenApplication(op, tier, band, rows, folder, at);
  });
  if (!file.success) return refuse(file.message);

  // The views point into rows, which must not change while the set is in use. Ten entities worked
  // on two bands each for Red give 20 contacts but 10 entities.
  std::set<std::string_view> entities;
  for (const awards::ApplicationQSO& r : rows) entities.insert(r.State);
  const auto contacts = static_cast<std::int64_t>(rows.size());
  const auto entityCount = static_cast<std::int64_t>(entities.size());
  return {.success = true,
          .message = fmt::format("Application generated with {} contacts across {} entities", contacts, entityCount),
          .filePath = file.filePath,
          .entityCount = entityCount,
          .contactCount = contacts};
}

}  // namespace vorq::app
