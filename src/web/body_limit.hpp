#pragma once
// The largest body a route reads. Most routes take one small JSON object: a
// body far larger than one can be is refused before it is read, let alone
// decoded (decoding costs many times the body's size). The routes that take
// whole files (an upload, a text to write, notes) declare `kWholeFileBody`
// in the route table and are bound by the Max Upload setting alone.
#include "web/http.hpp"

#include <cstdint>

namespace vorq::web {

inline constexpr std::int64_t kSmallBodyBytes = 1 << 20;
inline constexpr std::int64_t kWholeFileBody = -1;

// A body over its route's limit (`Request::bodyError`, which names the
// body's size and the limit) is answered 413 "Invalid request: request body
// too large: ..."; answers true then. `decodeJSON` asks it first; handlers
// that read the body themselves do too.
bool refuseOversizedBody(const Request& r, Response& w);

}  // namespace vorq::web
