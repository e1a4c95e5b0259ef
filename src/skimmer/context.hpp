#pragma once
// What the spot pipeline hands the engine from the rest of the program: the
// engine settings taken from the user's settings, and the award-map entries
// that depend on the calendar rather than on the contacts alone.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "membership/membership.hpp"
#include "model/qso.hpp"
#include "skimmer/goal_index.hpp"
#include "sprints/calendar.hpp"

namespace vorq::skimmer {

// The one call left out of the spots when the settings name none: a beacon
// whose transmissions would otherwise fill the spot list. The settings
// window offers the same call as its default.
inline constexpr std::string_view kDefaultExclusion = "QX9BCN";

// The engine settings: `scoringCall` (the call the operator's awards are
// counted for) as MyCallsign and `grid` as MyGridsquare; the stored goal and
// target lists whenever the settings hold them, even empty (an empty list
// asks for nothing); the engine's defaults when they are absent. Every
// other stored skimmer setting that is zero or empty takes its default
// (radius 2000 miles, all eleven bands, the one exclusion, 30 minutes of
// persistence, 35 WPM shown always, 10 kHz off frequency suppressed, a
// 10-second spot window); the nearby spotters are left for the caller.
Config buildSkimmerCfg(const config::Config& settings, std::string_view scoringCall, std::string_view grid = {});

// The month's four sprint windows in the order QDR-E, QDR-A, GRM, QDR, as
// the club calendar gives them (without the widening used for tagging).
// A window that does not read is left out; a month outside 1..12 or a year
// outside 1..9999 gives none.
std::vector<TimeRange> vauntSprintWindows(int month, int year);

// The windows of a month's report dates, as above.
std::vector<TimeRange> sprintWindowsOf(const sprints::VauntReportDatesResult& dates);

// Adds "VAUNT": the members the processor's last run worked in the UTC month
// of `now` outside that month's sprint windows. Does nothing when the map or
// the processor is absent (an operator who is not a member has no engine).
void addVAUNTDedupToAwards(AwardMap* awards, const AwardProcessor* processor, Time now);

// Adds the Telegraph Month keys of the seasons running at `now`: "CTGM"
// (section -> bands worked in this year's September season) and
// "QZ5V_WORKED" (area -> bands worked in this year's January season, the
// area read from the call and comment), bands upper-cased. Each key is
// stored, possibly empty, while its season runs; nothing happens outside
// the seasons or without a map.
void addTGMToAwards(AwardMap* awards, std::span<const model::QSO> contacts, Time now);

// The context of a joined sprint: the bands of each call and the canonical
// multiplier SPCs (never "NONE") of the contacts tagged with its contest id
// inside its half-open window; the bonus call for GRM and VQP. A sprint
// without a contest id gives the bare context. `members` may be null.
SprintContext sprintContextFor(const sprints::SprintParticipation& joined, std::span<const model::QSO> contacts,
                               const membership::MemberDB* members);

}  // namespace vorq::skimmer
