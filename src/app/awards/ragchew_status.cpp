// The rag-chew award: the qualifying long contacts, their minutes per band
// and overall with the levels, and the contacts of an application.
#include <algorithm>

#include <fmt/format.h>

#include "app/awards/awards_service.hpp"
#include "awards/levels.hpp"
#include "awards/rules.hpp"
#include "membership/dates.hpp"
#include "util/band.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// The minutes a band needs before it can be endorsed.
constexpr std::int64_t kRagChewBandMinutes = 300;

// Just a count of 1 takes the singular, so 0 reads as "0 minutes".
const char* plural(std::int64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

}  // namespace

std::int64_t calculateDuration(const std::optional<model::TimeOfDay>& start,
                               const std::optional<model::TimeOfDay>& end) {
  // The 0 is below the 30-minute minimum, so a contact lacking a time cannot qualify.
  if (!start || !end) return 0;
  std::int64_t secs = static_cast<std::int64_t>(end->seconds) - start->seconds;
  // From 23:45 to 00:20 the difference is 1200 - 85500 = -84300 seconds; adding a day gives 2100,
  // or 35 minutes. Equal times stay at 0 and do not become a full day.
  if (secs < 0) secs += kSecondsPerDay;
  // The division drops a started minute: 14:00:00 to 14:29:59 is 1799 seconds, which gives 29 and
  // misses the minimum.
  return secs / 60;
}

// Works in three steps: the eligibility walk gathers the contacts that pass the date and length
// test, a sort puts them in time order, and neighbours with one member are merged. Status and
// application both start from this list, so they agree on which contacts count.
std::vector<RagChewQualified> AwardService::collectQualifyingRagChewQSOs(const model::LogFile& awardLog,
                                                                         const membership::MemberDB* db,
                                                                         std::string_view operatorVORQ) const {
  std::vector<RagChewQualified> found;
  // The start date itself counts. Without a configured start there is no lower limit, but a date
  // is still required.
  const auto qualifies = [this](const model::QSO& q) {
    // A contact without a date cannot be shown to fall after the start.
    if (!q.Date || (rules_.ragChewStart && *q.Date < *rules_.ragChewStart)) return false;
    // A missing start time needs no test here, because calculateDuration then returns 0.
    return q.TimeOff && calculateDuration(q.TimeOn, q.TimeOff) >= kRagChewMinMinutes;
  };
  const auto visit = [&](const model::QSO& q, const membership::Member* m) {
    const std::int64_t minutes = calculateDuration(q.TimeOn, q.TimeOff);
    std::string nr = creditedNumber(*env_.members, q, m);
    // Must come before the row is built, since nr is moved into it there.
    AwardRowIdentity id = awardIdentity(q, m, nr);
    found.push_back({.date = q.Date,
                     .timeOn = q.TimeOn,
                     .timeOff = q.TimeOff,
                     .call = std::string(q.Call),
                     .name = std::move(id.Name),
                     .vorq = std::move(id.VORQ),
                     .vorqNr = std::move(nr),
                     .state = std::move(id.State),
                     .band = std::string(q.Band),
                     .minutes = minutes});
    return Visit::Continue;
  };
  awardEligibleQSOs(awardLog, db, *env_.members, operatorVORQ, visit, qualifies);
  // Oldest first.
  std::stable_sort(found.begin(), found.end(), [](const RagChewQualified& a, const RagChewQualified& b) {
    // Contacts with the same date and start keep the order in which the walk found them.
    if (a.date != b.date) return a.date < b.date;
    return a.timeOn < b.timeOn;
  });
  // A rag chew split over neighbouring entries with one member counts once,
  // at its longest.
  std::vector<RagChewQualified> out;
  out.reserve(found.size());
  for (RagChewQualified& r : found) {
    // Just the last kept row is compared, by plain number and whatever its band or date. Member 2
    // twice in a row becomes one row, but 2, 3, 2 stays three.
    if (!out.empty() && out.back().vorqNr == r.vorqNr) {
      // The longer contact replaces the whole row, so its own times and band are the ones
      // credited. At equal length the earlier row stays.
      if (r.minutes > out.back().minutes) out.back() = std::move(r);
      continue;
    }
    out.push_back(std::move(r));
  }
  return out;
}

RagChewAwardStatusResult AwardService::GetRagChewAwardStatus(std::string_view operatorVORQ) const {
  using Result = RagChewAwardStatusResult;
  return statusOfAwardLog<Result>([&](const model::LogFile& log, const membership::MemberDB* db, Result& out) {
    const std::vector<RagChewQualified> rows = collectQualifyingRagChewQSOs(log, db, operatorVORQ);
    std::map<std::string, std::int64_t> totals;
    out.qsos.reserve(rows.size());
    for (const RagChewQualified& r : rows) {
      totals[r.band] += r.minutes;
      // Added before the row is stored, so each row's running total includes itself: contacts of
      // 30 and 150 minutes show 30 and 180.
      out.totalMinutes += r.minutes;
      // Exactly 120 minutes is not yet long; 121 is.
      const bool isLong = r.minutes > kRagChewLongMinutes;
      if (isLong) ++out.longQsoCount;
      out.qsos.push_back({.date = membership::FormatYMD(r.date),
                          .timeOn = model::FormatHHMMSSColon(r.timeOn),
                          .timeOff = model::FormatHHMMSSColon(r.timeOff),
                          .call = r.call,
                          .name = r.name,
                          .vorq = r.vorq,
                          .state = r.state,
                          .band = r.band,
                          .minutes = r.minutes,
                          .totalMinutes = out.totalMinutes,
                          .longQso = isLong});
    }
    std::map<std::string, std::int64_t> levels;
    // A band gets an entry even at level 0.
    for (const auto& [band, minutes] : totals) levels[band] = awards::GetRCLevel(minutes);
    out.qsoCount = static_cast<std::int64_t>(rows.size());
    // Taken from the sum over the bands, so it can exceed each band's level: 299 minutes on 20m
    // and 45 on 40m are level 0 apiece, but 344 together reach level 1.
    out.level = awards::GetRCLevel(out.totalMinutes);
    // Set even when no contact qualified, which makes the maps empty and not null in that case.
    out.bandTotals = std::move(totals);
    out.bandLevels = std::move(levels);
    out.message = "RagChew award status calculated successfully";
  });
}

// The checks run from cheap to costly: band, roster gate, contacts, then for a single band its
// minimum and level. Each refusal returns before a file is written and leaves path and counts at
// their defaults.
GenerateRagChewApplicationResult AwardService::GenerateRagChewApplication(
    const GenerateRagChewApplicationInput& in) const {
  auto refuse = [](std::string text) {
    return GenerateRagChewApplicationResult{.success = false, .message = std::move(text)};
  };
  std::string band = util::NormalizeAwardBand(in.band);
  if (band.empty()) band = "ALL";
  if (!isAwardBandOrAll(band)) return refuse(fmt::format("Invalid band: {}", in.band));
  if (std::string gate = bandEndorsementRefusal("RC", band, in.vorq); !gate.empty()) return refuse(gate);

  // Held in a local so that the raw pointer given to the walk stays valid until it ends.
  const membership::MemberDBPtr db = env_.members->GetMemberDB();
  std::vector<RagChewQualified> found;
  // The rows own their texts, so the rest can work after the log has been handed back.
  withAwardLog([&](const model::LogFile& log) { found = collectQualifyingRagChewQSOs(log, db.get(), in.vorq); });
  if (found.empty()) return refuse("No qualifying RagChew QSOs found (30+ minute QSOs required)");

  std::vector<awards::RagChewApplicationQSO> rows;
  rows.reserve(found.size());
  // The fallback date is not reached, since a row without a date does not qualify. With both times
  // inside one day the minutes stay under 1440 and fit an int.
  for (const RagChewQualified& r : found)
    rows.push_back({.Date = r.date.value_or(awards::Date{}),
                    .TimeOn = model::FormatHHMMSSColon(r.timeOn),
                    .TimeOff = model::FormatHHMMSSColon(r.timeOff),
                    .Call = r.call,
                    .VORQNr = r.vorqNr,
                    .Name = r.name,
                    .SPC = r.state,
                    .Band = r.band,
                    .Minutes = static_cast<int>(r.minutes),
                    .Separator = nullptr});
  if (band != "ALL") {
    // The band is picked out after the merge: if 40 minutes on 20m are followed by 50 on 40m with
    // the same member, just the 40m contact is left to count.
    rows = awards::RagChewBandQSOs(rows, band);
    std::int64_t bandMinutes = 0;
    for (const auto& r : rows) bandMinutes += r.Minutes;
    // 280 minutes are refused and 300 pass; an ALL application skips this minimum.
    if (bandMinutes < kRagChewBandMinutes)
      return refuse(fmt::format("{} has {} qualifying {}; a band endorsement needs {}", util::ToUpper(band),
                                bandMinutes, plural(bandMinutes, "minute", "minutes"), kRagChewBandMinutes));
    // Needs the minutes of the band, so it cannot join the first gate above, which runs before the
    // contacts are read.
    if (std::string gate = bandLevelRefusal("RC", band, awards::GetRCLevel(bandMinutes), in.vorq); !gate.empty())
      return refuse(gate);
  }
  // Summed after the band was picked out, so the message and the result describe the rows in the
  // file.
  std::int64_t total = 0, longCount = 0;
  for (const auto& r : rows) {
    total += r.Minutes;
    if (r.Minutes > kRagChewLongMinutes) ++longCount;
  }

  const awards::ApplicationOperator op = applicantOf(in);
  const ApplicationFile file = writeApplication([&](const awards::Folder& folder, awards::AppTime at) {
    return awards::GenerateRagChewApplication(op, band, rows, folder, at);
  });
  if (!file.success) return refuse(file.message);
  const auto count = static_cast<std::int64_t>(rows.size());
  return {.success = true,
          .message = fmt::format("Application generated successfully with {} {}, {} total {}", count,
                                 plural(count, "QSO", "QSOs"), total, plural(total, "minute", "minutes")),
          .filePath = file.filePath,
          .qsoCount = count,
          .totalMinutes = total,
          .longQsoCount = longCount};
}

}  // namespace vorq::app
