#include "skimmer/spotters.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "grid/grid.hpp"
#include "http_standin.hpp"

namespace vorq::skimmer {
namespace {

using ::testing::ElementsAre;
using testing::HttpStandIn;

rbn::SpotterListSource From(const HttpStandIn& site) { return {.siteURL = site.url()}; }

HttpStandIn Site(std::string body, int status = 200) {
  return HttpStandIn({{.method = "GET", .path = std::string(rbn::kSpotterListPath),
                       .answers = {{.status = status, .body = std::move(body)}}}});
}

TEST(SpotterManagerTest, AddRefusesABadPairAndKeepsTheMap) {
  SpotterManager m;
  ASSERT_TRUE(m.AddSpotter("QX2AA", "FN31pr", "FN31pr"));
  // The quote inside the bad grid checks that the message escapes what it quotes, not just wraps
  // it.
  auto st = m.AddSpotter("QX3BB", "FN31pr", "ZZ\"9");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), R"(invalid grid pair: "FN31pr", "ZZ\"9")");
  st = m.AddSpotter("QX3BB", "", "FN31");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), R"(invalid grid pair: "", "FN31")");
  // Both refused calls named QX3BB, so a size of one shows that neither left a half-made entry
  // behind.
  EXPECT_EQ(m.All().size(), 1u);
}

TEST(SpotterManagerTest, NearbyIncludesTheRadiusNearestFirst) {
  SpotterManager m;
  const grid::MilesBearing far = grid::DistanceMilesAndBearing("FN31", "JO01");
  const grid::MilesBearing mid = grid::DistanceMilesAndBearing("FN31", "EM12");
  ASSERT_TRUE(far.ok && mid.ok);
  ASSERT_TRUE(m.AddSpotter("FAR", "FN31", "JO01"));
  ASSERT_TRUE(m.AddSpotter("HOME", "FN31", "FN31"));
  ASSERT_TRUE(m.AddSpotter("MID", "FN31", "EM12"));
  auto calls = [&](long radius) {
    std::vector<std::string> out;
    for (const auto& s : m.GetNearbySpotters(radius)) out.push_back(s.Callsign);
    return out;
  };
  // HOME shares the operator's grid and is 0 miles away, so even a radius of 0 finds it.
  EXPECT_THAT(calls(0), ElementsAre("HOME"));
  EXPECT_THAT(calls(far.miles), ElementsAre("HOME", "MID", "FAR"));
  // With the line above, this fixes the comparison as inclusive: a radius equal to FAR's miles
  // keeps it, one mile less drops it.
  EXPECT_THAT(calls(far.miles - 1), ElementsAre("HOME", "MID"));
  const auto near = m.GetNearbySpotters(mid.miles);
  ASSERT_EQ(near.size(), 2u);
  EXPECT_EQ(near[1].Miles, mid.miles);
  EXPECT_EQ(near[1].Bearing, mid.bearing);
}

TEST(SpotterManagerTest, DetailedDiscovery) {
  // TWICE is listed first in JO01, across the Atlantic and beyond the 1500 miles asked for, then
  // in EM12, which is within them. Finding it in the nearby list shows that the later entry
  // replaced the earlier one. FAR stays out of that list but must still be in the maps.
  auto site = Site(R"({"ts": 1, "spotters": [
      {"c": "QX2AA-#", "g": "FN31"}, {"c": "NOGRID"}, {"c": "BADGRID", "g": "ZZ99"},
      {"c": "TWICE", "g": "JO01"}, {"c": "FAR", "g": "PM95"}, {"c": "TWICE", "g": "EM12"}]})");
  auto r = ExportedDiscoverSpottersDetailed("FN31pr", 1500, From(site));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->total, 3);  // entries without a usable grid are not counted
  const auto twice = grid::DistanceMilesAndBearing("FN31pr", "EM12");
  const auto far = grid::DistanceMilesAndBearing("FN31pr", "PM95");
  ASSERT_EQ(r->nearby.size(), 2u);
  EXPECT_EQ(r->nearby[0].Callsign, "QX2AA-#");
  EXPECT_EQ(r->nearby[1].Callsign, "TWICE");  // its last entry counts
  EXPECT_EQ(r->nearby[1].Miles, twice.miles);
  EXPECT_EQ(r->miles.at("FAR"), far.miles);
  EXPECT_EQ(r->bearings.at("FAR"), far.bearing);
  EXPECT_EQ(r->bearings.at("TWICE"), twice.bearing);
  EXPECT_EQ(r->miles.count("NOGRID"), 0u);
  EXPECT_EQ(site.count(), 1u);

  // Nothing is kept: the next call asks again.
  ASSERT_TRUE(ExportedDiscoverSpottersDetailed("FN31pr", 0, From(site)));
  EXPECT_EQ(site.count(), 2u);
}

TEST(SpotterManagerTest, DiscoveryErrors) {
  auto site = Site(R"({"spotters": []})");
  // The cases are an empty grid, one too short and one of odd length; each must come back quoted
  // unchanged.
  for (const char* grid : {"", "XX", "FN3"}) {
    auto r = ExportedDiscoverSpottersDetailed(grid, 100, From(site));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid operator grid: \"" + std::string(grid) + "\"");
  }
  EXPECT_EQ(site.count(), 0u);  // refused before any request

  auto down = Site("busy", 503);
  auto r = ExportedDiscoverSpottersDetailed("FN31", 100, From(down));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(rbn::ErrSpotterAPIUnavailable));
  EXPECT_EQ(r.error().message(), "rbn: spotter API unavailable: HTTP 503");

  // An empty list is a success with a total of 0, unlike the failed fetch above.
  auto empty = ExportedDiscoverSpottersDetailed("FN31", 100, From(site));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->total, 0);
  EXPECT_TRUE(empty->nearby.empty());
}

}  // namespace
}  // namespace vorq::skimmer
