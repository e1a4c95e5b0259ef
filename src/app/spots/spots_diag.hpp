#pragma once
// The spot feed's check of the diagnostics report: which spotters are near
// the operator.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/kernel/diagnostics.hpp"

namespace vorq::app {

struct RBNDiagInputs {
  std::string grid;  // the setting as stored
  std::int64_t spotterRadius = 0;
  std::string distanceUnits;
  std::int64_t radiusMiles = 0;  // the radius in miles
  bool connected = false;
  // The feed's stored state; none or a total of 0 when it has none.
  std::optional<DiagSpotterNumbers> stored;
  std::string rbnHost;  // named in the hint of a failed lookup
};

// The n nearest spotters: by miles, then by call.
std::vector<std::pair<std::string, long>> NearestSpotters(const std::map<std::string, long>& miles, std::size_t n);
// "3,882 km" or "2,412 mi".
std::string DiagFormatDistance(long miles, const std::string& units);

DiagCheck RBNSpottersCheck(const RBNDiagInputs& in, const DiagProbes& probes);

}  // namespace vorq::app
