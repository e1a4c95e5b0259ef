/*
 * Computes the UTC windows of recurring radio contests from calendar rules and decides which
 * contest an instant or a logged contact belongs to. A table holds the fixed facts of each type,
 * and sprintWindowFor turns a type and month into a window, widened where the type has a buffer.
 * Searches by instant or by key try that function over nearby months, so they see the widened
 * windows, while the report dates use the plain ones. An occurrence is named by its type and the
 * month it starts in, and participation is checked by comparing such keys.
 */
#include "sprints/calendar.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "util/fmt_text.hpp"
#include "util/text.hpp"

namespace vorq::sprints {

namespace {

using namespace std::chrono;

struct TypeFacts {
  std::string_view type;
  std::string_view contestId;
  std::string_view label;
  bool joinable;
  std::string_view bonusCall;
  std::string_view submitPath;
};

// submitURLForType joins the path straight to the site's URL, so each path starts with a slash and
// the site's URL should end without one.
constexpr TypeFacts kTypes[] = {
    {kGRM, "VORQ-GRM", "GRM (Grand Marathon)", true, "QX1VQR", "/operating_activities/grand_marathon/submit-display.php"},
    {kQDR, "VORQ-QDR", "QDR (Quick Dash)", true, "", "/operating_activities/weekday_sprint/submit-display.php"},
    {kQDRA, "VORQ-QDRA", "QDRA (Asia Dash)", true, "", "/operating_activities/qdra/submit-display.php"},
    {kQDRE, "VORQ-QDRE", "QDRE (Euro Dash)", true, "", "/operating_activities/qdre/submit-display.php"},
    {kLPW, "VORQ-LPW", "LPW (Leisure Pace Wander)", false, "", "/operating_activities/leisurepace/submit-display.php"},
    {kVQP, "VORQ-VQP", "VORQ QSO Party", true, "QX1VQR", "/operating_activities/QSO_Party/submit-display.php"},
};

// Gives null for an unknown type; the callers turn that into an empty text, false, the site's root
// page or, for the label, the text they were given.
const TypeFacts* factsOf(std::string_view type) {
  for (const auto& f : kTypes) {
    if (f.type == type) return &f;
  }
  return nullptr;
}

// Years the calendar texts can show with four digits.
bool validYear(int year) { return year >= 1 && year <= 9999; }

// Carries across years: January 2024 with n = -1 gives December 2023.
year_month stepMonths(year_month ym, int n) { return ym + months{n}; }

year_month monthOf(Instant t) {
  const year_month_day d{floor<days>(t)};
  return d.year() / d.month();
}

sys_days firstDay(year_month ym) { return sys_days{ym / 1}; }

// The calendar window of one of the four monthly sprints, without widening.
Window monthlyWindow(std::string_view type, year_month ym) {
  // A type without a branch here falls through to the QDR rule. sprintWindowFor therefore deals
  // with kVQP and kLPW before it calls this, and a new monthly type needs a branch of its own.
  const sys_days first = firstDay(ym);
  if (type == kQDRE) {
    // Evening hour follows European summer time, April to October.
    const unsigned m = static_cast<unsigned>(ym.month());
    // The month alone is enough: Europe changes its clocks on the last Sundays of March and
    // October, so the first Thursday of April is already in summer time and that of October still
    // is.
    const hours startHour{m >= 4 && m <= 10 ? 19 : 20};
    const sys_days day = findNthWeekday(first, 4, 1);
    return {day + startHour, day + startHour + hours{2}};
  }
  if (type == kQDRA) {
    const sys_days day = findNthWeekday(first, 5, 2);
    return {day + hours{22}, day + days{1}};
  }
  if (type == kGRM) {
    // The second Saturday from 2023 on, the first before that. For January 2024 this is the 13th,
    // so the window runs from 12:00 that day to 00:00 on Monday the 15th, 36 hours.
    const sys_days day = findNthWeekday(first, 6, static_cast<int>(ym.year()) < 2023 ? 1 : 2);
    return {day + hours{12}, day + days{2}};
  }
  // QDR
  const sys_days day = findNthWeekday(first, 3, 4);
  return {day, day + hours{2}};
}

std::string dateText(Instant t) {
  const year_month_day d{floor<days>(t)};
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

std::string timeText(Instant t) {
  const hh_mm_ss hms{floor<minutes>(t - floor<days>(t))};
  return fmt::format("{:02d}:{:02d}", hms.hours().count(), hms.minutes().count());
}

EventPeriod periodOf(const Window& w) { return {dateText(w.start), timeText(w.start), dateText(w.end), timeText(w.end)}; }

// Reads exactly `width` digits at `pos`.
bool digitsAt(std::string_view s, std::size_t pos, std::size_t width, int& out) {
  if (pos + width > s.size()) return false;
  for (std::size_t i = pos; i < pos + width; ++i) {
    // from_chars alone would accept a leading minus and would stop without an error at the first
    // character that is not a digit, so "1x" would read as 1.
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return std::from_chars(s.data() + pos, s.data() + pos + width, out).ec == std::errc{};
}

}  // namespace

std::string_view ContestIDFor(std::string_view type) {
  const TypeFacts* f = factsOf(type);
  return f ? f->contestId : std::string_view{};
}

std::string_view SprintTypeFor(std::string_view contestId) {
  for (const auto& f : kTypes) {
    if (f.contestId == contestId) return f.type;
  }
  return {};
}

std::string_view sprintLabel(std::string_view type) {
  const TypeFacts* f = factsOf(type);
  // For an unknown type the result is a view of the caller's own text and lives no longer than
  // that.
  return f ? f->label : type;
}

bool sprintJoinable(std::string_view type) {
  const TypeFacts* f = factsOf(type);
  return f && f->joinable;
}

std::string_view defaultBonusCallFor(std::string_view type) {
  const TypeFacts* f = factsOf(type);
  return f ? f->bonusCall : std::string_view{};
}

std::string submitURLForType(std::string_view type, std::string_view siteURL) {
  const TypeFacts* f = factsOf(type);
  if (!f) return std::string(siteURL) + "/";
  return std::string(siteURL) + std::string(f->submitPath);
}

// Returns the shared constants, not a view of `t`, which ends with the call. Spaces are trimmed at
// the ends only, so "QSO PARTY" must match with its inner space. Unknown text gives an empty view.
std::string_view normalizeSprintType(std::string_view text) {
  const std::string t = util::ToUpper(util::TrimSpace(text));
  if (t == "GRM") return kGRM;
  if (t == "QDR") return kQDR;
  if (t == "QDRA" || t == "QDR-A") return kQDRA;
  if (t == "QDRE" || t == "QDR-E") return kQDRE;
  if (t == "LPW") return kLPW;
  if (t == "VQP" || t == "ZAD" || t == "QSOPARTY" || t == "QSO PARTY") return kVQP;
  return {};
}

std::chrono::minutes qrsBufferFor(std::string_view type) {
  return type == kQDRE ? std::chrono::minutes{15} : std::chrono::minutes{0};
}

// Weekdays count from Sunday as 0. For the fourth Wednesday (3) of a month that starts on a Friday
// (5), the difference is 5 days, so the first is the 6th and 21 more days give the 27th. An n of 0
// is taken as 1, since the unsigned subtraction would wrap.
sys_days findNthWeekday(sys_days firstOfMonth, unsigned wanted, unsigned n) {
  // A difference of weekdays counts forward: 0 to 6 days.
  const days first = std::chrono::weekday{wanted} - std::chrono::weekday{firstOfMonth};
  return firstOfMonth + first + days{7 * (std::max(n, 1u) - 1)};
}

VauntReportDatesResult GetVauntReportDates(int month, int year, Instant now) {
  year_month ym{std::chrono::year{validYear(year) ? year : 1}, std::chrono::month{static_cast<unsigned>(month)}};
  // A month or year out of range selects the month before `now`, so month 0 asked in January 2024
  // reports December 2023. The values built above from such input are replaced here before use.
  if (month < 1 || month > 12 || !validYear(year)) ym = stepMonths(monthOf(now), -1);
  VauntReportDatesResult r;
  r.qdre = periodOf(monthlyWindow(kQDRE, ym));
  r.qdra = periodOf(monthlyWindow(kQDRA, ym));
  r.grm = periodOf(monthlyWindow(kGRM, ym));
  r.qdr = periodOf(monthlyWindow(kQDR, ym));
  return r;
}

util::Result<Instant> parseEventDateTime(std::string_view date, std::string_view time) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  const bool shaped = date.size() == 10 && date[4] == '-' && date[7] == '-' && time.size() == 5 && time[2] == ':' &&
                      digitsAt(date, 0, 4, y) && digitsAt(date, 5, 2, mo) && digitsAt(date, 8, 2, d) &&
                      digitsAt(time, 0, 2, h) && digitsAt(time, 3, 2, mi);
  // Built even when the shape was wrong, but not used then. ok() refuses days the month does not
  // have, such as 30 February, and the hour limit refuses 24:00.
  const year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                           std::chrono::day{static_cast<unsigned>(d)}};
  if (!shaped || !ymd.ok() || h > 23 || mi > 59) {
    return util::fail(fmt::format("parsing time {}: expected YYYY-MM-DD HH:MM",
                                  util::Quote(std::string(date) + " " + std::string(time))));
  }
  return Instant{sys_days{ymd} + hours{h} + minutes{mi}};
}

// June 2024 starts on a Saturday, so its third is the 15th and the window runs from the 15th at
// 12:00 to the 17th at 00:00.
Window vqpWindow(int year) {
  const sys_days june1{std::chrono::year{year} / June / 1};
  const sys_days third = findNthWeekday(june1, 6, 3);
  return {third + hours{12}, third + days{2}};
}

util::Result<Window> sprintWindowFor(std::string_view type, int month, int year) {
  const TypeFacts* f = factsOf(type);
  if (!f) return util::fail(fmt::format("unknown sprint type: {}", util::Quote(type)));
  // The month is not checked for kVQP, whose window depends on the year alone: any month gives the
  // one in June.
  if (!validYear(year) || (type != kVQP && (month < 1 || month > 12))) {
    return util::fail(fmt::format("invalid sprint month: {}-{:02d}", year, month));
  }
  if (type == kVQP) return vqpWindow(year);
  const year_month ym{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)}};
  if (type == kLPW) return Window{firstDay(ym), firstDay(ym) + days{1}};
  Window w = monthlyWindow(type, ym);
  const minutes buffer = qrsBufferFor(type);
  // For QDRE in July 2024, 19:00 to 21:00 on the 4th becomes 18:45 to 21:15. The other types have
  // no buffer and keep their times.
  return Window{w.start - buffer, w.end + buffer};
}

std::string sprintOccurrenceKey(std::string_view type, Instant start) {
  const year_month ym = monthOf(start);
  return fmt::format("{}-{:04d}-{:02d}", type, static_cast<int>(ym.year()), static_cast<unsigned>(ym.month()));
}

bool isSprintOccurrenceKeyForm(std::string_view key) {
  // "-YYYY-MM" after the type.
  constexpr std::size_t kTail = 8;
  // Leaves at least one character for the type and keeps the subtraction below from wrapping. Past
  // this point the tail is exactly eight characters, so the fixed indexes into it hold.
  if (key.size() <= kTail) return false;
  const std::string_view type = key.substr(0, key.size() - kTail);
  if (std::ranges::find(kFullOrder, type) == std::end(kFullOrder)) return false;
  const std::string_view tail = key.substr(type.size());
  auto digits = [](std::string_view d) { return std::ranges::all_of(d, [](char c) { return c >= '0' && c <= '9'; }); };
  if (tail[0] != '-' || tail[5] != '-' || !digits(tail.substr(1, 4)) || !digits(tail.substr(6, 2))) return false;
  const int month = (tail[6] - '0') * 10 + (tail[7] - '0');
  return tail.substr(1, 4) != "0000" && month >= 1 && month <= 12;
}

namespace {

// Lets the searches skip a month that sprintWindowFor refuses, such as one stepped past year 9999.
std::optional<Window> windowIn(std::string_view type, year_month ym) {
  auto w = sprintWindowFor(type, static_cast<int>(static_cast<unsigned>(ym.month())), static_cast<int>(ym.year()));
  if (!w) return std::nullopt;
  return *w;
}

}  // namespace

std::optional<TypedWindow> openSprintContaining(Instant t) {
  const year_month here = monthOf(t);
  const year_month before = stepMonths(here, -1);
  // The first match is returned, so kJoinableOrder decides between windows that overlap.
  for (std::string_view type : kJoinableOrder) {
    for (year_month ym : {here, before}) {
      auto w = windowIn(type, ym);
      if (w && w->contains(t)) return TypedWindow{type, *w};
    }
  }
  return std::nullopt;
}

std::optional<TypedWindow> findSprintWindowByKey(std::string_view key, Instant now) {
  if (key.empty()) return std::nullopt;
  const year_month here = monthOf(now);
  // Covers 26 months, newest first: in March 2024, from May 2024 back to April 2022. A key from
  // outside the windows of those months is not found, even if well formed.
  for (int n = 2; n >= -23; --n) {
    const year_month ym = stepMonths(here, n);
    for (std::string_view type : kFullOrder) {
      auto w = windowIn(type, ym);
      // The key is made from the window's start, not from `ym`, because kVQP gives its June window
      // whichever month is asked for.
      if (w && sprintOccurrenceKey(type, w->start) == key) return TypedWindow{type, *w};
    }
  }
  return std::nullopt;
}

std::optional<SprintParticipation> activeSprintInfo(std::string_view currentSprintKey, std::string_view leftSprintKey,
                                                    Instant now) {
  if (currentSprintKey.empty()) return std::nullopt;
  if (!leftSprintKey.empty() && leftSprintKey == currentSprintKey) return std::nullopt;
  auto open = openSprintContaining(now);
  // Compares the whole key, so a stored key stops counting once its window closes or another
  // sprint is the one found open, even if it was never cleared.
  if (!open || sprintOccurrenceKey(open->type, open->window.start) != currentSprintKey) return std::nullopt;
  return SprintParticipation{std::string(open->type), std::string(ContestIDFor(open->type)), open->window.start,
                             open->window.end};
}

std::optional<Instant> qsoDateTimeUTC(const model::QSO& q) {
  if (!q.Date || !q.Date->ok()) return std::nullopt;
  Instant t = sys_days{*q.Date};
  // A contact without a start time counts as made at 00:00 of its date.
  if (q.TimeOn) t += seconds{q.TimeOn->seconds};
  return t;
}

std::optional<Instant> qsoEndTimeUTC(const model::QSO& q) {
  const auto start = qsoDateTimeUTC(q);
  if (!q.TimeOff) return start;
  const auto& date = q.DateOff ? q.DateOff : q.Date;
  if (!date || !date->ok()) return start;
  Instant end = sys_days{*date} + seconds{q.TimeOff->seconds};
  // Without an end date, an end before the start means that the contact ran past midnight: 23:50
  // to 00:10 ends on the next day. A given end date is taken as it stands.
  if (!q.DateOff && start && end < *start) end += days{1};
  return end;
}

bool qsoInActiveSprint(const model::QSO& q, const std::optional<SprintParticipation>& p) {
  // An empty contest id must not get through, or it would equal the tag of a contact that has
  // none.
  if (!p || p->contestId.empty()) return false;
  // The start first: it sits beside the record's head, while a tag of eight
  // letters or more is a text of its own, and a pass over the whole log
  // rejects nearly every contact by its date.
  const auto t = qsoDateTimeUTC(q);
  return t && *t >= p->startUtc && *t < p->endUtc && q.VorqEvent == p->contestId;
}

// The window's end is exclusive, so one second is taken off before rounding down: an end at Monday
// 00:00 makes Sunday the last day.
DaySpan::DaySpan(const Window& w)
    : first(floor<days>(w.start)), last(floor<days>(w.end - seconds{1})) {}

// A coarse test by date: true means only that the contact may lie in the window, and the exact
// time still has to be checked. A contact without a date has no start time and can be ruled out.
bool DaySpan::mayHold(const model::QSO& q) const {
  if (!q.Date) return false;
  // A time of day out of its range would move the start to another day.
  if (q.TimeOn && (q.TimeOn->seconds < 0 || q.TimeOn->seconds >= 86400)) return true;
  return first <= *q.Date && *q.Date <= last;
}

std::size_t countTimesInWindow(std::span<const Instant> times, Instant start, Instant end) {
  return static_cast<std::size_t>(
      std::count_if(times.begin(), times.end(), [&](Instant t) { return start <= t && t < end; }));
}

std::string_view eventTagFor(Instant t) {
  if (auto open = openSprintContaining(t)) return ContestIDFor(open->type);
  // Asked only after the sprints, so one of them that falls on the first of the month wins over
  // the LPW day. That day lies within one month, so the month before need not be tried.
  auto lpw = windowIn(kLPW, monthOf(t));
  if (lpw && lpw->contains(t)) return ContestIDFor(kLPW);
  return {};
}

// Works out a month's candidate windows once and reuses them for later instants in that month. The
// map is filled without a lock here, so threads must not share a tagger without one of their own.
std::string_view EventTagger::tagFor(Instant t) {
  const year_month here = monthOf(t);
  auto it = months_.find(here);
  if (it == months_.end()) {
    // The order of eventTagFor: each sprint in this month, then the month
    // before; the slow-speed day of this month last.
    std::vector<Candidate> c;
    for (std::string_view type : kJoinableOrder) {
      for (year_month ym : {here, stepMonths(here, -1)}) {
        if (auto w = windowIn(type, ym)) c.push_back({*w, ContestIDFor(type)});
      }
    }
    if (auto lpw = windowIn(kLPW, here)) c.push_back({*lpw, ContestIDFor(kLPW)});
    it = months_.emplace(here, std::move(c)).first;
  }
  for (const Candidate& c : it->second) {
    if (c.window.contains(t)) return c.tag;
  }
  return {};
}

Instant submissionDeadlineFor(Instant end) {
  using namespace std::chrono;
  const sys_days day = floor<days>(end);
  const unsigned w = weekday{day}.c_encoding();
  // Sunday is 0 in this encoding, so the deadline is the next Sunday at 23:59: an end on Thursday
  // (4) adds 3 days. An end on a Sunday adds 7 and gives the Sunday after, not the same day.
  return sys_days{day + days{7 - w}} + hours{23} + minutes{59};
}

}  // namespace vorq::sprints
