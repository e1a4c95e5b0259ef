/*
 * Converts Maidenhead locators to coordinates and measures between them. Text is trimmed and
 * upper-cased first, then checked by character range before any arithmetic. Distance and bearing
 * take the two centres through spherical formulas, and the miles variant rounds that result. An
 * invalid locator is reported through `ok` or an empty string, not by an exception.
 */
#include "grid/grid.hpp"

#include <algorithm>
#include <cmath>

#include "util/text.hpp"

namespace vorq::grid {

namespace {

constexpr double kPi = 3.141592653589793;

// Only ASCII letters and digits can make a locator, so upper-casing ASCII is
// enough: any other byte fails the checks below.
std::string trimUpper(std::string_view text) {
  std::string s(util::TrimSpace(text));
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool inRange(char c, char lo, char hi) { return c >= lo && c <= hi; }

// The length test comes first so that the indexing stays in bounds. Longer text passes, so callers
// check the full length themselves.
bool isSquare(std::string_view s) {
  return s.size() >= 4 && inRange(s[0], 'A', 'R') && inRange(s[1], 'A', 'R') && inRange(s[2], '0', '9') &&
         inRange(s[3], '0', '9');
}

// Needs at least 6 characters; both callers test the size before calling.
bool isSubsquare(std::string_view s) { return inRange(s[4], 'A', 'X') && inRange(s[5], 'A', 'X'); }

double radians(double deg) { return deg * kPi / 180; }

}  // namespace

std::string NormalizeGrid(std::string_view text) {
  std::string s = trimUpper(text);
  if (!isSquare(s)) return {};
  s.resize(s.size() >= 6 && isSubsquare(s) ? 6 : 4);
  return s;
}

LatLon GridToLatLon(std::string_view text) {
  std::string s = trimUpper(text);
  if ((s.size() != 4 && s.size() != 6) || !isSquare(s) || (s.size() == 6 && !isSubsquare(s))) return {};
  int f1 = s[0] - 'A', f2 = s[1] - 'A', d1 = s[2] - '0', d2 = s[3] - '0';
  // The half cell added moves from the south-west corner to the centre. FN31: latitude 13 * 10 + 1
  // + 0.5 - 90 = 41.5, longitude 5 * 20 + 3 * 2 + 1 - 180 = -73.
  if (s.size() == 4) return {f2 * 10 + d2 + 0.5 - 90, f1 * 20 + d1 * 2 + 1.0 - 180, true};
  int s1 = s[4] - 'A', s2 = s[5] - 'A';
  return {f2 * 10 + d2 + (1.0 / 48 + s2 / 24.0) - 90, f1 * 20 + d1 * 2 + (1.0 / 24 + s1 / 12.0) - 180, true};
}

double GreatCircleDistance(double lat1, double lon1, double lat2, double lon2) {
  double p1 = radians(lat1), p2 = radians(lat2);
  double dp = radians(lat2 - lat1), dl = radians(lon2 - lon1);
  double a = std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  // Rounding can carry `a` a hair past 1 for antipodal points, which would
  // make the square root below NaN.
  a = std::clamp(a, 0.0, 1.0);
  return 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a)) * kEarthRadiusKm;
}

double Bearing(double lat1, double lon1, double lat2, double lon2) {
  double p1 = radians(lat1), p2 = radians(lat2), dl = radians(lon2 - lon1);
  double theta = std::atan2(std::sin(dl) * std::cos(p2), std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl));
  // atan2 gives -180 to 180 degrees; adding 360 makes it positive and fmod folds it back, so -90
  // becomes 270 and 90 stays 90.
  return std::fmod(theta * 180 / kPi + 360, 360);
}

DistanceBearing DistanceAndBearing(std::string_view from, std::string_view to) {
  LatLon a = GridToLatLon(from);
  LatLon b = GridToLatLon(to);
  if (!a.ok || !b.ok) return {};
  return {GreatCircleDistance(a.lat, a.lon, b.lat, b.lon), Bearing(a.lat, a.lon, b.lat, b.lon), true};
}

MilesBearing DistanceMilesAndBearing(std::string_view from, std::string_view to) {
  DistanceBearing db = DistanceAndBearing(from, to);
  if (!db.ok) return {};
  // std::lround rounds halves away from zero.
  long bearing = std::lround(db.bearing);
  // A bearing of 359.62 rounds to 360, which is written as 0 to stay within 0 to 359.
  return {std::lround(db.km * kMilesPerKm), bearing >= 360 ? 0 : static_cast<int>(bearing), true};
}

}  // namespace vorq::grid
