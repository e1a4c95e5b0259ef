#pragma once
// A number as the log's sort reads it: unlike util::ParseDecimal, "NaN" and
// the infinities are numbers here (a NaN frequency sorts first).
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorq::model {

// A decimal floating-point number with optional sign, "inf" and "nan"
// accepted; nullopt for anything else or a value out of range.
std::optional<double> ParseFloat(std::string_view text);

}  // namespace vorq::model
