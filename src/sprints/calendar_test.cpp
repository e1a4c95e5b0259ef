/*
 * Checks the calendar's windows, type facts, occurrence keys, event tags, contact times and
 * submission deadlines against fixed UTC texts. Most tests run a table of cases: texts become
 * instants through one helper, go through the calendar, and come back as text through another, so
 * a failure shows readable dates. The current time is passed in as an argument, so results do not
 * depend on the day the tests run. The batch tagger is also compared with the single-instant rule
 * over more than a year of instants.
 */
#include "sprints/calendar.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "util/timefmt.hpp"

namespace vorq::sprints {
namespace {

using namespace std::chrono;

// Floors to whole seconds because `Instant` counts seconds while the parser's clock is finer.
// Flooring also rounds the same way on both sides of 1970.
Instant at(std::string_view rfc3339) {
  auto t = util::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return floor<seconds>(*t);
}

// RFC 3339 in UTC, for any year the calendar holds.
std::string text(Instant t) {
  // The day is floored, not truncated, so that the remaining time of day is never negative for
  // instants before 1970. The 1066 contact further down depends on this.
  const year_month_day d{floor<days>(t)};
  const hh_mm_ss hms{t - floor<days>(t)};
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

// One expected result of `sprintWindowFor`. The texts must match the output of `text` to the
// character, seconds and Z included, and for QDR-E they hold the widened window.
struct WindowCase {
  std::string_view type;
  int month;
  int year;
  std::string_view start;
  std::string_view end;
};

// Rows can be checked by hand. January 2026 starts on a Thursday, so its second Saturday is the
// 10th; 12:00 plus 36 hours gives midnight at the start of the 12th. April 2026 starts on a
// Wednesday, so the fourth Wednesday is 1 + 21 = 22.
TEST(SprintWindowFor, WindowsOfEachTypeAcrossMonthsAndYears) {
  const WindowCase cases[] = {
      // January 2026: the evening sprint is widened by a quarter hour at both ends.
      {"QDR-E", 1, 2026, "2026-01-01T19:45:00Z", "2026-01-01T22:15:00Z"},
      {"QDR-A", 1, 2026, "2026-01-09T22:00:00Z", "2026-01-10T00:00:00Z"},
      {"GRM", 1, 2026, "2026-01-10T12:00:00Z", "2026-01-12T00:00:00Z"},
      {"QDR", 1, 2026, "2026-01-28T00:00:00Z", "2026-01-28T02:00:00Z"},
      {"LPW", 1, 2026, "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z"},
      // Summer hours from April to October, winter hours again in November.
      {"QDR-E", 4, 2026, "2026-04-02T18:45:00Z", "2026-04-02T21:15:00Z"},
      {"QDR-E", 10, 2026, "2026-10-01T18:45:00Z", "2026-10-01T21:15:00Z"},
      {"QDR-E", 11, 2026, "2026-11-05T19:45:00Z", "2026-11-05T22:15:00Z"},
      {"QDR-E", 3, 2026, "2026-03-05T19:45:00Z", "2026-03-05T22:15:00Z"},
      // The marathon moved from the first to the second Saturday in 2023.
      {"GRM", 1, 2022, "2022-01-01T12:00:00Z", "2022-01-03T00:00:00Z"},
      {"GRM", 1, 2023, "2023-01-14T12:00:00Z", "2023-01-16T00:00:00Z"},
      // A window that ends in the next month and the next year.
      {"GRM", 12, 2022, "2022-12-03T12:00:00Z", "2022-12-05T00:00:00Z"},
      {"QDR-A", 2, 2026, "2026-02-13T22:00:00Z", "2026-02-14T00:00:00Z"},
      {"LPW", 12, 2026, "2026-12-01T00:00:00Z", "2026-12-02T00:00:00Z"},
      {"LPW", 2, 2024, "2024-02-01T00:00:00Z", "2024-02-02T00:00:00Z"},
      // The month starts on the wanted weekday itself.
      {"QDR", 4, 2026, "2026-04-22T00:00:00Z", "2026-04-22T02:00:00Z"},
      // The party is in June whatever month is asked.
      {"VQP", 6, 2026, "2026-06-20T12:00:00Z", "2026-06-22T00:00:00Z"},
      {"VQP", 1, 2026, "2026-06-20T12:00:00Z", "2026-06-22T00:00:00Z"},
      {"VQP", 0, 2026, "2026-06-20T12:00:00Z", "2026-06-22T00:00:00Z"},
      {"VQP", 6, 2025, "2025-06-21T12:00:00Z", "2025-06-23T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.month) + "/" + std::to_string(c.year));
    auto w = sprintWindowFor(c.type, c.month, c.year);
    // A refused window has no value to read, so a failure here ends the test and the later rows
    // are not run. The two comparisons below let the loop go on.
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(text(w->start), c.start);
    EXPECT_EQ(text(w->end), c.end);
  }
}

// Types are matched exactly: "qdre" is refused here although `normalizeSprintType` accepts it, so
// user text has to be normalized first. The month is reported together with its year, as in
// "2026-13". The party ignores the month but not the year, so year 0 is refused for it as well.
TEST(SprintWindowFor, RefusesUnknownTypesAndMonths) {
  const struct {
    std::string_view type;
    int month;
    int year;
    std::string_view error;
  } cases[] = {
      {"qdre", 1, 2026, "unknown sprint type: \"qdre\""},
      {"", 1, 2026, "unknown sprint type: \"\""},
      {"QDR", 13, 2026, "invalid sprint month: 2026-13"},
      {"LPW", 0, 2026, "invalid sprint month: 2026-00"},
      {"VQP", 6, 0, "invalid sprint month: 0-06"},
      {"GRM", 1, 100000, "invalid sprint month: 100000-01"},
  };
  for (const auto& c : cases) {
    auto w = sprintWindowFor(c.type, c.month, c.year);
    ASSERT_FALSE(w) << c.type;
    EXPECT_EQ(w.error().message(), c.error);
  }
}

TEST(FindNthWeekday, CountsFromTheFirstOfTheMonth) {
  const sys_days jan2026{2026y / January / 1};  // a Thursday
  EXPECT_EQ(findNthWeekday(jan2026, 4, 1), sys_days{2026y / January / 1});
  // Wednesday comes six days after Thursday the 1st, which gives the 7th; the fourth one is 7 + 21
  // = 28.
  EXPECT_EQ(findNthWeekday(jan2026, 3, 1), sys_days{2026y / January / 7});
  EXPECT_EQ(findNthWeekday(jan2026, 3, 4), sys_days{2026y / January / 28});
  // The first Sunday is the 4th, and 28 days later is February 1st. The function does not stop at
  // the month's end, so a caller asking for a fifth weekday must check the month itself.
  EXPECT_EQ(findNthWeekday(jan2026, 0, 5), sys_days{2026y / February / 1});  // past the month's end
}

// The evening sprint shows 19:00 to 21:00 here, where `sprintWindowFor` gives 18:45 to 21:15 for
// the same month. The extra parentheses around each `EventPeriod` keep the macro from splitting
// its arguments at the commas inside the braces.
TEST(GetVauntReportDates, GivesTheCalendarWindowsWithoutWidening) {
  const Instant now = at("2026-01-17T08:00:00Z");
  const auto april = GetVauntReportDates(4, 2026, now);
  EXPECT_TRUE(april.success);
  EXPECT_EQ(april.qdre, (EventPeriod{"2026-04-02", "19:00", "2026-04-02", "21:00"}));
  EXPECT_EQ(april.qdra, (EventPeriod{"2026-04-10", "22:00", "2026-04-11", "00:00"}));
  EXPECT_EQ(april.grm, (EventPeriod{"2026-04-11", "12:00", "2026-04-13", "00:00"}));
  EXPECT_EQ(april.qdr, (EventPeriod{"2026-04-22", "00:00", "2026-04-22", "02:00"}));
  EXPECT_EQ(GetVauntReportDates(1, 2026, now).qdre, (EventPeriod{"2026-01-01", "20:00", "2026-01-01", "22:00"}));

  // A month or year out of range gives the month before the clock's month,
  // across the year's edge in January.
  const auto december = GetVauntReportDates(12, 2025, now);
  // Only the first pair spells out its type; the compiler takes the list's element type from it
  // and builds the others to match.
  for (auto [m, y] : {std::pair{0, 0}, {13, 2026}, {-1, 2026}, {5, 0}}) {
    const auto r = GetVauntReportDates(m, y, now);
    EXPECT_EQ(r.qdre, december.qdre) << m << "/" << y;
    EXPECT_EQ(r.grm, december.grm) << m << "/" << y;
  }
  EXPECT_EQ(december.grm, (EventPeriod{"2025-12-13", "12:00", "2025-12-15", "00:00"}));
  // The 31st stepped back lands in the month before, whatever its length.
  EXPECT_EQ(GetVauntReportDates(0, 0, at("2026-03-31T23:59:59Z")).qdr.startDate, "2026-02-25");
}

// Fields have fixed widths, so "7:00" and "2026-4-02" are refused, and a day must exist in its
// month. "24:00" is refused too, which is why a window ending at midnight is written as 00:00 of
// the next day.
TEST(ParseEventDateTime, ReadsTheCalendarTextsOnly) {
  auto t = parseEventDateTime("2026-04-02", "19:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(text(*t), "2026-04-02T19:00:00Z");
  for (auto [d, h] : {std::pair<std::string_view, std::string_view>{"", "19:00"}, {"2026-04-02", ""},
                      {"2026-02-30", "19:00"}, {"2026-04-02", "24:00"}, {"2026/04/02", "19:00"},
                      {"2026-04-02", "7:00"}, {"2026-4-02", "19:00"}, {"2026-04-02", "19:0x"}}) {
    EXPECT_FALSE(parseEventDateTime(d, h)) << d << " " << h;
  }
}

// The contest id drops the type's inner hyphen: "QDR-A" becomes "VORQ-QDRA". Putting the prefix
// before a type key is therefore not enough, and "VORQ-QDR-E" names nothing.
TEST(TypeFacts, ContestIdsBothWaysAndNames) {
  const struct {
    std::string_view type, contestId;
  } pairs[] = {{"GRM", "VORQ-GRM"}, {"QDR", "VORQ-QDR"}, {"QDR-A", "VORQ-QDRA"},
               {"QDR-E", "VORQ-QDRE"}, {"LPW", "VORQ-LPW"}, {"VQP", "VORQ-VQP"}};
  for (const auto& p : pairs) {
    EXPECT_EQ(ContestIDFor(p.type), p.contestId);
    EXPECT_EQ(SprintTypeFor(p.contestId), p.type);
  }
  // Each text is neither a type key nor a contest id, so the same list serves both directions.
  // Case and surrounding spaces count.
  for (std::string_view other : {"", "qdr", "QDRE", "VORQ-QDR-E", "vorq-grm", " VORQ-GRM"}) {
    EXPECT_EQ(ContestIDFor(other), "") << other;
    EXPECT_EQ(SprintTypeFor(other), "") << other;
  }
  EXPECT_EQ(sprintLabel("QDR-A"), "QDRA (Asia Dash)");
  EXPECT_EQ(sprintLabel("XYZ"), "XYZ");
  EXPECT_FALSE(sprintJoinable("LPW"));
  EXPECT_TRUE(sprintJoinable("VQP"));
  EXPECT_EQ(defaultBonusCallFor("GRM"), "QX1VQR");
  EXPECT_EQ(defaultBonusCallFor("QDR"), "");
  EXPECT_EQ(submitURLForType("QDR-E", "https://club.example"),
            "https://club.example/operating_activities/qdre/submit-display.php");
  // A type without a page gives the home page, and the slash at its end is added by the function,
  // because the site address is passed without one.
  EXPECT_EQ(submitURLForType("XYZ", "https://club.example"), "https://club.example/");
}

// Only the ends are trimmed. "qso party" passes because that spelling is accepted with its space,
// while "QDR E" has no such entry and gives an empty result.
TEST(NormalizeSprintType, AcceptsTheKnownSpellings) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" qdre ", "QDR-E"}, {"QDR-E", "QDR-E"}, {"qdra", "QDR-A"}, {"Qdr-a", "QDR-A"}, {"grm", "GRM"},
      {"qdr", "QDR"},      {"lpw", "LPW"},     {"qso party", "VQP"}, {"QSOPARTY", "VQP"}, {"zad", "VQP"},
      {"vqp", "VQP"},      {"", ""},           {"QDR E", ""},        {"qsoparty2", ""}};
  for (auto [in, out] : cases) EXPECT_EQ(normalizeSprintType(in), out) << in;
}

// With the clock in January 2026 the search runs from March 2026 back to February 2024. The table
// tests the last month found and the first one missed at both edges.
TEST(OccurrenceKeys, NameWindowsBothWays) {
  const Instant now = at("2026-01-17T08:00:00Z");
  auto w = findSprintWindowByKey("QDR-E-2026-01", now);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->type, "QDR-E");
  EXPECT_EQ(text(w->window.start), "2026-01-01T19:45:00Z");
  EXPECT_EQ(text(w->window.end), "2026-01-01T22:15:00Z");
  // The widened start stays in the event's month.
  EXPECT_EQ(sprintOccurrenceKey("QDR-E", w->window.start), "QDR-E-2026-01");
  EXPECT_EQ(sprintOccurrenceKey("QDR-A", at("2026-02-13T22:00:00Z")), "QDR-A-2026-02");

  const struct {
    std::string_view key;
    std::string_view start;  // empty: not found
  } cases[] = {
      {"LPW-2026-03", "2026-03-01T00:00:00Z"},   // two months ahead: the nearest future edge
      {"GRM-2026-04", ""},                       // three months ahead
      {"QDR-2024-02", "2024-02-28T00:00:00Z"},   // 23 months back
      {"QDR-2024-01", ""},                       // 24 months back
      {"VQP-2025-06", "2025-06-21T12:00:00Z"},
      {"VQP-2024-06", "2024-06-15T12:00:00Z"},
      {"qdr-e-2026-01", ""},
      {"QDR-E-2026-1", ""},
      {"", ""},
      {"nonsense", ""},
  };
  // An empty start stands for "nothing found". For the others only the start is compared, which is
  // enough to tell the months apart.
  for (const auto& c : cases) {
    auto found = findSprintWindowByKey(c.key, now);
    if (c.start.empty()) {
      EXPECT_FALSE(found) << c.key;
    } else {
      ASSERT_TRUE(found) << c.key;
      EXPECT_EQ(text(found->window.start), c.start) << c.key;
    }
  }
}

// The form alone: what a notice can carry, whether or not the calendar still
// finds its window.
TEST(OccurrenceKeys, TheFormOfASprintKey) {
  using Keys = std::initializer_list<std::string_view>;
  for (std::string_view key : Keys{"GRM-2026-01", "QDR-2026-12", "QDR-A-2026-02", "QDR-E-0001-01", "LPW-9999-06",
                                   "VQP-2024-06", "QDR-2020-01"}) {
    EXPECT_TRUE(isSprintOccurrenceKeyForm(key)) << key;
  }
  // Far longer than a real key, to show that the form check copes with any length. It is a named
  // variable because the list below holds only a view of it.
  const std::string longKey(10'000, 'x');
  // "TRG" and "QZ5V" are events but not sprint types, so their keys are refused. "GRM-20260110" is
  // the form that `eventOccurrenceKey` makes for reminders, with a full date, and must not pass as
  // a sprint key.
  for (std::string_view key : Keys{"", "GRM", "GRM-2026", "GRM-2026-1", "GRM-2026-13", "GRM-2026-00", "GRM-0000-01",
                                   "grm-2026-01", "TRG-2026-06", "QZ5V-2026-01", "GRM-20260110", "GRM 2026-01",
                                   "GRM-2026-01 ", "-2026-01", "GRM-2O26-01", "GRM-2026_01", "QDR-B-2026-01",
                                   longKey}) {
    // The message shows at most 20 characters, so a failure on the long key does not flood the
    // output.
    EXPECT_FALSE(isSprintOccurrenceKeyForm(key)) << key.substr(0, 20);
  }
}

// Pairs of instants one second apart fix the half-open rule: 22:14:59 is still inside the evening
// sprint, 22:15:00 is not.
TEST(OpenSprintContaining, HalfOpenWindowsAndTheMonthBefore) {
  const struct {
    std::string_view instant;
    std::string_view type;  // empty: nothing open
  } cases[] = {
      {"2026-01-10T12:00:00Z", "GRM"},    // the start is inside
      {"2026-01-12T00:00:00Z", ""},       // the end is outside
      {"2026-01-11T23:59:59Z", "GRM"},
      {"2026-01-01T19:45:00Z", "QDR-E"},  // widened start
      {"2026-01-01T22:14:59Z", "QDR-E"},
      {"2026-01-01T22:15:00Z", ""},
      {"2026-01-01T12:00:00Z", ""},       // the slow-speed day is never open as a sprint
      {"2026-06-21T08:00:00Z", "VQP"},
      {"2022-12-04T23:00:00Z", "GRM"},
      {"2026-01-28T01:59:59Z", "QDR"},
  };
  for (const auto& c : cases) {
    auto w = openSprintContaining(at(c.instant));
    if (c.type.empty()) {
      EXPECT_FALSE(w) << c.instant;
    } else {
      ASSERT_TRUE(w) << c.instant;
      EXPECT_EQ(w->type, c.type) << c.instant;
    }
  }
}

TEST(EventTag, SprintsFirstThenTheSlowSpeedDay) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2026-01-01T19:50:00Z", "VORQ-QDRE"},  // on the 1st: the evening sprint wins over the slow-speed day
      {"2026-01-01T22:14:59Z", "VORQ-QDRE"},
      {"2026-01-01T22:15:00Z", "VORQ-LPW"},
      {"2026-01-01T00:00:00Z", "VORQ-LPW"},
      {"2026-01-01T23:59:59Z", "VORQ-LPW"},
      {"2026-01-02T00:00:00Z", ""},
      {"2025-12-31T23:59:59Z", ""},
      {"2026-01-09T22:30:00Z", "VORQ-QDRA"},
      {"2026-01-10T00:00:00Z", ""},            // the Asia sprint's end, before the marathon's start
      {"2026-01-11T05:00:00Z", "VORQ-GRM"},
      {"2026-01-28T01:00:00Z", "VORQ-QDR"},
      {"2026-06-20T12:00:00Z", "VORQ-VQP"},
      {"2026-10-01T18:50:00Z", "VORQ-QDRE"},  // summer hours, also on the 1st
      {"2026-10-01T18:44:59Z", "VORQ-LPW"},
  };
  for (auto [instant, tag] : cases) EXPECT_EQ(eventTagFor(at(instant)), tag) << instant;
  // The tagger of a whole pass gives the same, its months kept across calls.
  EventTagger tagger;
  // One tagger serves all rows, which are not in time order, so it must also answer for a month it
  // has already kept after it has been asked about others.
  for (auto [instant, tag] : cases) EXPECT_EQ(tagger.tagFor(at(instant)), tag) << instant;
  const Instant first = at("2025-12-01T00:00:00Z");
  // The step of 13 minutes is shorter than the quarter hour added to the evening sprint, so at
  // least one instant falls in each widened strip. 400 days from December 1st 2025 reach into
  // January 2027 and cross two year ends.
  for (Instant t = first; t < first + std::chrono::days{400}; t += std::chrono::minutes{13}) {
    // Stops at the first difference, since one wrong window could otherwise fail at many steps in
    // a row.
    ASSERT_EQ(tagger.tagFor(t), eventTagFor(t)) << t.time_since_epoch().count();
  }
}

// A contact just before the evening sprint's calendar start is tagged with
// it (the window is widened for tagging), yet lies outside the monthly
// calendar the Vaunt count reads.
TEST(EventTag, WideningCountsForTaggingNotForTheCalendar) {
  // 19:50 lies between the widened start at 19:45 and the calendar start at 20:00, the strip where
  // the two rules disagree.
  const Instant contact = at("2026-01-01T19:50:00Z");
  EXPECT_EQ(eventTagFor(contact), "VORQ-QDRE");
  const auto dates = GetVauntReportDates(1, 2026, contact);
  auto start = parseEventDateTime(dates.qdre.startDate, dates.qdre.startTime);
  auto end = parseEventDateTime(dates.qdre.endDate, dates.qdre.endTime);
  ASSERT_TRUE(start && end);
  EXPECT_FALSE((Window{*start, *end}.contains(contact)));
  EXPECT_EQ(text(*start), "2026-01-01T20:00:00Z");
}

// Builds a contact with only its date and times set. An omitted time stays absent, which is not
// the same as midnight, and the event tag is left for the test to set.
model::QSO contact(int y, unsigned m, unsigned d, std::optional<model::TimeOfDay> on,
                   std::optional<model::TimeOfDay> off = std::nullopt, std::optional<model::Date> dateOff = std::nullopt) {
  model::QSO q;
  q.Date = year{y} / month{m} / day{d};
  q.TimeOn = on;
  q.TimeOff = off;
  q.DateOff = dateOff;
  return q;
}

TEST(ContactTimes, StartAndEndInstants) {
  using T = model::TimeOfDay;
  EXPECT_EQ(text(*qsoDateTimeUTC(contact(2026, 1, 10, T::FromHMS(23, 50, 7)))), "2026-01-10T23:50:07Z");
  EXPECT_EQ(text(*qsoDateTimeUTC(contact(2026, 1, 10, std::nullopt))), "2026-01-10T00:00:00Z");
  // A contact without a date has no instant at all, whereas a missing start time counts as 00:00.
  EXPECT_FALSE(qsoDateTimeUTC(model::QSO{}));
  // Far from today the instant still holds.
  EXPECT_EQ(text(*qsoDateTimeUTC(contact(1066, 10, 14, T::FromHMS(9, 0, 0)))), "1066-10-14T09:00:00Z");

  // An end of 00:10 after a start of 23:50 moves to the next day only while the contact has no end
  // date. With an end date given, the result may lie before the start.
  const struct {
    model::QSO q;
    std::string_view end;
  } ends[] = {
      {contact(2026, 1, 10, T::FromHMS(23, 50, 0), T::FromHMS(0, 10, 0)), "2026-01-11T00:10:00Z"},  // past midnight
      {contact(2026, 1, 10, T::FromHMS(23, 50, 0)), "2026-01-10T23:50:00Z"},  // no end time: the start
      {contact(2026, 1, 10, T::FromHMS(10, 0, 0), T::FromHMS(10, 5, 0)), "2026-01-10T10:05:00Z"},
      {contact(2026, 1, 10, T::FromHMS(23, 50, 0), T::FromHMS(0, 10, 0), model::Date{2026y / January / 10}),
       "2026-01-10T00:10:00Z"},  // an end date is taken as it stands
  };
  for (const auto& e : ends) EXPECT_EQ(text(*qsoEndTimeUTC(e.q)), e.end);
}

// The left key counts only when it equals the joined one: having left December's sprint does not
// end January's.
TEST(ActiveSprint, TheJoinedOccurrenceWhileItRuns) {
  const Instant during = at("2026-01-01T20:30:00Z");
  auto p = activeSprintInfo("QDR-E-2026-01", "", during);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->sprintType, "QDR-E");
  EXPECT_EQ(p->contestId, "VORQ-QDRE");
  EXPECT_EQ(text(p->startUtc), "2026-01-01T19:45:00Z");
  EXPECT_FALSE(activeSprintInfo("QDR-E-2026-01", "QDR-E-2026-01", during));  // left
  EXPECT_TRUE(activeSprintInfo("QDR-E-2026-01", "QDR-E-2025-12", during));
  EXPECT_FALSE(activeSprintInfo("GRM-2026-01", "", during));                 // not open now
  EXPECT_FALSE(activeSprintInfo("", "", during));

  // The contact starts inside the window from the outset, so the first refusal is due to the
  // missing tag alone. Later the tag stays and the time moves to 22:15, the window's end, so that
  // refusal is due to the time alone.
  model::QSO q = contact(2026, 1, 1, model::TimeOfDay::FromHMS(20, 0, 0));
  EXPECT_FALSE(qsoInActiveSprint(q, p));  // untagged
  q.VorqEvent = "VORQ-QDRE";
  EXPECT_TRUE(qsoInActiveSprint(q, p));
  EXPECT_FALSE(qsoInActiveSprint(q, std::nullopt));
  q.TimeOn = model::TimeOfDay::FromHMS(22, 15, 0);
  EXPECT_FALSE(qsoInActiveSprint(q, p));

  const Instant times[] = {at("2026-01-01T19:45:00Z"), at("2026-01-01T22:15:00Z"), during};
  // The start and 20:30 are counted, the end is not.
  EXPECT_EQ(countTimesInWindow(times, p->startUtc, p->endUtc), 2u);
}

}  // namespace
}  // namespace vorq::sprints

namespace vorq::sprints {
namespace {

// The end's own date decides. A marathon ending at 00:00 on Monday January 12th is due on Sunday
// the 18th, although its last minutes were played on Sunday the 11th.
TEST(SubmissionDeadline, FirstSundayAfterTheEnd) {
  using namespace std::chrono;
  const struct {
    sys_days end;
    sys_days sunday;
  } cases[] = {
      {sys_days{2026y / January / 12}, sys_days{2026y / January / 18}},  // a Monday
      {sys_days{2026y / January / 10}, sys_days{2026y / January / 11}},  // a Saturday
      {sys_days{2026y / January / 11}, sys_days{2026y / January / 18}},  // a Sunday: the next one
  };
  for (const auto& c : cases) {
    // Two hours are added to show that the time of day of the end does not shift the deadline.
    EXPECT_EQ(submissionDeadlineFor(Instant{c.end} + hours{2}), Instant{c.sunday} + hours{23} + minutes{59});
  }
}

}  // namespace
}  // namespace vorq::sprints
