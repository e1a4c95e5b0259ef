/*
 * Turns frequency text into a number in MHz, a band name or a fixed-width string. ValidFreq and
 * NormalizeFreq both read through ParseFreqMHz, so the kHz rule and the two-point form hold for
 * both.
 */
#include "util/freq.hpp"

#include <fmt/format.h>

#include "util/band.hpp"
#include "util/text.hpp"

namespace vorq::util {

std::optional<double> ParseFreqMHz(std::string_view s) {
  const std::string_view t = TrimSpace(s);
  std::string text(t);
  const auto first = t.find('.');
  if (first != std::string_view::npos) {
    const auto second = t.find('.', first + 1);
    if (second != std::string_view::npos && t.find('.', second + 1) == std::string_view::npos &&
        IsDigits(t.substr(0, first)) && IsDigits(t.substr(first + 1, second - first - 1)) &&
        IsDigits(t.substr(second + 1))) {
      // "14.025.50" becomes "14.02550"; with an empty run, as in "14..5", both points stay and
      // ParseDecimal gets the text unchanged.
      text.erase(second, 1);
    }
  }
  auto v = ParseDecimal(text);
  if (!v) return std::nullopt;
  // Strictly above: 1300 stays 1300 MHz, while 1300.5 becomes 1.3005.
  if (*v > 1300) *v /= 1000;
  return v;
}

std::string FormatFreqMHz(double mhz) { return fmt::format("{:.6f}", mhz); }

std::pair<bool, std::string> ValidFreq(std::string_view freq, std::string_view band) {
  const std::string_view f = TrimSpace(freq);
  if (f.empty()) {
    const std::string_view b = TrimSpace(band);
    if (b.empty()) return {false, ""};
    // The band text is only trimmed here, not looked up in the band plan.
    return {true, std::string(b)};
  }
  const auto mhz = ParseFreqMHz(f);
  if (!mhz) return {false, ""};
  const std::string_view name = BandFromFreq(*mhz);
  if (name.empty()) return {false, ""};
  return {true, std::string(name)};
}

std::string NormalizeFreq(std::string_view freq) {
  const auto mhz = ParseFreqMHz(freq);
  if (!mhz) return {};
  return FormatFreqMHz(*mhz);
}

}  // namespace vorq::util
