/*
 * Checks the worked-states award code from the bare state rule up to the written application file,
 * against an in-memory log and a small member database. The fixture's service shares the log and
 * member objects with the test, so a test fills log->open.QSOs or swaps members->db and the next
 * call works from the new content. Status tests compare which call filled each state, while row
 * tests ask the service for application rows directly. The clock is fixed, and output goes to a
 * temporary folder that is removed after each test.
 */
#include "app/awards/was_status.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/awards/testing.hpp"
#include "awards/testing.hpp"

namespace vorq::app {
namespace {

using awards::testing::D;

// A level date left out means the member never reached that level. The call is built from the
// number, "QX2NEW" for "2", and differs from the calls the tests log, so a row shows whether it
// took the logged call or the member's.
membership::Member M(std::string nr, std::string spc, std::optional<membership::Date> dovr = {},
                     std::optional<membership::Date> halv = {}, std::optional<membership::Date> jorv = {}) {
  membership::Member m;
  m.VORQ = m.VORQNr = nr;
  m.Call = "QX" + nr + "NEW";
  m.Name = "N" + nr;
  m.SPC = spc;
  m.DovrDate = dovr;
  m.HalvDate = halv;
  m.JorvDate = jorv;
  return m;
}

// The call here is mostly a label for the expected result: the member is found by the number. An
// index of -1 marks a contact that was not read from a file.
model::QSO Q(std::string call, std::string nr, std::string state, model::Date date, std::string band = "20m",
             std::int64_t index = -1) {
  model::QSO q;
  q.Call = call;
  q.VORQ = nr;
  q.State = state;
  q.Date = date;
  q.Band = band;
  q.Mode = "CW";
  q.OriginalIndex = index;
  return q;
}

// The log and members must be declared before the service, because members are initialised in
// declaration order and the service's environment copies both pointers.
struct WAS : ::testing::Test {
  std::shared_ptr<testing::MemoryAwardLogs> log = std::make_shared<testing::MemoryAwardLogs>();
  std::shared_ptr<testing::LoggedNumbers> members = std::make_shared<testing::LoggedNumbers>();
  // The process id and test name keep runs in parallel apart. Nothing creates the folder here, so
  // a test can check that a refusal leaves no folder behind.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("was-test-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  AwardService service{AwardsEnv{.appName = "VORQLogger",
                                 .appVersion = "test",
                                 .dataDir = [this] { return dir.string(); },
                                 .now = [] { return util::SysTime(std::chrono::sys_days(D(2024, 3, 8))); },
                                 .log = log,
                                 .members = members}};

  void SetUp() override {
    // Member 5 has three different level dates, so one contact date can count for the second level
    // and still be too early for the third.
    members->db = membership::BuildMemberDB({
        M("2", "TX", D(2011, 6, 1)),                              // first level before WAS-D began
        M("3", "CA", D(2009, 1, 1), D(2015, 1, 1)),               // second level from 2015
        M("4", "ON"),                                             // no level
        M("5", "NY", D(2010, 1, 1), D(2012, 1, 1), D(2017, 1, 1)),  // all three
    });
  }
  // A path that does not exist is no error for remove_all, and it removes a plain file too, which
  // the last test leaves in the folder's place.
  void TearDown() override { std::filesystem::remove_all(dir); }

  // A band without contacts gives an empty map. The map loses the order of the rows, and a later
  // row of the same state would replace the earlier call.
  static std::map<std::string, std::string> StateCalls(const AwardBand& b) {
    std::map<std::string, std::string> out;
    if (b.qsos)
      for (const auto& r : *b.qsos) out[r.state] = r.call;
    return out;
  }
  // Keeps the order of the rows, unlike StateCalls, so the comparisons also prove the sorting by
  // state.
  static std::vector<std::string> States(const std::vector<awards::ApplicationQSO>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.State + ":" + r.Call);
    return out;
  }
  std::vector<awards::ApplicationQSO> Rows(std::string_view key, std::string_view band = "ALL") {
    return service.getQualifyingWASQSOs(key, log->open, members->db.get(), band, "1");
  }
};

// The two rules part only when a logged state is not one of the 50 and a member can stand in: "ON"
// with the Texas member stays "ON" for the status but becomes "TX" for the application.
TEST(WASState, BothRulesOfTheStateACountsFor) {
  const membership::Member tx = M("2", " tx ");
  const membership::Member dc = M("3", "dc");
  struct Case {
    std::string_view logged;
    const membership::Member* member;
    std::string status, app;
  } cases[] = {
      {"dc", nullptr, "MD", "MD"},      {" Dc ", &tx, "MD", "MD"},  {"", &tx, "TX", "TX"},
      {"ON", &tx, "ON", "TX"},          {"XX", &tx, "XX", "TX"},    {"", &dc, "MD", "MD"},
      {"", nullptr, "", ""},            {"ON", nullptr, "ON", "ON"}, {"ak", &tx, "AK", "AK"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wasStateWithFallback(c.logged, c.member), c.status) << c.logged;
    EXPECT_EQ(wasStateWithFallbackApp(c.logged, c.member), c.app) << c.logged;
  }
}

TEST_F(WAS, EmptyLogAnswersNoQSOsLoaded) {
  const WASAwardStatusResult r = service.GetWASAwardStatus("1");
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.message, "No QSOs loaded");
  // Without contacts the maps stay empty; they do not hold twelve bands with zero progress.
  EXPECT_TRUE(r.was.empty() && r.wasd.empty() && r.wash.empty() && r.wasj.empty());
}

TEST_F(WAS, StatusPerAwardAndBand) {
  // The order matters, since the first contact that qualifies for a state keeps it. The last one
  // is logged as "40M" to show that the band's case is ignored.
  log->open.QSOs = {
      Q("TX-EVE", "2", "", D(2011, 6, 11)),         // WAS-D not begun yet
      Q("TX-DAY", "2", "", D(2011, 6, 12)),         // the first day of WAS-D
      Q("CA-DC", "3", "dc", D(2016, 3, 1), "40m"),  // DC counts for MD
      Q("ON", "4", "ON", D(2016, 3, 1)),            // a province: not a state
      Q("NY-1", "5", "NY", D(2016, 3, 1), "40m"),
      Q("NY-2", "5", "NY", D(2018, 1, 1), "40m"),   // NY again, now with the third level
      Q("TX-40", "2", "TX", D(2020, 1, 1), "40M"),
  };
  const WASAwardStatusResult r = service.GetWASAwardStatus("1");
  EXPECT_EQ(r.message, "WAS award status calculated successfully");
  // An assertion that ends the test, because at() below would throw on a missing band. "ALL" is
  // one of the twelve.
  for (const AwardBands* m : {&r.was, &r.wasd, &r.wash, &r.wasj}) ASSERT_EQ(m->size(), 12u);
  using Calls = std::map<std::string, std::string>;
  EXPECT_EQ(StateCalls(r.was.at("ALL")), (Calls{{"TX", "TX-EVE"}, {"MD", "CA-DC"}, {"NY", "NY-1"}}));
  EXPECT_EQ(StateCalls(r.was.at("40m")), (Calls{{"MD", "CA-DC"}, {"NY", "NY-1"}, {"TX", "TX-40"}}));
  // TX-EVE lies one day before the variant's start, so the next Texas contact takes the state.
  EXPECT_EQ(StateCalls(r.wasd.at("20m")), (Calls{{"TX", "TX-DAY"}}));
  // Member 3 reached the second level in 2015, member 2 never did.
  EXPECT_EQ(StateCalls(r.wash.at("ALL")), (Calls{{"MD", "CA-DC"}, {"NY", "NY-1"}}));
  // NY-1 from 2016 is before member 5's third level of 2017-01-01, so it is passed over and NY-2
  // from 2018 fills New York.
  EXPECT_EQ(StateCalls(r.wasj.at("ALL")), (Calls{{"NY", "NY-2"}}));
  EXPECT_EQ(r.wasj.at("20m").progress, 0);
  EXPECT_FALSE(r.wasj.at("20m").qsos);
  // The row: the level held on the date, the member's name, the state
  // resolved.
  const AwardQSOData& md = r.was.at("ALL").qsos->at(0).state == "MD" ? r.was.at("ALL").qsos->at(0)
                           : r.was.at("ALL").qsos->at(1).state == "MD" ? r.was.at("ALL").qsos->at(1)
                                                                        : r.was.at("ALL").qsos->at(2);
  // Member 3 held the second level from 2015-01-01, so a contact in March 2016 carries the suffix
  // H.
  EXPECT_EQ(md.vorq, "3H");
  EXPECT_EQ(md.name, "N3");
  EXPECT_EQ(md.date, "2016-03-01");
  EXPECT_EQ(r.was.at("ALL").target, 50);
}

TEST_F(WAS, WithoutAMemberListOnlyPlainWASCounts) {
  // Contact A still counts through its logged state, but with no member there is no level date for
  // a variant to test.
  members->db = nullptr;
  log->open.QSOs = {Q("A", "2", "TX", D(2020, 1, 1)), Q("B", "9", "", D(2020, 1, 1))};
  const WASAwardStatusResult r = service.GetWASAwardStatus("1");
  EXPECT_EQ(r.was.at("ALL").progress, 1);  // no member: no SPC to fall back on
  EXPECT_EQ(r.wasd.at("ALL").progress, 0);
  EXPECT_EQ(r.wash.at("ALL").progress, 0);
}

TEST_F(WAS, FiftyStatesAchieveFortyNineDoNot) {
  std::vector<membership::Member> list;
  for (std::size_t i = 0; i < awards::USStates.size(); ++i) {
    list.push_back(M(std::to_string(100 + i), std::string(awards::USStates[i])));
    // The logged state is left empty, so each of the fifty states has to come from the SPC of the
    // member with the matching number.
    log->open.QSOs.push_back(Q("C" + std::to_string(i), std::to_string(100 + i), "", D(2020, 1, 1)));
  }
  members->db = membership::BuildMemberDB(list);
  AwardBand all = service.GetWASAwardStatus("1").was.at("ALL");
  EXPECT_EQ(all.progress, 50);
  EXPECT_TRUE(all.achieved);
  // Takes away the one contact of the last state; the next call counts the log afresh.
  log->open.QSOs.pop_back();
  all = service.GetWASAwardStatus("1").was.at("ALL");
  EXPECT_EQ(all.progress, 49);
  EXPECT_FALSE(all.achieved);
}

TEST_F(WAS, ApplicationRowsTakeTheContactFirstInTheFile) {
  log->open.QSOs = {
      Q("TX-LATE-IN-FILE", "2", "TX", D(2015, 1, 1), "40m", 7),
      Q("TX-EARLY-IN-FILE", "2", "TX", D(2016, 1, 1), "40m", 3),
      Q("TX-ADDED", "2", "TX", D(2014, 1, 1), "40m", -1),  // not read from the file
      Q("ON", "4", "ON", D(2016, 1, 1), "40m", 1),
      Q("ON-D", "2", "ON", D(2016, 1, 1), "20m", 2),
      Q("NY", "5", "ny", D(2016, 3, 1), "20m", 4),
  };
  // Three Texas contacts compete with indexes 7, 3 and -1. Index 3 wins although its date is the
  // latest, and -1 does not pass for the lowest. The Ontario contact has index 1 but yields no
  // row, as its member's SPC is no state either.
  const auto was40 = Rows("WAS", "40m");
  ASSERT_EQ(was40.size(), 1u);
  // The row names the member's current call and keeps the resolved state.
  EXPECT_EQ(States(was40), std::vector<std::string>{"TX:QX2NEW"});
  EXPECT_EQ(was40[0].Date, D(2016, 1, 1));
  EXPECT_EQ(was40[0].Index, 3);
  // The variant takes the member's SPC for a logged province; rows by state.
  EXPECT_EQ(States(Rows("WASD")), (std::vector<std::string>{"NY:QX5NEW", "TX:QX2NEW"}));
  EXPECT_EQ(States(Rows("WAS")), (std::vector<std::string>{"NY:QX5NEW", "TX:QX2NEW"}));
  // Member 2 never reached the second level, so ON-D cannot add Texas here.
  EXPECT_EQ(States(Rows("WASH", "20m")), std::vector<std::string>{"NY:QX5NEW"});
  // Rows are asked for by the key without a hyphen; the display form finds nothing.
  EXPECT_TRUE(Rows("WAS-D").empty());
}

TEST_F(WAS, ApplicationRefusalsAndTheFile) {
  GenerateWASApplicationInput in{.awardType = "WAS-D", .band = "ALL", .callsign = "QX1ME", .vorq = "1"};
  struct Case {
    std::string type, band, message;
  } refusals[] = {
      {"WAS-D", "ALL", "Invalid award type: WAS-D"},
      {"was", "ALL", "Invalid award type: was"},
      {"WAS", "11m", "Invalid band: 11m"},
      {"WAS", "", "Invalid band: "},
      {"WASJ", "20M", "No qualifying QSOs found for this award/band combination"},
  };
  // The log is filled before the refusals, so the type and band messages cannot stem from an empty
  // log. "20M" passes the band check and fails later, because the Texas member on 20m has no third
  // level.
  log->open.QSOs = {Q("TX", "2", "TX", D(2015, 1, 1), "20m", 0), Q("NY", "5", "NY", D(2016, 1, 1), "40m", 1)};
  for (const Case& c : refusals) {
    in.awardType = c.type;
    in.band = c.band;
    const GenerateWASApplicationResult r = service.GenerateWASApplication(in);
    EXPECT_FALSE(r.success) << c.type << " " << c.band;
    EXPECT_EQ(r.message, c.message);
    EXPECT_TRUE(r.filePath.empty());
  }
  // A refusal must leave the disk untouched, even the folder.
  EXPECT_FALSE(std::filesystem::exists(dir));

  in.awardType = "WAS";
  in.band = "all";
  const GenerateWASApplicationResult r = service.GenerateWASApplication(in);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "Application generated successfully with 2 states");
  EXPECT_EQ(r.stateCount, 2);
  std::ifstream f(r.filePath);
  const std::string text((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(text.find("Worked VORQ Members in 2 States"), std::string::npos) << text;

  // A band endorsement needs the award on the roster first; ALL does not.
  class Rosters final : public AwardRosters {
   public:
    // The roster lists another call under WASD, so the applicant QX1ME does not hold the award
    // yet.
    roster::AllRostersPtr getRosters() const override {
      auto all = std::make_shared<roster::AllRosters>();
      all->Rosters["WASD"] = std::make_shared<roster::Roster>(std::vector<roster::Roster::Entry>{{"QX9OTHER", {}}});
      return all;
    }
  };
  AwardService gated{AwardsEnv{.appName = "VORQLogger",
                               .appVersion = "test",
                               .dataDir = [this] { return dir.string(); },
                               .now = [] { return util::SysTime{}; },
                               .log = log,
                               .members = members,
                               .rosters = std::make_shared<Rosters>()}};
  // Both services share this members object, so the new list reaches the gated one.
  members->db = membership::BuildMemberDB({M("1", "MA"), M("2", "TX", D(2011, 6, 1)), M("5", "NY", D(2010, 1, 1))});
  in.awardType = "WASD";
  in.band = "20m";
  // The Texas contact on 20m would qualify for WAS-D, so the refusal comes from the roster check
  // and not from a lack of rows.
  EXPECT_EQ(gated.GenerateWASApplication(in).message, "Band endorsements need the WAS-D award first");
  in.band = "ALL";
  EXPECT_TRUE(gated.GenerateWASApplication(in).success);
  in.awardType = "WAS";

  // A folder that cannot be made: the reason, and no file.
  std::filesystem::remove_all(dir);
  { std::ofstream blocker(dir); }
  // A plain file now stands where the data folder should be, so the folder cannot be created. The
  // earlier success had made the folder, which is why it was removed first.
  const GenerateWASApplicationResult blocked = service.GenerateWASApplication(in);
  EXPECT_FALSE(blocked.success);
  EXPECT_TRUE(blocked.message.starts_with("Failed to generate application: ")) << blocked.message;
}

}  // namespace
}  // namespace vorq::app
