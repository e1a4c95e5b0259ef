/*
 * Checks the Tri-Lever award from the key type text up to the written application. The first two
 * tests call the free functions directly with small tables. The others fill an in-memory award
 * room through add() and Q(), then ask the service for the status, the qualifying rows or the
 * application file. Each of these tests gets its own room and data folder, so no contact carries
 * over.
 */
#include <gtest/gtest.h>

#include "app/awards/testing.hpp"
#include "awards/testing.hpp"
#include "util/testing.hpp"

namespace vorq::app {
namespace {

using awards::testing::D;

// Without a call, one is made from the number, so member 5 becomes QX5; the file test later
// searches for that text.
model::QSO Q(std::string nr, std::string key, model::Date date = D(2020, 5, 1), std::string call = "") {
  model::QSO q;
  q.Call = call.empty() ? "QX" + nr : call;
  q.VORQ = nr;
  q.Date = date;
  q.Band = "40m";
  q.Mode = "CW";
  q.KeyType = key;
  return q;
}

using TLV = testing::AwardRoomTest;

TEST(TLVKeyTypes, FlagOfTheLoggedKeyType) {
  struct Case {
    const char* key;
    // The expected bits are written as plain numbers, so a changed constant shows up here.
    int flag;
  } cases[] = {{"SK", 1}, {"sk", 1}, {" Bug ", 2}, {"BUG", 2}, {"SS", 4}, {"ss\t", 4},
               {"SSK", 0}, {"", 0},  {"CK", 0},     {"S K", 0}};
  for (const Case& c : cases) EXPECT_EQ(tlvFlagForKeyType(c.key), c.flag) << '"' << c.key << '"';
}

TEST(TLVKeyTypes, EveryMemberEndsInTheSparsestSetItCan) {
  using Set = std::set<std::string>;
  // The first three cases are pure ties. Member 8 leaves BUG, then SK, and ends in SS. A member
  // with flags 0, as in the last case, ends in no set.
  struct Case {
    std::map<std::string, int> flags;
    Set sk, bug, ss;
  } cases[] = {
      {{{"5", 1 | 2}}, {"5"}, {}, {}},
      {{{"7", 1 | 4}}, {}, {}, {"7"}},
      {{{"8", 1 | 2 | 4}}, {}, {}, {"8"}},
      // 20 goes first (BUG 2 against SS 3) and leaves SS; 100 then sees
      // BUG 2 against SS 2 and leaves BUG.
      {{{"20", 2 | 4}, {"100", 2 | 4}, {"30", 4}}, {}, {"20"}, {"30", "100"}},
      // Lowest number first, as a number: 9 before 10.
      {{{"10", 1 | 2}, {"9", 1 | 2}, {"11", 2}}, {"9", "10"}, {"11"}, {}},
      {{{"3", 1}, {"4", 2}, {"6", 4}, {"0", 0}}, {"3"}, {"4"}, {"6"}},
  };
  for (const Case& c : cases) {
    const TLVAssignment a = dedupTLVKeyAssignments(c.flags);
    EXPECT_EQ(a.sk, c.sk);
    EXPECT_EQ(a.bug, c.bug);
    EXPECT_EQ(a.ss, c.ss);
  }
}

// An empty log is no failure: success stays true, the counts are 0 and the list is present but
// empty.
TEST_F(TLV, EmptyLogAnswersNoQSOsLoaded) {
  EXPECT_EQ(util::json::write(util::json::toValue(service.GetTLVAwardStatus("1"))),
            R"({"success":true,"message":"No QSOs loaded","uniqueMembersLogged":0,"uniqueBugMembers":0,)"
            R"("uniqueSKMembers":0,"uniqueSSMembers":0,"tlvBugCount":0,"tlvSKCount":0,"tlvSSCount":0,"tlvCount":0,)"
            R"("tlvMembers":[]})");
}

TEST_F(TLV, StatusCountsAssignsAndListsByTheNumbersText) {
  // The date is the first that counts, a day after that of member 5 below, which is left out;
  // together they fix the start as inclusive.
  add(Q("999", "sk", D(2018, 11, 10)));
  add(Q("999", " Bug ", D(2019, 1, 1)));
  add(Q("1000", "SS", D(2020, 1, 2), "QX1000A"));
  add(Q("1000", "SS", D(2020, 1, 1), "QX1000B"));  // earlier: stands for the member
  add(Q("1000", "SS", D(2020, 1, 1), "QX1000C"));  // the same date: the first stays
  add(Q("5", "SS", D(2018, 11, 9)));                // before the award
  add(Q("6", "SSK"));
  model::QSO undated = Q("7", "SK");
  undated.Date.reset();
  add(undated);
  // A date far in the future still counts, as the filter has no upper limit.
  add(Q("8", "BUG", D(9999, 12, 31)));
  TLVAwardStatusResult r = service.GetTLVAwardStatus("1");
  EXPECT_EQ(r.message, "TLV award status calculated successfully");
  // The three are 999, 1000 and 8. Member 999 has two key types and therefore appears in both the
  // SK and the BUG count.
  EXPECT_EQ(r.uniqueMembersLogged, 3);
  EXPECT_EQ(r.uniqueSKMembers, 1);
  EXPECT_EQ(r.uniqueBugMembers, 2);
  EXPECT_EQ(r.uniqueSSMembers, 1);
  // 999 leaves BUG (2 against SK 1): SK {999}, BUG {8}, SS {1000}.
  EXPECT_EQ(r.tlvSKCount, 1);
  EXPECT_EQ(r.tlvBugCount, 1);
  EXPECT_EQ(r.tlvSSCount, 1);
  EXPECT_EQ(r.tlvCount, 3);
  ASSERT_EQ(r.tlvMembers.size(), 3u);
  // Compared as text, "1000" comes before "8" and "8" before "999".
  EXPECT_EQ(r.tlvMembers[0].vorq, "1000");
  EXPECT_EQ(r.tlvMembers[0].call, "QX1000B");
  EXPECT_EQ(r.tlvMembers[0].assignedKey, "SS");
  EXPECT_EQ(r.tlvMembers[1].vorq, "8");
  EXPECT_EQ(r.tlvMembers[2].vorq, "999");
  // The status still shows BUG for 999, although the member counts for SK alone.
  EXPECT_EQ(r.tlvMembers[2].keyTypes, (std::vector<std::string>{"BUG", "SK"}));
  EXPECT_EQ(r.tlvMembers[2].assignedKey, "SK");
}

TEST_F(TLV, StatusShowsTheLoggedCallAndTheApplicationTheMembersCurrentOne) {
  membership::Member m;
  m.VORQ = "42H";
  m.VORQNr = "42";
  m.Call = "QX4NEW";
  m.Name = "Ann";
  m.SPC = "DC";
  m.HalvDate = D(2019, 1, 1);
  members->db = membership::BuildMemberDB({m});
  add(Q("42", "BUG", D(2020, 2, 2), "QX4OLD"));
  TLVAwardStatusResult s = service.GetTLVAwardStatus("1");
  ASSERT_EQ(s.tlvMembers.size(), 1u);
  EXPECT_EQ(s.tlvMembers[0].call, "QX4OLD");
  EXPECT_EQ(s.tlvMembers[0].vorq, "42H");
  EXPECT_EQ(s.tlvMembers[0].name, "Ann");
  // The status reports the member's DC as MD, while the application rows below keep DC.
  EXPECT_EQ(s.tlvMembers[0].state, "MD");

  std::vector<awards::TLVApplicationQSO> rows;
  // No alternate log is set, so the open log is the one to take the rows from.
  log->readAwardLogs([&](const model::LogFile*, const model::LogFile& open) {
    rows = service.getQualifyingTLVQSOs(open, members->db.get(), "1");
  });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Call, "QX4NEW");
  EXPECT_EQ(rows[0].VORQNr, "42");
  EXPECT_EQ(rows[0].SPC, "DC");  // the application keeps the member's code
  EXPECT_EQ(rows[0].KeyType, "BUG");
}

TEST_F(TLV, ApplicationWritesOneRowPerAssignedMember) {
  // Asked before any contact is added, so there are no rows and the service refuses.
  EXPECT_EQ(service.GenerateTLVApplication({.vorq = "1"}).message,
            "No qualifying TLV QSOs found (need members worked on 3 different key types)");
  add(Q("5", "SK"));
  add(Q("5", "BUG"));
  add(Q("30", "ss", D(2019, 3, 3)));
  add(Q("30", "SS", D(2019, 3, 2)));
  GenerateTLVApplicationResult r =
      service.GenerateTLVApplication({.callsign = "QX1ME", .vorq = "1", .mbrDate = "2001-02-03"});
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "Application generated successfully with 2 TLV members");
  // Four contacts give two rows: 5 ties and keeps SK, and 30 has SS alone.
  EXPECT_EQ(r.qsoCount, 2);
  const std::string text = util::testing::slurp(r.filePath);
  EXPECT_NE(text.find("QX5"), std::string::npos);
  // Of the two contacts with 30 only the earlier one is written, so the later date must not
  // appear.
  EXPECT_NE(text.find("2019-03-02"), std::string::npos);
  EXPECT_EQ(text.find("2019-03-03"), std::string::npos);
}

}  // namespace
}  // namespace vorq::app
