#include "app/sprints/event_service.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logger/logger.hpp"
#include "util/json.hpp"

namespace vorq::app {

namespace {

using namespace std::chrono;

std::string rfc(sprints::Instant t) { return util::FormatRFC3339(time_point_cast<util::SysTime::duration>(t)); }

// Appends the key unless listed; the settings are saved either way. A full
// list lets go of its oldest entries: the lists only ever grow by the
// operator's answers, which stay far below the bound.
void appendOnce(std::vector<std::string>& list, std::string_view key) {
  if (std::ranges::find(list, key) != list.end()) return;
  list.emplace_back(key);
  if (list.size() > kMaxDismissedKeys) {
    list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kMaxDismissedKeys));
  }
}

// The same time of day `n` calendar years on (29 February gives 1 March).
sprints::Instant yearsOn(sprints::Instant t, int n) {
  const auto d = floor<days>(t);
  year_month_day ymd{d};
  ymd = year_month_day{ymd.year() + years{n}, ymd.month(), ymd.day()};
  const sys_days later = ymd.ok() ? sys_days{ymd} : sys_days{ymd.year() / ymd.month() / last} + days{1};
  return later + (t - d);
}
sprints::Instant yearAhead(sprints::Instant t) { return yearsOn(t, 1); }

}  // namespace

std::vector<sprints::UpcomingEvent> EventService::collectUpcomingEvents(sprints::Instant at, sprints::Instant until,
                                                                        bool honourDismissals,
                                                                        bool includeRunning) const {
  auto cfg = s_.settings().LoadConfig();
  if (!cfg) return {};
  sprints::UpcomingQuery q{at, until, [this](std::string_view id) { return s_.IsEventEnabled(id); }, {},
                           includeRunning};
  if (honourDismissals) q.dismissed = cfg->dismissedEventReminders;
  return sprints::collectUpcomingEvents(q);
}

std::vector<sprints::UpcomingEvent> EventService::GetUpcomingEvents() const {
  const auto t = now();
  return collectUpcomingEvents(t, t + hours{168}, true, false);
}

std::vector<sprints::UpcomingEvent> EventService::GetAllUpcomingEvents() const {
  const auto t = now();
  return collectUpcomingEvents(t, yearAhead(t), false, true);
}

util::Status EventService::DismissEventReminder(std::string_view key) {
  if (key.empty()) return util::fail("occurrence key required");
  // Only the occurrences the reminders can show (a late answer to a reminder
  // left open is still taken): what can be stored at any one time is the
  // calendar of a year or two, and the list grows only as time passes.
  const auto t = now();
  auto e = sprints::resolveEventReminderKey(key);
  if (!e || e->start >= yearAhead(t) || e->start <= yearsOn(t, -1)) return util::fail(kNotAnOccurrence);
  return s_.settings().UpdateConfig([&](config::Config& c) -> util::Status {
    appendOnce(c.dismissedEventReminders, key);
    return {};
  });
}

util::Status EventService::SetPreferences(const std::vector<std::string>& ids, std::optional<bool> remindersEnabled) {
  std::vector<std::string> kept, unknown;
  for (const auto& id : ids) (sprints::findEvent(id) ? kept : unknown).push_back(id);
  if (!unknown.empty()) {
    logger::Printf("event preferences: dropping unknown IDs [{}] (catalog has {} events)", fmt::join(unknown, " "),
                   sprints::eventCatalog().size());
  }
  auto st = s_.settings().UpdateConfig([&](config::Config& c) -> util::Status {
    c.eventPreferences = kept;
    if (remindersEnabled) c.eventRemindersEnabled = *remindersEnabled;
    return {};
  });
  if (!st) {
    logger::Printf("save event preferences: {}", st.error().message());
    return st;
  }
  s_.push().SendToWindow("main", "sprint-active-changed", util::json::toValue(s_.activeSprint()));
  return {};
}

DismissedNoticesResponse EventService::buildDismissedNoticesResponse() const {
  DismissedNoticesResponse r;
  auto cfg = s_.settings().LoadConfig();
  if (!cfg) return r;
  const auto t = now();
  for (const auto& key : cfg->dismissedSprintNotices) {
    auto w = sprints::findSprintWindowByKey(key, t);
    if (!w) {
      ++r.unresolvedCount;
      continue;
    }
    DismissedNoticeView v{key, "sprint-notice", std::string(w->type), std::string(sprints::ContestIDFor(w->type)),
                          rfc(w->window.start), rfc(w->window.end)};
    (t < w->window.start + minutes{5} ? r.restorable : r.past).push_back(std::move(v));
  }
  for (const auto& key : cfg->dismissedEventReminders) {
    auto e = sprints::resolveEventReminderKey(key);
    if (!e) {
      ++r.unresolvedCount;
      continue;
    }
    DismissedNoticeView v{key, "event-reminder", e->id, std::string(sprints::ContestIDFor(e->id)), rfc(e->start),
                          rfc(e->end)};
    (t < e->start ? r.restorable : r.past).push_back(std::move(v));
  }
  std::ranges::stable_sort(r.restorable, std::less{}, &DismissedNoticeView::startUtc);
  std::ranges::stable_sort(r.past, std::greater{}, &DismissedNoticeView::startUtc);
  return r;
}

util::Status EventService::DismissSprintNotice(std::string_view key) {
  if (!sprints::isSprintOccurrenceKeyForm(key)) return util::fail(kNotASprintKey);
  // Only windows a notice can have offered, as the reminders: keys of far
  // years, however many, would otherwise push the operator's real answers
  // out of the bounded list. What can be stored is a couple of years of the
  // calendar, far below the bound.
  if (!sprints::findSprintWindowByKey(key, now())) return util::fail(kNotACalendarSprint);
  if (!s_.settings().LoadConfig()) return util::fail(kConfigNotInitialized);
  return s_.settings().UpdateConfig([&](config::Config& c) -> util::Status {
    appendOnce(c.dismissedSprintNotices, key);
    return {};
  });
}

util::Status EventService::RestoreNotice(std::string_view key) {
  if (!s_.settings().LoadConfig()) return util::fail(kConfigNotInitialized);
  return s_.settings().UpdateConfig([&](config::Config& c) -> util::Status {
    std::erase(c.dismissedSprintNotices, key);
    std::erase(c.dismissedEventReminders, key);
    return {};
  });
}

util::Status EventService::ForgetExpiredNotices() {
  if (!s_.settings().LoadConfig()) return util::fail(kConfigNotInitialized);
  const auto t = now();
  return s_.settings().UpdateConfig([&](config::Config& c) -> util::Status {
    std::erase_if(c.dismissedSprintNotices, [&](const std::string& key) {
      auto w = sprints::findSprintWindowByKey(key, t);
      return !w || w->window.start + minutes{5} <= t;
    });
    std::erase_if(c.dismissedEventReminders, [&](const std::string& key) {
      auto e = sprints::resolveEventReminderKey(key);
      return !e || e->start <= t;
    });
    return {};
  });
}

}  // namespace vorq::app
