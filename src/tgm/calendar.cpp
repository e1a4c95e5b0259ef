/*
 * Works out which event window an instant falls in, when the next window edge comes, and which
 * Canadian section a call belongs to. Both events share the same season and edge arithmetic, which
 * takes the window function as a parameter. The section lookup upper-cases the call, splits it at
 * "/", tries the two expressions on the segments and turns to the province table last. Tables and
 * expressions are function-local statics, so their references stay valid while the program runs.
 */
#include "tgm/calendar.hpp"

#include <vector>

#include "util/spc.hpp"
#include "util/text.hpp"

namespace vorq::tgm {

namespace {

using namespace std::chrono;

Instant at(int year, unsigned month, unsigned day) {
  return Instant{sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}}.time_since_epoch()};
}

// floor matters before 1970: one second before the epoch belongs to 1969-12-31, while rounding
// toward zero would give 1970.
int yearOf(Instant t) { return int(year_month_day{floor<days>(t)}.year()); }

// Testing the window of t's own year is enough because neither event's window crosses a year's
// end.
std::optional<int> seasonYear(Instant t, WindowOfYear window) {
  if (t == Instant{}) return std::nullopt;
  const int y = yearOf(t);
  if (!window(y).contains(t)) return std::nullopt;
  return y;
}

// Tries one expression on a segment and gives the section of a match.
std::optional<std::string> sectionOfSegment(const RE2& re, std::string_view segment) {
  // The groups are views into the segment, and a group that took no part comes back empty, which
  // is how ctgmSectionOf tells the three apart.
  re2::StringPiece ve, vo, vy;
  if (!RE2::PartialMatch(re2::StringPiece(segment.data(), segment.size()), re, &ve, &vo, &vy)) return std::nullopt;
  return ctgmSectionOf({{ve.data(), ve.size()}, {vo.data(), vo.size()}, {vy.data(), vy.size()}});
}

}  // namespace

const RE2& DesignatorRe() {
  static const RE2 re(R"((?i)(QZ5V|TGM)[\/-]([0-9]|KH6|KL7|KP4|AF|AS|EU|NA|OC|SA))");
  return re;
}

const std::set<std::string, std::less<>>& QZ5VAreas() {
  static const std::set<std::string, std::less<>> areas = {"0", "1", "2", "3", "4", "5", "6",
                                                          "7", "8", "9", "KH6", "KL7", "KP4"};
  return areas;
}

const RE2& canadaPrefixRe() {
  // Case-sensitive, so the text must be upper-cased first, as CTGMSection does. "VE3ABC" matches
  // here but not canadaSegmentRe, which also demands the end of the text.
  static const RE2 re(R"(^(?:(?:VE|VA)([0-9])|VO([12])|VY([0129])))");
  return re;
}

const RE2& canadaSegmentRe() {
  static const RE2 re(R"(^(?:(?:VE|VA)([0-9])|VO([12])|VY([0129]))$)");
  return re;
}

const std::map<std::string, std::string, std::less<>>& provinceSections() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"NS", "VE1"}, {"QC", "VE2"}, {"ON", "VE3"}, {"MB", "VE4"}, {"SK", "VE5"}, {"AB", "VE6"}, {"BC", "VE7"},
      {"NT", "VE8"}, {"NB", "VE9"}, {"NL", "VO1"}, {"NU", "VY0"}, {"YT", "VY1"}, {"PE", "VY2"},
  };
  return table;
}

std::optional<std::string> designatorArea(std::string_view text) {
  re2::StringPiece area;
  // The null argument skips group 1, the event call.
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), DesignatorRe(), nullptr, &area))
    return std::nullopt;
  return util::ToUpper(std::string_view(area.data(), area.size()));
}

Window QZ5VWindow(int year) { return {at(year, 1, 2), at(year, 2, 1)}; }

Window CTGMWindow(int year) { return {at(year, 9, 1), at(year, 10, 1)}; }

std::optional<int> QZ5VSeasonYear(Instant t) { return seasonYear(t, QZ5VWindow); }

std::optional<int> CTGMSeasonYear(Instant t) { return seasonYear(t, CTGMWindow); }

Instant nextWindowEdge(Instant t, WindowOfYear window) {
  const int y = yearOf(t);
  const Window w = window(y);
  // Strict comparisons put the answer after t itself: at the start instant this gives the end, and
  // at the end instant next year's start.
  if (t < w.start) return w.start;
  if (t < w.end) return w.end;
  return window(y + 1).start;
}

Instant NextEventBoundary(Instant t) {
  const Instant january = nextWindowEdge(t, QZ5VWindow);
  const Instant september = nextWindowEdge(t, CTGMWindow);
  // For 2026-03-10 the candidates are 2027-01-02 and 2026-09-01, and the earlier one wins.
  return september < january ? september : january;
}

std::string ctgmSectionOf(const CanadaMatch& m) {
  if (!m.ve.empty()) return "VE" + std::string(m.ve);
  if (!m.vo.empty()) return "VO" + std::string(m.vo);
  return "VY" + std::string(m.vy);
}

std::string CTGMSection(std::string_view call, std::string_view province) {
  const std::string c = util::ToUpper(util::TrimSpace(call));
  std::vector<std::string_view> segments;
  // The segments are views into c, which must stay unchanged while they are in use. Empty pieces
  // are kept: "W1ABC///" gives the call and three empty segments, and an empty call gives one.
  for (std::size_t from = 0;;) {
    const std::size_t slash = c.find('/', from);
    segments.emplace_back(std::string_view(c).substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  // The whole-segment pass must finish before the prefix pass: for "VE3ABC/VY1" a prefix search
  // would stop at VE3. A lone segment can skip it, since the prefix expression gives the same
  // section.
  if (segments.size() >= 2) {
    for (auto seg : segments)
      if (auto s = sectionOfSegment(canadaSegmentRe(), seg)) return *s;
  }
  for (auto seg : segments)
    if (auto s = sectionOfSegment(canadaPrefixRe(), seg)) return *s;
  const std::string code = util::ToUpper(util::TrimSpace(province));
  const auto& table = provinceSections();
  if (auto it = table.find(code); it != table.end()) return it->second;
  return {};
}

bool OnBand(std::string_view band) {
  if (band.empty()) return false;
  for (auto b : Bands)
    if (util::EqualFoldASCII(band, b)) return true;
  return false;
}

std::string ctgmSectionForQSO(const model::QSO& q) {
  // Checked before the call, so "NONE" yields no section even for VE3ABC.
  if (util::EqualFoldASCII(util::TrimSpace(q.VORQ), "NONE")) return {};
  return CTGMSection(q.Call, util::ComputeSPC(q.State, q.Country));
}

}  // namespace vorq::tgm
