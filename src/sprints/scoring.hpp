#pragma once
// The score of one sprint occurrence: unique call-and-band contacts off the
// WARC bands times the distinct multipliers (SPCs), plus the member-level
// bonuses (once per member number), the bonus station (per band), the
// birthday members of the Asian sprint and the month's theme. The slow-speed
// day only counts contacts. Pure functions: callers copy the contacts out of
// the log first and hand them over.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/flat_map.hpp>
#include <boost/describe/class.hpp>

#include "config/config.hpp"
#include "membership/membership.hpp"
#include "model/qso.hpp"
#include "sprints/calendar.hpp"
#include "themes/registry.hpp"
#include "themes/rules.hpp"
#include "util/json.hpp"

namespace vorq::sprints {

// Contacts by reference, in the order that decides ties.
using Contacts = themes::Contacts;
using SpcLookup = themes::SpcLookup;
// The level letter ("D", "H", "J") a member number held on a date, empty
// when none. An empty function means no member list.
using LevelLookup = std::function<std::string(std::string_view memberNumber, Instant date)>;

// Points per first-, second- and third-level member and per band of the
// bonus station. Inside the scorer 0 stands for the defaults 5, 10, 15, 25.
struct PointValues {
  std::int64_t dovr = 0;
  std::int64_t halv = 0;
  std::int64_t jorv = 0;
  std::int64_t bonusStation = 0;
};

// The settings' point values; without settings the defaults.
PointValues sprintPointValues(const config::Config* settings);

// The score of one occurrence as the windows get it. `multipliers` and
// `bandsByCall` are written as null when empty; the keys declared below are
// left out when zero or empty.
struct ScoreboardResult {
  std::string sprintType;
  std::int64_t qsoCount = 0;
  std::int64_t multiplierCount = 0;
  std::optional<std::vector<std::string>> multipliers;
  std::int64_t bonusPoints = 0;
  std::int64_t total = 0;
  // Sorted by call; a flat map, filled from one sorted run (a busy sprint
  // has a thousand and more calls, each a node of a tree map otherwise).
  std::optional<boost::container::flat_map<std::string, std::vector<std::string>>> bandsByCall;
  std::int64_t timeRemainingSec = 0;
  std::int64_t dCount = 0;
  std::int64_t hCount = 0;
  std::int64_t jCount = 0;
  std::int64_t dPoints = 0;
  std::int64_t hPoints = 0;
  std::int64_t jPoints = 0;
  std::string bonusCall;
  std::vector<std::string> bonusBands;
  std::int64_t bonusStationPoints = 0;
  std::int64_t bdBonusMembers = 0;
  std::int64_t bdBonusPoints = 0;
  std::vector<std::string> bdBonusCalls;
  std::string themeName;
  std::string themeHint;
  std::optional<themes::ThemeSelfScore> themeSelfScore;
  std::int64_t themeBonusPoints = 0;
  bool themeManualOnly = false;
  std::vector<themes::ThemeContribution> themeContribs;
  std::vector<themes::ThemeMetric> themeMetrics;
  std::vector<themes::ThemeChecklist> themeChecklists;
};
BOOST_DESCRIBE_STRUCT(ScoreboardResult, (),
                      (sprintType, qsoCount, multiplierCount, multipliers, bonusPoints, total, bandsByCall,
                       timeRemainingSec, dCount, hCount, jCount, dPoints, hPoints, jPoints, bonusCall, bonusBands,
                       bonusStationPoints, bdBonusMembers, bdBonusPoints, bdBonusCalls, themeName, themeHint,
                       themeSelfScore, themeBonusPoints, themeManualOnly, themeContribs, themeMetrics,
                       themeChecklists))
VORQ_JSON_OMIT_EMPTY(ScoreboardResult, "dCount", "hCount", "jCount", "dPoints", "hPoints", "jPoints", "bonusCall",
                     "bonusBands", "bonusStationPoints", "bdBonusMembers", "bdBonusPoints", "bdBonusCalls",
                     "themeName", "themeHint", "themeSelfScore", "themeBonusPoints", "themeManualOnly",
                     "themeContribs", "themeMetrics", "themeChecklists")

// What the scorer is given.
struct SprintScoreInput {
  Contacts contacts;
  std::string sprintType;
  std::string bonusCall;  // may be empty
  Instant start;          // member levels are judged on this date
  LevelLookup levelOf;
  SpcLookup spcOf;
  PointValues points;
  themes::ThemeBonusResult theme;
};

ScoreboardResult computeSprintScore(const SprintScoreInput& in);

// The lookups over a member list; empty functions without one.
LevelLookup levelLookupFor(const membership::MemberDB* db);
SpcLookup spcLookupFor(const membership::MemberDB* db);

// Scores the contacts of a bucket that started in [start, end): sorted by
// start, then call in byte order, with the theme of the type's contest id
// in the month of `start` and, without a theme hint, the built-in tip.
ScoreboardResult scoreSprintFromBucket(const themes::Registry* themes, std::string_view type, Instant start,
                                       Instant end, std::span<const model::QSO> contacts,
                                       const membership::MemberDB* db, const PointValues& points,
                                       std::string_view bonusCall);

// The built-in tip of a type without a theme hint: the bonus station for
// QDR, the birthday marker for QDR-A, nothing otherwise.
std::string_view bonusScoringTip(std::string_view type);

// ---- the month's theme for the windows; the registry may be null ----

// "YYYY-MM" of an instant.
std::string monthKey(Instant t);
std::string themeNameFor(const themes::Registry* themes, std::string_view type, Instant t);
std::string themeHintFor(const themes::Registry* themes, std::string_view type, Instant t);
// The theme's hint, else the built-in tip.
std::string scoringTipFor(const themes::Registry* themes, std::string_view type, Instant t);
// The banner, the notices and the sprint state show a theme for GRM only.
std::string bannerThemeName(const themes::Registry* themes, std::string_view type, Instant windowStart);
// The theme of the contest id in the month of `t` over the contacts; all
// empty when there is none.
themes::ThemeBonusResult themeBonusFor(const themes::Registry* themes, std::string_view contestId, Instant t,
                                       Contacts contacts, const SpcLookup& spcOf);
themes::ThemeBonusResult themeBonusForActive(const themes::Registry* themes, const SprintParticipation& p,
                                             Contacts contacts, const membership::MemberDB* db);

}  // namespace vorq::sprints
