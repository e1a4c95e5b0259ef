/*
 * Decides whether enough active RBN spotters lie near the operator and words the answer for the
 * diagnostics report. The service side copies settings, connection state and stored numbers into a
 * plain struct; RBNSpottersCheck then judges from that struct and the probes alone, so it runs
 * without a service. Detail lines pile up in order, and each early return hands over those
 * gathered so far with a status and a hint. The stored numbers are copied under rbnMu_, which is
 * released again before any lookup starts.
 */
#include "app/spots/spots_diag.hpp"

#include <algorithm>
#include <cmath>

#include <boost/url/parse.hpp>

#include "app/spots/spots_service.hpp"
#include "config/config.hpp"
#include "grid/grid.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

// Stands in when the radius comes to less than one mile. It is in miles, so falling back to it
// also switches the shown unit.
constexpr long kDefaultRadiusMiles = 2000;

DiagCheck rbn(std::string status, std::vector<std::string> d, std::string hint = {}) {
  return MakeDiagCheck(DiagSlot::kRBNSpotters, std::move(status), std::move(d), std::move(hint));
}

}  // namespace

// One lock covers the three reads, so the figures belong to the same published state. A missing
// nearby list counts as 0, and a total of 0 later sends the check to a live lookup.
DiagSpotterNumbers SpotsService::storedSpotterNumbers() const {
  util::MutexLock lk(rbnMu_);
  DiagSpotterNumbers n;
  n.nearby = pub_.nearbyDetails ? static_cast<int>(pub_.nearbyDetails->size()) : 0;
  n.total = pub_.totalRBNSpotters;
  if (pub_.spotterMiles) n.miles = *pub_.spotterMiles;
  return n;
}

// Without settings the inputs keep their defaults, and the empty grid ends the check at its "No
// grid square" warning.
DiagCheck SpotsService::diagRBNSpotters(const DiagProbes& probes) const {
  auto c = settings();
  RBNDiagInputs in;
  if (c) {
    in.grid = c->myGridsquare;
    in.spotterRadius = c->skimmerConfig.spotterRadius;
    in.distanceUnits = c->skimmerConfig.distanceUnits;
    in.radiusMiles = c->skimmerConfig.SpotterRadiusInMiles();
  }
  in.connected = IsRBNConnected();
  in.stored = storedSpotterNumbers();
  // Only the host goes into the hint; an address that does not parse is named whole.
  auto u = boost::urls::parse_uri(env_.spotterList.siteURL);
  in.rbnHost = u ? std::string(u->host()) : env_.spotterList.siteURL;
  return RBNSpottersCheck(in, probes);
}

std::vector<std::pair<std::string, long>> NearestSpotters(const std::map<std::string, long>& miles, std::size_t n) {
  std::vector<std::pair<std::string, long>> all(miles.begin(), miles.end());
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  // Guarded because resize would otherwise pad a short list with nameless spotters at 0 miles.
  if (all.size() > n) all.resize(n);
  return all;
}

// Only the exact text "km" converts, rounding to the nearest: 2412 miles is 3881.74, shown as
// "3,882 km". Other units label the miles unchanged, so the caller normalises the setting first.
std::string DiagFormatDistance(long miles, const std::string& units) {
  const std::int64_t v = units == "km" ? std::llround(static_cast<double>(miles) * 1.609344) : miles;
  return util::FormatWithCommas(v) + " " + units;
}

DiagCheck RBNSpottersCheck(const RBNDiagInputs& in, const DiagProbes& probes) {
  const std::string grid = util::ToUpper(util::TrimSpace(in.grid));
  std::string units = util::EqualFoldASCII(in.distanceUnits, "km") ? "km" : "mi";
  long radius = static_cast<long>(in.radiusMiles);
  // The text keeps the operator's own number and unit, while the lookup gets miles: 500 km is
  // shown, 311 is searched.
  std::string radiusText = util::FormatWithCommas(in.spotterRadius) + " " + units;
  bool byDefault = false;
  if (radius < 1) {
    radius = kDefaultRadiusMiles;
    units = "mi";
    radiusText = util::FormatWithCommas(kDefaultRadiusMiles) + " mi";
    byDefault = true;
  }
  // The grid line must stay second: the invalid-grid case below rewrites d[1].
  std::vector<std::string> d{std::string("RBN connection: ") + (in.connected ? "connected" : "not connected"),
                             "Grid square: " + (grid.empty() ? std::string("(not set)") : grid),
                             "Spotter radius: " + radiusText + (byDefault ? " (default)" : "")};
  if (grid.empty()) {
    return rbn("warn", std::move(d),
               "No grid square is set, so the skimmer cannot tell which RBN spotters are near you: it accepts spots "
               "from every spotter worldwide and shows no distances. Enter your grid square in Settings.");
  }
  if (!grid::GridToLatLon(grid).ok) {
    d[1] = "Grid square: " + grid + " (not a valid Maidenhead locator)";
    return rbn("fail", std::move(d),
               "The grid square is not a valid Maidenhead locator, so nearby spotters cannot be found. Fix it in "
               "Settings; a valid grid looks like CN87 or CN87TS.");
  }
  DiagSpotterNumbers numbers;
  bool live = false;
  // Stored numbers count only while connected and with a positive total. A stored nearby of 0 out
  // of 1,500 is a real answer and is not looked up again.
  if (in.connected && in.stored && in.stored->total > 0) {
    numbers = *in.stored;
  } else {
    live = true;
    auto found = probes.discoverSpotters(grid, radius);
    if (!found) {
      d.push_back("Could not fetch the RBN spotter list: " + found.error().message());
      return rbn("fail", std::move(d),
                 "The list of active RBN spotters could not be fetched from " + in.rbnHost +
                     ". If the internet connectivity check above passed, the RBN website may be temporarily down. "
                     "Until it recovers the skimmer cannot tell which spotters are nearby, so goal and target spots "
                     "may not appear (your own call and friends still show); disconnect and reconnect the skimmer "
                     "once RBN is back.");
    }
    numbers = std::move(*found);
  }
  d.push_back("Nearby spotters: " + util::FormatWithCommas(numbers.nearby) + " of " +
              util::FormatWithCommas(numbers.total) + " active RBN spotters within " + radiusText + " (" +
              (live ? "from a live RBN lookup" : "from the connected skimmer") + ")");
  if (in.connected && live) {
    d.push_back("Note: the connected skimmer could not load this list when it connected, so it is temporarily not "
                "filtering by distance; the numbers above are from a fresh lookup.");
  }
  // Tested before the nearby count, so that an empty RBN list is not blamed on the radius.
  if (numbers.total == 0) {
    return rbn("warn", std::move(d),
               "RBN reported no active spotters at all, which points to a temporary RBN problem rather than a "
               "configuration problem. Try again later.");
  }
  if (numbers.nearby > 0) return rbn("pass", std::move(d));
  const auto nearest = NearestSpotters(numbers.miles, 3);
  // With no distances known there is no radius to suggest, so the hint stays general.
  if (nearest.empty()) {
    return rbn("warn", std::move(d),
               "No active RBN spotters are inside the spotter radius, so the skimmer will show few or no spots. "
               "Increase the spotter radius in the skimmer's settings, and double-check that the grid square above "
               "is really yours.");
  }
  std::string line = "Nearest active spotters: ";
  for (std::size_t i = 0; i < nearest.size(); ++i) {
    if (i) line += ", ";
    line += nearest[i].first + " (" + DiagFormatDistance(nearest[i].second, units) + ")";
  }
  d.push_back(std::move(line));
  return rbn("warn", std::move(d),
             "No active RBN spotters are inside the spotter radius, so the skimmer will show few or no spots. Increase "
             "the spotter radius in the skimmer's settings to at least " +
                 DiagFormatDistance(nearest.front().second, units) +
                 " to include the nearest one, and double-check that the grid square above is really yours.");
}

}  // namespace vorq::app
