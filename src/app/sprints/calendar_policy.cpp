#include "app/sprints/calendar_policy.hpp"

#include <fmt/format.h>

#include "sprints/calendar.hpp"

namespace vorq::app {

namespace {

// Calendar windows are computed in whole seconds; the log's instants are the
// system clock's. Windows of events the system clock cannot hold do not exist
// for the log.
std::optional<SprintWindow> asLogWindow(std::string_view type, const sprints::Window& w) {
  const auto lo = std::chrono::ceil<std::chrono::seconds>(SysTime::min());
  const auto hi = std::chrono::floor<std::chrono::seconds>(SysTime::max());
  if (w.start < lo || w.end > hi) return std::nullopt;
  return SprintWindow{std::string(type), SysTime{w.start}, SysTime{w.end}};
}

}  // namespace

std::optional<SprintWindow> CalendarContactPolicy::openSprintContaining(SysTime instant) const {
  auto open = sprints::openSprintContaining(std::chrono::floor<std::chrono::seconds>(instant));
  if (!open) return std::nullopt;
  return asLogWindow(open->type, open->window);
}

util::Result<SprintWindow> CalendarContactPolicy::sprintWindowFor(std::string_view type, unsigned month,
                                                                  int year) const {
  // A month past what an int holds is as invalid as 13.
  const int m = month > 12 ? 13 : static_cast<int>(month);
  auto w = sprints::sprintWindowFor(type, m, year);
  if (!w) return util::fail(w.error());
  auto inLog = asLogWindow(type, *w);
  if (!inLog) return util::fail(fmt::format("invalid sprint month: {}-{:02d}", year, m));
  return *inLog;
}

}  // namespace vorq::app
