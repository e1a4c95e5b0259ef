#pragma once
// The dates of HTTP headers such as Last-Modified.
#include <optional>
#include <string>
#include <string_view>

#include "util/timefmt.hpp"

namespace vorq::fetch {

// An HTTP-date in any of its three forms: "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994"; nullopt
// when the text fits none.
std::optional<util::SysTime> ParseHTTPDate(std::string_view text);

// The fixed-length form of an instant in UTC, whole seconds:
// "Sun, 06 Nov 1994 08:49:37 GMT" (for If-Modified-Since).
std::string FormatHTTPDate(util::SysTime t);

}  // namespace vorq::fetch
