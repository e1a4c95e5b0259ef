/*
 * Exercises the two gates and the held map through the service, with rosters and a member list
 * kept in memory. The fixture shares both fakes with the service, so a test can replace or null a
 * source between calls and the next query sees the change. One operator, number 1234, is on some
 * rosters by number and on another by call, which yields held, not held and undecided answers. The
 * label helper is checked on its own at the end.
 */
#include <gtest/gtest.h>

#include "app/awards/testing.hpp"

#include "app/awards/awards_service.hpp"

namespace vorq::app {
namespace {

using ListOnly = testing::LoggedNumbers;

using FixedRosters = testing::FixedRosters;

roster::RosterPtr R(std::vector<roster::Roster::Entry> e) { return std::make_shared<roster::Roster>(std::move(e)); }

struct Gates : ::testing::Test {
  std::shared_ptr<FixedRosters> rosters = std::make_shared<FixedRosters>();
  std::shared_ptr<ListOnly> members = std::make_shared<ListOnly>();
  // The service copies both shared pointers in its initializer, so rosters and members must be
  // declared before it.
  AwardService service{AwardsEnv{.appName = "VORQLogger",
                                 .appVersion = "test",
                                 .dataDir = [] { return std::string("/nonexistent"); },
                                 .now = [] { return util::SysTime{}; },
                                 .members = members,
                                 .rosters = rosters}};

  void SetUp() override {
    membership::Member me;
    me.VORQ = me.VORQNr = "1234";
    // The call is in lower case on purpose: the Prefix roster below lists QX1ME, so the match
    // depends on the lookup's upper-casing.
    me.Call = "qx1me";
    members->db = membership::BuildMemberDB({me});
    auto all = std::make_shared<roster::AllRosters>();
    all->Rosters["Dovrane"] = R({{"1234", {.Level = 2}}});
    all->Rosters["WAS"] = R({{"QX9OTHER", {}}});                 // by call; the operator is not on it
    all->Rosters["Prefix"] = R({{"QX1ME", {.Level = 3}}});       // by the list's current call
    all->Rosters["DXQ"] = R({{"1234", {.Level = 1}}});
    all->Rosters["Halvert"] = R({});                             // empty: undecided
    // Awards without an entry here, such as WASD, are missing from the set and stay undecided like
    // the empty Halvert roster.
    rosters->set = all;
  }
};

TEST_F(Gates, NoRostersRefuseNothingAndHoldNothing) {
  rosters->set = nullptr;
  // WAS would be refused with the fixture's rosters, so an empty answer here comes from the
  // missing set alone.
  EXPECT_EQ(service.bandEndorsementRefusal("WAS", "20m", "1234"), "");
  EXPECT_EQ(service.bandLevelRefusal("D", "20m", 5, "1234"), "");
  BaseAwardsHeldResult r = service.GetBaseAwardsHeld("1234");
  EXPECT_TRUE(r.success);
  EXPECT_TRUE(r.held.empty());
}

TEST_F(Gates, TheLevelGateNamesBandAndBothLabels) {
  // The operator holds x2 and asks for x5, which is refused. Passing 1234D shows that the letter
  // is cut from the number, and the band comes back in upper case.
  EXPECT_EQ(service.bandLevelRefusal("D", "20m", 5, "1234D"),
            "20M qualifies for Dovrane x5, but band endorsements cannot exceed your ALL band award (Dovrane x2). "
            "Apply for Dovrane x5 on ALL bands first.");
  // Each row must come back empty. The row with multiple 0 passes because the held level 2 is not
  // below it, and TLV passes because it has no row in the award table.
  struct Case {
    const char* key;
    const char* band;
    std::int64_t multiple;
    const char* vorq;
  } passes[] = {
      {"D", "20m", 2, "1234"},  // equal multiples
      {"D", "ALL", 5, "1234"},  // all bands are never gated
      {"D", "20m", 0, "1234"},
      {"H", "20m", 9, "1234"},  // an empty roster cannot answer
      {"D", "20m", 5, ""},      // no operator number
      {"WAS", "20m", 5, "1234"},  // not held: the endorsement gate's affair
      {"TLV", "20m", 5, "1234"},  // never gated
  };
  for (const auto& c : passes) EXPECT_EQ(service.bandLevelRefusal(c.key, c.band, c.multiple, c.vorq), "") << c.key;
  // The held level prints as x1 here because the DX labels keep a multiple of 1; another award
  // would show its bare name.
  EXPECT_EQ(service.bandLevelRefusal("DXQ", "40m", 3, "1234"),
            "40M qualifies for DXQ x3, but band endorsements cannot exceed your ALL band award (DXQ x1). "
            "Apply for DXQ x3 on ALL bands first.");
  // Prefix is reached through the call: number 1234 leads to qx1me in the member list, and that to
  // QX1ME at level 3.
  EXPECT_EQ(service.bandLevelRefusal("PREFIX", "20m", 5, "1234"),
            "20M qualifies for Prefix x5, but band endorsements cannot exceed your ALL band award (Prefix x3). "
            "Apply for Prefix x5 on ALL bands first.");
}

TEST_F(Gates, TheEndorsementGateAndTheHeldMap) {
  EXPECT_EQ(service.bandEndorsementRefusal("WAS", "20m", "1234"), "Band endorsements need the WAS award first");
  EXPECT_EQ(service.bandEndorsementRefusal("WAS", "ALL", "1234"), "");
  EXPECT_EQ(service.bandEndorsementRefusal("D", "20m", "1234"), "");
  BaseAwardsHeldResult r = service.GetBaseAwardsHeld("1234");
  // WAS is present and false because its roster answered. H is absent because its roster is empty,
  // and the awards without a roster are absent as well.
  EXPECT_EQ(r.held, (std::map<std::string, bool>{{"D", true}, {"WAS", false}, {"PREFIX", true}, {"DXQ", true}}));
  // The operator's number as the operator record gives it, with a level and
  // its multiple, is the same member.
  for (const char* own : {"1234Hx8", "1234h", " 1234J "}) {
    // The bare number is needed in both ways of searching, as the key for D and as the way to the
    // list's call for WAS.
    EXPECT_EQ(service.GetBaseAwardsHeld(own).held, r.held) << own;
    EXPECT_EQ(service.bandEndorsementRefusal("D", "20m", own), "") << own;
    EXPECT_EQ(service.bandEndorsementRefusal("WAS", "20m", own), "Band endorsements need the WAS award first") << own;
  }

  // Without a member list the call rosters cannot answer.
  members->db = nullptr;
  EXPECT_EQ(service.bandEndorsementRefusal("WAS", "20m", "1234"), "");
  r = service.GetBaseAwardsHeld("1234");
  // WAS and PREFIX drop out without the list, while D and DXQ are searched by number and still
  // answer.
  EXPECT_EQ(r.held, (std::map<std::string, bool>{{"D", true}, {"DXQ", true}}));

  // The WAS-D name in the refusal.
  auto all = std::make_shared<roster::AllRosters>(*rosters->set);
  // The set is copied before the new roster goes in. Someone else is listed on it, so it is not
  // empty and can give a definite no.
  all->Rosters["WASD"] = R({{"QX9OTHER", {}}});
  rosters->set = all;
  // The list was removed above and is put back, so that a search by call can answer again.
  members->db = membership::BuildMemberDB({[] {
    membership::Member me;
    me.VORQ = me.VORQNr = "1234";
    me.Call = "QX1ME";
    return me;
  }()});
  EXPECT_EQ(service.bandEndorsementRefusal("WASD", "15m", "1234"), "Band endorsements need the WAS-D award first");
}

TEST(AwardLevelLabel, NameAloneAtOneExceptDX) {
  EXPECT_EQ(awardLevelLabel("D", "Dovrane", 1), "Dovrane");
  EXPECT_EQ(awardLevelLabel("H", "Halvert", 5), "Halvert x5");
  EXPECT_EQ(awardLevelLabel("DXQ", "DXQ", 1), "DXQ x1");
  EXPECT_EQ(awardLevelLabel("DXC", "DXC", 1), "DXC x1");
}

}  // namespace
}  // namespace vorq::app
