// The Prefix award: for every distinct prefix of a member's call worked, the
// highest member number worked with that prefix scores as points. The
// status per band and the contacts of one application file.
#include <fmt/format.h>

#include <unordered_map>

#include "app/awards/awards_service.hpp"
#include "awards/levels.hpp"
#include "awards/rules.hpp"
#include "util/band.hpp"
#include "util/member_number.hpp"

namespace vorq::app {

namespace {

// With no start set, nothing is before it. Once one is set, a contact without a date counts as
// before it and is dropped; the comparison is strict, so the start day itself scores.
bool beforeStart(const std::optional<model::Date>& date, const std::optional<awards::Date>& start) {
  return start && (!date || *date < *start);
}

// A number that does not parse is worth 0: its prefix still gets an entry but adds nothing to the
// sum.
std::int64_t pointsOf(std::string_view number) { return util::VORQToInt(number).value_or(0); }

}  // namespace

// Cuts the call at each slash and tries the pieces from left to right; the first one the member
// list confirms for this number decides. For VE3/QX4XYZ/P and 4444, VE3 fails and the prefix is
// taken from QX4XYZ. Without a confirmed piece there is no match, and the callers skip the
// contact.
std::optional<AwardService::MatchedPrefix> AwardService::prefixOfQSO(const membership::MemberDB* db,
                                                                     const model::QSO& qso,
                                                                     std::string_view number) const {
  // The member's own call carries the prefix, whatever portable prefix or
  // suffix surrounds it.
  std::string_view call = qso.Call.view();
  for (std::size_t start = 0; start <= call.size();) {
    // The last piece has no slash after it, so find gives npos and min cuts that to the call's
    // size. Start then becomes size + 1 and ends the loop; from an uncut npos it would wrap to 0
    // and begin again.
    const std::size_t slash = std::min(call.find('/', start), call.size());
    const std::string_view segment = call.substr(start, slash - start);
    start = slash + 1;
    if (env_.members->vorqForCallSegmentIn(db, segment, number).empty()) continue;
    std::string prefix = awards::ExtractPrefix(segment);
    // A confirmed piece without a prefix ends the search; later pieces are not tried.
    if (prefix.empty()) return std::nullopt;
    return MatchedPrefix{.prefix = std::move(prefix), .segment = std::string(segment)};
  }
  return std::nullopt;
}

AwardBand prefixBandStatus(const std::vector<PrefixQSOLite>& lite, std::string_view band) {
  // The keys are views into the strings of lite, which must stay unchanged while this map is in
  // use.
  std::unordered_map<std::string_view, std::int64_t> best;
  for (const PrefixQSOLite& e : lite) {
    if (band != "ALL" && e.band != band) continue;
    // A new prefix starts at 0, and the reference lets max raise it in place. With 1200 and 9500
    // under QX1 and 300 under QY2 the sum is 9500 + 300 = 9800.
    std::int64_t& top = best[e.prefix];
    top = std::max(top, e.vorqInt);
  }
  std::int64_t points = 0;
  for (const auto& [_, p] : best) points += p;
  return AwardBand{.progress = points, .target = 0, .achieved = points > 0, .qsos = std::nullopt};
}

PrefixAwardStatusResult AwardService::GetPrefixAwardStatus(std::string_view operatorVORQ) const {
  std::vector<std::vector<PrefixQSOLite>> parts;
  bool empty = false;
  // Only the walk reads the log (shared out in parts); the bands are summed
  // after it.
  withAwardLog([&](const model::LogFile& log) {
    // The return below leaves only the lambda, so this flag carries the empty log out to the
    // message after the walk.
    empty = log.QSOs.empty();
    if (empty) return;
    const membership::MemberDBPtr db = env_.members->GetMemberDB();
    // Sized before the walk, since each call appends to the vector of its own part and a resize in
    // between would move those vectors.
    parts.resize(awardEligibleParts(log));
    awardEligibleQSOsInParts(log, db.get(), *env_.members, operatorVORQ, parts.size(),
                             [&](std::size_t part, const model::QSO& q, const membership::Member* m) {
                               if (beforeStart(q.Date, rules_.prefixStart)) return;
                               const std::string nr = m ? m->VORQNr : env_.members->vorqFromQSOIn(db.get(), q);
                               std::optional<MatchedPrefix> p = prefixOfQSO(db.get(), q, nr);
                               if (!p) return;
                               parts[part].push_back({.prefix = std::move(p->prefix),
                                                      .vorqInt = pointsOf(nr),
                                                      .band = util::NormalizeBand(q.Band)});
                             });
  });
  if (empty) return {.success = true, .message = "No QSOs loaded"};
  // Joining does not merge: a prefix found in two parts still has entries from both, and
  // prefixBandStatus keeps the higher.
  std::vector<PrefixQSOLite> lite = joinParts(std::move(parts));
  return {.success = true,
          .message = "Prefix award status calculated successfully",
          .prefix = calcBandsInParallel(awards::AllAwardBands,
                                        [&](std::string_view band) { return prefixBandStatus(lite, band); })};
}

// Whole steps of 500,000 points, and above 10 steps only multiples of 5: 5,600,000 gives 11, which
// drops to 10, and 7,500,000 gives 15, which stays.
std::int64_t prefixApplicationMultiple(std::int64_t points) {
  std::int64_t multiple = points / 500'000;
  if (multiple > 10) multiple -= multiple % 5;
  return multiple;
}

// Keeps one row per prefix, the contact with the most points, and returns the rows in prefix order
// with their sum. The start date, number and prefix rules are those of GetPrefixAwardStatus, so
// change both together or the application's total will differ from the status.
std::pair<std::vector<awards::PrefixApplicationQSO>, std::int64_t> AwardService::getQualifyingPrefixQSOs(
    const model::LogFile& awardLog, const membership::MemberDB* db, std::string_view band,
    std::string_view operatorVORQ) const {
  std::map<std::string, awards::PrefixApplicationQSO> kept;
  awardEligibleQSOs(awardLog, db, *env_.members, operatorVORQ, [&](const model::QSO& q, const membership::Member* m) {
    if (beforeStart(q.Date, rules_.prefixStart)) return Visit::Continue;
    const std::string nr = m ? m->VORQNr : env_.members->vorqFromQSOIn(db, q);
    std::optional<MatchedPrefix> p = prefixOfQSO(db, q, nr);
    if (!p) return Visit::Continue;
    if (band != "ALL" && util::NormalizeBand(q.Band) != band) return Visit::Continue;
    const std::int64_t points = pointsOf(nr);
    // Of equal points the first in the log stays.
    if (auto it = kept.find(p->prefix); it != kept.end() && it->second.Points >= points) return Visit::Continue;
    // The prefix is copied here because the original is moved into the map key below. The band
    // stays as logged, though the filter above compared its normalized form.
    awards::PrefixApplicationQSO row{.Date = q.Date.value_or(awards::Date{}),
                                     .TimeOn = model::FormatHHMMSSColon(q.TimeOn),
                                     .Call = std::move(p->segment),
                                     .VORQNr = nr,
                                     .Name = std::string(q.Name),
                                     .Prefix = p->prefix,
                                     .Band = std::string(q.Band),
                                     .Points = points};
    if (row.Name.empty() && m) row.Name = m->Name;
    kept.insert_or_assign(std::move(p->prefix), std::move(row));
    return Visit::Continue;
  });
  std::pair<std::vector<awards::PrefixApplicationQSO>, std::int64_t> out;
  out.first.reserve(kept.size());
  for (auto& [_, row] : kept) {
    out.second += row.Points;
    out.first.push_back(std::move(row));
  }
  return out;
}

// The band and the endorsement are checked before the log is walked, the level once the total is
// known, and the file is written last, so a request refused by a check leaves no file.
GeneratePrefixApplicationResult AwardService::GeneratePrefixApplication(const GeneratePrefixApplicationInput& in) const {
  auto refuse = [](std::string text) {
    return GeneratePrefixApplicationResult{.success = false, .message = std::move(text)};
  };
  const std::string band = util::NormalizeAwardBand(in.band);
  if (band != "ALL" && !awards::ValidAwardBand(band)) return refuse(fmt::format("Invalid band: {}", in.band));
  if (std::string gate = bandEndorsementRefusal("PREFIX", band, in.vorq); !gate.empty()) return refuse(gate);

  const membership::MemberDBPtr db = env_.members->GetMemberDB();
  std::vector<awards::PrefixApplicationQSO> rows;
  std::int64_t total = 0;
  withAwardLog(
      [&](const model::LogFile& log) { std::tie(rows, total) = getQualifyingPrefixQSOs(log, db.get(), band, in.vorq); });
  if (rows.empty()) return refuse("No qualifying QSOs found for this band");
  if (std::string gate = bandLevelRefusal("PREFIX", band, prefixApplicationMultiple(total), in.vorq); !gate.empty())
    return refuse(gate);

  const awards::ApplicationOperator op = applicantOf(in);
  const ApplicationFile file = writeApplication([&](const awards::Folder& folder, awards::AppTime at) {
    return awards::GeneratePrefixApplication(op, band, total, rows, folder, at);
  });
  if (!file.success) return refuse(file.message);
  const auto count = static_cast<std::int64_t>(rows.size());
  return {.success = true,
          .message = fmt::format("Application generated successfully with {} prefixes, {} total points", count, total),
          .filePath = file.filePath,
          .prefixCount = count,
          .totalPoints = total};
}

}  // namespace vorq::app
