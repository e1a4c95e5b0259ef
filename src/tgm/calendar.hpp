#pragma once
// The club's two month-long on-air events: the January special-event call
// with its area designators, and the September Canadian event worked by
// section. Their windows and season years, the next instant either starts
// or ends, the Canadian section of a call or of a logged contact, the ten
// event bands and the designator expression.
//
// Everything here is a pure function or a table built once on first use and
// never changed, so any task may call it without a lock. Windows are UTC and
// half-open: t lies in [start, end) when start <= t < end.
#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "model/qso.hpp"

namespace vorq::tgm {

// Whole seconds, as the rest of the event calendar counts.
using Instant = std::chrono::sys_seconds;

struct Window {
  Instant start;
  Instant end;
  bool contains(Instant t) const { return start <= t && t < end; }
  friend bool operator==(const Window&, const Window&) = default;
};

// The ten event bands in grid order; 60m is not one of them.
inline constexpr std::array<std::string_view, 10> Bands = {"160m", "80m", "40m", "30m", "20m",
                                                           "17m",  "15m", "12m", "10m", "6m"};

// The event call, "/" or "-", and the area (group 2), any letter case.
const RE2& DesignatorRe();
// The 13 areas of the January event: "0" to "9", "KH6", "KL7", "KP4". The
// continents are designators but not areas.
const std::set<std::string, std::less<>>& QZ5VAreas();
// A Canadian section prefix at the start of a call segment, and a segment
// that is exactly such a prefix. Groups: VE/VA digit, VO digit, VY digit.
const RE2& canadaPrefixRe();
const RE2& canadaSegmentRe();
// Province or territory code -> section, 13 rows.
const std::map<std::string, std::string, std::less<>>& provinceSections();

// The area the first designator in `text` names, upper-cased; nothing when
// the text holds none.
std::optional<std::string> designatorArea(std::string_view text);

// January 2 00:00 to February 1 00:00 UTC of the year.
Window QZ5VWindow(int year);
// September 1 00:00 to October 1 00:00 UTC of the year.
Window CTGMWindow(int year);
// t's year when t lies in that year's window; nothing for the zero instant.
std::optional<int> QZ5VSeasonYear(Instant t);
std::optional<int> CTGMSeasonYear(Instant t);

using WindowOfYear = Window (*)(int year);
// The next edge of one kind of window after t: the start of t's year's
// window when t is before it, its end while t is inside it, else the start
// of next year's.
Instant nextWindowEdge(Instant t, WindowOfYear window);
// The earliest start or end of either event that lies after t.
Instant NextEventBoundary(Instant t);

// The groups of a match of one of the two Canadian expressions; a group that
// did not take part is empty.
struct CanadaMatch {
  std::string_view ve;  // digit after VE or VA
  std::string_view vo;  // digit after VO
  std::string_view vy;  // digit after VY
};
// "VE" + digit, else "VO" + digit, else "VY" + digit.
std::string ctgmSectionOf(const CanadaMatch& m);

// The Canadian section of a call, or of the province code when the call
// gives none; empty when neither does. A portable segment that is exactly a
// Canadian prefix wins over the home call's prefix.
std::string CTGMSection(std::string_view call, std::string_view province);

// The name is one of the event bands, letter case ignored.
bool OnBand(std::string_view band);

// The Canadian section of a logged contact: empty when its member number is
// "NONE" (any case, trimmed); otherwise from its call and the province its
// state and country give. A contact without a member number still counts.
std::string ctgmSectionForQSO(const model::QSO& q);

}  // namespace vorq::tgm
