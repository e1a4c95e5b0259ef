/*
 * Answers the sprint and team questions about a contact when neither area is built, and fans log
 * notices out to several observers. The one known window follows a calendar rule, the operator
 * call is asked of the settings store on each call, and the policy's lock-out method only forwards
 * to the free rule function. A contact's start becomes a clock instant only after a range check.
 */
#include "app/log/log_interfaces.hpp"

#include <fmt/format.h>

#include "app/log/log_records.hpp"
#include "config/store.hpp"
#include "sprints/calendar.hpp"
#include "util/fmt_text.hpp"
#include "util/member_number.hpp"
#include "util/text.hpp"

namespace vorq::app {

// ---- sprint calendar: the club's monthly one-day event is a fixed rule;
// the other sprint windows come with the sprint area ----

util::Result<SprintWindow> NullContactPolicy::sprintWindowFor(std::string_view type, unsigned month, int year) const {
  if (type != "LPW") return util::fail(fmt::format("unknown sprint type: {}", util::Quote(type)));
  // The window is the whole first day of the month in UTC: month 3 of 2024 runs from March 1 00:00
  // to March 2 00:00.
  const auto day = std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{1}};
  const SysTime start = std::chrono::sys_days{day};
  return SprintWindow{std::string(type), start, start + std::chrono::hours{24}};
}

std::string NullContactPolicy::teamsOperatorCall() const {
  auto cfg = settings_.LoadConfig();
  if (!cfg) return {};
  // The station's own call steps in when the operator call normalizes to nothing; unreadable
  // settings give an empty call.
  std::string call = util::Normalize(cfg->operatorCall);
  return call.empty() ? util::Normalize(cfg->myCallsign) : call;
}

std::string NullContactPolicy::teamsLockoutViolation(bool teamLogOpen, std::string_view ownCall,
                                                     const model::QSO& q) const {
  return teamLockoutRule(teamLogOpen, ownCall, q);
}

std::string teamLockoutRule(bool teamLogOpen, std::string_view ownCall, const model::QSO& q) {
  if (!teamLogOpen || ownCall.empty()) return {};
  const std::string* id = q.AppFields.Find(kTeamQSOIDField);
  if (!id || id->empty()) return {};
  // The dash belongs to the prefix, so own call "W1A" does not claim an id such as "W1AB-7". Only
  // ownCall is upper-cased; the id is compared as stored.
  const std::string prefix = util::ToUpper(ownCall) + "-";
  if (id->starts_with(prefix)) return {};
  // Id "K2XY-15" names K2XY as the owner; an id without a dash is shown whole, because substr then
  // runs to the end.
  return id->substr(0, id->find('-')) + "'s QSO: only they can change it while the team event is running.";
}

std::optional<SysTime> qsoStartInstant(const model::QSO& q) {
  const auto t = sprints::qsoDateTimeUTC(q);
  // The system clock holds some 290 years either side of 1970; a contact
  // dated beyond that has no instant here (and no event).
  static constexpr auto kFirst = std::chrono::ceil<std::chrono::seconds>(SysTime::min());
  // Rounding inward, up for the first bound and down for the last, keeps the conversion below from
  // overflowing.
  static constexpr auto kLast = std::chrono::floor<std::chrono::seconds>(SysTime::max());
  if (!t || *t < kFirst || *t > kLast) return std::nullopt;
  return SysTime{*t};
}

// ---- observers ----

void ContactObservers::contactChanged(std::string_view kind, const model::QSO& q) {
  for (auto* o : each_) o->contactChanged(kind, q);
}
void ContactObservers::contactsRefreshed() {
  for (auto* o : each_) o->contactsRefreshed();
}
void ContactObservers::logLoaded(bool warmSkedCache) {
  for (auto* o : each_) o->logLoaded(warmSkedCache);
}
void ContactObservers::stationCallChanged() {
  for (auto* o : each_) o->stationCallChanged();
}

// ---- member numbers and statistics sources ----

std::optional<AwardProgressResult> NullStatsSources::operatorAwardProgress() const { return std::nullopt; }

}  // namespace vorq::app
