/*
 * Tests the shared award helpers directly, with small logs and member lists built in memory. The
 * walk is checked by collecting the calls it hands out, first for its rules, then cut into parts,
 * then with a filter that must run before the member number is read. The remaining tests cover the
 * choice of log, the operator's dates, the level letter and the rows made for status and
 * application. LoggedNumbers stands in for the member directory, except where a counting one
 * records how often it is asked.
 */
#include "app/awards/award_common.hpp"

#include <gtest/gtest.h>

#include "app/awards/testing.hpp"

#include "awards/testing.hpp"
#include "util/member_number.hpp"
#include "util/testing.hpp"
#include "util/text.hpp"

namespace vorq::app {
namespace {

using LoggedNumbers = testing::LoggedNumbers;

namespace fs = std::filesystem;
using awards::testing::D;

// The number is copied into VORQ before it is moved into VORQNr, and the name is built from the
// stored field because nr is no longer usable by then. Member 100 becomes "Name100".
membership::Member M(std::string nr, std::string call, std::optional<membership::Date> join = {}) {
  membership::Member m;
  m.VORQ = nr;
  m.VORQNr = std::move(nr);
  m.Call = std::move(call);
  m.Name = "Name" + m.VORQNr;
  m.JoinDate = join;
  return m;
}

model::QSO Q(std::string call, std::string vorq, std::optional<model::Date> date, std::string mode = "CW",
             std::string band = "20m") {
  model::QSO q;
  q.Call = call;
  q.VORQ = vorq;
  q.Date = date;
  q.Mode = mode;
  q.Band = band;
  return q;
}

// The calls the walk hands out, in order.
std::vector<std::string> Walk(const model::LogFile& log, const membership::MemberDB* db, std::string_view own,
                              std::size_t stopAfter = 0) {
  std::vector<std::string> seen;
  awardEligibleQSOs(log, db, LoggedNumbers{}, own, [&](const model::QSO& q, const membership::Member*) {
    seen.emplace_back(q.Call);
    // A stopAfter of 0 means no stop. With 1, the first contact is recorded and the walk ends
    // right after it.
    return stopAfter && seen.size() == stopAfter ? Visit::Stop : Visit::Continue;
  });
  return seen;
}

TEST(AwardEligibleQSOs, ModeBandJoinDatesOwnNumberAndList) {
  // Member 300 has no join date, so contacts crediting it test the other rules without a second
  // floor in play.
  auto db = membership::BuildMemberDB({M("100", "QX1OWN", D(2010, 1, 1)), M("200", "QX2AA", D(2012, 5, 1)),
                                       M("300", "QX3BB")});
  model::LogFile log;
  log.QSOs = {
      Q("MODE-CW", "300", D(2015, 1, 1), "cw"),          // any case of CW
      Q("MODE-Cw", "300", D(2015, 1, 1), "Cw"),
      Q("MODE-SSB", "300", D(2015, 1, 1), "SSB"),        // not CW
      Q("MODE-cw-blank", "300", D(2015, 1, 1), "cw "),   // a blank makes it another mode
      Q("BAND-blank", "300", D(2015, 1, 1), "CW", "  "),  // no band
      Q("OWN-JOIN-DAY", "300", D(2010, 1, 1)),           // on the operator's join date
      Q("OWN-JOIN-EVE", "300", D(2009, 12, 31)),         // a day before it
      Q("MEMBER-JOIN-DAY", "200", D(2012, 5, 1)),        // on the member's join date
      Q("MEMBER-JOIN-EVE", "200", D(2012, 4, 30)),
      Q("OWN-NUMBER", "100", D(2015, 1, 1)),
      Q("NO-NUMBER", "", D(2015, 1, 1)),
      Q("UNKNOWN", "999", D(2015, 1, 1)),                 // not in the list
  };
  // The operator's text 100H is read as number 100, which brings in the join date 2010-01-01: the
  // contact of that day stays and the one of the day before goes.
  EXPECT_EQ(Walk(log, db.get(), "100H"),
            (std::vector<std::string>{"MODE-CW", "MODE-Cw", "OWN-JOIN-DAY", "MEMBER-JOIN-DAY"}));
  // A multiple of a level: the same member, the same join date.
  EXPECT_EQ(Walk(log, db.get(), "100Hx8"), Walk(log, db.get(), "100"));

  // Without a list: no join dates, and numbers the list would not know pass.
  EXPECT_EQ(Walk(log, nullptr, "100"), (std::vector<std::string>{"MODE-CW", "MODE-Cw", "OWN-JOIN-DAY", "OWN-JOIN-EVE",
                                                                  "MEMBER-JOIN-DAY", "MEMBER-JOIN-EVE", "UNKNOWN"}));
  // No own number: nothing is left out for being the operator's.
  EXPECT_EQ(Walk(log, nullptr, "").size(), 8u);

  // A visitor that stops after the first pair receives exactly one.
  EXPECT_EQ(Walk(log, db.get(), "100", 1), std::vector<std::string>{"MODE-CW"});
}

TEST(AwardEligibleQSOs, PartsJoinedInOrderAreTheWalk) {
  auto db = membership::BuildMemberDB({M("100", "QX1OWN", D(2010, 1, 1)), M("200", "QX2AA", D(2012, 5, 1)),
                                       M("300", "QX3BB")});
  model::LogFile log;
  // Only 200 and 300 can pass: 100 is the operator, 999 is not in the list and the last is empty.
  // The cycles of 5 numbers, 7 years, 12 months and 11 modes share no factor, so their
  // combinations vary along the log.
  const char* numbers[] = {"200", "300", "100", "999", ""};
  for (int i = 0; i < 5000; ++i)
    log.QSOs.push_back(Q("C" + std::to_string(i), numbers[i % 5], D(2009 + i % 7, 1 + i % 12, 1), i % 11 ? "CW" : "SSB"));
  const std::vector<std::string> walk = Walk(log, db.get(), "100");
  // Guards the comparisons below, which would prove little if the walk were empty or short.
  ASSERT_GT(walk.size(), 1000u);
  // With a test of the contact alone: the walk of the contacts it keeps.
  const ContactFilter even = [](const model::QSO& q) { return std::stoi(std::string(q.Call).substr(1)) % 2 == 0; };
  std::vector<std::string> evenWalk;
  awardEligibleQSOs(
      log, db.get(), LoggedNumbers{}, "100",
      [&](const model::QSO& q, const membership::Member*) {
        evenWalk.emplace_back(q.Call);
        return Visit::Continue;
      },
      even);
  // Together these two bounds show that the filter kept some contacts and dropped others.
  ASSERT_GT(evenWalk.size(), 500u);
  ASSERT_LT(evenWalk.size(), walk.size());
  // One part is the plain walk, 3 does not divide 5,000 evenly, and 6,000 exceeds the number of
  // contacts, so some parts are empty.
  for (std::size_t parts : {1, 3, 64, 6000}) {
    for (const bool filtered : {false, true}) {
      // Each part writes to its own list, so the threads need no lock. The outer vector has its
      // full size beforehand and does not move while they run.
      std::vector<std::vector<std::string>> seen(parts);
      awardEligibleQSOsInParts(
          log, db.get(), LoggedNumbers{}, "100", parts,
          [&](std::size_t part, const model::QSO& q, const membership::Member* m) {
            // Inside the lambda a failed ASSERT leaves only this visit, not the test.
            ASSERT_NE(m, nullptr);
            seen[part].emplace_back(q.Call);
          },
          filtered ? even : ContactFilter{});
      EXPECT_EQ(joinParts(std::move(seen)), filtered ? evenWalk : walk) << parts;
    }
  }
  // 5,000 / 4,096 rounds down to 1.
  EXPECT_EQ(awardEligibleParts(log), 1u);
  // Filled up with copies of the first contact; only the count matters here, and 100,000 / 4,096
  // gives 24 parts.
  log.QSOs.resize(100'000, log.QSOs.front());
  EXPECT_GT(awardEligibleParts(log), 8u);
}

TEST(AwardEligibleQSOs, HandsTheMemberOrNone) {
  auto db = membership::BuildMemberDB({M("300", "QX3BB")});
  model::LogFile log;
  log.QSOs = {Q("QX3BB", "300", D(2015, 1, 1))};
  // Starts as null so that the later ASSERT also fails if the visitor is not called at all.
  const membership::Member* got = nullptr;
  awardEligibleQSOs(log, db.get(), LoggedNumbers{}, "", [&](const model::QSO&, const membership::Member* m) {
    got = m;
    return Visit::Continue;
  });
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->Call, "QX3BB");
  // Without a list the contact is still handed out, but no member can come with it.
  awardEligibleQSOs(log, nullptr, LoggedNumbers{}, "", [&](const model::QSO&, const membership::Member* m) {
    EXPECT_EQ(m, nullptr);
    return Visit::Continue;
  });
}

TEST(AwardEligibleQSOs, APrecheckPassesContactsOverBeforeTheirMember) {
  model::LogFile log;
  log.QSOs = {Q("KEEP", "300", D(2015, 1, 1)), Q("DROP", "300", D(2015, 1, 1)), Q("SSB", "300", D(2015, 1, 1), "SSB"),
              Q("NO-NUMBER", "", D(2015, 1, 1))};
  std::vector<std::string> asked, handed;
  awardEligibleQSOs(
      log, nullptr, LoggedNumbers{}, "",
      [&](const model::QSO& q, const membership::Member*) {
        handed.emplace_back(q.Call);
        return Visit::Continue;
      },
      [&](const model::QSO& q) {
        asked.emplace_back(q.Call);
        // Records the call before deciding, so rejected contacts show up in the list of those
        // asked.
        return q.Call != "DROP";
      });
  // Asked only of CW contacts with a band, before the member number counts.
  EXPECT_EQ(asked, (std::vector<std::string>{"KEEP", "DROP", "NO-NUMBER"}));
  // NO-NUMBER passes the filter and is dropped afterwards, when its number turns out empty.
  EXPECT_EQ(handed, std::vector<std::string>{"KEEP"});
}

TEST(AwardEligibleQSOs, AFilterOfTheContactRunsBeforeItsMemberIsLookedUp) {
  // Counts the contacts whose number is asked for.
  class Counting final : public MemberDirectory {
   public:
    // Mutable because the lookup that counts is a const method.
    mutable int asked = 0;
    membership::MemberDBPtr GetMemberDB() const override { return nullptr; }
    // The walk reads numbers through vorqFromQSOIn, which this class does not override; the count
    // expected below requires that it arrives here once per contact.
    std::string getVORQFromQSO(const model::QSO& q) const override {
      ++asked;
      return util::ParseVORQNumber(q.VORQ);
    }
    std::string getVORQForCallSegment(std::string_view, std::string_view) const override { return {}; }
    MemberLookupResult LookupMemberByCallAsOf(std::string_view, std::optional<membership::Date>) const override {
      return {};
    }
    OperatorInfoResult GetOperatorInfo() const override { return {}; }
  } members;
  model::LogFile log;
  log.QSOs = {Q("KEEP-1", "300", D(2015, 1, 1)), Q("DROP", "300", D(2015, 1, 1)), Q("KEEP-2", "1", D(2015, 1, 1)),
              Q("KEEP-SSB", "300", D(2015, 1, 1), "SSB")};
  std::vector<std::string> seen;
  awardEligibleQSOs(
      log, nullptr, members, "1",
      [&](const model::QSO& q, const membership::Member*) {
        seen.emplace_back(q.Call);
        return Visit::Continue;
      },
      [](const model::QSO& q) { return std::string_view(q.Call).starts_with("KEEP"); });
  EXPECT_EQ(seen, std::vector<std::string>{"KEEP-1"});  // KEEP-2 is the operator's own number
  // KEEP-1 and KEEP-2 are asked for. DROP falls to the filter and KEEP-SSB to the mode test, both
  // ahead of the number.
  EXPECT_EQ(members.asked, 2);
}

class AwardLogChoiceTest : public util::testing::TempDirTest {};

TEST_F(AwardLogChoiceTest, TheAlternateLogUnlessItIsTheOpenLogsOwnFile) {
  // None of these files is created: the choice compares paths and does not open anything.
  const fs::path open = dir_ / "main.adi";
  model::LogFile openLog;
  openLog.FilePath = open.string();
  model::LogFile other;
  other.FilePath = (dir_ / "other.adi").string();

  EXPECT_EQ(ChooseAwardLog(nullptr, openLog).log, &openLog);
  AwardLogChoice c = ChooseAwardLog(&other, openLog);
  EXPECT_EQ(c.log, &other);
  EXPECT_TRUE(c.alternate);

  // The same file named relatively or through "..": the open log in memory.
  const fs::path cwd = fs::current_path();
  // The relative name is resolved against the current directory, so both choices must be made
  // before it is set back. It is restored ahead of the checks because it belongs to the whole
  // process.
  fs::current_path(dir_);
  model::LogFile relative;
  relative.FilePath = "main.adi";
  model::LogFile dotted;
  // The folder "sub" does not exist; ".." is folded in the text alone.
  dotted.FilePath = (dir_ / "sub" / ".." / "main.adi").string();
  AwardLogChoice r = ChooseAwardLog(&relative, openLog);
  AwardLogChoice d = ChooseAwardLog(&dotted, openLog);
  fs::current_path(cwd);
  EXPECT_EQ(r.log, &openLog);
  EXPECT_FALSE(r.alternate);
  EXPECT_EQ(d.log, &openLog);

  // Names that differ in case are two files here.
  model::LogFile upper;
  upper.FilePath = (dir_ / "MAIN.adi").string();
  EXPECT_TRUE(ChooseAwardLog(&upper, openLog).alternate);

  // An open log never saved has no path: the alternate log is the award log.
  model::LogFile unsaved;
  EXPECT_TRUE(ChooseAwardLog(&other, unsaved).alternate);
  // Two empty paths are not the same file, which is the rule the unsaved log above depends on.
  EXPECT_FALSE(samePath("", ""));
}

TEST(AwardStationCall, TheLogsCallElseTheSettings) {
  model::LogFile log;
  // The log's call is still empty here, so the settings' call is used, with its blanks removed.
  EXPECT_EQ(awardStationCall(log, " QX1ME "), "QX1ME");
  log.StationCallsign = " QX9LOG ";
  EXPECT_EQ(awardStationCall(log, "QX1ME"), "QX9LOG");
}

TEST(OperatorDates, FromTheListByTheNumberInTheText) {
  membership::Member me = M("1234", "QX1ME", D(2008, 1, 2));
  me.DovrDate = D(2009, 2, 3);
  me.Hx8Date = D(2014, 4, 5);
  auto db = membership::BuildMemberDB({me});
  // The blanks and the level letter are ignored, and the result carries the bare number 1234.
  auto d = resolveOperatorDates(db.get(), " 1234H ");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->VORQNr, "1234");
  EXPECT_EQ(d->JoinDate, D(2008, 1, 2));
  EXPECT_EQ(d->DovrDate, D(2009, 2, 3));
  EXPECT_EQ(d->Hx8Date, D(2014, 4, 5));
  EXPECT_FALSE(resolveOperatorDates(db.get(), ""));
  // A well-formed number that the list does not know gives no dates, just like an empty text.
  EXPECT_FALSE(resolveOperatorDates(db.get(), "55"));
  auto multiple = resolveOperatorDates(db.get(), "1234Hx8");
  ASSERT_TRUE(multiple);
  EXPECT_EQ(multiple->VORQNr, "1234");
  EXPECT_EQ(multiple->JoinDate, D(2008, 1, 2));
  EXPECT_FALSE(resolveOperatorDates(nullptr, "1234"));
}

TEST(LevelLetter, TheHighestLevelHeldOnTheDate) {
  membership::Member m = M("77", "QX7AA");
  m.DovrDate = D(2009, 1, 1);
  m.HalvDate = D(2010, 5, 1);
  m.JorvDate = D(2016, 1, 1);
  // Set between the H and J dates to show that a multiple leaves the letter alone: on 2013-01-01
  // the result is still 77H.
  m.Hx8Date = D(2012, 1, 1);
  struct Case {
    std::optional<model::Date> date;
    const char* want;
  } cases[] = {{D(2008, 12, 31), "77"}, {D(2009, 1, 1), "77D"},  {D(2010, 4, 30), "77D"},
               {D(2010, 5, 1), "77H"},  {D(2013, 1, 1), "77H"},  {D(2016, 1, 1), "77J"},
               {std::nullopt, "77"}};
  // The dates sit on and just before a level's start, so 2010-04-30 gives 77D and 2010-05-01 gives
  // 77H. Without a date no level can be shown.
  for (const auto& c : cases) EXPECT_EQ(calculateVORQSuffixForDate("77", c.date, m), c.want);
}

TEST(AwardRows, StatusShowsDCAsMDTheApplicationKeepsIt) {
  membership::Member m = M("500", "QX5NEW");
  // In lower case, so the rows must raise it to upper case as well as decide between DC and MD.
  m.SPC = "dc";
  m.Name = "Ann";
  m.DovrDate = D(2011, 1, 1);
  auto db = membership::BuildMemberDB({m});
  // The logged call differs from the member's QX5NEW, which lets the checks tell the two apart.
  model::QSO q = Q("QX5OLD", "500", D(2012, 3, 4));
  q.TimeOn = model::TimeOfDay::FromHMS(7, 8, 9);

  // The contact has neither name nor state, so both come from the member, and 2012 is past the
  // DovrDate of 2011.
  AwardRowIdentity id = awardIdentity(q, db->LookupVORQ("500"), "500");
  EXPECT_EQ(id.VORQ, "500D");
  EXPECT_EQ(id.Name, "Ann");
  EXPECT_EQ(id.State, "MD");
  // Without a member: the number as logged, the contact's own state.
  q.State = "dc";
  AwardRowIdentity none = awardIdentity(q, nullptr, "500");
  EXPECT_EQ(none.VORQ, "500");
  EXPECT_EQ(none.State, "MD");
  // Cleared so that the application row has to take the state from the member again.
  q.State = "";

  awards::ApplicationQSO row = qsoToApplicationQSO(db.get(), LoggedNumbers{}, q, 7, false);
  // The status row above showed MD for the same member; here the member's code is filled in after
  // the change from DC to MD and stays.
  EXPECT_EQ(row.State, "DC");
  EXPECT_EQ(row.VORQNr, "500D");
  EXPECT_EQ(row.Name, "Ann");
  EXPECT_EQ(row.TimeOn, "070809");
  EXPECT_EQ(row.Call, "QX5OLD");
  EXPECT_EQ(row.Index, 7);
  // Only the last argument differs from the call above, and it swaps the logged call for the
  // member's current one.
  EXPECT_EQ(qsoToApplicationQSO(db.get(), LoggedNumbers{}, q, 7, true).Call, "QX5NEW");
  // A logged "DC" becomes "MD" in the application row too.
  q.State = "DC";
  EXPECT_EQ(qsoToApplicationQSO(nullptr, LoggedNumbers{}, q, 0, false).State, "MD");
  // A missing time must still give six digits, because rows of one date are ordered by this text.
  q.TimeOn.reset();
  EXPECT_EQ(qsoToApplicationQSO(nullptr, LoggedNumbers{}, q, 0, false).TimeOn, "000000");
}

TEST(AwardRows, OrderedByDateThenTimeOn) {
  std::map<std::string, awards::ApplicationQSO> rows;
  // The keys run against the dates on purpose: if the map's own order leaked through, C would come
  // first. A and B share a date, so the time decides between them.
  rows["1"] = {.Date = D(2015, 2, 1), .TimeOn = "120000", .Call = "C"};
  rows["2"] = {.Date = D(2015, 1, 1), .TimeOn = "235959", .Call = "B"};
  rows["3"] = {.Date = D(2015, 1, 1), .TimeOn = "010000", .Call = "A"};
  std::vector<std::string> calls;
  for (const auto& r : mapToApplicationQSOSlice(rows)) calls.push_back(r.Call);
  EXPECT_EQ(calls, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(mapToApplicationQSOSlice({}).empty());
}

}  // namespace
}  // namespace vorq::app
