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

// The settings of the spot engine that the award side reads.
struct Config {
  std::string MyCallsign;
  std::vector<std::string> Goals = {"D",    "H",    "J",  "WAS",  "WAS-D", "WAS-H", "WAS-J", "P",
                                    "VAUNT", "QZ5V", "CTGM", "QRP", "DX",    "TLV",   "RC",    "ASPEN"};
  std::vector<std::string> Targets = {"D", "H", "J"};
};

using StringSet = std::unordered_set<std::string>;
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
