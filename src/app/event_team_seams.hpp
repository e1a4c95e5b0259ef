#pragma once
// What the contact operations ask of the sprint calendar and of the team
// layer. The sprint and team areas replace the bodies in
// event_team_seams.cpp when they land; until then they answer "feature
// absent": no sprint window found, no team session, nothing replicated.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "model/qso.hpp"
#include "util/error.hpp"

namespace vorq::app {

class App;

using SysTime = std::chrono::system_clock::time_point;

struct SprintWindow {
  std::string type;
  SysTime start;
  SysTime end;
};

// The joined, running sprint (for the sprint-only search filter).
struct SprintParticipation {
  std::string sprintType;
  std::string contestId;
  SysTime startUtc;
  SysTime endUtc;
};

// The club sprint whose window holds the instant (joined or not).
std::optional<SprintWindow> openSprintContaining(App& app, SysTime instant);
// The UTC window of a sprint type in a month; "unknown sprint type: %q".
util::Result<SprintWindow> sprintWindowFor(App& app, std::string_view type, unsigned month, int year);
std::optional<SprintParticipation> activeSprintInfo(App& app);
bool qsoInActiveSprint(const model::QSO& q, const std::optional<SprintParticipation>& p);
// The contact's UTC start (date plus start time); nothing without a date.
std::optional<SysTime> qsoStartInstant(const model::QSO& q);

// Team layer.
inline constexpr std::string_view kTeamQSOIDField = "APP_VORQLOGGER_TEAMQSOID";
// The identity call of the current team session; empty without one.
std::string teamsSessionCall(App& app);
bool teamsOneLogActive(App& app);
std::string teamsOperatorCall(App& app);
void teamsPrepareQSOAs(App& app, model::QSO& q, std::string_view call);
void teamsPrepareQSO(App& app, model::QSO& q);
void teamsReplicate(App& app, std::string_view kind, const model::QSO& q);
std::string teamsLockoutViolation(bool teamLogOpen, std::string_view ownCall, const model::QSO& q);

// Members: the member number credited to a contact. Without a member list
// it is the logged number (parsed).
std::string getVORQFromQSO(App& app, const model::QSO& q);

// Spots and skimmer: the station call changed.
void onOperatorCallsignChanged(App& app);

}  // namespace vorq::app
