#pragma once
// Club member numbers: decimal digits, optionally a level letter D, H or J
// (either case), and for a multiple of a level an "x" and the multiple's
// digits after the letter ("1234Hx8").
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace vorq::util {

// The bare member number without level suffix or multiple ("1234Hx8" gives
// "1234"); empty when the text is not a member number.
std::string ParseVORQNumber(std::string_view s);

// The trimmed text cut after its last decimal digit ("1234H" gives "1234",
// "1234Hx8" stays); empty when it has no digit.
std::string ExtractVORQNumber(std::string_view s);

// ExtractVORQNumber read as an integer: 0 for an empty result, an error for
// a result that is not an integer.
Result<std::int64_t> VORQToInt(std::string_view s);

// A member number split into digits and a one-character suffix:
// "1234" gives {"1234", ""}, "1234J" gives {"1234", "J"}; anything else
// (a multiple, a lone letter) gives two empty texts.
struct VORQParts {
  std::string number;
  std::string suffix;
  bool operator==(const VORQParts&) const = default;
};
VORQParts parseVORQ(std::string_view s);

}  // namespace vorq::util
