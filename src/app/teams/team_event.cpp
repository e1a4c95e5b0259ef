/*
 * Finds the sprint that is open or about to open at a given time, finds the next one to start, and
 * derives event labels and log file names from them. The functions keep no state: the window and
 * next-event functions each take a sprint from a calendar lookup and label it by its start. Dates
 * in labels and file names are UTC days.
 */
#include "app/teams/team_event.hpp"

#include <chrono>

#include <fmt/format.h>

#include "sprints/calendar.hpp"

namespace vorq::app::teams {

namespace {

using namespace std::chrono;

// Rounds down, so a time a fraction of a second before a window opens does not count as inside it.
sprints::Instant toInstant(util::SysTime t) { return floor<seconds>(t); }
util::SysTime toSys(sprints::Instant t) { return time_point_cast<util::SysTime::duration>(t); }

bool asciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

// The time itself is tried before the time plus the lead, so a running sprint wins over one about
// to open.
std::optional<TeamSprint> teamsSprintAt(util::SysTime t) {
  for (util::SysTime at : {t, t + duration_cast<util::SysTime::duration>(kEventLead)}) {
    if (auto w = sprints::openSprintContaining(toInstant(at))) {
      return TeamSprint{std::string(w->type), toSys(w->window.start), toSys(w->window.end)};
    }
  }
  return std::nullopt;
}

// Only year and month are used: a start on 7 March 2026 gives the contest ID followed by "
// 2026-03".
std::string teamsEventLabel(std::string_view type, util::SysTime start) {
  const year_month_day d{floor<days>(start)};
  return fmt::format("{} {:04d}-{:02d}", sprints::ContestIDFor(type), static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()));
}

std::optional<vorq::teams::EventWindow> teamsEventWindowAt(util::SysTime t) {
  auto s = teamsSprintAt(t);
  if (!s) return std::nullopt;
  return vorq::teams::EventWindow{.label = teamsEventLabel(s->type, s->start), .start = s->start, .end = s->end};
}

// Only starts strictly after t count, so a sprint starting exactly at t is passed over.
std::optional<TeamSprint> nextSprintAfter(util::SysTime t) {
  const year_month_day today{floor<days>(t)};
  // One calendar month on; a day the month lacks carries into the next
  // (the 31st before a 30-day month reaches two months ahead). The month
  // such a carry jumps over is searched too: its sprints come first.
  year_month_day on = today + months{1};
  // From 31 March, 31 April is invalid: 1 April plus 30 days is 1 May, so March, April and May are
  // searched.
  if (!on.ok()) on = year_month_day{sys_days{on.year() / on.month() / 1} + (on.day() - day{1})};
  const year_month first = today.year() / today.month();
  const year_month last = on.year() / on.month();
  std::optional<TeamSprint> best;
  for (year_month ym = first; ym <= last; ym += months{1}) {
    for (std::string_view type : sprints::kJoinableOrder) {
      auto w = sprints::sprintWindowFor(type, static_cast<int>(static_cast<unsigned>(ym.month())),
                                        static_cast<int>(ym.year()));
      if (!w) continue;
      const util::SysTime start = toSys(w->start);
      if (start <= t) continue;
      // The strict comparison lets the type that comes first in kJoinableOrder win when two start
      // together.
      if (!best || start < best->start) best = TeamSprint{std::string(type), start, toSys(w->end)};
    }
  }
  return best;
}

std::optional<TeamsNextEvent> teamsNextEventAt(util::SysTime t) {
  auto s = nextSprintAfter(t);
  if (!s) return std::nullopt;
  return TeamsNextEvent{.label = teamsEventLabel(s->type, s->start),
                        .startUtc = util::FormatRFC3339(floor<seconds>(s->start))};
}

// Spaces become underscores; characters other than ASCII letters, digits, '-' and '_' are dropped.
std::string teamsFileSlug(std::string_view label) {
  std::string out;
  for (char c : label) {
    if (c == ' ') out.push_back('_');
    else if (asciiAlnum(c) || c == '-' || c == '_') out.push_back(c);
  }
  return out;
}

// "W1AW/4" becomes "W1AW-4", which keeps the slash from acting as a path separator.
std::string teamsCallSlug(std::string_view call) {
  std::string out;
  for (char c : call) {
    if (c == '/') out.push_back('-');
    else if (asciiAlnum(c)) out.push_back(c);
  }
  return out;
}

// Label "X 2026-03", station "K1X/P" and a start on 7 March 2026 give
// "X_2026-03-K1X-P-20260307.adi".
std::string teamsTeamLogFileName(std::string_view label, std::string_view station, util::SysTime start) {
  const year_month_day d{floor<days>(start)};
  return fmt::format("{}-{}-{:04d}{:02d}{:02d}.adi", teamsFileSlug(label), teamsCallSlug(station),
                     static_cast<int>(d.year()), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

}  // namespace vorq::app::teams
