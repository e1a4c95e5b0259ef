#pragma once
// The worked-all-states family: plain WAS (any member) and the three level
// variants WAS-D, WAS-H and WAS-J (a member who held the first, second or
// third level on the contact's date, and only since the variant's first
// day), each per band, and the one-contact-per-state application rows.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/awards/awards_service.hpp"

namespace vorq::app {

struct WASAwardStatusResult {
  bool success = false;
  std::string message;
  AwardBands was, wasd, wash, wasj;
};
BOOST_DESCRIBE_STRUCT(WASAwardStatusResult, (), (success, message, was, wasd, wash, wasj))

struct GenerateWASApplicationInput {
  std::string awardType, band, callsign, firstName, lastName, vorq, qth, spc, mbrDate, dovrDate, halvDate, jorvDate,
      hx8Date;
};
BOOST_DESCRIBE_STRUCT(GenerateWASApplicationInput, (),
                      (awardType, band, callsign, firstName, lastName, vorq, qth, spc, mbrDate, dovrDate, halvDate,
                       jorvDate, hx8Date))

struct GenerateWASApplicationResult {
  bool success = false;
  std::string message;
  std::string filePath;
  std::int64_t stateCount = 0;
};
BOOST_DESCRIBE_STRUCT(GenerateWASApplicationResult, (), (success, message, filePath, stateCount))
VORQ_JSON_OMIT_EMPTY(GenerateWASApplicationResult, "filePath")

// One candidate contact of the status: its state is already one of the 50.
struct WASQSOLite {
  // The fields the rows read, copied so that the counting runs after the
  // log is released.
  model::QSO qso;
  std::string state;
  const membership::Member* member = nullptr;
  std::string vorqNr;
  // The logged band normalised once, for the twelve band passes.
  std::string band;
};

// The level date a variant asks of the worked member.
using WASLevelDate = std::function<std::optional<membership::Date>(const membership::Member&)>;

// The state a contact counts for: the logged state trimmed and upper-cased
// ("DC" counts as "MD"); only when that is empty, the member's SPC the same
// way. The result may be no state at all; callers keep the 50.
std::string wasStateWithFallback(std::string_view logged, const membership::Member* member);
// As above, but the member's SPC stands in whenever the logged state is not
// one of the 50 (a province, a typing error).
std::string wasStateWithFallbackApp(std::string_view logged, const membership::Member* member);

// The first contact of each state in candidate order on the band ("ALL":
// every band).
AwardBand calculateWASForBand(const std::vector<WASQSOLite>& lite, std::string_view band);
// Only contacts on or after the start date with a member who held the level
// on the contact's date.
AwardBand calculateWASVariantForBand(const std::vector<WASQSOLite>& lite, std::string_view band,
                                     const std::optional<membership::Date>& start, const WASLevelDate& level);

// One row per state, ordered by state.
std::vector<awards::ApplicationQSO> mapToApplicationQSOSliceByState(
    const std::map<std::string, awards::ApplicationQSO>& byState);

}  // namespace vorq::app
