#pragma once
// The largest body a route reads. Most routes take one small JSON object: a
// body far larger than one can be is refused before it is read, let alone
// decoded (decoding costs many times the body's size). The routes that take
// whole files (an upload, a text to write, notes) declare `kWholeFileBody`
// in the route table and are bound by the Max Upload setting alone. The
// routes that name contacts of the log one by one (the contacts chosen for
// an export, the missing ones to restore) take as many as the largest log
// holds, whatever Max Upload says (`ContactListBody`).
#include "web/http.hpp"

#include <cstdint>

namespace vorq::web {

inline constexpr std::int64_t kSmallBodyBytes = 1 << 20;
inline constexpr std::int64_t kWholeFileBody = -1;

// The most contacts a log the program opens holds: one at the ceiling of
// Max Upload (500 MB) of contacts of 250 bytes, about the least a logged
// contact takes in ADIF.
inline constexpr std::int64_t kLargestLogContacts = 2'000'000;

// The limit of a body that names up to every contact of the largest log,
// `entryBytes` each as the window writes one (a number and its comma, a
// quoted key), with room for the object around the list.
constexpr std::int64_t ContactListBody(std::int64_t entryBytes) {
  return kSmallBodyBytes + kLargestLogContacts * entryBytes;
}

// A body over its route's limit (`Request::bodyError`, which names the
// body's size and the limit) is answered 413 "Invalid request: request body
// too large: ..."; answers true then. `decodeJSON` asks it first; handlers
// that read the body themselves do too.
bool refuseOversizedBody(const Request& r, Response& w);

}  // namespace vorq::web
