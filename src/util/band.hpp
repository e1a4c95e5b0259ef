#pragma once
// The band plan: 16 amateur bands from 160m to 23cm, each with its lowest and
// highest frequency in MHz (both included). Band names are lower case.
#include <array>
#include <string>
#include <string_view>

namespace vorq::util {

struct BandRange {
  std::string_view name;
  double lowMHz;
  double highMHz;
};

inline constexpr std::array<BandRange, 16> kBandPlan{{
    {"160m", 1.8, 2.0},       {"80m", 3.5, 4.0},      {"60m", 5.1, 5.6},      {"40m", 7.0, 7.3},
    {"30m", 10.1, 10.15},     {"20m", 14.0, 14.35},   {"17m", 18.068, 18.168}, {"15m", 21.0, 21.45},
    {"12m", 24.89, 24.99},    {"10m", 28.0, 29.7},    {"6m", 50.0, 54.0},     {"2m", 144.0, 148.0},
    {"1.25m", 222.0, 225.0},  {"70cm", 420.0, 450.0}, {"33cm", 902.0, 928.0}, {"23cm", 1240.0, 1300.0},
}};

// The first band whose range holds the frequency in MHz; empty when none.
std::string_view BandFromFreq(double mhz);

// The earlier name of BandFromFreq, for callers written against it.
inline std::string_view BandForMHz(double mhz) { return BandFromFreq(mhz); }

// Lower-cased and trimmed; a bare number gets "m" ("20" gives "20m",
// "1.25" gives "1.25m"); "20M" gives "20m".
std::string NormalizeBand(std::string_view s);

// "ALL" (in any case) gives "ALL"; otherwise NormalizeBand.
std::string NormalizeAwardBand(std::string_view s);

// NormalizeBand of the text is one of the 16 band names.
bool ValidBand(std::string_view s);

}  // namespace vorq::util
