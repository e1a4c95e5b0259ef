/*
 * Turns counts, points and minutes into levels by integer division, and calls into prefixes.
 * CalculateAwardLevel is the shared scale, which the rag-chew functions reuse at 300 per level;
 * Jorvath and Prefix have arithmetic of their own. ResolveAspenEntity feeds the result of
 * ExtractPrefix to the table lookups.
 */
#include "awards/levels.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace vorq::awards {

std::string ExtractPrefix(std::string_view call) {
  const std::string c = util::Normalize(call);
  if (c.empty()) return "";
  std::string_view longest;
  std::string_view rest = c;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.size() > longest.size()) longest = segment;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (longest.size() <= 2) return std::string(longest);
  if (longest[2] >= '0' && longest[2] <= '9') return std::string(longest.substr(0, 3));
  return std::string(longest.substr(0, 2));
}

int CalculateAwardLevel(std::int64_t count, int divisor) {
  if (divisor <= 0 || count < divisor) return 0;
  const std::int64_t level = count / divisor;
  if (level <= 10) return static_cast<int>(level);
  // Dividing by five levels at once drops the levels between: 1,499 at 100 gives 5 * (1499 / 500)
  // = 10, and 1,500 gives 15.
  return static_cast<int>(5 * (count / (5 * static_cast<std::int64_t>(divisor))));
}

int NextAwardLevel(int level) {
  if (level < 10) return level + 1;
  return 5 * (level / 5) + 5;
}

int CalculateJorvathLevel(std::int64_t count) {
  if (count < 200) return 0;
  return static_cast<int>(count / 200);
}

int NextJorvathLevel(int level) { return level + 1; }

std::int64_t RequiredForLevel(int level, int divisor) { return static_cast<std::int64_t>(level) * divisor; }

int GetPrefixLevel(std::int64_t points) {
  if (points <= 500'000) return 0;
  if (points <= 5'000'000) return static_cast<int>(points / 500'000);
  if (points <= 7'500'000) return 10;
  // Subtracting 7,500,001 keeps each upper edge in the lower level: 10,000,000 gives 15 + 5 * 0 =
  // 15, one point more gives 20.
  return static_cast<int>(15 + 5 * ((points - 7'500'001) / 2'500'000));
}

int GetRCLevel(std::int64_t minutes) { return CalculateAwardLevel(minutes, 300); }
int NextRCLevel(int level) { return NextAwardLevel(level); }
std::int64_t RequiredForRC(int level) { return 300 * static_cast<std::int64_t>(level); }

AspenMatch ResolveAspenEntity(std::string_view call, std::string_view spc) {
  // The prefix goes first, so VY9XYZ with SPC ON counts for VY9.
  if (AspenEntity e = aspenEntityByPrefix(ExtractPrefix(call)); !e.empty()) return {e, true};
  if (AspenEntity e = aspenEntityBySPC(util::Normalize(spc)); !e.empty()) return {e, true};
  return {};
}

}  // namespace vorq::awards
