// Finding the nearby spotters again: on request (the refresh route) and
// after the operator's radius or home grid changed.
#include <boost/json.hpp>

#include "app/spots/spots_service.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include "logger/logger.hpp"
#include "skimmer/context.hpp"

namespace vorq::app {

namespace json = boost::json;

util::Result<skimmer::DetailedDiscovery> SpotsService::discoverNearby(const std::string& grid,
                                                                      const std::string& call, std::stop_token stop,
                                                                      long& radius) const {
  auto cfgSnap = settings();
  radius = skimmer::buildSkimmerCfg(cfgSnap ? *cfgSnap : config::Config{}, call, grid).SpotterRadius;
  rbn::SpotterListSource source = env_.spotterList;
  source.stop = std::move(stop);
  auto found = skimmer::ExportedDiscoverSpottersDetailed(grid, radius, source);
  if (!found) return util::fail(found.error().wrap("RBN discovery failed"));
  return found;
}

util::Status SpotsService::refreshNearbySpotters(std::stop_token stop) {
  const std::string grid = this->grid();
  if (grid.empty()) {
    env_.push.SendToWindow("skimmer", "rbn-nearby-spotters", nearbySpottersPayload());
    return {};
  }
  const std::string call = operatorCallsign();
  if (call.empty()) return util::fail("no callsign configured");
  long radius = 0;
  auto found = discoverNearby(grid, call, std::move(stop), radius);
  if (!found) return util::fail(found.error());
  const std::size_t n = found->nearby.size();
  const int total = found->total;
  (void)commitNearbySpotters(std::move(found->nearby), total, std::move(found->miles), std::move(found->bearings));
  logger::Printf("RBN: refreshed nearby spotters: {} within {} miles (of {} total)", n, radius, total);
  return {};
}

void SpotsService::refreshNearbySpottersAsync() {
  nearbyRefresh_.request(
      [this](util::TaskSet::Body body) { return startTask("rbn-nearby-spotters-refresh", std::move(body)); });
}

void SpotsService::runSettingsNearbyRefresh(std::stop_token stop) {
  if (auto st = refreshNearbySpotters(stop); !st) {
    // The other settings changed with the radius or grid take effect all
    // the same.
    rebuildSpotProcessor();
    env_.push.SendToWindow("skimmer", "rbn-nearby-spotters-error", json::value{{"message", st.error().message()}});
  }
}

void SpotsService::startSpotterRefresh() {
  // However fast the route is asked, one refresh waits on the spotter list's
  // site at a time.
  if (spotterRefreshRunning_.exchange(true)) return;
  const bool started = startTask("rbn-refresh-spotters", [this](std::stop_token stop) {
    struct Done {
      std::atomic<bool>& running;
      ~Done() { running = false; }
    } done{spotterRefreshRunning_};
    if (auto st = refreshNearbySpotters(stop); !st)
      env_.push.SendToWindow("skimmer", "rbn-nearby-spotters-error", json::value{{"message", st.error().message()}});
  });
  if (!started) spotterRefreshRunning_ = false;
}

}  // namespace vorq::app
