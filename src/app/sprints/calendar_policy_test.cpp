/*
 * Checks that the policy takes sprint windows from the event calendar and hands the remaining
 * questions to the two objects it wraps. The test doubles give answers the calendar would not, so
 * a result shows which source it came from. One test runs instants and months through the window
 * lookups, refusals included; the other asks the team and joined-sprint questions, first with
 * recognisable answers, then with the Null objects. The policy holds references, so the wrapped
 * objects are declared before it.
 */
#include "app/sprints/calendar_policy.hpp"

#include <gtest/gtest.h>

#include "config/store.hpp"
#include "util/timefmt.hpp"

namespace vorq::app {
namespace {

SysTime at(std::string_view rfc3339) {
  auto t = util::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return std::chrono::time_point_cast<SysTime::duration>(*t);
}

// A team session whose answers show that they are passed through.
struct TeamSession final : ContactPolicy {
  std::optional<SprintWindow> openSprintContaining(SysTime) const override { return std::nullopt; }
  // Fails where the calendar would succeed: were the policy to forward this call, the LPW and
  // QDR-A lookups below would come back as errors.
  util::Result<SprintWindow> sprintWindowFor(std::string_view, unsigned, int) const override {
    return util::fail("not the calendar");
  }
  std::optional<SprintParticipation> activeSprintInfo() const override { return std::nullopt; }
  std::string teamsSessionCall() const override { return "QX1ME"; }
  bool teamsOneLogActive() const override { return true; }
  std::string teamsOperatorCall() const override { return "QX1OP"; }
  // Leaves the call in the contact, so the test sees that both arguments reach the wrapped policy.
  void teamsPrepareQSOAs(model::QSO& q, std::string_view call) const override { q.Comment = std::string(call); }
  std::string teamsLockoutViolation(bool, std::string_view, const model::QSO&) const override { return "locked"; }
};

TEST(CalendarContactPolicy, WindowsComeFromTheCalendar) {
  TeamSession teams;
  NullSprintInfo noSprint;
  CalendarContactPolicy policy(teams, noSprint);
  // Windows are half-open: GRM is found at 12:00:00, its very start, while 2026-01-12T00:00:00,
  // its end, finds nothing.
  const struct {
    std::string_view instant;
    std::string_view type;  // empty: none open
    std::string_view start, end;
  } cases[] = {
      {"2026-01-01T19:50:00Z", "QDR-E", "2026-01-01T19:45:00Z", "2026-01-01T22:15:00Z"},
      {"2026-01-10T12:00:00Z", "GRM", "2026-01-10T12:00:00Z", "2026-01-12T00:00:00Z"},
      {"2026-01-12T00:00:00Z", "", "", ""},
      {"2026-01-01T12:00:00Z", "", "", ""},  // the slow-speed day is not a sprint
  };
  for (const auto& c : cases) {
    auto w = policy.openSprintContaining(at(c.instant));
    if (c.type.empty()) {
      EXPECT_FALSE(w) << c.instant;
      continue;
    }
    ASSERT_TRUE(w) << c.instant;
    EXPECT_EQ(w->type, c.type);
    EXPECT_EQ(w->start, at(c.start));
    EXPECT_EQ(w->end, at(c.end));
  }
  // An instant with a fraction of a second is not moved out of its window.
  EXPECT_TRUE(policy.openSprintContaining(at("2026-01-01T22:14:59.999Z")));

  auto lpw = policy.sprintWindowFor("LPW", 2, 2026);
  ASSERT_TRUE(lpw) << lpw.error().message();
  EXPECT_EQ(lpw->start, at("2026-02-01T00:00:00Z"));
  EXPECT_EQ(lpw->end, at("2026-02-02T00:00:00Z"));
  auto qdra = policy.sprintWindowFor("QDR-A", 1, 2026);
  ASSERT_TRUE(qdra);
  EXPECT_EQ(qdra->start, at("2026-01-09T22:00:00Z"));

  // Three grounds for refusal: a type the calendar does not know, a month past 12, and a window
  // the log's clock cannot hold. 4000000000 does not fit a 32-bit int, so the policy turns a month
  // above 12 into 13 before the cast, and the message shows 13. A 64-bit count of nanoseconds
  // reaches from about 1677 to 2262, which leaves out 1500 and 2300.
  const struct {
    std::string_view type;
    unsigned month;
    int year;
    std::string_view error;
  } refused[] = {
      {"Sprint", 1, 2026, "unknown sprint type: \"Sprint\""},
      {"LPW", 13, 2026, "invalid sprint month: 2026-13"},
      {"LPW", 4000000000u, 2026, "invalid sprint month: 2026-13"},
      // Beyond what the system clock holds.
      {"LPW", 1, 1500, "invalid sprint month: 1500-01"},
      {"VQP", 6, 2300, "invalid sprint month: 2300-06"},
  };
  for (const auto& r : refused) {
    auto w = policy.sprintWindowFor(r.type, r.month, r.year);
    ASSERT_FALSE(w) << r.type;
    EXPECT_EQ(w.error().message(), r.error);
  }
}

// The sprint room's answer of the joined sprint.
struct JoinedGRM final : SprintInfo {
  std::optional<SprintParticipation> activeSprintInfo() const override {
    return SprintParticipation{"GRM", "VORQ-GRM", {}, {}};
  }
};

TEST(CalendarContactPolicy, TeamQuestionsGoToTheWrappedPolicy) {
  TeamSession teams;
  JoinedGRM sprint;
  CalendarContactPolicy policy(teams, sprint);
  // TeamSession answers nullopt to the same question, so this id can only have come from the
  // SprintInfo.
  EXPECT_EQ(policy.activeSprintInfo()->contestId, "VORQ-GRM");
  EXPECT_EQ(policy.teamsSessionCall(), "QX1ME");
  EXPECT_TRUE(policy.teamsOneLogActive());
  EXPECT_EQ(policy.teamsOperatorCall(), "QX1OP");
  model::QSO q;
  policy.teamsPrepareQSOAs(q, "QX1ME");
  EXPECT_EQ(q.Comment, "QX1ME");
  EXPECT_EQ(policy.teamsLockoutViolation(true, "QX1ME", q), "locked");

  // Without a team room the Null's answers stand.
  config::Store store;
  NullContactPolicy none(store);
  NullSprintInfo noSprint;
  CalendarContactPolicy alone(none, noSprint);
  EXPECT_FALSE(alone.activeSprintInfo());
  EXPECT_EQ(alone.teamsSessionCall(), "");
  EXPECT_FALSE(alone.teamsOneLogActive());
}

}  // namespace
}  // namespace vorq::app
