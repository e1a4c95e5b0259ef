#pragma once
// The member list at the club's size for the benchmarks: 30,000 generated
// members, the one generator every benchmark uses.
#include <string>

#include <fmt/format.h>

#include "membership/membership.hpp"

namespace vorq::bench {

inline constexpr int kMembers = 30000;

inline const char* const kNames[] = {"Ann", "Bob", "Carl", "Dora", "Ed", "Fay", "Gus", "Hal", "Ida", "Jon", "Kay", "Lou"};
inline const char* const kTowns[] = {"Springfield", "Riverside", "Fairview", "Madison", "Georgetown", "Salem", "Clinton"};
inline const char* const kSPCs[] = {"MA", "NY", "CA", "TX", "ON", "BC", "DL", "G", "VK", "JA"};

// A list like the club's: numbers in sequence with level suffixes, calls of
// several shapes, a third of the members with former calls, a few silent
// keys and inactive members, dates in both of the list's layouts.
inline const std::string& clubList() {
  static const std::string text = [] {
    std::string out = "VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST\n";
    out.reserve(kMembers * 110);
    for (int n = 1; n <= kMembers; ++n) {
      const char* suffix = n % 7 == 0 ? "J" : n % 3 == 0 ? "H" : n % 2 == 0 ? "D" : "";
      const std::string call = fmt::format("{}{}{}{}", "KWNA"[n % 4], n % 10, static_cast<char>('A' + n % 26),
                                           static_cast<char>('A' + (n / 26) % 26)) +
                               static_cast<char>('A' + (n / 676) % 26);
      const std::string others = n % 3 == 0 ? fmt::format("QX{}OLD,QY{}AB", n, n) : std::string();
      const char* status = n % 97 == 0 ? "SK" : n % 53 == 0 ? "IA" : "A";
      out += fmt::format("{}{}|{}{}|{}|{}|{}|{}|{}|291|{:02} Mar 20{:02}|2015-05-{:02}|{}||{}|United States|{}|Last{}\n",
                         n, suffix, call, n % 97 == 0 ? "/SK" : "", kNames[n % 12], kTowns[n % 7], kSPCs[n % 10],
                         others, n, 1 + n % 28, n % 20, 1 + n % 28, n % 3 == 0 ? "2018-02-01" : "",
                         n % 7 == 0 ? "2020-01-01" : "", status, n);
    }
    return out;
  }();
  return text;
}

inline vorq::membership::MemberDBPtr clubDB() {
  static const vorq::membership::MemberDBPtr db = *vorq::membership::ParseText(clubList());
  return db;
}

}  // namespace vorq::bench
