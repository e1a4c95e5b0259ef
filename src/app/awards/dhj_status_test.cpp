/*
 * Tests the level counts and the application files made from the same contacts, with a log and a
 * member list in memory. The base fixture prepares operator number 1, who has every date the
 * levels ask for, and three members with chosen level dates; a test fills the log and reads back
 * progress, rows and skips. A derived fixture adds a second service with rosters and a writable
 * folder, so that level refusals and the text of a written file can be checked. The member checks
 * are also called directly with a single member.
 */
#include <gtest/gtest.h>

#include "app/awards/testing.hpp"

#include <fstream>
#include <fmt/format.h>

#include "app/awards/awards_service.hpp"
#include "awards/testing.hpp"
#include "util/member_number.hpp"

namespace vorq::app {
namespace {

using Numbers = testing::LoggedNumbers;

using awards::testing::D;

using MemoryLog = testing::MemoryLog;

// The call follows from the number, so member 2 is QX2. The join date stays unset, so join checks
// pass unless a test sets one.
membership::Member M(std::string nr, std::optional<membership::Date> dovr = {}, std::optional<membership::Date> halv = {}) {
  membership::Member m;
  m.VORQ = m.VORQNr = nr;
  m.Call = "QX" + nr;
  m.DovrDate = dovr;
  m.HalvDate = halv;
  return m;
}

// Defaults to a 20m CW contact, so a test names only what differs.
model::QSO Q(std::string call, std::string nr, model::Date date, std::string band = "20m", std::string mode = "CW") {
  model::QSO q;
  q.Call = call;
  q.VORQ = nr;
  q.Date = date;
  q.Band = band;
  q.Mode = mode;
  return q;
}

struct DHJ : ::testing::Test {
  std::shared_ptr<MemoryLog> log = std::make_shared<MemoryLog>();
  std::shared_ptr<Numbers> members = std::make_shared<Numbers>();
  AwardService service{AwardsEnv{.appName = "VORQLogger",
                                 .appVersion = "test",
                                 .dataDir = [] { return std::string("/nonexistent"); },
                                 .now = [] { return util::SysTime{}; },
                                 .log = log,
                                 .members = members}};

  void SetUp() override {
    // The operator joined on 2007-01-01, has Dovrane from 2008-01-01 and the Hx8 date 2014-01-01.
    // These are the floors for the three levels, next to the award start dates.
    membership::Member me = M("1", D(2008, 1, 1));
    me.JoinDate = D(2007, 1, 1);
    me.Hx8Date = D(2014, 1, 1);
    // Member 2 reached Dovrane only on 2012-05-01, member 3 has both levels, and member 4 has
    // Dovrane alone.
    members->db = membership::BuildMemberDB({me, M("2", D(2012, 5, 1)), M("3", D(2009, 1, 1), D(2010, 1, 1)),
                                             M("4", D(2009, 1, 1))});
  }
  // Sorted, so the comparisons do not depend on the order of the rows; a band without rows gives
  // an empty list.
  static std::vector<std::string> Calls(const AwardBand& b) {
    std::vector<std::string> out;
    if (b.qsos)
      for (const auto& r : *b.qsos) out.push_back(r.call);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(DHJ, EmptyLogAnswersNoQSOsLoaded) {
  DHJAwardStatusResult r = service.GetDHJAwardStatus("1");
  // Having nothing to count is not a failure: success stays true and only the message tells.
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.message, "No QSOs loaded");
  EXPECT_TRUE(r.dovrane.empty() && r.halvert.empty() && r.jorvath.empty());
}

TEST_F(DHJ, TheLevelDatesOfTheWorkedMember) {
  log->open.QSOs = {
      Q("H-EVE", "2", D(2012, 4, 30)),         // a day before member 2 reached Dovrane
      Q("H-DAY", "2", D(2012, 5, 1)),          // the day itself: counts for Halvert
      Q("J-DAY", "3", D(2014, 2, 1), "40m"),   // member 3 held Halvert
      Q("SSB", "4", D(2015, 1, 1), "20m", "SSB"),
      Q("NOBAND", "4", D(2015, 1, 1), " "),
      Q("OWN", "1", D(2015, 1, 1)),
  };
  // 1H must be read as number 1, or the operator's dates would be missing and the OWN contact
  // would count as a worked member.
  DHJAwardStatusResult r = service.GetDHJAwardStatus("1H");
  EXPECT_EQ(r.message, "DHJ award status calculated");
  ASSERT_EQ(r.dovrane.size(), 12u);
  ASSERT_EQ(r.halvert.size(), 12u);
  ASSERT_EQ(r.jorvath.size(), 12u);
  // Dovrane: the first qualifying contact of each member in log order.
  EXPECT_EQ(Calls(r.dovrane["ALL"]), (std::vector<std::string>{"H-EVE", "J-DAY"}));
  // Member 2 counts through H-EVE, with H-DAY as a repeat, and member 3 through J-DAY. The SSB,
  // NOBAND and OWN contacts drop out.
  EXPECT_EQ(r.dovrane["ALL"].progress, 2);
  EXPECT_EQ(r.dovrane["ALL"].target, 100);
  // H-EVE fails on the level date and leaves the place free, so H-DAY further down the log takes
  // it.
  EXPECT_EQ(Calls(r.halvert["20m"]), std::vector<std::string>{"H-DAY"});
  EXPECT_EQ(r.halvert["ALL"].progress, 2);
  // 2014-02-01 lies after the award start, the operator's Hx8 date and member 3's Halvert date, so
  // all three conditions hold.
  EXPECT_EQ(Calls(r.jorvath["40m"]), std::vector<std::string>{"J-DAY"});
  EXPECT_EQ(r.jorvath["20m"].progress, 0);
  // A band without rows leaves qsos unset instead of holding an empty list.
  EXPECT_FALSE(r.jorvath["20m"].qsos);
  EXPECT_EQ(r.jorvath["ALL"].target, 200);
  // The row shows the level letter held on the date.
  EXPECT_EQ((*r.halvert["20m"].qsos)[0].vorq, "2D");
  EXPECT_EQ((*r.halvert["20m"].qsos)[0].date, "2012-05-01");
  // Each skip listed once although twelve bands were counted.
  EXPECT_EQ(log->skipped, (std::vector<std::pair<std::string, std::string>>{
                              {"NOBAND", "No band: edit the QSO to add its band or frequency"},
                              {"SSB", "Non-CW mode"}}));
}

TEST_F(DHJ, AnOperatorWithoutDatesSeesZeroHalvertAndJorvath) {
  log->open.QSOs = {Q("A", "2", D(2013, 1, 1)), Q("B", "3", D(2015, 1, 1))};
  // Neither an empty number nor 999 leads to a member with dates. Dovrane still counts both
  // contacts because a missing join date sets no floor.
  for (const char* who : {"", "999"}) {
    DHJAwardStatusResult r = service.GetDHJAwardStatus(who);
    for (const auto& [band, b] : r.halvert) {
      EXPECT_EQ(b.progress, 0) << band;
      EXPECT_EQ(b.target, 50);
      EXPECT_FALSE(b.achieved);
    }
    for (const auto& [band, b] : r.jorvath) EXPECT_EQ(b.progress, 0) << band;
    EXPECT_EQ(r.dovrane["ALL"].progress, 2) << who;
  }
  // Without a member list the status has no dates either: Halvert shows 0.
  members->db = nullptr;
  DHJAwardStatusResult r = service.GetDHJAwardStatus("1");
  EXPECT_EQ(r.halvert["ALL"].progress, 0);
  // Without the list there is neither a join floor nor a member check, so both numbers count.
  EXPECT_EQ(r.dovrane["ALL"].progress, 2);
}

TEST(DHJCheck, MemberHeldTheLevelOnTheDate) {
  // Starts without a join date, so the one set further down can be seen to override a level date
  // already reached.
  membership::Member m = M("5", D(2012, 5, 1));
  const DHJMemberCheck halv = dhjCheckMemberAwardDate([](const membership::Member& x) { return x.DovrDate; });
  EXPECT_FALSE(halv(nullptr, D(2013, 1, 1)));
  EXPECT_FALSE(halv(&m, D(2012, 4, 30)));
  EXPECT_TRUE(halv(&m, D(2012, 5, 1)));  // no join date: from the level date on
  m.JoinDate = D(2013, 1, 1);            // a contact before the join date never counts
  EXPECT_FALSE(halv(&m, D(2012, 6, 1)));
  // A null member passes the join check although it failed the level check above.
  EXPECT_TRUE(dhjCheckMemberJoinDate(nullptr, D(2000, 1, 1)));
  EXPECT_FALSE(dhjCheckMemberJoinDate(&m, D(2012, 12, 31)));
  EXPECT_TRUE(dhjCheckMemberJoinDate(&m, D(2013, 1, 1)));
}

}  // namespace
}  // namespace vorq::app

namespace vorq::app {
namespace {

// Hands out set as it stands, null included, so a test decides what the service sees.
class OneRoster final : public AwardRosters {
 public:
  roster::AllRostersPtr set;
  roster::AllRostersPtr getRosters() const override { return set; }
};

// Keeps the base fixture's service for status calls and adds one with rosters for applications.
// Both share the same log and member list, so one set of contacts can be put to both.
struct DHJApplication : DHJ {
  std::shared_ptr<OneRoster> rosters = std::make_shared<OneRoster>();
  std::string dir = ::testing::TempDir() + "dhj-app";
  AwardService withRosters{AwardsEnv{.appName = "VORQLogger",
                                     .appVersion = "test",
                                     .dataDir = [this] { return dir; },
                                     .now = [] { return util::SysTime{}; },
                                     .log = log,
                                     .members = members,
                                     .rosters = rosters}};
  void SetUp() override {
    // This override replaces the base version, so it must be called here or the member list would
    // be missing.
    DHJ::SetUp();
    auto all = std::make_shared<roster::AllRosters>();
    // The operator (number 1) holds each level at the first multiple.
    for (const char* award : {"Dovrane", "Halvert", "Jorvath"})
      all->Rosters[award] = std::make_shared<roster::Roster>(std::vector<roster::Roster::Entry>{{"1", {.Level = 1}}});
    rosters->set = all;
  }
  // n distinct members worked on 20m in 2015, without a member list.
  void Worked(int n) {
    // Without the list the member checks fall away and the operator's dates come from the input.
    // The rosters list the operator by number and can still answer.
    members->db = nullptr;
    log->open.QSOs.clear();
    // The numbers start at 100, so each is distinct and none is the operator's 1; n contacts
    // therefore give a count of n.
    for (int i = 0; i < n; ++i) log->open.QSOs.push_back(Q("QX" + std::to_string(i), std::to_string(100 + i), D(2015, 1, 1)));
  }
};

// The result has no field for the multiple, so it is read from the refusal: the operator holds
// each level once, and any higher multiple on a single band is refused by name. 120 / 50 gives 2,
// and 740 / 50 gives 14, cut to 10. 1500 / 100 stays at 15, and 2800 / 200 gives 14.
TEST_F(DHJApplication, TheMultipleOfTheCount) {
  struct Case {
    const char* type;
    int worked;
    const char* label;
  } cases[] = {{"H", 120, "Halvert x2"}, {"H", 740, "Halvert x10"}, {"D", 1500, "Dovrane x15"}, {"J", 2800, "Jorvath x14"}};
  for (const auto& c : cases) {
    Worked(c.worked);
    GenerateDHJApplicationResult r = withRosters.GenerateDHJApplication(
        {.awardType = c.type, .band = "20M", .vorq = "1", .mbrDate = "2001-01-01", .dovrDate = "2001-01-01",
         .hx8Date = "2001-01-01"});
    EXPECT_FALSE(r.success) << c.type << c.worked;
    // The held level is 1, so the ALL band award appears as its bare name, without x1.
    EXPECT_EQ(r.message, fmt::format("20M qualifies for {}, but band endorsements cannot exceed your ALL band award "
                                     "({}). Apply for {} on ALL bands first.",
                                     c.label, c.type == std::string("D") ? "Dovrane" : c.type == std::string("H") ? "Halvert" : "Jorvath",
                                     c.label));
  }
}

TEST_F(DHJApplication, RefusalsAndTheEarliestContactPerMember) {
  auto app = [&](GenerateDHJApplicationInput in) { return withRosters.GenerateDHJApplication(in).message; };
  // Type and band are refused before dates or contacts matter, so these inputs can leave the rest
  // out.
  EXPECT_EQ(app({.awardType = "X", .band = "ALL"}), "Invalid award type: must be D, H, or J");
  EXPECT_EQ(app({.awardType = "D", .band = "2m"}), "Invalid band: 2m");
  // Number 77 is not in the list and no mbrDate is given, so there is no join date from either
  // source.
  EXPECT_EQ(app({.awardType = "D", .band = "ALL", .vorq = "77"}),
            "Cannot generate Dovrane application: operator membership date is not set");
  // The operator's Dovrane date is taken from the input, which has none here, and the log is still
  // empty.
  EXPECT_EQ(app({.awardType = "H", .band = "ALL", .vorq = "1"}), "No qualifying QSOs found for this award");

  // Member 2 worked first in the log in 2015, later in the log in 2014.
  log->open.QSOs = {Q("LATE", "2", D(2015, 6, 1)), Q("EARLY", "2", D(2014, 1, 1))};
  DHJAwardStatusResult status = service.GetDHJAwardStatus("1");
  // The status keeps the first contact in the log, while the application below takes the earliest
  // by date.
  EXPECT_EQ(Calls(status.dovrane["20m"]), std::vector<std::string>{"LATE"});
  // No mbrDate is given, so the join date comes from the member list. One contact gives a multiple
  // of 0, and on ALL bands neither gate applies, so the file is written.
  GenerateDHJApplicationResult r = withRosters.GenerateDHJApplication(
      {.awardType = "D", .band = "ALL", .callsign = "QX1", .vorq = "1"});
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "Application generated successfully with 1 QSO");
  EXPECT_EQ(r.qsoCount, 1);
  const std::string text = [&] {
    std::ifstream f(r.filePath);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }();
  // The file must hold the 2014 contact although it comes second in the log, and the 2015 one must
  // be gone.
  EXPECT_NE(text.find("EARLY"), std::string::npos);
  EXPECT_EQ(text.find("LATE"), std::string::npos);
}

}  // namespace
}  // namespace vorq::app
