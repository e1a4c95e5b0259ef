/*
 * Works out where each spotter lies from the operator's grid and answers which are within a
 * radius. A fetched or given list passes through AddEntries to AddSpotter, which measures each
 * entry and stores it by callsign under mu_, while readers take copies under the shared lock. The
 * two free functions each fill a manager of their own and flatten it into a DetailedDiscovery.
 */
#include "skimmer/spotters.hpp"

#include <algorithm>

#include "grid/grid.hpp"
#include "util/fmt_text.hpp"

namespace vorq::skimmer {

util::Status SpotterManager::AddSpotter(const std::string& callsign, std::string_view operatorGrid,
                                        std::string_view spotterGrid) {
  const grid::MilesBearing mb = grid::DistanceMilesAndBearing(operatorGrid, spotterGrid);
  if (!mb.ok) {
    return util::fail("invalid grid pair: " + util::Quote(operatorGrid) + ", " + util::Quote(spotterGrid));
  }
  // The measuring is done before the lock, which covers just the store. A callsign already present
  // is overwritten.
  util::WriteLock lk(mu_);
  spotters_[callsign] = Spotter{mb.miles, mb.bearing};
  return {};
}

std::vector<SpotterDistance> SpotterManager::GetNearbySpotters(long radiusMiles) const {
  std::vector<SpotterDistance> out;
  {
    util::ReadLock lk(mu_);
    for (const auto& [call, s] : spotters_) {
      if (s.Miles <= radiusMiles) out.push_back({call, s.Miles, s.Bearing});
    }
  }
  // `out` is a copy, so the sort needs no lock. Equal distances keep the hash map's order, which
  // is unspecified.
  std::stable_sort(out.begin(), out.end(), [](const SpotterDistance& a, const SpotterDistance& b) { return a.Miles < b.Miles; });
  return out;
}

std::unordered_map<std::string, Spotter> SpotterManager::All() const {
  util::ReadLock lk(mu_);
  return spotters_;
}

util::Status SpotterManager::DiscoverSpotters(std::string_view operatorGrid, const rbn::SpotterListSource& source) {
  // Measuring the grid against itself tests that grid alone. Without this, AddEntries would drop
  // every entry silently and a bad operator grid would look like a successful empty discovery.
  if (!grid::DistanceMilesAndBearing(operatorGrid, operatorGrid).ok) {
    return util::fail("invalid operator grid: " + util::Quote(operatorGrid));
  }
  auto list = rbn::FetchSpotterListFrom(source.url(), source.timeout, source.stop);
  if (!list) return util::fail(list.error());
  AddEntries(operatorGrid, list->Spotters);
  return {};
}

void SpotterManager::AddEntries(std::string_view operatorGrid, const std::vector<rbn::SpotterEntry>& entries) {
  for (const auto& e : entries) {
    // Entries without a usable grid cannot be placed; they are left out.
    (void)AddSpotter(e.Callsign, operatorGrid, e.Grid);
  }
}

namespace {

DetailedDiscovery Detail(const SpotterManager& m, long radiusMiles) {
  DetailedDiscovery out;
  out.nearby = m.GetNearbySpotters(radiusMiles);
  // This is a second read under a second lock. It agrees with `nearby` because both callers pass a
  // local manager that no other thread can change.
  for (const auto& [call, s] : m.All()) {
    out.miles.emplace(call, s.Miles);
    out.bearings.emplace(call, s.Bearing);
  }
  out.total = static_cast<int>(out.miles.size());
  return out;
}

}  // namespace

DetailedDiscovery DetailFromSpotterList(std::string_view operatorGrid, long radiusMiles,
                                        const std::vector<rbn::SpotterEntry>& entries) {
  SpotterManager m;
  m.AddEntries(operatorGrid, entries);
  return Detail(m, radiusMiles);
}

util::Result<DetailedDiscovery> ExportedDiscoverSpottersDetailed(std::string_view operatorGrid, long radiusMiles,
                                                                 const rbn::SpotterListSource& source) {
  SpotterManager m;
  if (auto st = m.DiscoverSpotters(operatorGrid, source); !st) return util::fail(st.error());
  return Detail(m, radiusMiles);
}

}  // namespace vorq::skimmer
