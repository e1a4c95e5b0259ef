// The skimmer window's station lookup: the live award state of the published
// spot processor, with the station's distance, bearing and last frequency.
#include <boost/json.hpp>

#include "app/spots/sked_poller.hpp"
#include "app/spots/spots_service.hpp"
#include "config/config.hpp"
#include "grid/grid.hpp"
#include "rbn/bands.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace json = boost::json;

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
    const SkedDistance d = callsignDistanceBearing(grid(), theirs);
    if (d.miles) r.miles = static_cast<int>(*d.miles);
    r.bearing = d.bearing;
    if (auto [known, kHz] = sp->LastSpotKHz(r.callsign); known && kHz > 0) r.freq = rbn::FreqToMHz(kHz);
  }
  return json::value{{"ready", true}, {"result", util::json::toValue(r)}};
}

}  // namespace vorq::app
