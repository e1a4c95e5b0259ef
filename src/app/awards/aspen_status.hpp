#pragma once
// The Canadian Aspen award: the entities (provinces, territories and four
// prefix entities) worked per band, overall and at QRP power, the four
// tiers they reach, and the contacts of one Aspen application file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/awards/awards_service.hpp"
#include "awards/rules.hpp"

namespace vorq::app {

// One award-log contact that counts for the award. `band` is the contact's
// band normalized (one of the nine Aspen bands).
struct AspenQSOLite {
  const model::QSO* qso = nullptr;
  awards::AspenEntity entity;
  std::string band;
  bool qrp = false;  // sent with more than 0 and at most 5 W
};

struct AspenTierStatus {
  bool achieved = false;
  std::int64_t progress = 0;
  std::int64_t target = 0;
  std::int64_t toGo = 0;
};
BOOST_DESCRIBE_STRUCT(AspenTierStatus, (), (achieved, progress, target, toGo))

struct AspenTierSet {
  AspenTierStatus yellow, orange, red, gold;
};

struct AspenAwardStatusResult {
  bool success = false;
  std::string message;
  AwardBands bands;     // "ALL" and the nine Aspen bands
  AwardBands qrpBands;  // the same, QRP contacts only
  AspenTierStatus yellow, orange, red, gold;
};
BOOST_DESCRIBE_STRUCT(AspenAwardStatusResult, (), (success, message, bands, qrpBands, yellow, orange, red, gold))

struct GenerateAspenApplicationInput {
  std::string tier, band, callsign, firstName, lastName, vorq, qth, spc, mbrDate;
};
BOOST_DESCRIBE_STRUCT(GenerateAspenApplicationInput, (),
                      (tier, band, callsign, firstName, lastName, vorq, qth, spc, mbrDate))

struct GenerateAspenApplicationResult {
  bool success = false;
  std::string message;
  std::string filePath;
  std::int64_t entityCount = 0;
  std::int64_t contactCount = 0;
};
BOOST_DESCRIBE_STRUCT(GenerateAspenApplicationResult, (), (success, message, filePath, entityCount, contactCount))
VORQ_JSON_OMIT_EMPTY(GenerateAspenApplicationResult, "filePath")

// The province or territory of a contact: its state, else its member's SPC,
// both trimmed and upper-cased.
std::string aspenSPCWithFallback(std::string_view state, const membership::Member* member);

// The entities of one band ("ALL": every Aspen band), QRP contacts only when
// asked: the first contact per entity in list order stands for it.
AwardBand calculateAspenForBand(const std::vector<AspenQSOLite>& lite, std::string_view band, bool qrpOnly);

// Yellow: entities on all bands; Orange: the best single band; Red: the nine
// bands' counts, each capped at ten; Gold: Red over the QRP counts.
AspenTierSet aspenTiers(const AwardBands& bands, const AwardBands& qrpBands);

}  // namespace vorq::app
