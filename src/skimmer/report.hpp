#pragma once
// The text of a marked spot: the classic one-line report, its parts, the
// member text shared with the lookup and the sked rows, and the spot
// window's key.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "skimmer/awards.hpp"
#include "skimmer/spot.hpp"

namespace vorq::skimmer {

// "<call>:<kHz %.1f>:<goals>:<targets>", lists joined with ",".
std::string buildSpotKey(std::string_view call, const std::vector<std::string>& goals,
                         const std::vector<std::string>& targets, double kHz);

std::vector<std::string> buildClassicReport(const SpotResult& result);
std::string formatClassicLine(const SpotResult& result);

// (plain number, level text such as "H" or "Hx8").
std::pair<std::string, std::string> getFullMemberNumber(std::string_view call, const Member& member,
                                                        const Rosters& rosters);
// "(%5s %-4s %-9s %3s)" of number, level, the name's first nine characters
// and SPC; empty without a member.
std::string buildMemberInfo(std::string_view call, const Member* member, const Rosters& rosters);

// At most `n` characters of UTF-8 text, never cut inside one.
std::string_view firstChars(std::string_view s, std::size_t n);
// Padded with blanks to `width` characters, on the left or on the right;
// longer texts are kept whole.
std::string padLeft(std::string_view s, std::size_t width);
std::string padRight(std::string_view s, std::size_t width);

}  // namespace vorq::skimmer
