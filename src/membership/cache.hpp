#pragma once
// The member cache file ("membership.cache" in the data folder): the last
// accepted member list, so that a start has a list at once and without the
// network. Only this program reads it back; a cache that does not decode
// leads to a fresh download.
//
// Layout, before scrambling: the 8-byte tag "VORQMC01", the CRC-32 of the
// payload and the payload's length (4 and 8 bytes, little-endian), then the
// payload: a JSON object naming its columns once,
//   {"fields":["VORQ","VORQNr",...,"LastName"],"members":[["1234H","1234",...],...]}
// with dates as YYYY-MM-DD (empty when unset). The whole file is XORed with a
// fixed 12-byte key. The indexes are not stored: the reader rebuilds them
// from the rows, so no position read from a file is ever used.
#include <string>
#include <string_view>

#include "membership/membership.hpp"
#include "util/error.hpp"

namespace vorq::membership {

inline constexpr std::string_view kCacheFileName = "membership.cache";

// Byte i XORed with byte (i mod 12) of the cache key; its own inverse.
std::string xorBytes(std::string_view data);

// The scrambled bytes of the cache file for a list.
std::string encodeMemberCache(const MemberDB& db);

// The list from the bytes of a cache file. Errors start "membership cache: ".
util::Result<MemberDBPtr> decodeMemberCache(std::string_view bytes);

// Reads a cache file: a read error ("read <path>: no such file or
// directory") or the decoder's error.
util::Result<MemberDBPtr> LoadMemberCache(const std::string& path);

}  // namespace vorq::membership
