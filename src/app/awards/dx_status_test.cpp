/*
 * Exercises the DX award through the service fixture, with a small member list and contacts placed
 * straight into the open log. The status tests cover which contacts count, which one stands for a
 * member or entity, and how rows are ordered. The application tests then show where its rules part
 * from the status, which requests are refused and what the written file contains. Tests share the
 * fixture's log, member list and rosters, so each sets its contacts before calling the service.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/awards/awards_service.hpp"
#include "app/awards/testing.hpp"
#include "awards/testing.hpp"
#include "util/json.hpp"

namespace vorq::app {
namespace {

using awards::testing::D;

// A member with a call of its own, the DX code and the level dates given.
membership::Member M(std::string nr, std::string dxCode, std::optional<membership::Date> dovr = {}) {
  membership::Member m;
  // Both number fields get the same value, and the call is built as in Q below, so a contact made
  // with the same nr fits its member.
  m.VORQ = m.VORQNr = nr;
  m.Call = "QX" + nr;
  m.Name = "Member" + nr;
  m.SPC = "DC";
  m.DXCode = std::move(dxCode);
  m.DovrDate = dovr;
  return m;
}

// Builds a contact that leaves name and state unset, so what a row shows there has to come from
// the member. A dxcc of 0 stands for no logged entity, and the country text "Logged230" differs
// from the entity's real name, so a test can tell which of the two was shown.
model::QSO Q(std::string nr, model::Date date, std::int64_t dxcc, std::string band = "20m",
             std::optional<model::TimeOfDay> timeOn = std::nullopt) {
  model::QSO q;
  q.Call = "QX" + nr;
  q.VORQ = nr;
  q.Date = date;
  q.TimeOn = timeOn;
  q.DXCC = dxcc;
  q.Country = "Logged" + std::to_string(dxcc);
  q.Band = band;
  q.Mode = "CW";
  return q;
}

struct DX : testing::AwardServiceFixture {
  void SetUp() override {
    // The base set-up has to run first: members, used below, belongs to the fixture.
    AwardServiceFixture::SetUp();
    // Members 1 to 3 live in entity 291 (the operator's), 10 in entity 1;
    // 11 and 12 have no usable code.
    std::vector<membership::Member> list = {M("1", "291"), M("2", "291", D(2010, 1, 1)), M("3", "291"),
                                            M("10", "1"), M("11", "K"), M("12", "")};
    members->db = membership::BuildMemberDB(list);
  }
};

// Each counting rule with its numbers: the start days of both awards, the
// operator's own entity (DXC only), where the entity comes from and the
// bands the status counts.
TEST_F(DX, CountingRules) {
  // Each case puts one contact in the log, so the expected counts are 0 or 1. For "the member's
  // code 1", the contact has entity 0, member 10 supplies 1, and 1 differs from 291, so both
  // awards count it. Member 11's code "K" does not parse, which leaves entity 0 and drops the
  // contact.
  struct Case {
    const char* name;
    model::QSO qso;
    bool withList;
    std::int64_t dxq, dxc;  // ALL counts for an operator in entity 291
  } cases[] = {
      {"own entity: DXC only", Q("2", D(2015, 1, 1), 291), true, 0, 1},
      {"another entity: both", Q("2", D(2015, 1, 1), 230), true, 1, 1},
      {"DXQ from its first day", Q("2", D(2009, 6, 14), 230), true, 1, 0},
      {"not the day before", Q("2", D(2009, 6, 13), 230), true, 0, 0},
      {"2009-10-01: DXQ, not DXC", Q("2", D(2009, 10, 1), 230), true, 1, 0},
      {"DXC from its first day", Q("2", D(2009, 12, 19), 291), true, 0, 1},
      {"not the day before DXC", Q("2", D(2009, 12, 18), 291), true, 0, 0},
      {"no code: the member's code 1", Q("10", D(2015, 1, 1), 0), true, 1, 1},
      {"no code: the member's code 291", Q("3", D(2015, 1, 1), 0), true, 0, 1},
      {"a member code that is no number", Q("11", D(2015, 1, 1), 0), true, 0, 0},
      {"an empty member code", Q("12", D(2015, 1, 1), 0), true, 0, 0},
      {"no list: only the contact's code", Q("77", D(2015, 1, 1), 0), false, 0, 0},
      {"no list, a code of its own", Q("77", D(2015, 1, 1), 339), false, 1, 1},
      {"2m is no award band", Q("2", D(2015, 1, 1), 230, "2m"), true, 0, 0},
      {"a band written 20M", Q("2", D(2015, 1, 1), 230, "20M"), true, 1, 1},
  };
  // The full list is kept here because the loop swaps members->db for null in the cases without a
  // list.
  const auto list = members->db;
  for (const Case& c : cases) {
    members->db = c.withList ? list : nullptr;
    log->open.QSOs = {c.qso};
    DXAwardStatusResult r = service.GetDXAwardStatus("1", 291);
    EXPECT_TRUE(r.success) << c.name;
    EXPECT_EQ(r.dxq["ALL"].memberCount, c.dxq) << c.name;
    EXPECT_EQ(r.dxc["ALL"].memberCount, c.dxc) << c.name;
    // The 20m count equals the ALL count in each case, since the contacts are on 20m or, for 2m,
    // count on neither.
    EXPECT_EQ(r.dxq["20m"].memberCount, c.dxq) << c.name;
    EXPECT_EQ(r.dxq["ALL"].achieved, c.dxq > 0) << c.name;
  }
}

TEST_F(DX, TheEarliestContactStandsAndRowsAreShownPerBand) {
  log->open.QSOs = {
      Q("2", D(2016, 5, 1), 230, "20m", model::TimeOfDay::FromHMS(9, 0, 0)),
      Q("2", D(2015, 5, 1), 230, "20m", model::TimeOfDay::FromHMS(12, 30, 5)),  // earlier, later in the log
      Q("2", D(2015, 5, 1), 230, "20m", model::TimeOfDay::FromHMS(12, 30, 5)),  // the same moment: first stays
      Q("3", D(2015, 6, 1), 1, "40m"),
      Q("10", D(2014, 1, 1), 339, "40m"),
  };
  // Contacts 1 and 2 share date and time, so the changed call reveals which was credited. The sort
  // by time is stable, and QX2, first in the log, must stay.
  log->open.QSOs[2].Call = "LATER";
  log->open.QSOs[3].State = "";  // the member's SPC, DC, is shown as MD
  DXAwardStatusResult r = service.GetDXAwardStatus("1", 291);
  EXPECT_EQ(r.message, "DX award status calculated successfully");
  // "ALL" and the eleven award bands are present even without contacts. The size is checked before
  // the lookups by [] below, which could add a missing band.
  ASSERT_EQ(r.dxq.size(), 12u);
  ASSERT_EQ(r.dxc.size(), 12u);

  const DXBandStatus& q20 = r.dxq["20m"];
  EXPECT_EQ(q20.band, "20m");
  EXPECT_EQ(q20.memberCount, 1);
  ASSERT_EQ(q20.qsos.size(), 1u);
  EXPECT_EQ(q20.qsos[0].date, "2015-05-01");
  EXPECT_EQ(q20.qsos[0].timeOn, "12:30:05");
  EXPECT_EQ(q20.qsos[0].call, "QX2");
  // Member 2's DovrDate is 2010-01-01, before this contact of 2015-05-01, hence the D after the
  // number.
  EXPECT_EQ(q20.qsos[0].vorq, "2D");  // the level held that day
  EXPECT_EQ(q20.qsos[0].name, "Member2");
  EXPECT_EQ(q20.qsos[0].country, "Logged230");
  EXPECT_EQ(q20.qsos[0].dxccCode, 230);
  EXPECT_EQ(q20.qsos[0].dxccName, "Federal Republic of Germany");

  // DXQ rows by date, every row of ALL reading "ALL".
  std::vector<std::pair<std::string, std::string>> all;
  for (const auto& row : r.dxq["ALL"].qsos) all.emplace_back(row.date, row.band);
  // Members 10, 2 and 3 follow their dates here, neither their numbers nor their order in the log.
  EXPECT_EQ(all, (std::vector<std::pair<std::string, std::string>>{
                     {"2014-01-01", "ALL"}, {"2015-05-01", "ALL"}, {"2015-06-01", "ALL"}}));
  EXPECT_EQ(r.dxq["ALL"].qsos[2].state, "MD");
  // A contact logged without a time shows an empty text, not midnight.
  EXPECT_EQ(r.dxq["ALL"].qsos[2].timeOn, "");
  // DXC rows by entity code.
  std::vector<std::int64_t> codes;
  for (const auto& row : r.dxc["40m"].qsos) codes.push_back(row.dxccCode);
  // The contact with entity 339 is the older one (2014 against 2015) yet comes second, which
  // proves the order is by code and not by date.
  EXPECT_EQ(codes, (std::vector<std::int64_t>{1, 339}));
  // An untouched band: nothing counted, an empty list (never null).
  EXPECT_EQ(util::json::write(r.dxq["6m"]),
            R"({"band":"6m","memberCount":0,"achieved":false,"qsos":[]})");
}

TEST_F(DX, AnEmptyAwardLogIsAFailure) {
  // No contacts have been added, so the service stops before crediting and both maps stay empty,
  // without even the zero rows of the bands.
  DXAwardStatusResult r = service.GetDXAwardStatus("1", 291);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "No log file loaded");
  EXPECT_TRUE(r.dxq.empty() && r.dxc.empty());
}

TEST(DXMultiple, StepsOfTheApplication) {
  // Pairs such as 24 and 25 or 74 and 75 sit on both sides of a step, where a wrong comparison
  // would show.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 0},   {9, 0},   {10, 10}, {24, 10}, {25, 25},
                                                         {30, 25}, {49, 25}, {50, 50}, {74, 50}, {75, 75},
                                                         {99, 75}, {100, 100}};
  for (auto [n, want] : cases) EXPECT_EQ(dxApplicationMultiple(n), want) << n;
}

TEST_F(DX, ApplicationRowsDifferFromTheStatus) {
  log->open.QSOs = {
      Q("2", D(2016, 5, 1), 230, "20m"),
      Q("2", D(2015, 5, 1), 230, "40m"),  // earlier day: replaces for DXQ
      Q("3", D(2015, 5, 1), 230, "2m"),   // counts on ALL in an application
      Q("10", D(2009, 10, 1), 0),         // entity 1 from the member; before the DXC start
      Q("3", D(2017, 1, 1), 291),         // the operator's entity: DXC only
  };
  const auto db = members->db;
  auto rows = [&](std::string_view type, std::string_view band) {
    std::vector<std::string> out;
    for (const auto& r : service.getQualifyingDXQSOs(log->open, db.get(), type, band, "1", 291))
      out.push_back(fmt::format("{} {} {} {} {}", r.VORQNr, awards::FormatDay(r.Date), r.Band, r.DXCode, r.Country));
    // Sorting the texts keeps the comparison independent of the order in which the service returns
    // its rows.
    std::sort(out.begin(), out.end());
    return out;
  };
  // Member 3 appears through the 2m contact alone: the 2017 one is in the operator's entity 291,
  // which DXQ leaves out.
  EXPECT_EQ(rows("DXQ", "ALL"), (std::vector<std::string>{"10 2009-10-01 20m 1 Canada",
                                                           "2 2015-05-01 40m 230 Federal Republic of Germany",
                                                           "3 2015-05-01 2m 230 Federal Republic of Germany"}));
  // DXC: the first in the log per entity, the home entity included.
  EXPECT_EQ(rows("DXC", "ALL"), (std::vector<std::string>{"2 2016-05-01 20m 230 Federal Republic of Germany",
                                                           "3 2017-01-01 20m 291 United States of America"}));
  // The band filter runs before the earlier-day rule, so member 2's 2015 contact on 40m cannot
  // replace the 2016 one on 20m.
  EXPECT_EQ(rows("DXQ", "20m"), (std::vector<std::string>{"10 2009-10-01 20m 1 Canada",
                                                           "2 2016-05-01 20m 230 Federal Republic of Germany"}));
  // The status never counts the 2m contact.
  EXPECT_EQ(service.GetDXAwardStatus("1", 291).dxq["ALL"].memberCount, 2);
}

TEST_F(DX, ApplicationRefusalsAndTheFile) {
  struct Case {
    GenerateDXApplicationInput in;
    const char* message;
  } refusals[] = {
      {{.awardType = "DX", .band = "ALL"}, "Invalid award type: must be DXQ or DXC"},
      {{.awardType = "dxq", .band = "ALL"}, "Invalid award type: must be DXQ or DXC"},
      {{.awardType = "DXQ", .band = "2m"}, "Invalid band: 2m"},
      {{.awardType = "DXQ", .band = ""}, "Invalid band: "},
      {{.awardType = "DXC", .band = "all"}, "No qualifying DX QSOs found"},
  };
  for (const Case& c : refusals) {
    GenerateDXApplicationResult r = service.GenerateDXApplication(c.in);
    EXPECT_FALSE(r.success) << c.message;
    EXPECT_EQ(r.message, c.message);
    // A refusal leaves the path out of the JSON altogether instead of writing it empty.
    EXPECT_EQ(util::json::write(r).find("filePath"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "AwardApplications"));

  log->open.QSOs = {Q("2", D(2015, 5, 1), 230), Q("10", D(2015, 5, 2), 1)};
  // Two rows give a multiple of 0, yet the file is written: reaching a level is no condition here.
  // The band "20M" also matches contacts logged as "20m".
  GenerateDXApplicationResult r = service.GenerateDXApplication(
      {.awardType = "DXQ", .band = "20M", .callsign = "QX1", .vorq = "1", .operatorDxcc = 291});
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "Application generated successfully with 2 QSOs");
  EXPECT_EQ(r.qsoCount, 2);
  std::ifstream f(r.filePath);
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_NE(text.str().find("Canada"), std::string::npos);
  EXPECT_NE(text.str().find("291"), std::string::npos);  // the operator's entity
}

TEST_F(DX, ApplicationGates) {
  auto all = std::make_shared<roster::AllRosters>();
  // Operator 1 holds DXQ at level 10, while the DXC roster lists just member 99, so the two awards
  // meet different refusals.
  all->Rosters["DXQ"] = std::make_shared<roster::Roster>(std::vector<roster::Roster::Entry>{{"1", {.Level = 10}}});
  all->Rosters["DXC"] = std::make_shared<roster::Roster>(std::vector<roster::Roster::Entry>{{"99", {}}});
  rosters->set = all;
  // 25 members in entity 230: the multiple 25 exceeds the DXQ x10 held.
  std::vector<membership::Member> list = {M("1", "291")};
  // Numbers 100 to 124 make 25 distinct members, hence 25 DXQ rows, but their shared entity 230
  // would give DXC one row.
  for (int n = 100; n < 125; ++n) {
    list.push_back(M(std::to_string(n), "230"));
    log->open.QSOs.push_back(Q(std::to_string(n), D(2015, 1, 1), 230));
  }
  members->db = membership::BuildMemberDB(list);
  GenerateDXApplicationResult r = service.GenerateDXApplication({.awardType = "DXQ", .band = "20m", .vorq = "1"});
  EXPECT_EQ(r.message,
            "20M qualifies for DXQ x25, but band endorsements cannot exceed your ALL band award (DXQ x10). "
            "Apply for DXQ x25 on ALL bands first.");
  // This refusal comes from the roster check ahead of the log walk, so the count plays no part in
  // it.
  EXPECT_EQ(service.GenerateDXApplication({.awardType = "DXC", .band = "20m", .vorq = "1"}).message,
            "Band endorsements need the DXC award first");
  // The same 25 members pass on ALL, where the level held does not cap the application.
  EXPECT_TRUE(service.GenerateDXApplication({.awardType = "DXQ", .band = "ALL", .vorq = "1"}).success);
}

}  // namespace
}  // namespace vorq::app
