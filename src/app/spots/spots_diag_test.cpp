/*
 * Exercises the spotter check and its two helpers on hand-built inputs, with a canned lookup in
 * place of the network. Expected texts are compared literally, so a change of wording, rounding or
 * line order in the check shows up here.
 */
#include "app/spots/spots_diag.hpp"

#include <gtest/gtest.h>

namespace vorq::app {
namespace {

// Gives the same answer whatever grid or radius is asked. The counter is held by pointer and must
// outlive the probe.
DiagProbes lookup(util::Result<DiagSpotterNumbers> answer, int* calls = nullptr) {
  DiagProbes p;
  p.discoverSpotters = [answer, calls](const std::string&, long) {
    if (calls) ++*calls;
    return answer;
  };
  return p;
}

TEST(SpotsDiagTest, DistanceAndNearest) {
  EXPECT_EQ(DiagFormatDistance(2412, "km"), "3,882 km");
  EXPECT_EQ(DiagFormatDistance(2412, "mi"), "2,412 mi");
  // K1ABC and AA1A tie at 900 miles, so the call decides; N3Y falls off as the fourth.
  const auto n = NearestSpotters({{"K1ABC", 900}, {"AA1A", 900}, {"W2X", 50}, {"N3Y", 2000}}, 3);
  EXPECT_EQ(n, (std::vector<std::pair<std::string, long>>{{"W2X", 50}, {"AA1A", 900}, {"K1ABC", 900}}));
}

// The cases reuse and alter one input struct, so their order matters.
TEST(SpotsDiagTest, RadiusGridAndSources) {
  // A radius of 0 in kilometres is the 2,000 mile default.
  RBNDiagInputs in{.grid = " fn31pr ", .spotterRadius = 0, .distanceUnits = "KM", .radiusMiles = 0};
  auto c = RBNSpottersCheck(in, lookup(DiagSpotterNumbers{3, 120, {}}));
  EXPECT_EQ(c.status, "pass");
  EXPECT_EQ(c.detail, (std::vector<std::string>{
                          "RBN connection: not connected", "Grid square: FN31PR", "Spotter radius: 2,000 mi (default)",
                          "Nearby spotters: 3 of 120 active RBN spotters within 2,000 mi (from a live RBN lookup)"}));

  // The grid is judged before the numbers, so the empty lookup answer plays no part.
  in.grid = "XX99ZZ";
  c = RBNSpottersCheck(in, lookup(DiagSpotterNumbers{}));
  EXPECT_EQ(c.status, "fail");
  EXPECT_EQ(c.detail[1], "Grid square: XX99ZZ (not a valid Maidenhead locator)");
  in.grid = "";
  EXPECT_EQ(RBNSpottersCheck(in, lookup(DiagSpotterNumbers{})).status, "warn");

  // Connected with a stored list: no lookup; connected without: the note.
  int calls = 0;
  in = RBNDiagInputs{.grid = "FN31", .spotterRadius = 500, .distanceUnits = "km", .radiusMiles = 311, .connected = true,
                     .stored = DiagSpotterNumbers{2, 1500, {}}};
  c = RBNSpottersCheck(in, lookup(DiagSpotterNumbers{}, &calls));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(c.detail[3], "Nearby spotters: 2 of 1,500 active RBN spotters within 500 km (from the connected skimmer)");
  // A stored total of 0 counts as no list: the lookup runs despite the connection, taking the
  // counter from 0 to 1.
  in.stored = DiagSpotterNumbers{};
  c = RBNSpottersCheck(in, lookup(DiagSpotterNumbers{0, 10, {{"W1AW", 2412}}}, &calls));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(c.detail[4].starts_with("Note: the connected skimmer could not load this list"));
  // Index 5 because the three opening lines, the nearby count and the note come first.
  EXPECT_EQ(c.detail[5], "Nearest active spotters: W1AW (3,882 km)");
  EXPECT_NE(c.hint.find("to at least 3,882 km to include"), std::string::npos);

  EXPECT_EQ(RBNSpottersCheck(in, lookup(DiagSpotterNumbers{0, 0, {}})).status, "warn");
  // The radius is left at 0, which is the default case; the failure text must be the last detail.
  c = RBNSpottersCheck(RBNDiagInputs{.grid = "FN31", .rbnHost = "rbn.example"},
                       lookup(util::Result<DiagSpotterNumbers>(util::fail("HTTP 503"))));
  EXPECT_EQ(c.status, "fail");
  EXPECT_EQ(c.detail.back(), "Could not fetch the RBN spotter list: HTTP 503");
  EXPECT_NE(c.hint.find("fetched from rbn.example."), std::string::npos);
}

}  // namespace
}  // namespace vorq::app
