#include "util/spc.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace vorq::util {

namespace {

bool IsCode(std::string_view upper) {
  auto eq = [&](std::string_view c) { return c == upper; };
  return std::any_of(kUSStates.begin(), kUSStates.end(), eq) ||
         std::any_of(kCanadianProvinces.begin(), kCanadianProvinces.end(), eq);
}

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

std::string canonicalMultiplierSPC(std::string_view memberSPC, std::string_view contactSPC) {
  std::string contact = Normalize(contactSPC);
  if (IsValidUSCAState(contact)) return contact;
  if (std::string member = Normalize(memberSPC); !member.empty()) return member;
  return contact;
}

}  // namespace vorq::util
