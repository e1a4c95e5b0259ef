#pragma once
// US state and Canadian province codes and the SPC (state, province or
// country) of a contact.
#include <array>
#include <string>
#include <string_view>

#include "util/text.hpp"

namespace vorq::util {

// The 50 states, then DC, PR, VI and GU.
inline constexpr std::array<std::string_view, 54> kUSStates{
    "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "ID", "IL", "IN", "IA", "KS", "KY", "LA",
    "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT", "NE", "NV", "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK",
    "OR", "PA", "RI", "SC", "SD", "TN", "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY", "DC", "PR", "VI", "GU",
};

inline constexpr std::array<std::string_view, 13> kCanadianProvinces{
    "AB", "BC", "MB", "NB", "NL", "NS", "NT", "NU", "ON", "PE", "QC", "SK", "YT",
};

// Normalize(text) is one of the US or Canadian codes.
bool IsValidUSCAState(std::string_view s);

// The state as given when it is a US or Canadian code (or a part of one);
// otherwise the country; "UNK" when both are empty.
std::string ComputeSPC(std::string_view state, std::string_view country);

// The multiplier a station counts for in a sprint: the contact's SPC when it
// is a US or Canadian code, else the member list's SPC, else the contact's;
// trimmed and upper-cased.
std::string canonicalMultiplierSPC(std::string_view memberSPC, std::string_view contactSPC);

// The same, with the member list's SPC asked of `memberSPC()` only when the
// contact's own SPC does not decide (a lookup saved for most US and
// Canadian contacts).
template <class MemberSPC>
std::string canonicalMultiplierSPCWith(std::string_view contactSPC, MemberSPC&& memberSPC);

// `upper` is one of the US or Canadian codes as written (upper case).
bool IsUSCACode(std::string_view upper);

template <class MemberSPC>
std::string canonicalMultiplierSPCWith(std::string_view contactSPC, MemberSPC&& memberSPC) {
  std::string contact = Normalize(contactSPC);
  if (IsUSCACode(contact)) return contact;
  if (std::string member = Normalize(memberSPC()); !member.empty()) return member;
  return contact;
}

}  // namespace vorq::util
