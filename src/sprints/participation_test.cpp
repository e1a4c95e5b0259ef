/*
 * Checks when a contact counts for the joined sprint and how the sprint's label is built. Contacts
 * come from one small builder and are held against a one-hour window, with rows on both sides of
 * each edge.
 */
#include "sprints/participation.hpp"

#include <gtest/gtest.h>

namespace vorq::sprints {
namespace {

using namespace std::chrono;

// `secs` counts from midnight, so 2 * 3600 is 02:00:00; with nullopt TimeOn keeps its default.
model::QSO contact(int y, unsigned m, unsigned d, std::optional<int> secs, std::string event) {
  model::QSO q;
  q.Date = year_month_day{year{y}, month{m}, day{d}};
  if (secs) q.TimeOn = model::TimeOfDay{*secs};
  q.VorqEvent = event;
  return q;
}

TEST(Participation, ContactInSprintNeedsTagAndWindow) {
  const Instant start = sys_days{2025y / March / 12} + hours{2};
  // The window is 02:00 to 03:00, or seconds 7200 to 10800; the rows try 7199, 7200, 10799 and
  // 10800.
  const std::optional<SprintParticipation> sprint =
      SprintParticipation{"QDR", "VORQ-QDR", start, start + hours{1}};
  struct Case {
    model::QSO q;
    std::optional<SprintParticipation> p;
    bool want;
  } cases[] = {
      {contact(2025, 3, 12, 2 * 3600, "VORQ-QDR"), sprint, true},            // start included
      {contact(2025, 3, 12, 3 * 3600 - 1, "VORQ-QDR"), sprint, true},
      {contact(2025, 3, 12, 3 * 3600, "VORQ-QDR"), sprint, false},           // end excluded
      {contact(2025, 3, 12, 2 * 3600 - 1, "VORQ-QDR"), sprint, false},
      {contact(2025, 3, 12, 2 * 3600 + 60, "VORQ-GRM"), sprint, false},      // another event's tag
      {contact(2025, 3, 12, std::nullopt, "VORQ-QDR"), sprint, false},       // midnight: before the window
      {contact(2025, 3, 12, 2 * 3600 + 60, "VORQ-QDR"), std::nullopt, false},
      {contact(2025, 3, 12, 2 * 3600 + 60, ""), SprintParticipation{"QDR", "", start, start + hours{1}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qsoInActiveSprint(c.q, c.p), c.want) << model::FormatHHMMSS(c.q.TimeOn) << " " << c.q.VorqEvent.str();
  }
  // Without a date no instant can be formed, so even the right tag does not help.
  model::QSO undated;
  undated.VorqEvent = "VORQ-QDR";
  EXPECT_FALSE(qsoDateTimeUTC(undated));
  EXPECT_FALSE(qsoInActiveSprint(undated, sprint));
}

TEST(Participation, SprintLabel) {
  // An hour before April in UTC: a label made in a zone further east would already say Apr.
  const SysTime march = sys_days{2025y / March / 31} + hours{23};
  EXPECT_EQ(formatSprintLabel(" QDR ", march), "QDR Mar 2025");
  EXPECT_EQ(formatSprintLabel("GRM", sys_days{2026y / December / 1}), "GRM Dec 2026");
  EXPECT_EQ(formatSprintLabel("QDR", std::nullopt), "QDR");
  EXPECT_EQ(formatSprintLabel("  ", march), "");
}

}  // namespace
}  // namespace vorq::sprints
