#include "skimmer/context.hpp"

#include <chrono>
#include <cstdint>
#include <string>

#include "sprints/calendar.hpp"

namespace vorq::skimmer {

Config buildSkimmerCfg(const config::Config& settings, std::string_view scoringCall, std::string_view grid) {
  const config::SkimmerConfig& s = settings.skimmerConfig;
  Config c;
  c.MyCallsign = std::string(scoringCall);
  c.MyGridsquare = std::string(grid);
  const std::int64_t radius = s.SpotterRadiusInMiles();
  c.SpotterRadius = radius != 0 ? static_cast<int>(radius) : 2000;
  if (settings.skimmerGoals) c.Goals = *settings.skimmerGoals;
  if (settings.skimmerTargets) c.Targets = *settings.skimmerTargets;
  if (!s.bands.empty()) {
    c.Bands.assign(s.bands.begin(), s.bands.end());
  } else {
    c.Bands = {160, 80, 60, 40, 30, 20, 17, 15, 12, 10, 6};
  }
  c.MonitorCurrentBand = s.monitorCurrentBand;
  if (!s.exclusions.empty()) c.Exclusions = s.exclusions;
  else c.Exclusions = {std::string(kDefaultExclusion)};
  c.Friends = s.friends;
  c.DistanceUnits = s.distanceUnits;
  c.SpotPersistenceMinutes = s.spotPersistenceMinutes != 0 ? static_cast<int>(s.spotPersistenceMinutes) : 30;
  c.HighWPM.Action = !s.highWPM.action.empty() ? s.highWPM.action : "always-display";
  c.HighWPM.Threshold = s.highWPM.threshold != 0 ? static_cast<int>(s.highWPM.threshold) : 35;
  c.OffFrequency.Action = !s.offFrequency.action.empty() ? s.offFrequency.action : "suppress";
  c.OffFrequency.Tolerance = s.offFrequency.tolerance != 0 ? static_cast<int>(s.offFrequency.tolerance) : 10;
  c.Notification.Enabled = s.notification.enabled;
  c.Notification.Condition = s.notification.condition;
  c.Notification.RenotificationDelaySeconds =
      s.notification.renotificationDelaySeconds > 0 ? static_cast<int>(s.notification.renotificationDelaySeconds) : 0;
  c.SpotWindow.Enabled = s.spotWindow.enabled;
  c.SpotWindow.Seconds = s.spotWindow.seconds > 0 ? static_cast<int>(s.spotWindow.seconds) : 10;
  c.Sked.Enabled = s.sked.enabled;
  c.Sked.CheckSeconds = s.sked.checkSeconds > 0 ? static_cast<int>(s.sked.checkSeconds) : 0;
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
