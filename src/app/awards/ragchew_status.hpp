#pragma once
// The rag-chew award's records: minutes spent in contacts of 30 minutes or
// more with club members, the level growing with the total.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/qso.hpp"
#include "util/json.hpp"

namespace vorq::app {

// One qualifying rag chew: the logged texts, the shown number (with the
// level letter held on the date) and the plain credited number.
struct RagChewQualified {
  std::optional<model::Date> date;
  std::optional<model::TimeOfDay> timeOn, timeOff;
  std::string call, name, vorq, vorqNr, state, band;
  std::int64_t minutes = 0;
};

// Date YYYY-MM-DD and times HH:MM:SS, each empty when the contact has none.
struct RagChewQSOResult {
  std::string date, timeOn, timeOff, call, name, vorq, state, band;
  std::int64_t minutes = 0;
  std::int64_t totalMinutes = 0;
  bool longQso = false;
};
BOOST_DESCRIBE_STRUCT(RagChewQSOResult, (),
                      (date, timeOn, timeOff, call, name, vorq, state, band, minutes, totalMinutes, longQso))

// The band maps are null only for an empty award log.
struct RagChewAwardStatusResult {
  bool success = true;
  std::string message;
  std::int64_t totalMinutes = 0;
  std::int64_t qsoCount = 0;
  std::int64_t level = 0;
  std::vector<RagChewQSOResult> qsos;
  std::optional<std::map<std::string, std::int64_t>> bandTotals;
  std::optional<std::map<std::string, std::int64_t>> bandLevels;
  std::int64_t longQsoCount = 0;
};
BOOST_DESCRIBE_STRUCT(RagChewAwardStatusResult, (),
                      (success, message, totalMinutes, qsoCount, level, qsos, bandTotals, bandLevels, longQsoCount))

struct GenerateRagChewApplicationInput {
  std::string band, callsign, firstName, lastName, vorq, qth, spc;
};
BOOST_DESCRIBE_STRUCT(GenerateRagChewApplicationInput, (), (band, callsign, firstName, lastName, vorq, qth, spc))

struct GenerateRagChewApplicationResult {
  bool success = false;
  std::string message;
  std::string filePath;
  std::int64_t qsoCount = 0;
  std::int64_t totalMinutes = 0;
  std::int64_t longQsoCount = 0;
};
BOOST_DESCRIBE_STRUCT(GenerateRagChewApplicationResult, (),
                      (success, message, filePath, qsoCount, totalMinutes, longQsoCount))
VORQ_JSON_OMIT_EMPTY(GenerateRagChewApplicationResult, "filePath")

// Whole minutes from start to end on the clock; an end before the start
// crossed midnight. 0 when either time is missing. The dates play no part.
std::int64_t calculateDuration(const std::optional<model::TimeOfDay>& start,
                               const std::optional<model::TimeOfDay>& end);

// The shortest qualifying contact and the length from which a contact is
// flagged as suspiciously long.
inline constexpr std::int64_t kRagChewMinMinutes = 30;
inline constexpr std::int64_t kRagChewLongMinutes = 120;

}  // namespace vorq::app
