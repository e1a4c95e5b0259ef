#pragma once
// The club's event calendar: the UTC window of each of its six recurring
// events in any month, the occurrence key that names one window, the window
// holding an instant, and the event tag a contact made at an instant gets.
//
// Everything here is a pure function of its arguments: windows are computed
// anew on every call and nothing is cached, so any task may call any of it
// at any time. Windows are half-open: t lies in [start, end) when
// start <= t < end.
#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "model/qso.hpp"
#include "util/error.hpp"

namespace vorq::sprints {

// Whole seconds: a contact's date may lie centuries away, beyond what the
// system clock's nanoseconds can hold.
using Instant = std::chrono::sys_seconds;

// The canonical sprint type keys.
inline constexpr std::string_view kGRM = "GRM";
inline constexpr std::string_view kQDR = "QDR";
inline constexpr std::string_view kQDRA = "QDR-A";
inline constexpr std::string_view kQDRE = "QDR-E";
inline constexpr std::string_view kLPW = "LPW";
inline constexpr std::string_view kVQP = "VQP";

// Search orders; the first match wins, so the order settles ties. The
// monthly slow-speed day cannot be joined and is never found as open.
inline constexpr std::string_view kJoinableOrder[] = {kGRM, kQDR, kQDRA, kQDRE, kVQP};
inline constexpr std::string_view kFullOrder[] = {kGRM, kQDR, kQDRA, kQDRE, kLPW, kVQP};

struct Window {
  Instant start;
  Instant end;
  bool contains(Instant t) const { return start <= t && t < end; }
  friend bool operator==(const Window&, const Window&) = default;
};

// A window of one event type; `type` is one of the canonical keys above.
struct TypedWindow {
  std::string_view type;
  Window window;
};

// One occurrence of one sprint.
struct SprintParticipation {
  std::string sprintType;
  std::string contestId;
  Instant startUtc;
  Instant endUtc;
};

// A window as text: dates "YYYY-MM-DD", times "HH:MM", UTC.
struct EventPeriod {
  std::string startDate;
  std::string startTime;
  std::string endDate;
  std::string endTime;
  friend bool operator==(const EventPeriod&, const EventPeriod&) = default;
};
BOOST_DESCRIBE_STRUCT(EventPeriod, (), (startDate, startTime, endDate, endTime))

// The four monthly sprints of one month, the evening sprint without the
// quarter hour added at both ends for tagging.
struct VauntReportDatesResult {
  bool success = true;
  EventPeriod qdre;
  EventPeriod qdra;
  EventPeriod grm;
  EventPeriod qdr;
};
BOOST_DESCRIBE_STRUCT(VauntReportDatesResult, (), (success, qdre, qdra, grm, qdr))

// ---- the fixed facts of each type ----

// "VORQ-GRM" for "GRM" and so on; empty for any other text.
std::string_view ContestIDFor(std::string_view type);
// The type of a contest id, compared exactly (case matters); empty otherwise.
std::string_view SprintTypeFor(std::string_view contestId);
// What lists and history show; a type outside the table shows itself.
std::string_view sprintLabel(std::string_view type);
// Whether an operator can join the type (all but the slow-speed day).
bool sprintJoinable(std::string_view type);
// The bonus station fixed for the type; empty when it has none.
std::string_view defaultBonusCallFor(std::string_view type);
// The type's submission page on the club site `siteURL` (no trailing
// slash); the site's home page for a type without one.
std::string submitURLForType(std::string_view type, std::string_view siteURL);
// Trimmed and upper-cased, then the accepted spellings of each type;
// empty for anything else.
std::string_view normalizeSprintType(std::string_view text);
// How far the type's window is widened at both ends.
std::chrono::minutes qrsBufferFor(std::string_view type);

// ---- windows ----

// The n-th (from 1) weekday (0 Sunday .. 6 Saturday) of the month whose
// first day is `firstOfMonth`, at 00:00.
std::chrono::sys_days findNthWeekday(std::chrono::sys_days firstOfMonth, unsigned weekday, unsigned n);

// The four monthly sprints of a month as text. A month outside 1..12 or a
// year below 1 gives the month before the one of `now`.
VauntReportDatesResult GetVauntReportDates(int month, int year, Instant now);

// Reads "YYYY-MM-DD" and "HH:MM" as a UTC instant.
util::Result<Instant> parseEventDateTime(std::string_view date, std::string_view time);

// The party's window of a year: third Saturday of June 12:00 for 36 hours.
Window vqpWindow(int year);

// The window of a type in a month (the party ignores the month). Errors:
// "unknown sprint type: %q", and "invalid sprint month: %d" for a month
// outside 1..12 of the monthly events.
util::Result<Window> sprintWindowFor(std::string_view type, int month, int year);

// "QDR-E-2026-01": the type with the year and month of the window's start.
std::string sprintOccurrenceKey(std::string_view type, Instant start);

// The text has the form of a sprint occurrence key: a canonical type of the
// calendar, a hyphen, a four-digit year from 0001, a hyphen and a month 01
// to 12. Whether the calendar still finds the window is not asked.
bool isSprintOccurrenceKeyForm(std::string_view key);

// The first window, in the joinable order, of t's month or the month before,
// that holds t.
std::optional<TypedWindow> openSprintContaining(Instant t);

// The window an occurrence key names, searched from two months after the
// month of `now` back to 23 months before it; nothing for any other text.
std::optional<TypedWindow> findSprintWindowByKey(std::string_view key, Instant now);

// The joined occurrence when it runs now and was not left.
std::optional<SprintParticipation> activeSprintInfo(std::string_view currentSprintKey, std::string_view leftSprintKey,
                                                    Instant now);

// The club's submission deadline of a window ending at `end`: 23:59 UTC of
// the first Sunday strictly after the end's date.
Instant submissionDeadlineFor(Instant end);

// ---- contacts ----

// The contact's start: its date with its start time (00:00 without one),
// UTC, whole seconds. Nothing without a date.
std::optional<Instant> qsoDateTimeUTC(const model::QSO& q);
// The contact's end: the start without an end time; a contact without an
// end date whose end time lies before its start ran past midnight.
std::optional<Instant> qsoEndTimeUTC(const model::QSO& q);
// The contact carries the occurrence's tag and started inside its window.
bool qsoInActiveSprint(const model::QSO& q, const std::optional<SprintParticipation>& p);
// The days a window touches: a first test of a contact's date alone, read
// before anything else of it in a pass over the whole log. A contact it
// refuses did not start inside the window; one it lets through still needs
// the exact test.
struct DaySpan {
  explicit DaySpan(const Window& w);
  bool mayHold(const model::QSO& q) const;
  model::Date first;
  model::Date last;
};
std::size_t countTimesInWindow(std::span<const Instant> times, Instant start, Instant end);

// The event tag a contact made at t gets: the open sprint's contest id, else
// "VORQ-LPW" inside the month's slow-speed day, else empty. The sprints are
// tried first, so the evening sprint on the 1st wins over the slow-speed day.
std::string_view eventTagFor(Instant t);

// eventTagFor over many instants, as a pass over a whole log asks it: the
// windows of each month are computed once and kept, in the rule's order.
class EventTagger {
 public:
  std::string_view tagFor(Instant t);

 private:
  struct Candidate {
    Window window;
    std::string_view tag;
  };
  std::map<std::chrono::year_month, std::vector<Candidate>> months_;
};

}  // namespace vorq::sprints
