/*
 * Checks the goal index and the monthly Vaunt count. The index tests fill award maps by hand, so
 * each list holds just the entries needed to tell sets, counts and absent awards apart. The Vaunt
 * test sends contacts through a real processor first, because the count reads the member numbers
 * and the member table the processor holds.
 */
#include "skimmer/goal_index.hpp"

#include <gtest/gtest.h>

namespace vorq::skimmer {
namespace {

using namespace std::chrono;

Time at(int y, unsigned m, unsigned d, int h = 12, int min = 0, int s = 0) {
  return Time{sys_days{year{y} / month{m} / day{d}}.time_since_epoch() + hours{h} + minutes{min} + seconds{s}};
}

// Makes an already processed contact directly, without a processor; tests add only the fields
// their award reads.
ProcessedQSO pq(std::string nr) {
  ProcessedQSO p;
  p.VORQNr = nr;
  p.Call = "QA" + nr;
  return p;
}

TEST(SkimmerGoalIndex, AbsentMapAndOnlyTheExtractedLists) {
  auto none = buildAwardGoalIndex(nullptr);
  EXPECT_FALSE(none.WorkedD.has_value());
  EXPECT_EQ(none.CountD, 0);
  EXPECT_FALSE(none.AspenYellowDone);

  // Extracting from no contacts still stores the empty award lists, so their sets are present,
  // while the entries added by other code, such as VAUNT and SPRINT, stay absent.
  auto x = buildAwardGoalIndex(ExtractAwards(Config{}, {}));
  EXPECT_TRUE(x.WorkedD.has_value() && x.WorkedD->empty());
  EXPECT_TRUE(x.WorkedWASJ.has_value());
  EXPECT_TRUE(x.PrefixWorked.has_value());
  EXPECT_FALSE(x.VauntDedup.has_value());
  EXPECT_FALSE(x.SprintCtx.has_value());
  EXPECT_EQ(x.SprintType, "");
  EXPECT_FALSE(x.CTGMWorked.has_value());
  EXPECT_FALSE(x.QZ5VWorked.has_value());
}

TEST(SkimmerGoalIndex, SetsCountsAndAddedEntries) {
  AwardMap m;
  QSOList aspen, aspenQRP;
  // Ten entities are the fewest that make AspenYellowDone true, as it needs more than nine.
  const char* entities[] = {"NS", "QC", "ON", "MB", "SK", "AB", "BC", "NB", "PE", "VO1"};
  for (const char* e : entities) {
    ProcessedQSO q = pq("1");
    q.AspenEntity = e;
    q.Band = "20M";
    aspen.push_back(q);
  }
  // ON was already worked on 20m, so this raises the 40m count but not the total of ten. The band
  // is written without its unit to show that "40" and "40m" meet under one key.
  ProcessedQSO on40 = pq("2");
  on40.AspenEntity = "ON";
  on40.Band = "40";
  aspen.push_back(on40);
  aspenQRP.push_back(on40);
  m["ASPEN"] = aspen;
  m["ASPEN_QRP"] = aspenQRP;
  ProcessedQSO dx1 = pq("3"), dxk = pq("4");
  // A short numeric code is padded to three digits, giving "001", while the letter K is kept as it
  // is.
  dx1.DXCode = "1";
  dxk.DXCode = "K";
  m["DXC"] = QSOList{dx1, dxk};
  ProcessedQSO p1 = pq("1234"), p2 = pq("500"), p3 = pq("7");
  p1.Pfx = "QA1", p1.PfxPts = "1234";
  p2.Pfx = "QB1", p2.PfxPts = "500";
  p3.Pfx = "QC1", p3.PfxPts = "x";
  m["P"] = QSOList{p1, p2, p3};
  ProcessedQSO tx = pq("9");
  tx.State = "TX";
  // Only WAS-D is stored, so the plain WAS set must stay absent below.
  m["WAS-D"] = QSOList{tx};
  m["D"] = QSOList{pq("1"), pq("2")};
  m["VAUNT"] = StringSet{"1"};
  m["SPRINT_TYPE"] = std::string("QDR");
  m["SPRINT"] = SprintContext{"QDR", {}, {"TX"}, "QX9VQ"};
  m["CTGM"] = SetMap{{"VE3", {"40M"}}};
  m["QZ5V_WORKED"] = std::string("wrong kind");  // ignored

  auto x = buildAwardGoalIndex(m);
  EXPECT_EQ(x.CountAspen, 10);
  EXPECT_TRUE(x.AspenYellowDone);
  EXPECT_EQ(x.AspenBandCount.at("20m"), 10);
  EXPECT_EQ(x.AspenBandCount.at("40m"), 1);
  EXPECT_TRUE(x.AspenQRPByBand->at("40m").contains("ON"));
  EXPECT_EQ(*x.WorkedDXC, (StringSet{"001", "K"}));
  EXPECT_EQ(x.CountDXC, 2);
  EXPECT_EQ(x.TotalPrefixPoints, 1734);
  EXPECT_EQ(x.PrefixWorked->at("QB1").PfxPts, "500");
  EXPECT_EQ(*x.WorkedWASD, StringSet{"TX"});
  EXPECT_EQ(x.CountWASD, 1);
  EXPECT_FALSE(x.WorkedWAS.has_value());
  EXPECT_EQ(x.CountD, 2);
  EXPECT_EQ(*x.VauntDedup, StringSet{"1"});
  EXPECT_EQ(x.SprintType, "QDR");
  EXPECT_EQ(x.SprintCtx->BonusCall, "QX9VQ");
  EXPECT_TRUE(x.CTGMWorked->at("VE3").contains("40M"));
  EXPECT_FALSE(x.QZ5VWorked.has_value());
}

TEST(SkimmerGoalIndex, InAnyTimeRange) {
  std::vector<TimeRange> r = {{at(2020, 5, 1, 10), at(2020, 5, 1, 12)}, {Time{}, at(2030, 1, 1)}};
  EXPECT_TRUE(inAnyTimeRange(at(2020, 5, 1, 10), r));
  EXPECT_FALSE(inAnyTimeRange(at(2020, 5, 1, 12), r));
  EXPECT_FALSE(inAnyTimeRange(at(2020, 5, 2), r));  // the open range matches nothing
  EXPECT_FALSE(inAnyTimeRange(at(2020, 5, 1, 11), {}));
}

TEST(SkimmerGoalIndex, VauntContactsOfAMonth) {
  MemberMap members;
  auto add = [&](std::string nr, std::string call, bool joined) {
    Member m;
    m.PlainNumber = m.VORQNumber = nr;
    m.Callsign = call;
    if (joined) m.JoinDate = at(2000, 1, 1, 0);
    members[call] = m;
  };
  add("100", "QA1OP", true);
  for (int i = 1; i <= 9; ++i) add(std::to_string(i), "QA" + std::to_string(i) + "ZZ", true);
  // The club station has a join date like the others, so only the check on its call can keep it
  // out.
  add("50", "QX9VQ", true);
  add("60", "QA6NJ", false);  // no join date
  auto p = *NewAwardProcessor(members, "QA1OP");

  // The window runs from 00:30 to 01:30, so a contact at 01:00 is inside it and those at 02:00 and
  // 05:00 are outside.
  const std::vector<TimeRange> sprint = {{at(2020, 5, 13, 0, 30), at(2020, 5, 13, 1, 30)}};
  auto q = [](std::string call, Time t, std::string band = "40m", std::string on = "") {
    QSO c;
    c.Call = call;
    c.QSODate = t;
    c.Band = band;
    c.TimeOn = on;
    return c;
  };
  p.ProcessQSOs({
      q("QA1ZZ", at(2020, 5, 31, 23, 59, 59)),         // last second: counts
      q("QA2ZZ", at(2020, 6, 1, 0, 0, 0)),             // next month
      q("QA3ZZ", at(2020, 4, 30, 23, 59, 59)),         // previous month
      q("QA4ZZ", at(2020, 5, 13, 1)),                  // in the sprint on 40m
      q("QA5ZZ", at(2020, 5, 13, 1), "30M"),           // WARC: counts
      q("QA6ZZ", at(2020, 5, 13, 5), "40m", "0100"),   // time on puts it in the sprint
      q("QA7ZZ", at(2020, 5, 13, 1), "40m", "2460"),   // unreadable time on: the date decides
      q("QA8ZZ", at(2020, 5, 13, 1), "40m", "0200"),   // time on after the sprint: counts
      q("QX9VQ", at(2020, 5, 2)),                      // the club station
      q("QA6NJ", at(2020, 5, 2)),                      // no join date
  });
  // Checked first so that a number missing below is due to the count and not to the processor.
  ASSERT_EQ(p.processedQSOs.size(), 10u);
  // Member 6 is dated 05:00, but its time on moves it to 01:00, inside the sprint; member 8 goes
  // the other way, from 01:00 to 02:00. Member 7 keeps its dated 01:00 and is left out.
  EXPECT_EQ(getVauntContactsForMonth(p, 2020, 5, sprint), (StringSet{"1", "5", "8"}));
  // December makes the end of the month fall in the next year.
  EXPECT_EQ(getVauntContactsForMonth(p, 2020, 12, sprint), StringSet{});
}

TEST(SkimmerGoalIndex, SprintTypesWithoutVaunt) {
  for (const char* t : {"QDR", " qdr-a ", "QDR-E", "grm"}) EXPECT_TRUE(sprintTypeExcludesVAUNT(t)) << t;
  // QDRX shows that the whole name is compared, not its beginning.
  for (const char* t : {"", "LPW", "VQP", "QDRX"}) EXPECT_FALSE(sprintTypeExcludesVAUNT(t)) << t;
}

}  // namespace
}  // namespace vorq::skimmer
