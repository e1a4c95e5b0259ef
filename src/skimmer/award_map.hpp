#pragma once
// The award map: for each award, the contacts that count for it, plus the
// entries the spot pipeline adds (the month's Vaunt members, the sprint, the
// Telegraph Month sections), which the goal index reads.
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "skimmer/awards.hpp"

namespace vorq::skimmer {

using StringSet = std::unordered_set<std::string>;

// Speed rule: "suppress", "warn" or "always-display"; any other word
// disables it.
using WPMAction = std::string;
struct HighWPMConfig {
  WPMAction Action;
  int Threshold = 0;  // WPM
};
// Calling-frequency rule: "suppress" or "warn"; any other word disables it.
using OffFreqAction = std::string;
struct OffFrequencyConfig {
  OffFreqAction Action;
  int Tolerance = 0;  // kHz
};
struct NotificationConfig {
  bool Enabled = false;
  std::vector<std::string> Condition;
  int RenotificationDelaySeconds = 0;
};
struct SpotWindowConfig {
  bool Enabled = false;
  int Seconds = 0;
};
struct SkedConfig {
  bool Enabled = false;
  int CheckSeconds = 0;
};
struct ProgressDotsConfig {
  bool Enabled = false;
  int DisplaySeconds = 0;
  int DotsPerLine = 0;
};

// The settings of the spot side: the award engine reads the call, goals and
// targets; the spot processor the filters and the output stage. Missing
// settings act as empty.
struct Config {
  std::string MyCallsign;  // compared exactly with the upper-case spotted call
  std::string MyGridsquare;
  int SpotterRadius = 0;  // miles
  std::string ADIFile;
  std::vector<std::string> Goals = {"D",    "H",    "J",  "WAS",  "WAS-D", "WAS-H", "WAS-J", "P",
                                    "VAUNT", "QZ5V", "CTGM", "QRP", "DX",    "TLV",   "RC",    "ASPEN"};
  std::vector<std::string> Targets = {"D", "H", "J"};
  std::vector<int> Bands;  // metres
  bool MonitorCurrentBand = false;
  std::vector<std::string> Exclusions;
  std::vector<std::string> Friends;
  bool Verbose = false;
  std::string DistanceUnits;  // "mi" or "km"
  StringSet SpottersNearby;
  int SpotPersistenceMinutes = 0;
  HighWPMConfig HighWPM;
  OffFrequencyConfig OffFrequency;
  NotificationConfig Notification;
  SpotWindowConfig SpotWindow;
  SkedConfig Sked;
  ProgressDotsConfig ProgressDots;
};

using SetMap = std::unordered_map<std::string, StringSet>;

// The sprint the operator takes part in now.
struct SprintContext {
  std::string Type;
  std::unordered_map<std::string, std::vector<std::string>> BandsByCall;  // upper-case call → bands ("40M")
  StringSet SPCs;
  std::string BonusCall;
};

using AwardValue = std::variant<QSOList, StringSet, SetMap, std::string, SprintContext>;
using AwardMap = std::unordered_map<std::string, AwardValue>;

// The 17 per-award lists of the processed contacts; every key is present.
// The lists share their records with `qsos`.
AwardMap ExtractAwards(const Config& config, const QSOList& qsos);

// Each Tri-Lever member counts for one key type only: a member on several
// lists is taken off the longest ones, walking the members in `order`.
std::tuple<QSOList, QSOList, QSOList> removeTLVDuplicates(const QSOList& sk, const QSOList& bug, const QSOList& ss,
                                                          const std::vector<std::string>& order);

}  // namespace vorq::skimmer
