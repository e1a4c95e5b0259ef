#pragma once
// The arithmetic of the awards: the prefix of a call, the level a count
// reaches, the next level and the count a level needs, and the Canadian
// entity a worked station counts for. Pure functions over the rule tables.
#include <cstdint>
#include <string>
#include <string_view>

#include "awards/rules.hpp"

namespace vorq::awards {

// The award prefix of a call: the longest "/"-segment (the earlier of equal
// ones), its first three characters when the third is a digit, else its first
// two; a segment of at most two characters whole. "qx1abc" gives "QX1".
std::string ExtractPrefix(std::string_view call);

// The level reached with `count` at `divisor` per level: 0 below one level,
// each level up to 10, then only multiples of five.
int CalculateAwardLevel(std::int64_t count, int divisor);
// The next level on that scale (9 gives 10, 10 and 12 give 15).
int NextAwardLevel(int level);
// Jorvath levels count on by one above 10 (2,999 members give 14).
int CalculateJorvathLevel(std::int64_t count);
int NextJorvathLevel(int level);
std::int64_t RequiredForLevel(int level, int divisor);

// The Prefix award level of a points total: 0 up to 500,000 inclusive, then
// one per 500,000 up to 10, 10 up to 7,500,000, then 15, 20, ... per
// 2,500,000. (The application file counts its multiple differently.)
int GetPrefixLevel(std::int64_t points);

// The rag-chew scale: 300 minutes per level.
int GetRCLevel(std::int64_t minutes);
int NextRCLevel(int level);
std::int64_t RequiredForRC(int level);

// The Canadian entity a worked station counts for: VE0, VO1, VO2 and VY9 by
// the call's prefix, the twelve provinces and territories by the SPC.
// Not found gives an empty entity and false.
struct AspenMatch {
  AspenEntity entity;
  bool found = false;
};
AspenMatch ResolveAspenEntity(std::string_view call, std::string_view spc);

}  // namespace vorq::awards
