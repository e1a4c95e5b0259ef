/*
 * Prepares what the spot side works with from the user's settings, the logged contacts and the
 * event calendars. One function turns the settings into a Config with fallbacks for unset values,
 * two write season or month entries into an award map, and one gathers what has been worked in a
 * joined sprint. They keep no state between calls, and the current time is always passed in. The
 * VAUNT step asks for its month's sprint windows, which are converted from calendar periods by
 * sprintWindowsOf.
 */
#include "skimmer/context.hpp"

#include <chrono>
#include <cstdint>
#include <string>

#include "sprints/calendar.hpp"
#include "tgm/calendar.hpp"
#include "util/band.hpp"
#include "util/spc.hpp"
#include "util/text.hpp"

namespace vorq::skimmer {

// Zero or an empty text or list in the settings means "not set" for several fields and is replaced
// by a fallback, so a stored WPM threshold of 0 comes out as 35.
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
  // An empty list also gets the default exclusion, so the result never has an empty one.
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
  // Negative delays become 0 here and for the sked check, while the spot window falls back to 10
  // seconds for zero as well as negative values.
  c.Notification.RenotificationDelaySeconds =
      s.notification.renotificationDelaySeconds > 0 ? static_cast<int>(s.notification.renotificationDelaySeconds) : 0;
  c.SpotWindow.Enabled = s.spotWindow.enabled;
  c.SpotWindow.Seconds = s.spotWindow.seconds > 0 ? static_cast<int>(s.spotWindow.seconds) : 10;
  c.Sked.Enabled = s.sked.enabled;
  c.Sked.CheckSeconds = s.sked.checkSeconds > 0 ? static_cast<int>(s.sked.checkSeconds) : 0;
  return c;
}

std::vector<TimeRange> vauntSprintWindows(int month, int year) {
  // An impossible month or year gives no windows instead of reaching the calendar.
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
    // A period whose start or end cannot be parsed is left out, so the result may hold fewer than
    // four windows and a position does not identify an event.
    if (start && end) out.push_back({*start, *end});
  }
  return out;
}

void addVAUNTDedupToAwards(AwardMap* awards, const AwardProcessor* processor, Time now) {
  if (awards == nullptr || processor == nullptr) return;
  // Flooring to whole days gives the UTC date, so the month changes at midnight UTC and not at
  // local midnight.
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(now)};
  const int year = static_cast<int>(day.year());
  const unsigned month = static_cast<unsigned>(day.month());
  (*awards)["VAUNT"] =
      getVauntContactsForMonth(*processor, year, month, vauntSprintWindows(static_cast<int>(month), year));
}

void addTGMToAwards(AwardMap* awards, std::span<const model::QSO> contacts, Time now) {
  if (!awards) return;
  const std::optional<int> ctgmYear = tgm::CTGMSeasonYear(now);
  const std::optional<int> qz5vYear = tgm::QZ5VSeasonYear(now);
  // Outside both seasons the map is left untouched.
  if (!ctgmYear && !qz5vYear) return;
  SetMap ctgm, qz5v;
  for (const model::QSO& q : contacts) {
    const std::string band = util::ToUpper(util::NormalizeBand(q.Band));
    if (band.empty()) continue;
    const std::optional<sprints::Instant> t = sprints::qsoDateTimeUTC(q);
    if (!t) continue;
    // The contact must fall in the same season year as now; one made out of season has no year and
    // cannot match.
    if (ctgmYear && tgm::CTGMSeasonYear(*t) == ctgmYear) {
      if (std::string section = tgm::ctgmSectionForQSO(q); !section.empty()) ctgm[section].insert(band);
    }
    if (qz5vYear && tgm::QZ5VSeasonYear(*t) == qz5vYear) {
      // The designator may stand in the call or in the comment; the blank keeps the two from
      // running together.
      std::string text = q.Call;
      text += ' ';
      text += q.Comment;
      if (auto area = tgm::designatorArea(text)) qz5v[*area].insert(band);
    }
  }
  // In season the entry is replaced even when no contact qualified, which clears older content.
  if (ctgmYear) (*awards)["CTGM"] = std::move(ctgm);
  if (qz5vYear) (*awards)["QZ5V_WORKED"] = std::move(qz5v);
}

SprintContext sprintContextFor(const sprints::SprintParticipation& joined, std::span<const model::QSO> contacts,
                               const membership::MemberDB* members) {
  SprintContext ctx;
  ctx.Type = joined.sprintType;
  // Set before the contest id is checked, so a sprint without one still carries its type and bonus
  // call.
  if (joined.sprintType == "GRM" || joined.sprintType == "VQP") ctx.BonusCall = "QX1VQR";
  if (joined.contestId.empty()) return ctx;
  for (const model::QSO& q : contacts) {
    if (q.VorqEvent != joined.contestId) continue;
    const std::optional<sprints::Instant> t = sprints::qsoDateTimeUTC(q);
    // The end is exclusive: for a sprint from 00:00 to 02:00, a contact at 02:00:00 does not
    // count.
    if (!t || *t < joined.startUtc || *t >= joined.endUtc) continue;
    const std::string call = util::ToUpper(util::TrimSpace(q.Call));
    const std::string band = util::ToUpper(util::TrimSpace(q.Band));
    if (!call.empty() && !band.empty()) {
      auto& bands = ctx.BandsByCall[call];
      // Each band is listed once per call, in the order the contacts first bring it.
      if (std::find(bands.begin(), bands.end(), band) == bands.end()) bands.push_back(band);
    }
    const membership::Member* m = members ? members->LookupCall(q.Call) : nullptr;
    std::string spc = util::canonicalMultiplierSPC(m ? std::string_view(m->SPC) : std::string_view(), q.SPC);
    // This runs even when call or band was empty above, so such a contact can still add its
    // multiplier.
    if (!spc.empty() && spc != "NONE") ctx.SPCs.insert(std::move(spc));
  }
  return ctx;
}

}  // namespace vorq::skimmer
