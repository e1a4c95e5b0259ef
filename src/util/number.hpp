#pragma once
// Numbers read from text: the whole text must be the number, no blanks.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorq::util {

// A decimal number (optional sign, digits, point, exponent); NaN and
// infinities are not numbers.
std::optional<double> ParseDecimal(std::string_view s);

// A decimal integer with an optional sign, within the signed 64-bit range.
std::optional<std::int64_t> ParseInt64(std::string_view s);

}  // namespace vorq::util
