#pragma once
// The goal index: the award map condensed once into sets and counts, so the
// needed-for answer of every spot is a handful of lookups. Also the monthly
// (Vaunt) count of members worked outside the sprint windows.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "skimmer/award_map.hpp"

namespace vorq::skimmer {

// A set is absent (nullopt) when the award map lacked its entry.
struct AwardGoalIndex {
  std::optional<StringSet> WorkedD, WorkedH, WorkedJ;
  std::optional<StringSet> WorkedDXQ;
  std::optional<StringSet> WorkedTLVSK, WorkedTLVBUG, WorkedTLVSS;
  std::optional<StringSet> WorkedWAS, WorkedWASD, WorkedWASH, WorkedWASJ;
  std::optional<StringSet> WorkedAspen;
  std::optional<SetMap> AspenByBand;     // normalised band → entities
  std::optional<SetMap> AspenQRPByBand;  // the same for QRP contacts
  std::unordered_map<std::string, int> AspenBandCount;
  int CountAspen = 0;
  bool AspenYellowDone = false;
  std::optional<StringSet> WorkedDXC;  // padded entity codes
  std::optional<std::unordered_map<std::string, ProcessedQSO>> PrefixWorked;
  std::int64_t TotalPrefixPoints = 0;
  int CountD = 0, CountH = 0, CountJ = 0, CountWAS = 0, CountWASD = 0, CountWASH = 0, CountWASJ = 0, CountDXC = 0,
      CountDXQ = 0, CountTLVSK = 0, CountTLVBUG = 0, CountTLVSS = 0;
  std::optional<StringSet> VauntDedup;
  std::optional<SprintContext> SprintCtx;
  std::string SprintType;
  std::optional<SetMap> CTGMWorked;
  std::optional<SetMap> QZ5VWorked;
};

AwardGoalIndex buildAwardGoalIndex(const AwardMap* awards);
inline AwardGoalIndex buildAwardGoalIndex(const AwardMap& awards) { return buildAwardGoalIndex(&awards); }

// A UTC range, start included, end excluded; one with either end unset
// matches nothing.
struct TimeRange {
  Time Start{};
  Time End{};
};

bool inAnyTimeRange(Time t, const std::vector<TimeRange>& ranges);

// Member numbers worked in the month outside the given sprint windows (WARC
// bands always count), from the processor's last run. The club station and
// members without a join date never count.
StringSet getVauntContactsForMonth(const AwardProcessor& processor, int year, unsigned month,
                                   const std::vector<TimeRange>& sprintRanges);

// The two-hour sprints and the weekend sprint do not count for Vaunt.
bool sprintTypeExcludesVAUNT(std::string_view sprintType);

}  // namespace vorq::skimmer
