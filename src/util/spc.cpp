/*
 * Recognises US and Canadian two-letter codes and chooses the state, country or multiplier text
 * for a contact. Whole codes are looked up in a table filled at compile time from the two lists,
 * while fragments are searched for in the lists themselves. Both lookups expect upper-case text,
 * so the public functions trim and convert first, except IsUSCACode.
 */
#include "util/spc.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace vorq::util {

namespace {

// One bit per two-letter code, indexed by its letters.
constexpr std::array<bool, 26 * 26> kCodeBits = [] {
  // 676 entries, one for each letter pair: NY sets 13 * 26 + 24 = 362.
  std::array<bool, 26 * 26> bits{};
  for (std::string_view c : kUSStates) bits[(c[0] - 'A') * 26 + (c[1] - 'A')] = true;
  for (std::string_view c : kCanadianProvinces) bits[(c[0] - 'A') * 26 + (c[1] - 'A')] = true;
  return bits;
}();

bool IsCode(std::string_view upper) {
  if (upper.size() != 2) return false;
  // Keeps the index within the table; a lower-case "aa" would give 32 * 26 + 32 = 864.
  const auto letter = [](char ch) { return ch >= 'A' && ch <= 'Z'; };
  if (!letter(upper[0]) || !letter(upper[1])) return false;
  return kCodeBits[(upper[0] - 'A') * 26 + (upper[1] - 'A')];
}

// An empty string is found in every code, so the caller must rule it out first.
bool IsInsideCode(std::string_view upper) {
  auto holds = [&](std::string_view c) { return c.find(upper) != std::string_view::npos; };
  return std::any_of(kUSStates.begin(), kUSStates.end(), holds) ||
         std::any_of(kCanadianProvinces.begin(), kCanadianProvinces.end(), holds);
}

}  // namespace

bool IsValidUSCAState(std::string_view s) {
  const std::string upper = Normalize(s);
  return !upper.empty() && IsCode(upper);
}

std::string ComputeSPC(std::string_view state, std::string_view country) {
  const std::string_view st = TrimSpace(state);
  if (!st.empty()) {
    const std::string upper = ToUpper(st);
    if (IsCode(upper)) return std::string(st);
    // A fragment of a code (in practice a single letter) is kept as given.
    if (IsInsideCode(upper)) return std::string(st);
  }
  const std::string_view co = TrimSpace(country);
  if (!co.empty()) return std::string(co);
  return "UNK";
}

bool IsUSCACode(std::string_view upper) { return IsCode(upper); }

std::string canonicalMultiplierSPC(std::string_view memberSPC, std::string_view contactSPC) {
  return canonicalMultiplierSPCWith(contactSPC, [&] { return memberSPC; });
}

}  // namespace vorq::util
