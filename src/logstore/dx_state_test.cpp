/*
 * Checks the move of an entity's code out of STATE with one table of cases, first over a long list
 * and then one contact at a time, so that both ways must give the same results. A second test
 * checks that a log to be written is copied only when a contact needs correcting, and that the log
 * in memory keeps its values.
 */
#include "logstore/dx_state.hpp"

#include <gtest/gtest.h>

#include "dxcc/entity.hpp"

namespace vorq::logstore {
namespace {

model::QSO dx(std::int64_t dxcc, std::string state, std::string spc = "", std::string country = "") {
  model::QSO q;
  q.DXCC = dxcc;
  q.State = std::move(state);
  q.SPC = std::move(spc);
  q.Country = std::move(country);
  return q;
}

TEST(DXCountryState, CodeMovesOutOfState) {
  // The cases below rest on these two codes, so the test stops here if the table has others.
  ASSERT_EQ(dxcc::SPCCodeByDXCC(230), "GER");
  ASSERT_EQ(dxcc::SPCCodeByDXCC(227), "FRA");
  // For a case with changed false, state and spc are the values put in, down to the single blank
  // of the empty state.
  struct Case {
    std::string name;
    model::QSO q;
    bool changed;
    std::string state, spc;
  } cases[] = {
      {"lower-case code, empty SPC", dx(230, "ger"), true, "", "GER"},
      {"SPC held the country's name", dx(230, "GER", "Germany", "Germany"), true, "", "GER"},
      {"SPC held something else", dx(230, "GER", "DL", "Germany"), true, "", "DL"},
      {"SPC already the code", dx(230, " GER ", "GER"), true, "", "GER"},
      {"AK is a US state too", dx(6, "AK"), false, "AK", ""},
      {"AS is no US code", dx(9, "AS"), true, "", "AS"},
      {"USA has no SPC row", dx(291, "GER"), false, "GER", ""},
      {"Canada has no SPC row", dx(1, "ON"), false, "ON", ""},
      {"no entity", dx(0, "GER"), false, "GER", ""},
      {"another entity's code", dx(230, "FRA"), false, "FRA", ""},
      {"empty state", dx(230, " "), false, " ", ""},
  };
  // A long list, done on several threads, gives each contact its own result.
  std::vector<model::QSO> many;
  // 3000 rounds of 11 cases make 33,000 contacts, well over the 4096 of one block. They are pushed
  // in table order, so i modulo the number of cases finds the expected result again.
  for (int i = 0; i < 3000; ++i)
    for (const auto& c : cases) many.push_back(c.q);
  clearDXCountryStates(many);
  for (std::size_t i = 0; i < many.size(); ++i) {
    const auto& c = cases[i % std::size(cases)];
    ASSERT_EQ(many[i].State.str(), c.state) << c.name;
    ASSERT_EQ(many[i].SPC.str(), c.spc) << c.name;
  }
  for (auto& c : cases) {
    // The list held copies, so the cases are still unchanged here. The question has to come before
    // the correction, which empties STATE and would turn the answer to empty.
    EXPECT_EQ(dxCountryStateCode(c.q).empty(), !c.changed) << c.name;
    EXPECT_EQ(clearDXCountryState(c.q), c.changed) << c.name;
    EXPECT_EQ(c.q.State.str(), c.state) << c.name;
    EXPECT_EQ(c.q.SPC.str(), c.spc) << c.name;
  }
}

TEST(DXCountryState, LogForWriteCopiesOnlyWhenNeeded) {
  model::LogFile log;
  log.FilePath = "/logs/a.adi";
  log.Modified = true;
  log.StationCallsign = "QX1VQ";
  // One proper state and one entity code: a single contact to correct is enough to have the whole
  // log copied.
  log.QSOs = {dx(291, "MA"), dx(230, "GER")};
  log.QSOs[1].Modified = false;
  model::LogFile scratch;
  const model::LogFile& out = logFileForWrite(log, scratch);
  ASSERT_EQ(&out, &scratch);
  EXPECT_EQ(out.FilePath, log.FilePath);
  EXPECT_EQ(out.StationCallsign, "QX1VQ");
  EXPECT_TRUE(out.Modified);
  // The contact with a real state comes through the copy unchanged.
  EXPECT_EQ(out.QSOs[0], log.QSOs[0]);
  EXPECT_EQ(out.QSOs[1].State.str(), "");
  EXPECT_EQ(out.QSOs[1].SPC.str(), "GER");
  // The log in memory keeps what it held.
  EXPECT_EQ(log.QSOs[1].State.str(), "GER");
  EXPECT_EQ(log.QSOs[1].SPC.str(), "");
  EXPECT_FALSE(log.QSOs[1].Modified);

  // With the code already in the SPC and STATE empty there is nothing to correct, so the log
  // itself is returned and the scratch log stays empty.
  log.QSOs[1] = dx(230, "", "GER");
  model::LogFile unused;
  EXPECT_EQ(&logFileForWrite(log, unused), &log);
  EXPECT_TRUE(unused.QSOs.empty());
}

}  // namespace
}  // namespace vorq::logstore
