/*
 * Parses whole-text numbers with std::from_chars, after removing a leading plus sign it would
 * refuse. Failure of any kind gives nullopt.
 */
#include "util/number.hpp"

#include <charconv>
#include <cmath>

namespace vorq::util {

namespace {

// from_chars takes a minus sign but no plus sign.
std::string_view DropPlus(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    // Without this test "+-1" would lose its plus and parse as -1; the empty view makes FromChars
    // fail instead.
    if (s.starts_with('+') || s.starts_with('-')) return {};
  }
  return s;
}

template <typename T, typename... Format>
std::optional<T> FromChars(std::string_view s, Format... format) {
  if (s.empty()) return std::nullopt;
  T v{};
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, format...);
  // Stopping before the end also fails, so "1a" isn't read as 1.
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<double> ParseDecimal(std::string_view s) {
  auto v = FromChars<double>(DropPlus(s), std::chars_format::general);
  // from_chars accepts "inf" and "nan" as doubles.
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<std::int64_t> ParseInt64(std::string_view s) { return FromChars<std::int64_t>(DropPlus(s), 10); }

}  // namespace vorq::util
