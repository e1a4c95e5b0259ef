#include "skimmer/context.hpp"

#include <chrono>

#include "sprints/calendar.hpp"

namespace vorq::skimmer {

Config buildSkimmerCfg(const config::Config& settings, std::string_view scoringCall) {
  Config c;
  c.MyCallsign = std::string(scoringCall);
  if (settings.skimmerGoals) c.Goals = *settings.skimmerGoals;
  if (settings.skimmerTargets) c.Targets = *settings.skimmerTargets;
  return c;
}

std::vector<TimeRange> vauntSprintWindows(int month, int year) {
  if (month < 1 || month > 12 || year < 1 || year > 9999) return {};
  // The month and year are valid, so the calendar never falls back to the
  // clock it is given.
  return sprintWindowsOf(sprints::GetVauntReportDates(month, year, sprints::Instant{}));
}

std::vector<TimeRange> sprintWindowsOf(const sprints::VauntReportDatesResult& dates) {
  std::vector<TimeRange> out;
  for (const sprints::EventPeriod* p : {&dates.qdre, &dates.qdra, &dates.grm, &dates.qdr}) {
    auto start = sprints::parseEventDateTime(p->startDate, p->startTime);
    auto end = sprints::parseEventDateTime(p->endDate, p->endTime);
    if (start && end) out.push_back({*start, *end});
  }
  return out;
}

void addVAUNTDedupToAwards(AwardMap* awards, const AwardProcessor* processor, Time now) {
  if (awards == nullptr || processor == nullptr) return;
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(now)};
  const int year = static_cast<int>(day.year());
  const unsigned month = static_cast<unsigned>(day.month());
  (*awards)["VAUNT"] =
      getVauntContactsForMonth(*processor, year, month, vauntSprintWindows(static_cast<int>(month), year));
}

}  // namespace vorq::skimmer
