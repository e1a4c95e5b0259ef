#pragma once
// The QRP award's records: members worked while the operator sent with at
// most 5 W (x1), or while both stations did (x2), each member once per
// band, a band's members scoring its multiplier in points.
#include <cstdint>
#include <map>
#include <string>

#include "util/json.hpp"

namespace vorq::app {

struct QRPBandResult {
  std::string band;
  std::int64_t qsoCount = 0;
  double points = 0;
  bool achieved = false;
};
BOOST_DESCRIBE_STRUCT(QRPBandResult, (), (band, qsoCount, points, achieved))

struct QRPAwardStatusResult {
  bool success = true;
  std::string message;
  std::map<std::string, QRPBandResult> qrpx1, qrpx2;
  std::int64_t x1TotalQSOs = 0;
  double x1TotalPts = 0;
  std::int64_t x2TotalQSOs = 0;
  double x2TotalPts = 0;
};
BOOST_DESCRIBE_STRUCT(QRPAwardStatusResult, (),
                      (success, message, qrpx1, qrpx2, x1TotalQSOs, x1TotalPts, x2TotalQSOs, x2TotalPts))

struct GenerateQRPApplicationInput {
  std::string awardType, band, callsign, firstName, lastName, vorq, qth, spc;
};
BOOST_DESCRIBE_STRUCT(GenerateQRPApplicationInput, (), (awardType, band, callsign, firstName, lastName, vorq, qth, spc))

struct GenerateQRPApplicationResult {
  bool success = false;
  std::string message;
  std::string filePath;
  std::int64_t qsoCount = 0;
  double totalPoints = 0;
};
BOOST_DESCRIBE_STRUCT(GenerateQRPApplicationResult, (), (success, message, filePath, qsoCount, totalPoints))
VORQ_JSON_OMIT_EMPTY(GenerateQRPApplicationResult, "filePath")

// The powers of a contact in watts: x1 needs 0 < TX <= 5, x2 also
// 0 < RX <= 5. An unlogged power is 0 and never qualifies.
bool qrpX1Power(double txWatts);
bool qrpX2Power(double txWatts, double rxWatts);
// The points one member earns on a band: its multiplier, 1 when the table
// has none (or 0) for it.
double qrpPointsForBand(std::string_view band);

}  // namespace vorq::app
