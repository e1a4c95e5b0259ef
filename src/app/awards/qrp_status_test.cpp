/*
 * Runs the QRP status and application calls of the fixture's service against small logs of
 * contacts made by Q. Each test fills the open log, and where needed the alternate log, member
 * list, rosters or data folder, then checks the returned counts, points and message. The two power
 * predicates are also called directly beside the service, so that rule and status are held to the
 * same answers. Later steps of a test often build on contacts added earlier, so their order
 * matters.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/awards/testing.hpp"
#include "awards/testing.hpp"
#include "util/testing.hpp"

namespace vorq::app {
namespace {

using awards::testing::D;

// A power of 0 leaves its Has flag unset, so a 0 in the tables below stands for an unlogged power,
// while -1 is a logged one. Date, time and call are the same by default, so contacts differ by
// number, band and power.
model::QSO Q(std::string nr, std::string band, double tx, double rx = 0, std::string call = "QX2AA") {
  model::QSO q;
  q.Call = call;
  q.VORQ = nr;
  q.Date = D(2020, 5, 1);
  q.TimeOn = model::TimeOfDay::FromHMS(14, 0, 0);
  q.Band = band;
  q.Mode = "CW";
  q.TXPower = tx;
  q.HasTXPower = tx != 0;
  q.RXPower = rx;
  q.HasRXPower = rx != 0;
  return q;
}

using QRP = testing::AwardRoomTest;

// The JSON text pins the order of the fields and that an award without bands is written as {} and
// not as null.
TEST_F(QRP, EmptyLogAnswersNoQSOsLoaded) {
  QRPAwardStatusResult r = service.GetQRPAwardStatus("1");
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.message, "No QSOs loaded");
  EXPECT_TRUE(r.qrpx1.empty());
  EXPECT_TRUE(r.qrpx2.empty());
  EXPECT_EQ(r.x1TotalQSOs + r.x2TotalQSOs, 0);
  EXPECT_EQ(r.x1TotalPts + r.x2TotalPts, 0);
  EXPECT_EQ(util::json::write(util::json::toValue(r)),
            R"({"success":true,"message":"No QSOs loaded","qrpx1":{},"qrpx2":{},"x1TotalQSOs":0,"x1TotalPts":0,)"
            R"("x2TotalQSOs":0,"x2TotalPts":0})");
}

// The limits are tried from both sides: 5 W qualifies and 5.01 W does not. A received power over
// the limit, as in 0.5 and 5.5, costs x2 but leaves x1 standing.
TEST_F(QRP, PowerRulesOfBothGrades) {
  struct Case {
    double tx, rx;
    bool x1, x2;
  } cases[] = {
      {5, 5, true, true},     {5, 0, true, false},       {0, 5, false, false},  {5.01, 1, false, false},
      {0.5, 5.5, true, false}, {-1, 1, false, false},   {1, 0.1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "TX " << c.tx << " RX " << c.rx);
    EXPECT_EQ(qrpX1Power(c.tx), c.x1);
    EXPECT_EQ(qrpX2Power(c.tx, c.rx), c.x2);
    // Assigning replaces the log, so each case sees one contact and the count can be just 0 or 1.
    log->open.QSOs = {Q("2", "40m", c.tx, c.rx)};
    QRPAwardStatusResult r = service.GetQRPAwardStatus("1");
    // The lookup with at() would throw for a missing band, so it also checks that 40m has an entry
    // when nothing on it qualifies.
    EXPECT_EQ(r.qrpx1.at("40m").qsoCount, c.x1 ? 1 : 0);
    EXPECT_EQ(r.qrpx2.at("40m").qsoCount, c.x2 ? 1 : 0);
  }
}

// On x1, member 2 brings 2 points on 40m and 1 on 20m, and members 3 and 4 bring half a point each
// on 6m: 2 + 1 + 1 = 4.
TEST_F(QRP, MembersCountOncePerBandAndAllSumsTheBandsPoints) {
  add(Q("2", "40m", 5));
  add(Q("2", "40m", 4));   // the same member again on 40m
  // The suffix must fall away when members are compared, or ALL would count 4 members and not 3.
  add(Q("2Hx3", "20m", 5)); // the same member, another band
  add(Q("2", "80m", 6));   // too much power
  add(Q("3", "6m", 5, 5));
  // The upper-case band has to land in the 6m entry, which is why that row expects 2 members.
  add(Q("4", "6M", 1, 2));
  add(Q("5", "2m", 5));    // not an award band
  add(Q("6", "14", 5));    // a bare band number reads as 14m: not an award band
  QRPAwardStatusResult r = service.GetQRPAwardStatus("1");
  EXPECT_EQ(r.message, "QRP award status calculated successfully");
  // ALL is one of the twelve entries, and bands without a contact are present with zeros.
  ASSERT_EQ(r.qrpx1.size(), 12u);
  ASSERT_EQ(r.qrpx2.size(), 12u);
  struct Row {
    const char* band;
    std::int64_t count;
    double points;
  } x1[] = {{"40m", 1, 2}, {"20m", 1, 1}, {"80m", 0, 0}, {"6m", 2, 1}, {"ALL", 3, 4}, {"160m", 0, 0}};
  for (const Row& want : x1) {
    const QRPBandResult& got = r.qrpx1.at(want.band);
    EXPECT_EQ(got.band, want.band);
    EXPECT_EQ(got.qsoCount, want.count) << want.band;
    EXPECT_DOUBLE_EQ(got.points, want.points) << want.band;
    EXPECT_EQ(got.achieved, want.count > 0) << want.band;
  }
  EXPECT_EQ(r.x1TotalQSOs, 4);  // member 2 on two bands counts twice
  EXPECT_DOUBLE_EQ(r.x1TotalPts, 4);
  // Members 3 and 4 alone logged a received power, so x2 has 2 members at half a point each.
  EXPECT_EQ(r.qrpx2.at("6m").qsoCount, 2);
  EXPECT_DOUBLE_EQ(r.qrpx2.at("6m").points, 1);
  EXPECT_EQ(r.qrpx2.at("ALL").qsoCount, 2);
  EXPECT_EQ(r.x2TotalQSOs, 2);
  EXPECT_DOUBLE_EQ(r.x2TotalPts, 1);
}

TEST_F(QRP, TheEligibilityWalkAppliesWithAndWithoutAMemberList) {
  add(Q("1", "40m", 5));                      // the operator's own number
  model::QSO ssb = Q("2", "40m", 5);
  ssb.Mode = "SSB";
  add(ssb);
  add(Q("", "40m", 5));                       // no member number
  add(Q("7", "40m", 5));
  // The operator is given as 1H but logged as 1, so the two must be matched on the plain number
  // for the own contact to drop out.
  QRPAwardStatusResult r = service.GetQRPAwardStatus("1H");
  EXPECT_EQ(r.qrpx1.at("40m").qsoCount, 1);   // only 7, taken on trust without a list

  membership::Member m;
  m.VORQ = m.VORQNr = "9";
  // The list now holds member 9 alone, so the contact with 7, which counted a moment ago, no
  // longer does.
  members->db = membership::BuildMemberDB({m});
  EXPECT_EQ(service.GetQRPAwardStatus("1").qrpx1.at("40m").qsoCount, 0);  // 7 is not a member
}

TEST_F(QRP, TheAlternateAwardLogCountsUnlessItIsTheOpenLogsFile) {
  model::LogFile alternate;
  alternate.FilePath = "/logs/other.adi";
  alternate.QSOs = {Q("2", "40m", 5), Q("3", "40m", 5)};
  log->alternate = alternate;
  add(Q("4", "40m", 5));
  log->open.FilePath = "/logs/open.adi";
  // A result of 2 shows that the alternate log replaces the open one: both logs together would
  // give 3 members.
  EXPECT_EQ(service.GetQRPAwardStatus("1").qrpx1.at("40m").qsoCount, 2);
  log->open.FilePath = alternate.FilePath;
  // With equal paths the open log is read, which holds member 4 alone.
  EXPECT_EQ(service.GetQRPAwardStatus("1").qrpx1.at("40m").qsoCount, 1);
  // An empty open log with the alternate in use is not "No QSOs loaded".
  log->open = model::LogFile{};
  EXPECT_EQ(service.GetQRPAwardStatus("1").message, "QRP award status calculated successfully");
}

// The one contact was made with 10 W, so a request with a valid type and band gets as far as the
// last refusal. The award type is case-sensitive, the band is not, and an empty band is refused
// here and not read as ALL.
TEST_F(QRP, ApplicationRefusals) {
  add(Q("2", "40m", 10));
  struct Case {
    const char* type;
    const char* band;
    const char* message;
  } cases[] = {
      {"qrpx1", "ALL", "Invalid award type: must be QRPx1 or QRPx2"},
      {"QRPx3", "ALL", "Invalid award type: must be QRPx1 or QRPx2"},
      {"QRPx1", "2m", "Invalid band: 2m"},
      {"QRPx1", "", "Invalid band: "},
      {"QRPx1", "all", "No qualifying QRP QSOs found"},
  };
  for (const Case& c : cases) {
    GenerateQRPApplicationResult r = service.GenerateQRPApplication({.awardType = c.type, .band = c.band, .vorq = "1"});
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, c.message) << c.type << " " << c.band;
    EXPECT_EQ(r.filePath, "");
  }
}

TEST_F(QRP, ApplicationRowsArePerMemberAndBandAndTheLevelGateSeesWholePoints) {
  auto all = std::make_shared<roster::AllRosters>();
  // Operator 1 holds level 1 of x1; the set has no roster for x2.
  all->Rosters["QRP1x"] = std::make_shared<roster::Roster>(std::vector<roster::Roster::Entry>{{"1", {.Level = 1}}});
  rosters->set = all;
  // Adds one 5 W contact on 40m for each number from `from` up to but not including `to`. The log
  // keeps growing, so the later calls raise the earlier totals.
  auto members = [&](int from, int to, double rx) {
    for (int n = from; n < to; ++n) add(Q(std::to_string(n), "40m", 5, rx));
  };
  // 145 members at 2 points: 290 points, level 0.
  members(100, 245, 0);
  add(Q("100", "40m", 1));  // a repeat on the band adds nothing
  add(Q("100", "20m", 1));  // another band is another row, but not on 40m
  GenerateQRPApplicationResult r = service.GenerateQRPApplication({.awardType = "QRPx1", .band = "40", .vorq = "1"});
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "Application generated successfully with 145 QSOs, 290.0 total points");
  EXPECT_EQ(r.qsoCount, 145);
  EXPECT_DOUBLE_EQ(r.totalPoints, 290);
  EXPECT_TRUE(std::filesystem::exists(r.filePath)) << r.filePath;
  // The ALL application lists the 145 rows of 40m and the one of member 100 on 20m.
  EXPECT_EQ(service.GenerateQRPApplication({.awardType = "QRPx1", .band = "ALL", .vorq = "1"}).qsoCount, 146);

  // 300 points: level 1, as held on all bands.
  members(245, 250, 0);
  EXPECT_TRUE(service.GenerateQRPApplication({.awardType = "QRPx1", .band = "40m", .vorq = "1"}).success);
  // 600 points: level 2 on 40m is more than the ALL-band award.
  members(250, 400, 0);
  // Members 100 to 399 are 300 rows at 2 points, hence 600, one level above the one on the roster.
  r = service.GenerateQRPApplication({.awardType = "QRPx1", .band = "40m", .vorq = "1"});
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message,
            "40M qualifies for 1xQRP x2, but band endorsements cannot exceed your ALL band award (1xQRP). "
            "Apply for 1xQRP x2 on ALL bands first.");

  // x2 counts only the contacts with both powers low: 150 points, level 1.
  log->open.QSOs.clear();
  members(100, 175, 5);
  // These 25 log no received power and must stay out, leaving 75 members at 2 points.
  members(175, 200, 0);
  r = service.GenerateQRPApplication({.awardType = "QRPx2", .band = "ALL", .vorq = "1"});
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "Application generated successfully with 75 QSOs, 150.0 total points");
  EXPECT_NE(util::testing::slurp(r.filePath).find("QX2AA"), std::string::npos);
}

TEST_F(QRP, AnUnwritableFolderFailsWithTheGeneratorsError) {
  add(Q("2", "40m", 5));
  // No folder can be created under /proc, so the contact qualifies and the failure comes from
  // writing the file; the counts still have to be 0.
  dataDir = "/proc/no-such-folder";
  GenerateQRPApplicationResult r = service.GenerateQRPApplication({.awardType = "QRPx1", .band = "ALL", .vorq = "1"});
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.message.starts_with("Failed to generate application: ")) << r.message;
  EXPECT_EQ(r.qsoCount, 0);
  EXPECT_EQ(r.totalPoints, 0);
}

}  // namespace
}  // namespace vorq::app
