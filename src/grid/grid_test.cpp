/*
 * Pins down the locator functions with tables of known values. The cases run from text clean-up
 * through cell centres to distance and bearing, then turn to the numerically awkward spots:
 * antipodal points, the antimeridian, the poles and bearings near 360. Refused input is checked
 * for its exact default values as well as for `ok`.
 */
#include "grid/grid.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vorq::grid {
namespace {

TEST(GridTest, NormalizeGrid) {
  // Each pair is input and expected canonical form. Over-long text is cut and a bad subsquare
  // falls back to the square, while a fault in the first four characters gives an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {" fn31pr ", "FN31PR"}, {"FN31PR12", "FN31PR"}, {"FN31P", "FN31"},   {"FN31PZ", "FN31"},
      {"fn31", "FN31"},       {"\tFN31xx\n", "FN31XX"}, {"FN31PRX", "FN31PR"}, {"FN31 PR", "FN31"},
      {"\u00a0FN31\u00a0", "FN31"},  // no-break spaces are trimmed like blanks
      {"AA00", "AA00"},       {"RR99", "RR99"},       {"JJ00", "JJ00"},
      // Not a locator.
      {"", ""},     {"FN3", ""},   {"SN31", ""},  {"FS31", ""},  {"FNA1", ""},   {"FN3A", ""},
      {"1N31", ""}, {"F N31", ""}, {"FN-1", ""},  {"\xc3\x91N31", ""},  // a non-ASCII first letter
      {"FN31\xc3\x84X", "FN31"},                                        // ... and subsquare letter
  };
  for (auto [in, want] : cases) EXPECT_EQ(NormalizeGrid(in), want) << '"' << in << '"';
}

TEST(GridTest, GridToLatLonCentres) {
  struct Case {
    const char* grid;
    double lat, lon;
  };
  // The corner cells AA00 and RR99 exercise both ends of the letter and digit ranges, and JJ00 and
  // II99 the change of sign around zero. Expected values lie half a cell inside the corner: 0.5 by
  // 1 degree for a square, 1/48 by 1/24 for a subsquare.
  const Case cases[] = {
      {"FN31", 41.5, -73.0},
      {" fn31pr ", 41.72916666666666, -72.70833333333333},
      {"AA00", -89.5, -179.0},   // south pole, antimeridian
      {"RR99", 89.5, 179.0},     // north pole, antimeridian
      {"AA00AA", -90 + 1.0 / 48, -180 + 1.0 / 24},
      {"RR99XX", 90 - 1.0 / 48, 180 - 1.0 / 24},
      {"JJ00", 0.5, 1.0},        // first square north-east of zero
      {"II99", -0.5, -1.0},      // first square south-west of zero
      {"JJ00AA", 1.0 / 48, 1.0 / 24},
  };
  for (const Case& c : cases) {
    LatLon p = GridToLatLon(c.grid);
    EXPECT_TRUE(p.ok) << c.grid;
    EXPECT_NEAR(p.lat, c.lat, 1e-9) << c.grid;
    EXPECT_NEAR(p.lon, c.lon, 1e-9) << c.grid;
  }
}

TEST(GridTest, GridToLatLonRefusesWhatIsNotExactlyASquareOrSubsquare) {
  // Several of these, such as "FN31PR12" and "FN31PZ", are shortened by NormalizeGrid but refused
  // here. The literal with \x91 is split in two because a hex escape would otherwise swallow the
  // digits 31 that follow.
  for (const char* bad : {"", "FN3", "FN31P", "FN31PR1", "FN31PR12", "FN31PZ", "FN31YA", "SA00", "AS00",
                          "FNA1", "FN31P!", "F\xc3\x91""31", "FN 31"}) {
    LatLon p = GridToLatLon(bad);
    EXPECT_FALSE(p.ok) << bad;
    EXPECT_EQ(p.lat, 0) << bad;
    EXPECT_EQ(p.lon, 0) << bad;
  }
}

TEST(GridTest, DistanceAndBearingBetweenKnownPairs) {
  struct Case {
    const char *from, *to;
    double km, bearing;
    long miles;
    int degrees;
  };
  // One degree of latitude is 6371 * pi / 180 = 111.1949 km, which the first row shows. AJ00 to
  // RJ90 spans 358 degrees of longitude by subtraction, yet must come out as the short way of 2
  // degrees, about 222 km.
  const Case cases[] = {
      {"FN31", "FN32", 111.1949, 0.0, 69, 0},
      {"FN31", "FN41", 166.5564, 89.3373, 103, 89},
      {"FN31", "JO01", 5523.9306, 51.7086, 3432, 52},
      {"FN31", "FN31", 0, 0, 0, 0},
      {"fn31pr", "FN31PR", 0, 0, 0, 0},
      {"JJ00", "II99", 248.6369, 243.4376, 154, 243},      // across the equator and the prime meridian
      {"JJ00AA", "II99XX", 10.3600, 243.4350, 6, 243},
      {"AJ00", "RJ90", 222.3814, 270.0087, 138, 270},      // westward across the antimeridian
      {"AA00", "RR99", 19903.9088, 359.0, 12368, 359},     // pole to pole
      {"RR99XX", "AA00AA", 20010.4537, 179.9583, 12434, 180},
      {"FN31PR", "FP32", 2309.6915, 359.6202, 1435, 0},    // a bearing that rounds to 360 is 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    DistanceBearing db = DistanceAndBearing(c.from, c.to);
    EXPECT_TRUE(db.ok);
    // The expected figures are written to four decimals, so the tolerance is a metre and a
    // thousandth of a degree.
    EXPECT_NEAR(db.km, c.km, 1e-3);
    EXPECT_NEAR(db.bearing, c.bearing, 1e-3);
    MilesBearing mb = DistanceMilesAndBearing(c.from, c.to);
    EXPECT_TRUE(mb.ok);
    EXPECT_EQ(mb.miles, c.miles);
    EXPECT_EQ(mb.bearing, c.degrees);
  }
}

TEST(GridTest, AntipodalSquaresGiveHalfTheCircumference) {
  // For these centres the haversine term lands a hair above 1 in floating
  // point; the distance must still be a number.
  for (auto [from, to] : {std::pair{"AA02", "JR07"}, std::pair{"JJ00", "AI09"}}) {
    DistanceBearing db = DistanceAndBearing(from, to);
    ASSERT_TRUE(db.ok) << from;
    EXPECT_NEAR(db.km, 3.141592653589793 * kEarthRadiusKm, 1e-6) << from;
    // Between antipodal points every direction is a shortest way, so rounding decides the bearing;
    // only its range can be tested.
    EXPECT_TRUE(db.bearing >= 0 && db.bearing < 360) << from << " " << db.bearing;
    MilesBearing mb = DistanceMilesAndBearing(from, to);
    // Half the circumference is about 20015.09 km, or 12436.8 miles, which rounds to 12437.
    EXPECT_EQ(mb.miles, 12437) << from;
    EXPECT_TRUE(mb.bearing >= 0 && mb.bearing < 360) << from;
  }
}

TEST(GridTest, InvalidLocatorOnEitherSide) {
  // Either side may be the bad one, including the 8-character text that is refused rather than
  // cut.
  for (auto [from, to] : {std::pair{"", "FN31"}, std::pair{"FN31", ""}, std::pair{"FN31", "FN31PR12"},
                          std::pair{"ZZ00", "FN31"}, std::pair{"FN31", "FN31P"}}) {
    DistanceBearing db = DistanceAndBearing(from, to);
    EXPECT_FALSE(db.ok) << from << " " << to;
    EXPECT_EQ(db.km, -1);
    EXPECT_EQ(db.bearing, -1);
    MilesBearing mb = DistanceMilesAndBearing(from, to);
    EXPECT_FALSE(mb.ok);
    // The miles variant reports 0 where the kilometre variant reports -1, and 0 is also a real
    // answer for equal squares, so `ok` is what tells them apart.
    EXPECT_EQ(mb.miles, 0);
    EXPECT_EQ(mb.bearing, 0);
  }
}

TEST(GridTest, BearingStaysBelow360AndDistanceIsSymmetric) {
  // Due west along the equator: atan2 gives -90, which must come out as 270.
  EXPECT_NEAR(Bearing(0, 10, 0, 0), 270, 1e-9);
  EXPECT_NEAR(Bearing(0, 0, 0, 10), 90, 1e-9);
  EXPECT_NEAR(Bearing(0, 0, 10, 0), 0, 1e-9);
  EXPECT_NEAR(Bearing(10, 0, 0, 0), 180, 1e-9);
  // Towards the pole from anywhere is north.
  EXPECT_NEAR(Bearing(-45, 120, 90, 0), 0, 1e-9);
  EXPECT_NEAR(GreatCircleDistance(41.5, -73, 51.5, 1), GreatCircleDistance(51.5, 1, 41.5, -73), 1e-9);
  // From the equator to the pole is a quarter of the circumference, pi / 2 times the radius.
  EXPECT_NEAR(GreatCircleDistance(0, 0, 90, 0), 3.141592653589793 / 2 * kEarthRadiusKm, 1e-6);
}

}  // namespace
}  // namespace vorq::grid
