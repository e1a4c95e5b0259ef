/*
 * Supplies the sprint and team answers that the contact operations ask for, most of them fixed
 * "nothing" results or empty bodies. The working parts are the sprint window, the test of a
 * contact against a running sprint, the operator call from the settings and the ownership check on
 * team contacts. teamsPrepareQSO passes the session call, empty here, to teamsPrepareQSOAs, which
 * leaves the contact as it is.
 */
#include "app/event_team_seams.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "config/config.hpp"
#include "util/fmt_text.hpp"
#include "util/member_number.hpp"
#include "util/text.hpp"

namespace vorq::app {

// ---- sprint calendar: the club's monthly one-day event is a fixed rule;
// the other sprint windows come with the sprint area. ----

std::optional<SprintWindow> openSprintContaining(App&, SysTime) { return std::nullopt; }

util::Result<SprintWindow> sprintWindowFor(App&, std::string_view type, unsigned month, int year) {
  if (type != "LPW") return util::fail(fmt::format("unknown sprint type: {}", util::Quote(type)));
  // The window is the first UTC day of the month: month 3 of 2025 gives 1 March 00:00 to 2 March
  // 00:00. The month must be 1 to 12, as it is used unchecked.
  const auto day = std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{1}};
  const SysTime start = std::chrono::sys_days{day};
  return SprintWindow{std::string(type), start, start + std::chrono::hours{24}};
}

std::optional<SprintParticipation> activeSprintInfo(App&) { return std::nullopt; }

std::optional<SysTime> qsoStartInstant(const model::QSO& q) {
  if (!q.Date) return std::nullopt;
  SysTime t = std::chrono::sys_days{*q.Date};
  // Without a start time the contact counts from 00:00 of its date.
  if (q.TimeOn) t += std::chrono::seconds{q.TimeOn->seconds};
  return t;
}

bool qsoInActiveSprint(const model::QSO& q, const std::optional<SprintParticipation>& p) {
  // An empty contest id must match nothing, or every contact without an event would count as a
  // sprint contact.
  if (!p || p->contestId.empty() || q.VorqEvent != p->contestId) return false;
  const auto t = qsoStartInstant(q);
  // The window is half open: a start equal to endUtc is already outside.
  return t && *t >= p->startUtc && *t < p->endUtc;
}

// ---- team layer: without a team session nothing is stamped or sent ----

std::string teamsSessionCall(App&) { return {}; }
bool teamsOneLogActive(App&) { return false; }

std::string teamsOperatorCall(App& app) {
  auto cfg = app.LoadConfig();
  if (!cfg) return {};
  std::string call = util::Normalize(cfg->operatorCall);
  // The operator call wins; the station's own callsign stands in only when it is empty after
  // normalizing.
  return call.empty() ? util::Normalize(cfg->myCallsign) : call;
}

void teamsPrepareQSOAs(App&, model::QSO&, std::string_view) {}
void teamsPrepareQSO(App& app, model::QSO& q) { teamsPrepareQSOAs(app, q, teamsSessionCall(app)); }
void teamsReplicate(App&, std::string_view, const model::QSO&) {}

std::string teamsLockoutViolation(bool teamLogOpen, std::string_view ownCall, const model::QSO& q) {
  if (!teamLogOpen || ownCall.empty()) return {};
  const std::string* id = q.AppFields.Find(kTeamQSOIDField);
  if (!id || id->empty()) return {};
  // The dash belongs to the comparison: own call "aa1" gives "AA1-", which accepts the id "AA1-7"
  // but not "AA12-7". The latter is refused in the name of "AA12", the part before the first dash.
  const std::string prefix = util::ToUpper(ownCall) + "-";
  if (id->starts_with(prefix)) return {};
  return id->substr(0, id->find('-')) + "'s QSO: only they can change it while the team event is running.";
}

void onOperatorCallsignChanged(App&) {}

std::string getVORQFromQSO(App&, const model::QSO& q) { return util::ParseVORQNumber(q.VORQ); }

}  // namespace vorq::app
