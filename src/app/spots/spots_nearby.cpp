// Finding the nearby spotters again: on request (the refresh route) and
// after the operator's radius or home grid changed, both through the one
// runner, and an answer kept only for the radius and grid now in force.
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
  // Read before the settings: a change from here on makes the answer
  // outdated, whichever settings the discovery read.
  const std::uint64_t asked = nearbySettings_.load();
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
  if (!commitNearbySpotters(std::move(found->nearby), total, std::move(found->miles), std::move(found->bearings),
                            [this, asked] { return nearbySettings_.load() == asked; })) {
    // The change that made it outdated asked for a run with the new
    // settings, which follows this one.
    logger::Printf("RBN: nearby spotters within {} miles dropped: the radius or home grid changed meanwhile", radius);
    return {};
  }
  logger::Printf("RBN: refreshed nearby spotters: {} within {} miles (of {} total)", n, radius, total);
  return {};
}

void SpotsService::requestNearbyRefresh(std::string taskName) {
  nearbyRefresh_.request([this, name = std::move(taskName)](util::TaskSet::Body body) {
    return startTask(name, std::move(body));
  });
}

void SpotsService::refreshNearbySpottersAsync() {
  // Every answer found for the settings before this change is outdated.
  nearbySettings_.fetch_add(1);
  nearbySettingsChanged_.store(true);
  requestNearbyRefresh("rbn-nearby-spotters-refresh");
}

void SpotsService::runNearbyRefresh(std::stop_token stop) {
  // Taken at the start: a change asked for during this run is the next
  // run's.
  const bool afterSettings = nearbySettingsChanged_.exchange(false);
  if (auto st = refreshNearbySpotters(stop); !st) {
    // The other settings changed with the radius or grid take effect all
    // the same.
    if (afterSettings) rebuildSpotProcessor();
    env_.push.SendToWindow("skimmer", "rbn-nearby-spotters-error", json::value{{"message", st.error().message()}});
  }
}

void SpotsService::startSpotterRefresh() { requestNearbyRefresh("rbn-refresh-spotters"); }

void SpotsService::findAgainIfOutdated(const InitSpotProcessorResult& published) {
  if (published.nearbySettings != nearbySettings_.load()) requestNearbyRefresh("rbn-nearby-spotters-refresh");
}

}  // namespace vorq::app
