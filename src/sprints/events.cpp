/*
 * Turns the calendar's windows into dated occurrences of the club's events, lists those a reminder
 * can announce, and finds the occurrence a reminder key names. Listing and key lookup both draw on
 * the same monthly and annual generators, so a key made by one is found again by the other. A
 * listing gathers the occurrences of whole months and years, sorts them by start and then filters
 * them. The only shared state is constant tables.
 */
#include "sprints/events.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>

#include <fmt/format.h>

#include "util/timefmt.hpp"

namespace vorq::sprints {

namespace {

using namespace std::chrono;

// The ids must match those the occurrence functions give out, since `findEvent` joins the two. The
// descriptions are only shown; no window is computed from them. The array size must grow with a
// new entry.
const std::array<VORQEvent, 9> kCatalog{{
    {"QZ5V", "QZ5V Telegraph Month", "Annual (January)",
     "Starting January 2nd each year, VORQ members worldwide operate special-event CW stations (QZ5V/0 through "
     "QZ5V/9, plus QZ5V DX) using only straight keys, bugs, and cootie keys. Members chase regional 'sweep' goals "
     "by contacting QZ5V stations across the month."},
    {"CTGM", "Canadian Telegraph Month", "Annual",
     "Annual straight-key operating month coordinated by the Canadian VORQ chapter (QX9VQRC). Members operate "
     "special-event stations using straight keys, bugs, and sideswipers."},
    {"TRG", "Top Range Gathering", "Periodic",
     "Not a contest, but a scheduled time to look for VORQ contacts on the 15, 12, 10, and 6 meter bands. Runs "
     "during summer months when sporadic-E propagation is most likely."},
    {"QDR", "Quick Dash", "Monthly",
     "Two-hour Quick Dash on the fourth Wednesday of each month starting at 0000 UTC. Work as many stations as "
     "possible using VORQ-approved mechanical keys."},
    {"QDR-E", "Quick Dash Europe", "Monthly",
     "Two-hour Quick Dash on the first Thursday of every month, designed to be more accessible for European "
     "members. Includes a 15-minute QRS extension at each end for slower operators."},
    {"QDR-A", "Quick Dash Asia", "Monthly",
     "Two-hour contest promoting manual-key CW contacts in Asia. Runs monthly on the second Friday UTC from 2200 "
     "through 2359 UTC, welcoming worldwide contacts with operators in ITU Region 3."},
    {"VQP", "VORQ QSO Party", "Annual (June)",
     "Informal 36-hour operating event from 1200 UTC on the third Saturday of June through 2359 UTC the following "
     "Sunday. Participants use straight keys, sideswipers, or bugs across multiple bands."},
    {"LPW", "Leisure Pace Wander", "Monthly",
     "Informal 24-hour operating event held on the first day of every month, bringing together operators at a "
     "slower CW pace. Encourages participation at 12 WPM or less."},
    {"GRM", "Grand Marathon", "Monthly",
     "Informal 36-hour operating event for operators of all skill levels. Runs monthly from 1200 UTC on the second "
     "Saturday through 2359 UTC on the following Sunday."},
}};

// The ids a reminder may use. An event appears in listings only if it is here and one of the
// occurrence functions produces it; TRG is in neither.
constexpr std::string_view kEligible[] = {"QDR", "QDR-E", "QDR-A", "GRM", "LPW", "QZ5V", "VQP", "CTGM"};

// Drops the time of day: a start at 2026-01-10T12:00 gives "20260110". Padding keeps years below
// 1000 at four digits, which the fixed-width key reader needs.
std::string dateDigits(Instant t) {
  const year_month_day d{floor<days>(t)};
  return fmt::format("{:04}{:02}{:02}", int(d.year()), unsigned(d.month()), unsigned(d.day()));
}

Instant at(int y, unsigned m, unsigned d) { return Instant{sys_days{year{y} / month{m} / day{d}}}; }

std::string rfc(Instant t) { return util::FormatRFC3339(time_point_cast<util::SysTime::duration>(t)); }

}  // namespace

std::span<const VORQEvent> eventCatalog() { return kCatalog; }

// The pointer refers to the constant table, so it stays valid and the caller must not free it. An
// unknown id gives null.
const VORQEvent* findEvent(std::string_view id) {
  for (const auto& e : kCatalog) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

bool reminderEligible(std::string_view id) { return std::ranges::find(kEligible, id) != std::end(kEligible); }

// Only the month of the instant matters. QDR-E comes without its widening, so January 2026 starts
// at 20:00 and not 19:45. The result is in a fixed order, not by date.
std::vector<OccurrencePeriod> monthlyOccurrencesFor(Instant anyInstant) {
  const year_month_day d{floor<days>(anyInstant)};
  const int y = int(d.year());
  const unsigned m = unsigned(d.month());
  const auto dates = GetVauntReportDates(int(m), y, anyInstant);
  std::vector<OccurrencePeriod> out;
  auto add = [&](std::string_view id, const EventPeriod& p) {
    auto s = parseEventDateTime(p.startDate, p.startTime);
    auto e = parseEventDateTime(p.endDate, p.endTime);
    if (s && e) out.push_back({id, *s, *e});
  };
  add(kQDRE, dates.qdre);
  add(kQDRA, dates.qdra);
  add(kGRM, dates.grm);
  add(kQDR, dates.qdr);
  // The calendar's report covers four sprints only, so the slow-speed day is added here, ending at
  // 00:00 on the 2nd.
  out.push_back({kLPW, at(y, m, 1), at(y, m, 2)});
  return out;
}

// Ends are exclusive: QZ5V runs from January 2nd up to 00:00 on February 1st.
std::vector<OccurrencePeriod> annualOccurrencesFor(int y) {
  const Window vqp = vqpWindow(y);
  return {{"QZ5V", at(y, 1, 2), at(y, 2, 1)}, {kVQP, vqp.start, vqp.end}, {"CTGM", at(y, 9, 1), at(y, 10, 1)}};
}

// Uses the full start date, as in "GRM-20260110", unlike the sprint key "GRM-2026-01". The two
// kinds cannot stand in for each other.
std::string eventOccurrenceKey(std::string_view id, Instant start) {
  return fmt::format("{}-{}", id, dateDigits(start));
}

std::vector<UpcomingEvent> collectUpcomingEvents(const UpcomingQuery& q) {
  const std::unordered_set<std::string_view> dismissed(q.dismissed.begin(), q.dismissed.end());
  std::vector<OccurrencePeriod> all;
  const year_month first{year_month_day{floor<days>(q.now)}.year(), year_month_day{floor<days>(q.now)}.month()};
  const year_month_day u{floor<days>(q.until)};
  // Goes one month past `until`; what starts too late is filtered out below. With `until` in
  // December this also brings in the next year's annual events.
  const year_month last = year_month{u.year(), u.month()} + months{1};
  for (year_month ym = first; ym <= last; ym += months{1}) {
    auto m = monthlyOccurrencesFor(Instant{sys_days{ym / 1}});
    all.insert(all.end(), m.begin(), m.end());
  }
  for (int y = int(first.year()); y <= int(last.year()); ++y) {
    auto a = annualOccurrencesFor(y);
    all.insert(all.end(), a.begin(), a.end());
  }
  // A stable sort keeps occurrences with the same start in the order they were gathered, monthly
  // before annual.
  std::ranges::stable_sort(all, {}, &OccurrencePeriod::start);
  std::vector<UpcomingEvent> out;
  for (const auto& o : all) {
    // Without a `tracked` test, all eligible events pass.
    if (!reminderEligible(o.id) || (q.tracked && !q.tracked(o.id))) continue;
    if (!(o.start < q.until)) continue;
    // An event starting exactly at `now` counts as running, so it is listed only with
    // `includeRunning`. One ending exactly at `now` is over.
    if (!(o.start > q.now || (q.includeRunning && o.end > q.now))) continue;
    std::string key = eventOccurrenceKey(o.id, o.start);
    if (dismissed.contains(key)) continue;
    const VORQEvent* e = findEvent(o.id);
    out.push_back({std::string(o.id), e ? e->name : "", e ? e->cadence : "", e ? e->description : "", rfc(o.start),
                   rfc(o.end), std::move(key)});
  }
  return out;
}

std::optional<ResolvedReminder> resolveEventReminderKey(std::string_view key) {
  // Splits at the last hyphen because ids may contain one: "QDR-E-20260101" gives "QDR-E" and
  // "20260101".
  const auto dash = key.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view id = key.substr(0, dash);
  const std::string_view date = key.substr(dash + 1);
  // Checking length and digits first makes the fixed offsets below valid and leaves the number
  // parsing nothing to reject.
  if (date.size() != 8 || !std::ranges::all_of(date, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  if (!reminderEligible(id)) return std::nullopt;
  int y = 0;
  unsigned m = 0, d = 0;
  std::from_chars(date.data(), date.data() + 4, y);
  std::from_chars(date.data() + 4, date.data() + 6, m);
  std::from_chars(date.data() + 6, date.data() + 8, d);
  const year_month_day ymd{year{y} / month{m} / day{d}};
  // Refuses days that do not exist, such as 20260230. Year 0 is valid for chrono, but
  // `GetVauntReportDates` would answer it with a different month.
  if (!ymd.ok() || y < 1) return std::nullopt;
  const VORQEvent* e = findEvent(id);
  auto match = [&](const std::vector<OccurrencePeriod>& list) -> std::optional<ResolvedReminder> {
    for (const auto& o : list) {
      // The date must be the start date: "GRM-20260111" falls within the marathon but resolves to
      // nothing.
      if (o.id == id && dateDigits(o.start) == date) return ResolvedReminder{std::string(id), e ? e->name : "", o.start, o.end};
    }
    return std::nullopt;
  };
  if (auto r = match(monthlyOccurrencesFor(Instant{sys_days{ymd}}))) return r;
  return match(annualOccurrencesFor(y));
}

}  // namespace vorq::sprints
