#include "logstore/stats.hpp"

#include <gtest/gtest.h>

namespace vorq::logstore {
namespace {

model::QSO Q(std::string call, std::string vorq, std::string band, std::string state = "NY", std::string country = "") {
  model::QSO q;
  q.Call = std::move(call);
  q.VORQ = std::move(vorq);
  q.Band = std::move(band);
  q.State = std::move(state);
  q.Country = std::move(country);
  return q;
}

std::vector<const model::QSO*> Ptrs(const std::vector<model::QSO>& v) {
  std::vector<const model::QSO*> out;
  for (const auto& q : v) out.push_back(&q);
  return out;
}

TEST(LogStats, SameMemberOnTwoBands) {
  std::vector<model::QSO> log{Q("K1A", "12345", "20m"), Q("K1A", "12345", "40m")};
  auto s = ComputeLogStats(log, {.month = 3});
  EXPECT_EQ(s.qsoCount, 2);
  EXPECT_EQ(s.uniqueMembers, 1);
  EXPECT_EQ(s.spcCount, 1);
  EXPECT_EQ(s.rawScore, 2);
  EXPECT_EQ(s.vauntLabel, "March Vaunt:");
}

TEST(LogStats, LevelsDefaultsAndBonusStation) {
  std::vector<model::QSO> log{Q("A", "12345H", "20m"), Q("B", "777Hx8", "20m"), Q("C", "9", "20m"),
                              Q("BONUS", "", "20m"), Q("bonus ", "", "20m"), Q("BONUS", "", "40m"),
                              Q("X", "", "", "", "")};
  auto s = ComputeLogStats(log, {.dovrPtsPerBand = 0, .bonusStation = " bonus", .addlBonusPoints = 7});
  EXPECT_EQ(s.hsLogged, 1);
  EXPECT_EQ(s.dsLogged, 0);
  EXPECT_EQ(s.qsoCount, 2);  // 12345 and 9 on 20m; the multiple counts as a non-member
  EXPECT_EQ(s.spcCount, 2);  // NY and UNK
  EXPECT_EQ(s.dhjBonus, 10);
  EXPECT_EQ(s.sprintBonus, 2 * 25 + 7);
  EXPECT_EQ(s.sprintScore, s.rawScore + s.dhjBonus + s.sprintBonus);
  EXPECT_EQ(ComputeLogStats({Q("A", "1D", "20m")}, {.dovrPtsPerBand = 0}).dhjBonus, 5);
  EXPECT_EQ(ComputeLogStats({Q("A", "1D", "20m")}, {.dovrPtsPerBand = 8}).dhjBonus, 8);
}

// Texts that differ only in spelling count once; numbers that differ only
// by leading zeros, or are too long for a machine word, stay apart.
TEST(LogStats, CountsNormalisedTextsNotSpellings) {
  const std::string longNo(25, '7');
  std::vector<model::QSO> log{Q("A", "123", "20m", "ny"),        Q("B", "0123", " 20M", "NY"),
                              Q("C", "123D", "20", " NY "),      Q("D", longNo, "40m", "", "Germany"),
                              Q("E", longNo + "1", "40m", "", "GERMANY"), Q("F", longNo + "H", "40", "ON"),
                              Q("G", "123", "", "", "")};
  auto s = ComputeLogStats(log, {});
  EXPECT_EQ(s.qsoCount, 4);  // 20m: 123, 0123; 40m: two distinct long numbers
  EXPECT_EQ(s.uniqueMembers, 4);
  EXPECT_EQ(s.spcCount, 4);  // NY, GERMANY, ON, UNK
  EXPECT_EQ(s.dsLogged, 1);
  EXPECT_EQ(s.hsLogged, 1);
  auto t = ComputeQSOStats(Ptrs(log), "");
  EXPECT_EQ(t.uniqueMembers, 4);
  EXPECT_EQ(t.spcCount, 4);
  ASSERT_EQ(t.perBand.size(), 2u);
  EXPECT_EQ(t.perBand[0].band, "40m");
  EXPECT_EQ(t.perBand[0].qsoCount, 3);  // contacts, not members
  EXPECT_EQ(t.perBand[0].spcCount, 2);
  EXPECT_EQ(t.perBand[0].hsLogged, 1);
  EXPECT_EQ(t.perBand[1].band, "20m");
  EXPECT_EQ(t.perBand[1].spcCount, 1);
  EXPECT_EQ(t.perBand[1].dsLogged, 1);
}

// Many distinct raw values (more than a log usually repeats) count as well.
TEST(LogStats, ManyDistinctBandsAndStates) {
  std::vector<model::QSO> log;
  for (int i = 0; i < 40; ++i) {
    log.push_back(Q("A", "1", std::to_string(i + 100) + "m", "X" + std::to_string(i), "Germany"));
    log.push_back(Q("B", "2", std::to_string(i + 100), "", "Country number " + std::to_string(i % 3)));
  }
  auto s = ComputeLogStats(log, {});
  EXPECT_EQ(s.qsoCount, 80);  // 40 bands, two members on each
  EXPECT_EQ(s.uniqueMembers, 2);
  EXPECT_EQ(s.spcCount, 4);  // GERMANY and three countries
}

TEST(QSOStats, BandsKeysDatesAndUnknownSPC) {
  std::vector<model::QSO> log{Q("A", "1D", "20m"), Q("B", "", "2m", "", ""), Q("C", "2J", "20m", "ON")};
  log[0].Date = model::MakeDate(2026, 3, 2);
  log[2].Date = model::MakeDate(2025, 1, 9);
  log[0].KeyType = " sk";
  log[1].KeyType = "BUG";
  log[0].DXCC = 291;
  auto s = ComputeQSOStats(Ptrs(log), "");
  EXPECT_EQ(s.qsoCount, 3);
  EXPECT_EQ(s.nonMemberQSOs, 1);
  EXPECT_EQ(s.spcCount, 3);  // NY, UNK, ON
  EXPECT_EQ(s.firstQSODate, "2025-01-09");
  EXPECT_EQ(s.lastQSODate, "2026-03-02");
  EXPECT_EQ(s.keyTypeSK, 1);
  EXPECT_EQ(s.keyTypeBUG, 1);
  EXPECT_EQ(s.keyTypeBlank, 1);
  EXPECT_EQ(s.dxccCount, 1);
  EXPECT_EQ(s.continentCount, 1);
  ASSERT_EQ(s.perBand.size(), 1u);  // 2m counts in the totals but has no row
  EXPECT_EQ(s.perBand[0].band, "20m");
  EXPECT_EQ(s.perBand[0].qsoCount, 2);
  EXPECT_EQ(s.perBand[0].jsLogged, 1);
  auto text = util::json::write(ComputeQSOStats({}, ""));
  EXPECT_EQ(text.find("firstQSODate"), std::string::npos);
  EXPECT_EQ(text.find("sprintScope"), std::string::npos);
  EXPECT_NE(text.find("\"perBand\":[]"), std::string::npos);
}

TEST(SPCList, SplitsAndSkipsUnknown) {
  std::vector<model::QSO> log{Q("A", "", "20m", "ny"), Q("B", "", "20m", "ON"), Q("C", "", "20m", "", "Germany"),
                              Q("D", "", "20m", "", "")};
  auto r = ComputeSPCList(Ptrs(log), "");
  EXPECT_EQ(r.us, (std::vector<std::string>{"NY"}));
  EXPECT_EQ(r.ca, (std::vector<std::string>{"ON"}));
  EXPECT_EQ(r.dx, (std::vector<std::string>{"GERMANY"}));
  EXPECT_EQ(r.dxTotal, 331);
}

// A DX country counts once, by its entity, whatever its spelling: the form's
// member-list name with the entity code, the table's name from an import,
// the table's name alone; shown under the table's name.
TEST(SPCList, DXCountryCountsByItsEntity) {
  std::vector<model::QSO> log{Q("A", "1", "20m", "", "Fed. Rep. of Germany"), Q("B", "2", "20m", "", "Federal Republic of Germany"),
                              Q("C", "3", "40m", "", "federal republic of germany"), Q("D", "4", "40m", "", "Atlantis"),
                              Q("E", "5", "40m", "", "United States"), Q("F", "6", "40m", "MA", "Germany"),
                              Q("G", "7", "40m", "", "Germany")};
  log[0].DXCC = 230;
  log[1].DXCC = 230;
  log[4].DXCC = 291;  // a home entity keeps its text
  log[5].DXCC = 291;
  log[6].DXCC = 999;  // no entity: the text
  const std::string germany = "FEDERAL REPUBLIC OF GERMANY";
  auto r = ComputeSPCList(Ptrs(log), "");
  EXPECT_EQ(r.us, (std::vector<std::string>{"MA"}));
  EXPECT_EQ(r.dx, (std::vector<std::string>{"ATLANTIS", germany, "GERMANY", "UNITED STATES"}));
  auto t = ComputeQSOStats(Ptrs(log), "");
  EXPECT_EQ(t.spcCount, 5);
  ASSERT_EQ(t.perBand.size(), 2u);
  EXPECT_EQ(t.perBand[0].spcCount, 5);  // 40m: the table name written small, Atlantis, United States, MA, GERMANY
  EXPECT_EQ(t.perBand[1].spcCount, 1);  // 20m: two spellings, one country
  EXPECT_EQ(ComputeLogStats(log, {}).spcCount, 5);
  EXPECT_EQ(CountedSPC("", "Fed. Rep. of Germany", 230), germany);
  EXPECT_EQ(CountedSPC("ny", "Fed. Rep. of Germany", 230), "NY");
  EXPECT_EQ(CountedSPC("", "", 230), "UNK");
}

TEST(LogStats, SprintLogFromFileOrFolderName) {
  model::QSO q;
  EXPECT_TRUE(ComputeLogStats({}, {.filePath = "/logs/GRM/my.adi"}).isSprintLog);
  EXPECT_EQ(ComputeLogStats({}, {.filePath = "/logs/GRM/my.adi"}).sprintName, "GRM");
  EXPECT_FALSE(ComputeLogStats({}, {.filePath = ""}).isSprintLog);
}

}  // namespace
}  // namespace vorq::logstore
