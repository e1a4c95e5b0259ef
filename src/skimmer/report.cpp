/*
 * Turns a marked spot into text: the classic line, the parts that follow its frequency, the member
 * text and the spot window's key. formatClassicLine takes its parts from buildClassicReport and
 * lays out the member fields with the helper that buildMemberInfo also uses, so both keep the same
 * columns. Widths count UTF-8 characters, not bytes, so accented names stay aligned.
 */
#include "skimmer/report.hpp"

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace vorq::skimmer {
namespace {

// The loop ends because DecodeUTF8 moves i past the character it reads; n counts those steps.
std::size_t charCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) util::DecodeUTF8(s, i);
  return n;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) { return fmt::format("{}", fmt::join(items, sep)); }

// Comes to 26 characters with the brackets. Just the name is cut, so a longer number, level or SPC
// widens the text.
std::string memberText(std::string_view number, std::string_view level, std::string_view name, std::string_view spc) {
  std::string out = "(";
  out += padLeft(number, 5);
  out += ' ';
  out += padRight(level, 4);
  out += ' ';
  out += padRight(firstChars(name, 9), 9);
  out += ' ';
  out += padLeft(spc, 3);
  out += ')';
  return out;
}

// A number without an entry counts as 1, which getFullMemberNumber writes as the bare letter.
int multipleOf(const Rosters::Holders& holders, const std::string& number) {
  auto it = holders.find(number);
  return it == holders.end() ? 1 : it->second;
}

}  // namespace

// The result is a view into s and must not outlive it.
std::string_view firstChars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) util::DecodeUTF8(s, i);
  return s.substr(0, i);
}

std::string padLeft(std::string_view s, std::size_t width) {
  std::size_t n = charCount(s);
  // The test keeps width - n from wrapping around, as both are unsigned.
  std::string out(n < width ? width - n : 0, ' ');
  out += s;
  return out;
}

std::string padRight(std::string_view s, std::size_t width) {
  std::size_t n = charCount(s);
  std::string out(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string buildSpotKey(std::string_view call, const std::vector<std::string>& goals,
                         const std::vector<std::string>& targets, double kHz) {
  // With one decimal, 7055.04 and 7055.0 kHz give the same key; a changed order of goals gives a
  // new one.
  return fmt::format("{}:{:.1f}:{}:{}", call, kHz, fmt::join(goals, ","), fmt::join(targets, ","));
}

std::vector<std::string> buildClassicReport(const SpotResult& r) {
  std::vector<std::string> parts;
  if (r.ShowSpotter && !r.Spotters.empty()) {
    if (r.Spotters.size() == 1)
      parts.push_back(fmt::format("by {}({}dB)", r.Spotters[0].Callsign, r.Spotters[0].DB));
    else
      parts.push_back(fmt::format("by MULTIPLE({})", r.Spotters.size()));
  }
  if (r.IsYou) parts.emplace_back("(you)");
  if (r.OffFrequencyWarn) parts.emplace_back("OFF VORQ FREQUENCY!");
  if (!r.WPMAnnotation.empty()) parts.push_back(r.WPMAnnotation);
  if (r.IsFriend) parts.emplace_back("friend");
  if (!r.GoalList.empty()) parts.push_back("YOU need them for " + join(r.GoalList, ","));
  if (!r.TargetList.empty()) parts.push_back("THEY need you for " + join(r.TargetList, ","));
  return parts;
}

std::string formatClassicLine(const SpotResult& r) {
  const std::string freq = padLeft(fmt::format("{:.1f}", r.spot.FrequencyKHz), 8);
  const std::string report = join(buildClassicReport(r), "; ");
  // Here the suffix takes the place of callsign and member text.
  if (r.IsQZ5V) return fmt::format("{}{}QZ5V/{} on {} {}", r.spot.Zulu, r.NotificationFlag, r.QZ5VSuffix, freq, report);
  std::string member;
  if (!r.MemberNumber.empty()) member = memberText(r.MemberNumber, r.MemberSuffix, r.MemberName, r.MemberSPC);
  return fmt::format("{}{}{} {} on {} {}", r.spot.Zulu, r.NotificationFlag, padRight(r.Callsign, 6), member, freq,
                     report);
}

// J goes before H and H before D, so a member with several dates set is shown by the first of
// these.
std::pair<std::string, std::string> getFullMemberNumber(std::string_view, const Member& m, const Rosters& rosters) {
  std::string letter;
  int multiple = 1;
  if (isSet(m.JDate)) {
    letter = "J";
    multiple = multipleOf(rosters.Jorvath, m.PlainNumber);
  } else if (isSet(m.HDate)) {
    letter = "H";
    multiple = multipleOf(rosters.Halvert, m.PlainNumber);
    // The eighth multiple is counted only from the member's Hx8 date on.
    if (multiple == 8 && !isSet(m.HX8Date)) multiple = 7;
  } else if (isSet(m.DDate)) {
    letter = "D";
    multiple = multipleOf(rosters.Dovrane, m.PlainNumber);
  }
  // Without an award date the letter is empty and the multiple 1, so the level is empty too. A
  // roster entry of 3 under D gives Dx3.
  return {m.PlainNumber, multiple < 2 ? letter : fmt::format("{}x{}", letter, multiple)};
}

std::string buildMemberInfo(std::string_view call, const Member* member, const Rosters& rosters) {
  if (member == nullptr) return {};
  auto [number, level] = getFullMemberNumber(call, *member, rosters);
  return memberText(number, level, member->Name, member->SPC);
}

}  // namespace vorq::skimmer
