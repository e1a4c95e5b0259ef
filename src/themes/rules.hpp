#pragma once
// A month's theme turned into bonus points over the contacts of one sprint
// occurrence: the total, one line per counted rule, the checklists with
// their worked targets and the contacts that earned theme points. Pure
// functions of their arguments; the regular expressions are built once per
// computation, never per contact.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "model/qso.hpp"
#include "themes/registry.hpp"
#include "util/json.hpp"

namespace re2 {
class RE2;
}

namespace vorq::themes {

// The contacts scored, in the order that decides which one counts first.
using Contacts = std::span<const model::QSO* const>;

// A call's SPC in the member list, empty when none. An empty function means
// no member list.
using SpcLookup = std::function<std::string(std::string_view call)>;

// Rule types.
inline constexpr std::string_view kCommentToken = "commentToken";
inline constexpr std::string_view kBand = "band";
inline constexpr std::string_view kUniqueGrid = "uniqueGrid";
inline constexpr std::string_view kChecklist = "checklist";
inline constexpr std::string_view kMarker = "marker";
inline constexpr std::string_view kSpcSet = "spcSet";
inline constexpr std::string_view kMemberAttr = "memberAttr";

// One contact that earned theme points.
struct ThemeContribution {
  std::string call;
  std::string band;
  std::int64_t value = 0;
  std::string token;
  bool operator==(const ThemeContribution&) const = default;
};
BOOST_DESCRIBE_STRUCT(ThemeContribution, (), (call, band, value, token))
VORQ_JSON_OMIT_EMPTY(ThemeContribution, "band", "token")

// One counted rule's line on the scoreboard.
struct ThemeMetric {
  std::string label;
  std::int64_t count = 0;
  std::int64_t points = 0;
  bool operator==(const ThemeMetric&) const = default;
};
BOOST_DESCRIBE_STRUCT(ThemeMetric, (), (label, count, points))

struct ThemeChecklistTarget {
  std::string name;
  bool worked = false;
  bool operator==(const ThemeChecklistTarget&) const = default;
};
BOOST_DESCRIBE_STRUCT(ThemeChecklistTarget, (), (name, worked))

struct ThemeChecklist {
  std::string label;
  std::int64_t points = 0;
  std::int64_t credits = 0;
  std::int64_t sweepPoints = 0;
  std::vector<ThemeChecklistTarget> targets;
  bool operator==(const ThemeChecklist&) const = default;
};
BOOST_DESCRIBE_STRUCT(ThemeChecklist, (), (label, points, credits, sweepPoints, targets))
VORQ_JSON_OMIT_EMPTY(ThemeChecklist, "credits", "sweepPoints")

// The self-scored part as the windows get it.
using ThemeSelfScore = SelfScore;

// One theme computed over one occurrence's contacts.
struct ThemeBonusResult {
  std::int64_t Points = 0;
  std::string Name;
  std::string Hint;
  std::optional<ThemeSelfScore> SelfScore;
  // A rule the program cannot score was met: no automatic points at all.
  bool ManualOnly = false;
  std::vector<ThemeContribution> Contribs;
  std::vector<ThemeMetric> Metrics;
  std::vector<ThemeChecklist> Checklists;
};

// What one rule scorer gives.
struct RuleScore {
  std::int64_t points = 0;
  std::vector<ThemeContribution> contribs;
  ThemeMetric metric;        // band, uniqueGrid, marker, memberAttr
  ThemeChecklist checklist;  // checklist, spcSet
};

ThemeBonusResult computeThemeBonus(const Occurrence& occ, Contacts contacts, const SpcLookup& spcOf);

RuleScore scoreNumericCommentToken(Contacts contacts, const Rule& rule);
RuleScore scoreBand(Contacts contacts, const Rule& rule);
RuleScore scoreUniqueGrid(Contacts contacts, const Rule& rule);
RuleScore scoreMarker(Contacts contacts, const Rule& rule);
RuleScore scoreMemberAttr(Contacts contacts, const Rule& rule);
RuleScore scoreChecklist(Contacts contacts, const Rule& rule);
RuleScore scoreSpcSet(Contacts contacts, const Rule& rule, const SpcLookup& spcOf);

// The key under which a contact counts once: "perBand" call|band, "perCall"
// the call, "perSpc" the contact's SPC; empty (count every contact) for any
// other mode.
std::string themeDedupKey(std::string_view mode, const model::QSO& q);

// The expression that finds a marker in a comment: a one-letter marker only
// after a slash ("/b", "/ b"), a longer one as a whole word with or without
// it. None for an empty marker.
std::unique_ptr<re2::RE2> tokenMatcher(std::string_view marker);

// A number of one to four digits right before or after one of the keywords
// (whole words, any letter case). None without a usable keyword.
std::unique_ptr<re2::RE2> buildKeywordRe(std::span<const std::string> keywords);

// The number typed into a comment: "/12" first, else the keyword form.
std::optional<std::int64_t> extractNumericToken(std::string_view comment, const re2::RE2* keywordRe);

// Only "firstYear" is known: member numbers 1 to 2545.
bool memberAttrMatches(std::string_view attr, std::string_view digits);

}  // namespace vorq::themes
