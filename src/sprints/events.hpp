#pragma once
// The club's operating events as the operator tracks them: the fixed
// catalog, the occurrences of each event in a month or a year, the upcoming
// ones between two instants, and the occurrence keys ("QDR-20260128") that
// name one occurrence in the reminder dismissals. Pure functions, like the
// sprint calendar they read.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "sprints/calendar.hpp"

namespace vorq::sprints {

struct VORQEvent {
  std::string id;
  std::string name;
  std::string cadence;
  std::string description;
};
BOOST_DESCRIBE_STRUCT(VORQEvent, (), (id, name, cadence, description))

// The nine events, in the order the windows list them.
std::span<const VORQEvent> eventCatalog();
// The catalog's entry of an id (exact); nothing for any other text.
const VORQEvent* findEvent(std::string_view id);
// The ids whose occurrences are computed (all but the periodic gathering).
bool reminderEligible(std::string_view id);

struct OccurrencePeriod {
  std::string_view id;
  Instant start;
  Instant end;
};

// The monthly events of the month holding `anyInstant`: the plain calendar
// windows (the evening sprint not widened), then the slow-speed day.
std::vector<OccurrencePeriod> monthlyOccurrencesFor(Instant anyInstant);
// The yearly events of a year: January's month, the party, September's month.
std::vector<OccurrencePeriod> annualOccurrencesFor(int year);

// "GRM-20260613": the id, a hyphen, the start's UTC date.
std::string eventOccurrenceKey(std::string_view id, Instant start);

struct UpcomingEvent {
  std::string id;
  std::string name;
  std::string cadence;
  std::string description;
  std::string startUtc;
  std::string endUtc;
  std::string occurrenceKey;
};
BOOST_DESCRIBE_STRUCT(UpcomingEvent, (), (id, name, cadence, description, startUtc, endUtc, occurrenceKey))

struct UpcomingQuery {
  Instant now;
  Instant until;
  // Whether the operator tracks an event id.
  std::function<bool(std::string_view)> tracked;
  // Occurrence keys to leave out; empty when dismissals are not honoured.
  std::span<const std::string> dismissed;
  bool includeRunning = false;
};
// The tracked, eligible occurrences starting before `until` and after
// `now` (or running at `now` when asked), earliest first.
std::vector<UpcomingEvent> collectUpcomingEvents(const UpcomingQuery& q);

struct ResolvedReminder {
  std::string id;
  std::string name;
  Instant start;
  Instant end;
};
// The occurrence a reminder key names; nothing for a malformed key, an id
// without computed occurrences, or a date on which the event does not start.
std::optional<ResolvedReminder> resolveEventReminderKey(std::string_view key);

}  // namespace vorq::sprints
