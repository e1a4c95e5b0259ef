#pragma once
// The bands on which spots are shown, and a spot's frequency as the windows
// show it.
#include <array>
#include <string>
#include <string_view>

namespace vorq::rbn {

// The ten spot bands, 160m to 6m without 60m (the feed's few 60m spots are
// named by FreqToBand only in the narrow channel window).
inline constexpr std::array<std::string_view, 10> SpotBands{"160m", "80m", "40m", "30m", "20m",
                                                            "17m",  "15m", "12m", "10m", "6m"};

// The name is one of SpotBands (compared exactly: names are lower case).
bool IsSpotBand(std::string_view band);

// The frequency in MHz with exactly four decimals ("14.0253" for 14025.3 kHz).
std::string FreqToMHz(double kHz);

// "60m" from 5330 to 5410 kHz (both included); otherwise the band plan's
// band of the frequency when it is one of SpotBands, else empty.
std::string FreqToBand(double kHz);

}  // namespace vorq::rbn
