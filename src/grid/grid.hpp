#pragma once
// Maidenhead locators: the canonical form, the centre of a square, and the
// great-circle distance and initial bearing between two squares.
//
// A locator has 4 characters (a square of 2 degrees of longitude by 1 degree
// of latitude) or 6 (a subsquare of 5 by 2.5 minutes): the longitude and
// latitude fields "A" to "R", two digits, then the subsquare letters "A" to
// "X". Letters are accepted in either case. Angles are in degrees, distances
// in kilometres unless said otherwise. Nothing here keeps state.
#include <string>
#include <string_view>

namespace vorq::grid {

inline constexpr double kEarthRadiusKm = 6371;
inline constexpr double kMilesPerKm = 0.621371192237334;

// The locator trimmed and upper-cased, cut to 6 characters when its 5th and
// 6th are subsquare letters and else to its 4-character square; empty when
// the first four characters are not a square ("fn31pr12" gives "FN31PR",
// "FN31PZ" gives "FN31", "FN3" gives "").
std::string NormalizeGrid(std::string_view text);

struct LatLon {
  double lat = 0;
  double lon = 0;
  bool ok = false;  // false: the text was no 4- or 6-character locator (lat and lon are 0)
};

// The centre of the square or subsquare. The trimmed text must be exactly 4
// or 6 characters; a 6-character text with a bad subsquare is invalid as a
// whole, and longer locators are refused rather than cut.
LatLon GridToLatLon(std::string_view text);

// Haversine distance in kilometres on a sphere of radius kEarthRadiusKm.
double GreatCircleDistance(double lat1, double lon1, double lat2, double lon2);

// The initial bearing from point 1 to point 2, at least 0 and below 360.
double Bearing(double lat1, double lon1, double lat2, double lon2);

struct DistanceBearing {
  double km = -1;
  double bearing = -1;
  bool ok = false;  // false: either locator invalid (km and bearing are -1)
};

// From the centre of `from` to the centre of `to`.
DistanceBearing DistanceAndBearing(std::string_view from, std::string_view to);

struct MilesBearing {
  long miles = 0;
  int bearing = 0;  // 0 to 359
  bool ok = false;  // false: either locator invalid (both values 0)
};

// DistanceAndBearing in whole miles and whole degrees, each rounded half away
// from zero; a bearing that rounds to 360 is 0.
MilesBearing DistanceMilesAndBearing(std::string_view from, std::string_view to);

}  // namespace vorq::grid
