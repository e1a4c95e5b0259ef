/*
 * Checks the roster entry's status, detail lines and hint for fresh, old, absent and unloaded
 * rosters.
 */
#include "app/members/members_diag.hpp"

#include <gtest/gtest.h>

namespace vorq::app {
namespace {

TEST(MembersDiagTest, RosterLinesAndAge) {
  membership::FileStatus day{.exists = true, .ageDays = 1};
  auto c = MembershipRosterCheck(12345, "2026-12-01T08:30:59Z", day);
  EXPECT_EQ(c.status, "pass");
  EXPECT_EQ(c.detail, (std::vector<std::string>{"Members: 12,345", "Last downloaded: 2026-12-01 08:30 UTC",
                                                "Roster file age: 1 day"}));
  membership::FileStatus old{.exists = true, .ageDays = 365};
  // The age alone causes the warning here; the unparsable date only has to come through verbatim.
  c = MembershipRosterCheck(10, "yesterday", old);
  EXPECT_EQ(c.status, "warn");
  EXPECT_EQ(c.detail[1], "Last downloaded: yesterday");
  EXPECT_EQ(c.detail[2], "Roster file age: 365 days");
  EXPECT_TRUE(c.hint.starts_with("The roster has not updated in over a week"));
  // Six days is the last passing age. The empty download setting drops its line, leaving the count
  // and the age.
  c = MembershipRosterCheck(10, "", membership::FileStatus{.exists = true, .ageDays = 6});
  EXPECT_EQ(c.status, "pass");
  EXPECT_EQ(c.detail.size(), 2u);
  EXPECT_EQ(MembershipRosterCheck(10, "", membership::FileStatus{}).detail.size(), 1u);  // no file: no age line
  // No count means a warning, whatever else is known.
  c = MembershipRosterCheck(std::nullopt, "", std::nullopt);
  EXPECT_EQ(c.status, "warn");
  EXPECT_EQ(c.detail[0], "The membership roster is not loaded.");
}

}  // namespace
}  // namespace vorq::app
