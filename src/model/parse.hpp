#pragma once
// Strict number reading for contact fields: the whole text must be the
// number (no surrounding blanks), as the log's file formats expect.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorq::model {

// A decimal floating-point number with optional sign, "inf" and "nan"
// accepted; nullopt for anything else or a value out of range.
std::optional<double> ParseFloat(std::string_view text);
// A decimal whole number with optional sign that fits 64 bits.
std::optional<std::int64_t> ParseInt(std::string_view text);

}  // namespace vorq::model
