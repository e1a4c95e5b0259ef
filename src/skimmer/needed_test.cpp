/*
 * Checks which goal and target labels the spot processor gives for a station. The label and Aspen
 * tier tests call the formatting functions directly; most others go through Fixture, change its
 * members, dates and goal index, and read the report back. Fixture::p() copies those parts into a
 * new processor on each call, so a change takes effect at the next question. The last test fills
 * the same data from an engine run instead of by hand.
 */
#include "skimmer/needed.hpp"

#include <gtest/gtest.h>

namespace vorq::skimmer {
namespace {

using namespace std::chrono;
using Labels = std::vector<std::string>;

// Midnight at the start of the given date. The tests use Time{} for a date that is not set.
Time at(int y, unsigned m, unsigned d) { return Time{sys_days{year{y} / month{m} / day{d}}.time_since_epoch()}; }

TEST(SkimmerNeeded, LevelLabels) {
  const Time held = at(2010, 1, 1);
  struct Case {
    std::string letter;
    int count;
    Time date;
    int divisor;
    std::string want;
  };
  // Up to ten the label is count / divisor + 1, so 999 / 100 gives 9 + 1 = Dx10. Past ten it goes
  // up to the next multiple of five: 1000 gives 11 and so Dx15, 1499 gives 15 and stays, 1500
  // gives 16 and so Dx20. With an unset date the bare letter is expected even at 150.
  const Case cases[] = {
      {"D", 150, held, 100, "Dx2"},    {"D", 999, held, 100, "Dx10"},  {"D", 1000, held, 100, "Dx15"},
      {"D", 1499, held, 100, "Dx15"},  {"D", 1500, held, 100, "Dx20"}, {"D", 50, held, 100, "D"},
      {"D", 150, Time{}, 100, "D"},    {"J", 450, held, 200, "Jx3"},   {"J", 2999, held, 200, "Jx15"},
      {"H", 100, held, 50, "Hx3"},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(formatDHJAwardLevel(tc.letter, tc.count, tc.date, tc.divisor), tc.want) << tc.letter << tc.count;

  // The station at hand is counted in: 8 worked makes 9, still short of 10, while 9 makes 10 and
  // the label moves on to 25.
  const std::pair<int, std::string> dx[] = {{0, "DXCx10"}, {8, "DXCx10"}, {9, "DXCx25"}, {49, "DXCx75"}, {74, "DXCx100"}};
  for (const auto& [count, want] : dx) EXPECT_EQ(formatDXAwardLevel("DXC", count), want) << count;

  ProcessedQSO kept;
  kept.PfxPts = "500";
  // The points are the member number less those of the contact kept for the prefix, 1234 - 500 =
  // 734 in the second case. Text that is no number adds 0.
  EXPECT_EQ(formatPrefixAwardLevel(0, "1234", nullptr), "Px1(new +1234)");
  EXPECT_EQ(formatPrefixAwardLevel(600'000, "1234", &kept), "Px2(+734)");
  EXPECT_EQ(formatPrefixAwardLevel(5'000'000, "x", nullptr), "Px15(new +0)");
  EXPECT_EQ(formatPrefixAwardLevel(7'500'001, "1", nullptr), "Px20(new +1)");
}

// The parts of a processor with the operator QA1OP and the given members,
// without an engine run; p() makes the processor over them as they are now.
struct Fixture {
  Config config;
  MemberMap members;
  AwardMap awards;
  AwardGoalIndex goalIndex;
  QSOTimes qsosByMemberNumber;
  Time myDDate{}, myHDate{}, myJDate{};
  std::string myDXCode;
  std::shared_ptr<const EventSections> sections;
  std::shared_ptr<SpotProcessor> built;

  // Stores an active member and returns a copy of it, so later changes have to go through
  // members[call].
  Member add(std::string nr, std::string call, std::string spc = "ZZ") {
    Member m;
    m.PlainNumber = m.VORQNumber = nr;
    m.Callsign = call;
    m.SPC = spc;
    m.Status = "A";
    members[call] = m;
    return m;
  }
  Fixture() {
    config.MyCallsign = "QA1OP";
    config.Goals = {};
    config.Targets = {};
    add("100", "QA1OP");
  }
  // The reference is good until the next call, which replaces the processor held in built.
  const SpotProcessor& p() {
    built = SpotProcessor::New({.config = config,
                                .members = std::make_shared<const MemberMap>(members),
                                .awards = std::make_shared<const AwardMap>(awards),
                                .qsosByMemberNumber = std::make_shared<const QSOTimes>(qsosByMemberNumber),
                                .myDDate = myDDate,
                                .myHDate = myHDate,
                                .myJDate = myJDate,
                                .myDXCode = myDXCode,
                                .goalIndex = std::make_shared<const AwardGoalIndex>(goalIndex),
                                .sections = sections});
    return *built;
  }
  Labels goals(std::string call, std::string band = "") { return p().buildGoalTargetReport(call, band).first; }
};

TEST(SkimmerNeeded, NoGoalsForTheOperatorInactiveOrUnknown) {
  Fixture f;
  f.config.Goals = Config{}.Goals;
  f.config.Targets = Config{}.Targets;
  f.add("2", "QA2SK");
  f.members["QA2SK"].Status = "SK";
  f.add("3", "QA3E");
  f.members["QA3E"].Status = "";
  for (const char* call : {"QA1OP", "QA2SK", "QA3E", "QA9NOBODY"}) {
    auto [g, t] = f.p().buildGoalTargetReport(call, "40M");
    EXPECT_TRUE(g.empty()) << call;
    EXPECT_TRUE(t.empty()) << call;
  }
  f.add("4", "QA4ZZ");
  // A plain active member does get goals from the defaults, so the empty lists above are due to
  // the calls and statuses.
  EXPECT_FALSE(f.goals("QA4ZZ").empty());
}

TEST(SkimmerNeeded, DovraneAndHalvertGoals) {
  Fixture f;
  f.config.Goals = {"D", "H"};
  f.goalIndex.WorkedD = StringSet{"5"};
  // Present but empty means nothing is worked yet; a missing list, as at the end of this test,
  // offers no goal.
  f.goalIndex.WorkedH = StringSet{};
  f.goalIndex.CountD = 150;
  f.goalIndex.CountH = 10;
  f.add("5", "QA5ZZ");
  f.add("6", "QA6ZZ");
  f.members["QA6ZZ"].DDate = at(2001, 1, 1);
  EXPECT_EQ(f.goals("QA5ZZ"), Labels{});
  EXPECT_EQ(f.goals("QA6ZZ"), Labels{"D"});  // the operator holds no Dovrane yet
  f.myDDate = at(2000, 1, 1);
  // With the date set, the count of 150 shows as Dx2, and H opens because operator and member both
  // hold Dovrane.
  EXPECT_EQ(f.goals("QA6ZZ"), (Labels{"Dx2", "H"}));
  f.add("7", "QA7ZZ");
  EXPECT_EQ(f.goals("QA7ZZ"), Labels{"Dx2"});  // no H for a member without Dovrane
  f.goalIndex.WorkedD.reset();  // list missing from the award map: nothing offered
  EXPECT_EQ(f.goals("QA7ZZ"), Labels{});
}

TEST(SkimmerNeeded, StatesAspenPrefixDXAndTLV) {
  Fixture f;
  f.config.Goals = {"WAS", "ASPEN", "P", "DX", "TLV"};
  auto& x = f.goalIndex;
  x.WorkedWAS = StringSet{"TX"};
  // Codes match without regard to leading zeros: the member's 1 is found as 001.
  x.WorkedDXC = StringSet{"001"};
  x.WorkedDXQ = StringSet{};
  x.PrefixWorked.emplace();
  ProcessedQSO kept;
  kept.PfxPts = "500";
  (*x.PrefixWorked)["QA1"] = kept;
  f.myDXCode = "1";
  f.add("1234", "QA1ON", "ON");
  f.members["QA1ON"].DXCode = "1";
  // Ontario: no state goal, yellow Aspen, prefix with more points, DXQ not
  // offered for the operator's own entity, DXC already worked.
  EXPECT_EQ(f.goals("QA1ON"), (Labels{"YELLOW-ASPEN", "Px1(+734)", "TLV"}));
  f.add("9", "QB9TX", "TX");
  f.add("8", "QC8CA", "CA");
  f.members["QC8CA"].DXCode = "291";
  // TX is already worked, and a member without a DXCode gets neither DX goal.
  EXPECT_EQ(f.goals("QB9TX"), (Labels{"Px1(new +9)", "TLV"}));
  EXPECT_EQ(f.goals("QC8CA"), (Labels{"WAS", "Px1(new +8)", "DXCx10", "DXQx10", "TLV"}));
  x.CountTLVSK = x.CountTLVBUG = x.CountTLVSS = 100;
  EXPECT_EQ(f.goals("QB9TX"), Labels{"Px1(new +9)"});
}

TEST(SkimmerNeeded, AspenTiers) {
  AwardGoalIndex x;
  x.WorkedAspen = StringSet{"NS", "QC", "ON", "MB", "SK", "AB", "BC", "NB", "PE", "VO1"};
  x.CountAspen = 10;
  x.AspenYellowDone = true;
  x.AspenByBand = SetMap{{"40m", {"NS", "QC", "ON"}}};
  x.AspenBandCount["40m"] = 3;
  // MB is among the ten worked overall but not among the three on 40m, so the band tier still
  // wants it. Without a band, as in the next check, that tier offers nothing.
  EXPECT_EQ(aspenGoalFor(&x, "MB", "40m", false), "ORANGE-ASPEN 40M");
  EXPECT_EQ(aspenGoalFor(&x, "MB", "", false), "");
  EXPECT_EQ(aspenGoalFor(nullptr, "MB", "40m", false), "YELLOW-ASPEN");
  // The count alone moves 40m on to the next tier; AspenByBand still lists three.
  x.AspenBandCount["40m"] = 10;
  x.AspenQRPByBand = SetMap{{"40m", {"ON"}}};
  // Gold has its own worked list and needs the last argument to be true: MB is missing from that
  // list, ON is in it.
  EXPECT_EQ(aspenGoalFor(&x, "MB", "40m", true), "GOLD-ASPEN 40M");
  EXPECT_EQ(aspenGoalFor(&x, "ON", "40m", true), "");
  EXPECT_EQ(aspenGoalFor(&x, "MB", "40m", false), "");
}

struct Sections final : EventSections {
  // Gives VE3 for ON and an empty section for other SPCs, whatever the first argument is.
  std::string CTGMSection(std::string_view, std::string_view spc) const override {
    return spc == "ON" ? "VE3" : "";
  }
};

TEST(SkimmerNeeded, TelegraphMonthAndVaunt) {
  Fixture f;
  f.sections = std::make_shared<Sections>();
  f.config.Goals = {"VAUNT", "CTGM"};
  f.add("5", "QA5ON", "ON");
  f.goalIndex.VauntDedup = StringSet{"9"};
  EXPECT_EQ(f.goals("QA5ON", "40M"), Labels{"VAUNT"});  // no Telegraph Month season
  f.goalIndex.CTGMWorked = SetMap{{"VE3", {"40M"}}};
  EXPECT_EQ(f.goals("QA5ON", "40M"), Labels{"VAUNT"});
  // The band is accepted in lower case and written in capitals.
  EXPECT_EQ(f.goals("QA5ON", "20m"), (Labels{"VAUNT", "CTGM 20M"}));
  EXPECT_EQ(f.goals("QA5ON", "60M"), Labels{"VAUNT"});
  // Without a band, a section worked on some band counts as done; with nothing worked, as below,
  // the goal comes without a band.
  EXPECT_EQ(f.goals("QA5ON"), Labels{"VAUNT"});
  f.goalIndex.CTGMWorked = SetMap{};
  EXPECT_EQ(f.goals("QA5ON"), (Labels{"VAUNT", "CTGM"}));
  f.goalIndex.SprintType = "qdr";
  EXPECT_EQ(f.goals("QA5ON"), Labels{"CTGM"});
}

TEST(SkimmerNeeded, SprintGoals) {
  Fixture f;
  f.add("5", "QA5ZZ", "TX");
  f.add("6", "QX9B", "OH");
  // Holds the bands worked by call, the SPCs worked and the bonus station, which is matched
  // despite its blanks and lower case. The fixture's goal list is empty, so sprint labels do not
  // depend on config.Goals.
  f.goalIndex.SprintCtx = SprintContext{"QDR", {{"QA5ZZ", {"20M"}}, {"QX9B", {"40M"}}}, {"TX", "OH"}, " qx9b "};
  struct Case {
    std::string call, band;
    Labels want;
  };
  const Case cases[] = {
      {"QA5ZZ", "60M", {}},  {"QA5ZZ", "40M", {"QDR 40M"}}, {"QA5ZZ", "20M", {}},
      {"QA5ZZ", "", {}},     {"QX9B", "40M", {}},           {"QX9B", "20m", {"QDR-BONUS 20M"}},
  };
  for (const auto& tc : cases) EXPECT_EQ(f.goals(tc.call, tc.band), tc.want) << tc.call << " " << tc.band;
  // With no SPC worked, QA5ZZ is wanted again even on 20M, where it was already worked.
  f.goalIndex.SprintCtx->SPCs = {};
  EXPECT_EQ(f.goals("QA5ZZ", "20M"), Labels{"QDR 20M"});  // a new multiplier
  EXPECT_EQ(f.goals("QX9B", "40M"), Labels{});            // the bonus station's SPC alone adds nothing

  f.awards["SPRINT"] = *f.goalIndex.SprintCtx;
  EXPECT_TRUE(f.p().isSprintSPCNeeded("QA5ZZ"));
  EXPECT_FALSE(f.p().isSprintSPCNeeded("QA1OP"));
  EXPECT_FALSE(f.p().isSprintSPCNeeded("QA9NOBODY"));
}

TEST(SkimmerNeeded, Targets) {
  Fixture f;
  f.config.Targets = {"D", "H", "J", "X"};
  f.myDDate = at(2008, 1, 1);
  f.myHDate = at(2014, 1, 1);
  f.members["QA1OP"].JoinDate = at(2000, 1, 1);
  // The reference is bound to the map entry, not to the copy add() returns, so the dates set below
  // reach the processor.
  Member& h = f.members["QA5ZZ"] = f.add("5", "QA5ZZ");
  h.DDate = at(2005, 1, 1);
  h.HDate = at(2012, 1, 1);
  Member& d = f.members["QA6ZZ"] = f.add("6", "QA6ZZ");
  d.DDate = at(2005, 1, 1);
  // Holding Dovrane already, neither is a Dovrane target.
  EXPECT_EQ(f.p().buildGoalTargetReport("QA5ZZ", "").second, Labels{"Hx8"});
  EXPECT_EQ(f.p().buildGoalTargetReport("QA6ZZ", "").second, Labels{"H"});
  // A contact on or after both dates gives the member its credit already.
  f.qsosByMemberNumber["6"] = {at(2007, 12, 31), at(2008, 1, 1)};
  EXPECT_EQ(f.p().buildGoalTargetReport("QA6ZZ", "").second, Labels{});
  // One day before the operator's own Dovrane date, so this contact gives no credit and Hx8 stays.
  f.qsosByMemberNumber["5"] = {at(2007, 12, 31)};
  EXPECT_EQ(f.p().buildGoalTargetReport("QA5ZZ", "").second, Labels{"Hx8"});
  // A new member: a Dovrane target until worked after both join dates.
  Member& n = f.members["QA8ZZ"] = f.add("8", "QA8ZZ");
  // Later than the operator's join date in 2000, so this is the day a contact has to reach; one on
  // the day itself is enough.
  n.JoinDate = at(2019, 1, 1);
  EXPECT_EQ(f.p().buildGoalTargetReport("QA8ZZ", "").second, Labels{"D"});
  f.qsosByMemberNumber["8"] = {at(2019, 1, 1)};
  EXPECT_EQ(f.p().buildGoalTargetReport("QA8ZZ", "").second, Labels{});
  // Jorvath needs the member's Halvert x8.
  Member& j = f.members["QA7ZZ"] = f.add("7", "QA7ZZ");
  j.DDate = at(2005, 1, 1);
  j.HDate = at(2006, 1, 1);
  j.HX8Date = at(2015, 1, 1);
  // After the operator's Halvert date but one day short of the member's HX8Date, so it does not
  // count for Jorvath.
  f.qsosByMemberNumber["7"] = {at(2014, 12, 31)};
  EXPECT_EQ(f.p().buildGoalTargetReport("QA7ZZ", "").second, Labels{"J"});
}

TEST(SkimmerNeeded, BuildFromAnEngineRun) {
  MemberMap members;
  auto add = [&](std::string nr, std::string call) {
    Member m;
    m.PlainNumber = m.VORQNumber = nr;
    m.Callsign = call;
    m.Status = "A";
    m.SPC = "TX";
    m.DXCode = "291";
    members[call] = m;
  };
  add("100", "QA1OP");
  add("5", "QA5ZZ");
  add("6", "QA6ZZ");
  auto engine = *NewAwardProcessor(members, "QA1OP");
  QSO q;
  q.Call = "QA5ZZ";
  q.QSODate = at(2020, 1, 1);
  q.Band = "40m";
  engine.ProcessQSOs({q});
  Config cfg;
  cfg.MyCallsign = "QA1OP";
  cfg.Goals = {"D", "WAS"};
  auto p = SpotProcessor::Build(cfg, std::make_shared<const MemberMap>(members), engine, NoSprint{});
  // The engine has credited both QA5ZZ and its state TX, so neither goal is open. QA6ZZ is in TX
  // too and is left with D alone.
  EXPECT_EQ(p->buildGoalTargetReport("QA5ZZ", "40M").first, Labels{});
  EXPECT_EQ(p->buildGoalTargetReport("QA6ZZ", "40M").first, Labels{"D"});
  EXPECT_EQ(p->qsosByMemberNumber->at("5"), std::vector<Time>{at(2020, 1, 1)});
  EXPECT_FALSE(p->goalIndex->SprintCtx.has_value());
  EXPECT_FALSE(p->isSprintSPCNeeded("QA6ZZ"));  // no sprint runs
}

}  // namespace
}  // namespace vorq::skimmer
