// The QRP award: per-band status of both grades and the contacts of an
// application.
#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "app/awards/awards_service.hpp"
#include "awards/levels.hpp"
#include "awards/rules.hpp"
#include "util/band.hpp"

namespace vorq::app {

namespace {

constexpr double kQRPMaxWatts = 5;
// Whole points per level of an application: x1 300, x2 150.
constexpr std::int64_t kQRPx1PointsPerLevel = 300;
constexpr std::int64_t kQRPx2PointsPerLevel = 150;

}  // namespace

// The limit is inclusive, so 5 passes. A power of 0 or less fails rather than passing as very low.
bool qrpX1Power(double txWatts) { return txWatts > 0 && txWatts <= kQRPMaxWatts; }
// Needs both powers in range, so a contact that passes here also passes qrpX1Power;
// GetQRPAwardStatus relies on that.
bool qrpX2Power(double txWatts, double rxWatts) {
  return qrpX1Power(txWatts) && rxWatts > 0 && rxWatts <= kQRPMaxWatts;
}

// A band without a multiplier, or with one of 0, is worth 1 point, so a contact there still
// scores.
double qrpPointsForBand(std::string_view band) {
  const double m = awards::QRPBandMultiplier(band).value_or(0);
  return m == 0 ? 1 : m;
}

// Collects member numbers in sets, so a member worked twice on one band counts once there. One
// walk fills both grades: the filter lets only contacts within the x1 limit through, and visit
// adds those that also pass qrpX2Power to x2.
QRPAwardStatusResult AwardService::GetQRPAwardStatus(std::string_view operatorVORQ) const {
  using Result = QRPAwardStatusResult;
  return statusOfAwardLog<Result>([&](const model::LogFile& log, const membership::MemberDB* db, Result& out) {
    // Members per grade: on each of the eleven bands, and over all bands.
    using Members = std::unordered_set<std::string>;
    std::array<Members, awards::AwardBands.size()> x1, x2;
    Members x1All, x2All;
    const auto visit = [&](const model::QSO& q, const membership::Member* m) {
      // The index follows the order of awards::AwardBands, from which fill takes the band names
      // again. A contact outside those bands is left out of ALL too.
      const std::optional<std::size_t> b = awardBandIndex(util::NormalizeBand(q.Band));
      if (!b) return Visit::Continue;
      std::string nr = creditedNumber(*env_.members, q, m);
      x1[*b].insert(nr);
      x1All.insert(nr);
      if (qrpX2Power(q.TXPower, q.RXPower)) {
        x2[*b].insert(nr);
        x2All.insert(std::move(nr));
      }
      return Visit::Continue;
    };
    awardEligibleQSOs(log, db, *env_.members, operatorVORQ, visit,
                      [](const model::QSO& q) { return qrpX1Power(q.TXPower); });
    // Adds to the totals it is given, so it must run once per grade on totals that start at 0. A
    // member worked on 20m and 40m adds 2 to totalQSOs but 1 to the count of ALL. ALL comes after
    // the loop because its points are the finished sum.
    auto fill = [](const std::array<Members, awards::AwardBands.size()>& perBand, const Members& all,
                   std::map<std::string, QRPBandResult>& grade, std::int64_t& totalQSOs, double& totalPts) {
      for (std::size_t i = 0; i < perBand.size(); ++i) {
        const std::string band(awards::AwardBands[i]);
        const auto count = static_cast<std::int64_t>(perBand[i].size());
        const double points = qrpPointsForBand(band) * static_cast<double>(count);
        grade[band] = {.band = band, .qsoCount = count, .points = points, .achieved = count > 0};
        totalQSOs += count;
        totalPts += points;
      }
      // A member counts once over all bands; the points are the bands' sum.
      const auto distinct = static_cast<std::int64_t>(all.size());
      grade["ALL"] = {.band = "ALL", .qsoCount = distinct, .points = totalPts, .achieved = distinct > 0};
    };
    fill(x1, x1All, out.qrpx1, out.x1TotalQSOs, out.x1TotalPts);
    fill(x2, x2All, out.qrpx2, out.x2TotalQSOs, out.x2TotalPts);
    out.message = "QRP award status calculated successfully";
  });
}

std::vector<awards::QRPApplicationQSO> AwardService::getQualifyingQRPQSOs(const model::LogFile& awardLog,
                                                                          const membership::MemberDB* db,
                                                                          std::string_view awardType,
                                                                          std::string_view band,
                                                                          std::string_view operatorVORQ) const {
  // Anything but QRPx2 is handled as x1, so the caller has to check the type first, as
  // GenerateQRPApplication does.
  const bool both = awardType == "QRPx2";
  std::vector<awards::QRPApplicationQSO> rows;
  std::unordered_set<std::string> seen;  // number ":" band
  const auto powers = [both](const model::QSO& q) {
    return both ? qrpX2Power(q.TXPower, q.RXPower) : qrpX1Power(q.TXPower);
  };
  const auto visit = [&](const model::QSO& q, const membership::Member* m) {
    std::string qBand = util::NormalizeBand(q.Band);
    if (band != "ALL" && qBand != band) return Visit::Continue;
    std::string nr = creditedNumber(*env_.members, q, m);
    // insert reports false for a pair already seen. Member 1200 twice on 20m gives one row, from
    // the first contact walked; 1200 on 40m gives another.
    if (!seen.insert(nr + ":" + qBand).second) return Visit::Continue;
    // Worked out before qBand is moved into the row.
    const double points = qrpPointsForBand(qBand);
    rows.push_back({.Date = q.Date.value_or(awards::Date{}),
                    .TimeOn = model::FormatHHMMSS(q.TimeOn),
                    .Call = std::string(q.Call),
                    .VORQNr = std::move(nr),
                    .Band = std::move(qBand),
                    .Points = points,
                    .TXPower = q.TXPower,
                    .RXPower = q.RXPower});
    return Visit::Continue;
  };
  awardEligibleQSOs(awardLog, db, *env_.members, operatorVORQ, visit, powers);
  return rows;
}

// Checks that need no log come first, then the contacts are gathered and the level is worked out
// from their points; the file is written only after every check has passed.
GenerateQRPApplicationResult AwardService::GenerateQRPApplication(const GenerateQRPApplicationInput& in) const {
  auto refuse = [](std::string text) {
    return GenerateQRPApplicationResult{.success = false, .message = std::move(text)};
  };
  if (in.awardType != "QRPx1" && in.awardType != "QRPx2")
    return refuse("Invalid award type: must be QRPx1 or QRPx2");
  const std::string band = util::NormalizeAwardBand(in.band);
  if (!isAwardBandOrAll(band)) return refuse(fmt::format("Invalid band: {}", in.band));
  if (std::string gate = bandEndorsementRefusal(in.awardType, band, in.vorq); !gate.empty()) return refuse(gate);

  const membership::MemberDBPtr db = env_.members->GetMemberDB();
  std::vector<awards::QRPApplicationQSO> rows;
  withAwardLog(
      [&](const model::LogFile& log) { rows = getQualifyingQRPQSOs(log, db.get(), in.awardType, band, in.vorq); });
  if (rows.empty()) return refuse("No qualifying QRP QSOs found");

  double total = 0;
  for (const auto& r : rows) total += r.Points;
  const std::int64_t perLevel = in.awardType == "QRPx1" ? kQRPx1PointsPerLevel : kQRPx2PointsPerLevel;
  // Fractions are dropped before the division, which drops the rest: 450.5 points become 450,
  // which is level 1 for QRPx1 (450 / 300) and level 3 for QRPx2 (450 / 150).
  const std::int64_t level = static_cast<std::int64_t>(std::floor(total)) / perLevel;
  if (std::string gate = bandLevelRefusal(in.awardType, band, level, in.vorq); !gate.empty()) return refuse(gate);

  const awards::ApplicationOperator op = applicantOf(in);
  const ApplicationFile file = writeApplication([&](const awards::Folder& folder, awards::AppTime at) {
    return awards::GenerateQRPApplication(op, in.awardType, band, rows, folder, at);
  });
  // A failed write is reported like a refusal, with the writer's message and without count or
  // points.
  if (!file.success) return refuse(file.message);
  const auto count = static_cast<std::int64_t>(rows.size());
  return {.success = true,
          .message = fmt::format("Application generated successfully with {} {}, {:.1f} total points", count,
                                 count == 1 ? "QSO" : "QSOs", total),
          .filePath = file.filePath,
          .qsoCount = count,
          .totalPoints = total};
}

}  // namespace vorq::app
