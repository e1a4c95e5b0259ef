/*
 * Pins down the event catalog, the monthly and yearly occurrences, the upcoming list and the
 * reminder keys with fixed dates. Instants are written as RFC 3339 text and parsed by one helper.
 * Lists are compared through their occurrence keys, so an expectation names both the event and the
 * UTC day it starts. The instants are spelled out in the tests, so no result depends on the clock.
 */
#include "sprints/events.hpp"

#include <gtest/gtest.h>

#include "util/timefmt.hpp"

namespace vorq::sprints {
namespace {

using namespace std::chrono;

// Floored to whole seconds; a text that does not parse is named in the failure message.
Instant at(std::string_view rfc3339) {
  auto t = util::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return floor<seconds>(*t);
}

// Keeps the list's order, so comparing the result with a fixed list also checks the sorting.
std::vector<std::string> keysOf(const std::vector<UpcomingEvent>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.occurrenceKey);
  return out;
}

bool contains(const std::vector<UpcomingEvent>& list, std::string_view key) {
  return std::ranges::any_of(list, [&](const UpcomingEvent& e) { return e.occurrenceKey == key; });
}

TEST(EventCatalog, NineEventsEightWithOccurrences) {
  const auto c = eventCatalog();
  ASSERT_EQ(c.size(), 9u);
  EXPECT_EQ(c[0].id, "QZ5V");
  EXPECT_EQ(c[8].id, "GRM");
  EXPECT_EQ(findEvent("QDR-E")->name, "Quick Dash Europe");
  EXPECT_EQ(findEvent("qdr"), nullptr);
  // TRG is in the catalog and yet not eligible, which accounts for nine entries but eight ids
  // below.
  EXPECT_TRUE(findEvent("TRG"));
  EXPECT_FALSE(reminderEligible("TRG"));
  for (auto id : {"QDR", "QDR-E", "QDR-A", "GRM", "LPW", "QZ5V", "VQP", "CTGM"}) EXPECT_TRUE(reminderEligible(id));
}

TEST(EventOccurrences, MonthlyUsesPlainCalendarWindows) {
  // January 2026: the evening sprint on the first Thursday, 1 January.
  const auto m = monthlyOccurrencesFor(at("2026-01-20T05:00:00Z"));
  // Five monthly and three yearly occurrences together make up the eight eligible ids.
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].id, "QDR-E");
  EXPECT_EQ(m[0].start, at("2026-01-01T20:00:00Z"));  // not widened by the quarter hour
  EXPECT_EQ(m[4].id, "LPW");
  EXPECT_EQ(m[4].start, at("2026-01-01T00:00:00Z"));
  EXPECT_EQ(m[4].end, at("2026-01-02T00:00:00Z"));
  const auto a = annualOccurrencesFor(2026);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].start, at("2026-01-02T00:00:00Z"));
  EXPECT_EQ(a[0].end, at("2026-02-01T00:00:00Z"));
  // Only agreement with the calendar is checked here; the date itself, 20 June, is pinned through
  // the key in TrackedAndDismissed.
  EXPECT_EQ(a[1].start, vqpWindow(2026).start);
  EXPECT_EQ(a[2].start, at("2026-09-01T00:00:00Z"));
}

TEST(UpcomingEvents, SevenDaysFromAMonday) {
  // Monday 19 January 2026, 12:00: QDR on Wednesday 28 January lies 8.5 days
  // away; nothing else of January starts before Monday 26th noon.
  const Instant now = at("2026-01-19T12:00:00Z");
  // The window closes on 26 January at 12:00. An empty `tracked` function leaves no event out, as
  // the lists expected below rely on.
  auto seven = collectUpcomingEvents({now, now + hours{168}, {}, {}, false});
  EXPECT_TRUE(seven.empty()) << keysOf(seven).size();
  // A week later the Quick Dash is inside, the running Telegraph Month not.
  const Instant later = at("2026-01-26T12:00:00Z");
  // This window runs to 2 February at 12:00, so it has to gather occurrences from two calendar
  // months.
  seven = collectUpcomingEvents({later, later + hours{168}, {}, {}, false});
  EXPECT_EQ(keysOf(seven), (std::vector<std::string>{"QDR-20260128", "LPW-20260201"}));
  auto year = collectUpcomingEvents({later, later + days{365}, {}, {}, true});
  EXPECT_TRUE(contains(year, "QZ5V-20260102"));  // running, kept in the yearly list
  // The running occurrence began on 2 January, before `now`, so sorting by start puts it first.
  EXPECT_EQ(year.front().occurrenceKey, "QZ5V-20260102");
}

TEST(UpcomingEvents, TrackedAndDismissed) {
  const Instant now = at("2026-06-15T00:00:00Z");
  const auto vqp = eventOccurrenceKey("VQP", vqpWindow(2026).start);
  EXPECT_EQ(vqp, "VQP-20260620");
  const std::vector<std::string> dismissed{vqp};
  // The week from 15 to 22 June covers the start on the 20th, so only the dismissal can keep the
  // event out.
  auto seven = collectUpcomingEvents({now, now + hours{168}, {}, dismissed, false});
  EXPECT_FALSE(contains(seven, vqp));
  auto all = collectUpcomingEvents({now, now + days{365}, {}, {}, true});
  EXPECT_TRUE(contains(all, vqp));
  auto onlyGRM = collectUpcomingEvents({now, now + days{365}, [](std::string_view id) { return id == "GRM"; }, {}, true});
  // Without this an empty list would pass the loop below unnoticed.
  ASSERT_FALSE(onlyGRM.empty());
  for (const auto& e : onlyGRM) EXPECT_EQ(e.id, "GRM");
}

TEST(UpcomingEvents, SharedStartsAndYearEdges) {
  const Instant now = at("2026-08-28T00:00:00Z");
  // Two events start on 1 September; neither may displace the other in the list.
  auto seven = collectUpcomingEvents({now, now + hours{168}, {}, {}, false});
  EXPECT_TRUE(contains(seven, "LPW-20260901"));
  EXPECT_TRUE(contains(seven, "CTGM-20260901"));
  // The Telegraph Month enters the seven days just under a week before.
  const Instant dec = at("2025-12-26T00:00:01Z");
  // The window ends at 00:00:01 on 2 January, one second past the start, and the occurrence
  // belongs to the year after that of `now`.
  EXPECT_TRUE(contains(collectUpcomingEvents({dec, dec + hours{168}, {}, {}, false}), "QZ5V-20260102"));
  const Instant dec2 = at("2025-12-26T00:00:00Z");
  // Here `until` equals the start exactly, and an occurrence starting at `until` is left out.
  EXPECT_FALSE(contains(collectUpcomingEvents({dec2, dec2 + hours{168}, {}, {}, false}), "QZ5V-20260102"));
  // And leaves the yearly list at its end.
  const Instant jan = at("2026-01-31T23:59:59Z");
  // The last second of January still counts as running. The key carries the year, so the
  // occurrence of January 2027, also within these 365 days, cannot be mistaken for it.
  EXPECT_TRUE(contains(collectUpcomingEvents({jan, jan + days{365}, {}, {}, true}), "QZ5V-20260102"));
  const Instant feb = at("2026-02-01T00:00:00Z");
  // The end is exclusive: at the very instant it is reached the occurrence no longer runs.
  EXPECT_FALSE(contains(collectUpcomingEvents({feb, feb + days{365}, {}, {}, true}), "QZ5V-20260102"));
}

TEST(ReminderKeys, Resolve) {
  // An id may hold a hyphen itself, as QDR-E does, so the first hyphen of a key does not reliably
  // end the id.
  const struct {
    std::string_view key;
    bool found;
    std::string_view start;
  } cases[] = {
      {"QDR-20260128", true, "2026-01-28T00:00:00Z"},
      {"QDR-E-20260101", true, "2026-01-01T20:00:00Z"},
      {"CTGM-20260901", true, "2026-09-01T00:00:00Z"},
      {"QZ5V-20270102", true, "2027-01-02T00:00:00Z"},
      {"QDR-20260127", false, ""},   // no Quick Dash that day
      {"TRG-20260601", false, ""},   // no computed occurrences
      {"QDR-2026012", false, ""},    // seven digits
      {"QDR-2026x128", false, ""},
      {"QDR-20261328", false, ""},   // month 13
      {"20260128", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto r = resolveEventReminderKey(c.key);
    // Fatal, so the first mismatch ends the test; the trace above tells which key it was.
    ASSERT_EQ(r.has_value(), c.found);
    if (r) {
      EXPECT_EQ(r->start, at(c.start));
    }
  }
  EXPECT_EQ(resolveEventReminderKey("GRM-20260110")->name, "Grand Marathon");
}

}  // namespace
}  // namespace vorq::sprints
