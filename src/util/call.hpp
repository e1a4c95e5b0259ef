#pragma once
// Call signs: the base call of a call with portable prefixes or suffixes,
// and the form accepted as a station identity.
#include <string>
#include <string_view>

namespace vorq::util {

// The longest "/"-separated part of the trimmed call (the first of equal
// length): "EA8/QX9ZZQ" gives "QX9ZZQ", "QX1VQR/P" gives "QX1VQR". A call
// without "/" is answered as it is.
std::string ParseCall(std::string_view s);

// ParseCall of the upper-cased text.
std::string parseCall(std::string_view s);

// Normalize(text) has at most 13 characters, is groups of A-Z and 0-9
// separated by single "/", and holds at least one letter and one digit.
bool ValidIdentityCall(std::string_view s);

}  // namespace vorq::util
