#pragma once
// The network's spotters as seen from the operator's station: distance and
// bearing of each, and those within a radius, nearest first.
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rbn/spotters.hpp"
#include "util/error.hpp"
#include "util/mutex.hpp"

namespace vorq::skimmer {

struct Spotter {
  long Miles = 0;   // whole miles from the operator's grid
  int Bearing = 0;  // whole degrees, 0 to 359
};

struct SpotterDistance {
  std::string Callsign;
  long Miles = 0;
  int Bearing = 0;
};

// Filled and read from any thread.
class SpotterManager {
 public:
  // "invalid grid pair: "<operator>", "<spotter>"" when either locator is
  // unusable; the map is then unchanged.
  util::Status AddSpotter(const std::string& callsign, std::string_view operatorGrid, std::string_view spotterGrid);
  // Spotters at most `radiusMiles` away, nearest first.
  std::vector<SpotterDistance> GetNearbySpotters(long radiusMiles) const;
  // Fetches the list and adds every entry with a usable grid (the last entry
  // of a call listed twice wins). A bad operator grid gives
  // "invalid operator grid: "<grid>"" before any request.
  util::Status DiscoverSpotters(std::string_view operatorGrid, const rbn::SpotterListSource& source = {});
  // Adds the entries of a list already fetched, as DiscoverSpotters does.
  void AddEntries(std::string_view operatorGrid, const std::vector<rbn::SpotterEntry>& entries);

  // Every located spotter (the map's copy).
  std::unordered_map<std::string, Spotter> All() const;

 private:
  mutable util::SharedMutex mu_;  // a leaf
  std::unordered_map<std::string, Spotter> spotters_ GUARDED_BY(mu_);
};

struct DetailedDiscovery {
  std::vector<SpotterDistance> nearby;
  int total = 0;  // located spotters
  std::map<std::string, long> miles;    // every located spotter
  std::map<std::string, int> bearings;  // every located spotter
};

// The detailed answer over a list already fetched.
DetailedDiscovery DetailFromSpotterList(std::string_view operatorGrid, long radiusMiles,
                                        const std::vector<rbn::SpotterEntry>& entries);

// Discovers afresh into a manager of its own (concurrent calls share
// nothing) and answers the nearby list for the radius with the maps over
// every located spotter.
util::Result<DetailedDiscovery> ExportedDiscoverSpottersDetailed(std::string_view operatorGrid, long radiusMiles,
                                                                 const rbn::SpotterListSource& source = {});

}  // namespace vorq::skimmer
