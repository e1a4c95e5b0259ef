/*
 * Names the band of a spot's frequency and formats it in MHz.
 */
#include "rbn/bands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/band.hpp"

namespace vorq::rbn {

bool IsSpotBand(std::string_view band) {
  return std::find(SpotBands.begin(), SpotBands.end(), band) != SpotBands.end();
}

std::string FreqToMHz(double kHz) { return fmt::format("{:.4f}", kHz / 1000); }

std::string FreqToBand(double kHz) {
  // Comes before the plan lookup because IsSpotBand refuses 60m, which would leave 5405 kHz
  // without a band.
  if (kHz >= 5330 && kHz <= 5410) return "60m";
  std::string_view band = util::BandFromFreq(kHz / 1000);
  return IsSpotBand(band) ? std::string(band) : std::string();
}

}  // namespace vorq::rbn
