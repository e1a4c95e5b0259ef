// The skimmer window's station lookup: the live award state of the published
// spot processor, with the station's distance, bearing and last frequency.
#include <boost/json.hpp>

#include "app/spots/spots_service.hpp"
#include "config/config.hpp"
#include "grid/grid.hpp"
#include "rbn/bands.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace json = boost::json;

namespace {

// Miles and bearing from the operator's grid to a station's; neither when
// a grid is missing or not a locator.
std::pair<std::optional<int>, std::optional<int>> callsignDistanceBearing(std::string_view own,
                                                                          std::string_view other) {
  other = util::TrimSpace(other);
  if (own.empty() || other.empty()) return {};
  const grid::MilesBearing mb = grid::DistanceMilesAndBearing(own, other);
  if (!mb.ok) return {};
  return {static_cast<int>(mb.miles), mb.bearing};
}

}  // namespace

json::value SpotsService::skimmerLookup(std::string_view query) {
  std::shared_ptr<skimmer::ExportedSpotProcessor> sp;
  {
    util::MutexLock lk(rbnMu_);
    sp = pub_.sp;
  }
  if (!sp) return json::value{{"ready", false}, {"message", "Connect to RBN first — lookup uses the live award state."}};
  skimmer::LookupResult r = sp->Lookup(query);
  if (r.found && !r.isYou) {
    // The grid look-up may wait for the outside services; no lock is held.
    const std::string theirs = env_.grids.ResolveGrid(r.callsign);
    auto [miles, bearing] = callsignDistanceBearing(grid(), theirs);
    r.miles = miles;
    r.bearing = bearing;
    if (auto [known, kHz] = sp->LastSpotKHz(r.callsign); known && kHz > 0) r.freq = rbn::FreqToMHz(kHz);
  }
  return json::value{{"ready", true}, {"result", util::json::toValue(r)}};
}

}  // namespace vorq::app
