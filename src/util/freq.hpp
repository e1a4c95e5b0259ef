#pragma once
// Frequencies as the operator and the radios write them: MHz or kHz, and the
// "14.025.50" form some radios show.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/number.hpp"

namespace vorq::util {

// The frequency in MHz: the text trimmed, "a.b.c" with three digit runs read
// as "a.bc", and a value above 1300 taken as kHz. Empty when unreadable.
std::optional<double> ParseFreqMHz(std::string_view s);

// The MHz value with exactly six decimals ("14.025000").
std::string FormatFreqMHz(double mhz);

// With a frequency: (true, its band) when it reads and lies in the band
// plan, else (false, ""), whatever the band. Without one: (true, band) when
// the band text is not empty, else (false, "").
std::pair<bool, std::string> ValidFreq(std::string_view freq, std::string_view band);

// ParseFreqMHz formatted with six decimals; empty when unreadable.
std::string NormalizeFreq(std::string_view freq);

}  // namespace vorq::util
