/*
 * Maps frequencies to band names and brings typed band names to the spelling used in kBandPlan, so
 * that ValidBand can compare by plain equality.
 */
#include "util/band.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace vorq::util {

std::string_view BandFromFreq(double mhz) {
  for (const BandRange& b : kBandPlan) {
    if (mhz >= b.lowMHz && mhz <= b.highMHz) return b.name;
  }
  return {};
}

std::string NormalizeBand(std::string_view s) {
  std::string band = ToLower(TrimSpace(s));
  // The empty test must come before all_of, which holds for an empty text and would turn it into
  // "m". Text ending in "m" is not checked further: "20mm" stays as it is.
  if (band.empty() || band.ends_with('m')) return band;
  const bool numeric =
      std::all_of(band.begin(), band.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  if (numeric) band.push_back('m');
  return band;
}

std::string NormalizeAwardBand(std::string_view s) {
  // Tested first, since NormalizeBand would give "all".
  if (EqualFoldASCII(TrimSpace(s), "ALL")) return "ALL";
  return NormalizeBand(s);
}

bool ValidBand(std::string_view s) {
  const std::string band = NormalizeBand(s);
  return std::any_of(kBandPlan.begin(), kBandPlan.end(), [&](const BandRange& b) { return b.name == band; });
}

}  // namespace vorq::util
