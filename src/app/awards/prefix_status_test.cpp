/*
 * Checks the scoring of the Prefix award, its band status and its application against a small
 * fixed member list. The fixture puts that list in place, each of its tests sets the contacts of
 * the open log, and the service works from both when it is called, so the log has to be set before
 * the call. Status and application are worked out by separate code, and their totals are compared
 * on the same log. The steps of the application's multiple are tested alone, without the fixture.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/awards/awards_service.hpp"
#include "app/awards/testing.hpp"
#include "awards/testing.hpp"
#include "util/json.hpp"

namespace vorq::app {
namespace {

using awards::testing::D;

// The number fills both number fields and ends the name, so Member9500 in a row shows that the
// name came from the list.
membership::Member M(std::string nr, std::string call) {
  membership::Member m;
  m.VORQ = m.VORQNr = nr;
  m.Call = std::move(call);
  m.Name = "Member" + nr;
  return m;
}

// The default date, 2015-01-01, lies after the award's first day, so only cases that pass their
// own date test the start. Name and time stay unset.
model::QSO Q(std::string call, std::string nr, std::string band = "20m", model::Date date = D(2015, 1, 1)) {
  model::QSO q;
  q.Call = call;
  q.VORQ = nr;
  q.Date = date;
  q.Band = band;
  q.Mode = "CW";
  return q;
}

// Four of the seven calls share QX1, so picking the highest of several numbers can be tested;
// member 1 among them is the default operator.
struct Prefix : testing::AwardServiceFixture {
  void SetUp() override {
    AwardServiceFixture::SetUp();
    members->db = membership::BuildMemberDB({M("1", "QX1ME"), M("1200", "QX1AB"), M("9500", "QX1CD"),
                                             M("300", "QY2EF"), M("3400", "QX1GH"), M("4444", "QX4XYZ"),
                                             M("50", "QZ7GH")});
  }
  std::map<std::string, std::int64_t> Points(std::string_view who = "1") {
    std::map<std::string, std::int64_t> out;
    for (const auto& [band, b] : service.GetPrefixAwardStatus(who).prefix) out[band] = b.progress;
    return out;
  }
};

// The scoring rule with its numbers: per prefix the highest member number,
// summed; a band by itself, ALL over every band of the log.
TEST_F(Prefix, PointsPerBand) {
  struct Case {
    const char* name;
    std::vector<model::QSO> qsos;
    std::int64_t all, b20, b40;
  } cases[] = {
      {"1200 and 9500 share QX1, 300 has QY2: 9,800",
       {Q("QX1AB", "1200"), Q("QX1CD", "9500", "40m"), Q("QY2EF", "300")}, 9800, 1500, 9500},
      {"1200 and 3400 share QX1 on 20m: 3400", {Q("QX1AB", "1200"), Q("QX1GH", "3400")}, 3400, 3400, 0},
      {"a second prefix with 50: 3450", {Q("QX1AB", "1200"), Q("QX1GH", "3400"), Q("QZ7GH", "50")}, 3450, 3450, 0},
      {"ALL takes a 2m contact", {Q("QX1CD", "9500", "2m"), Q("QY2EF", "300")}, 9800, 300, 0},
      {"a portable call scores with the member's call", {Q("VE3/QX4XYZ/P", "4444")}, 4444, 4444, 0},
      {"a call the list does not confirm", {Q("QX9ZZ", "3400")}, 0, 0, 0},
      {"the first day, 2013-01-01", {Q("QX1AB", "1200", "20m", D(2013, 1, 1))}, 1200, 1200, 0},
      {"never the day before", {Q("QX1AB", "1200", "20m", D(2012, 12, 31))}, 0, 0, 0},
      {"the operator's own contacts", {Q("QX1ME", "1")}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    log->open.QSOs = c.qsos;
    auto p = Points();
    // Eleven bands and ALL. The size is checked first because the lookups below would add a
    // missing band with 0 and so hide the gap.
    ASSERT_EQ(p.size(), 12u) << c.name;
    EXPECT_EQ(p["ALL"], c.all) << c.name;
    EXPECT_EQ(p["20m"], c.b20) << c.name;
    EXPECT_EQ(p["40m"], c.b40) << c.name;
  }
}

TEST_F(Prefix, StatusShape) {
  PrefixAwardStatusResult empty = service.GetPrefixAwardStatus("1");
  EXPECT_TRUE(empty.success);
  EXPECT_EQ(empty.message, "No QSOs loaded");
  EXPECT_TRUE(empty.prefix.empty());

  // One contact on 20m is enough to get entries for the other bands too, as the 6m check shows;
  // the empty log above gives no bands at all.
  log->open.QSOs = {Q("QX1AB", "1200")};
  PrefixAwardStatusResult r = service.GetPrefixAwardStatus("1");
  EXPECT_EQ(r.message, "Prefix award status calculated successfully");
  EXPECT_EQ(util::json::write(r.prefix["20m"]), R"({"progress":1200,"target":0,"achieved":true,"qsos":null})");
  EXPECT_EQ(util::json::write(r.prefix["6m"]), R"({"progress":0,"target":0,"achieved":false,"qsos":null})");

  // Without a member list no call is confirmed: nothing scores anywhere.
  members->db = nullptr;
  // The contact with 1200 is still in the log, so the zeros come from the missing list alone.
  for (const auto& [band, points] : Points()) EXPECT_EQ(points, 0) << band;
  GeneratePrefixApplicationResult refused = service.GeneratePrefixApplication({.band = "ALL"});
  EXPECT_EQ(refused.message, "No qualifying QSOs found for this band");
}

TEST(PrefixMultiple, TheApplicationsOwnSteps) {
  // Values at the edges of the steps: 7,499,999 holds 14 whole steps and drops to 10, while one
  // point more makes 15.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, 0},          {499'999, 0},     {500'000, 1},      {5'000'000, 10},   {5'600'000, 10},
      {7'499'999, 10}, {7'500'000, 15},  {9'999'999, 15},   {10'000'000, 20},
  };
  for (auto [points, want] : cases) EXPECT_EQ(prefixApplicationMultiple(points), want) << points;
}

TEST_F(Prefix, ApplicationRowsAndTotals) {
  log->open.QSOs = {
      Q("QX1AB", "1200", "40m"),
      Q("VE3/QX1CD", "9500", "20m", D(2016, 2, 3)),  // the highest of QX1
      Q("QX1CD", "9500", "40m"),                     // equal points: the first stays
      Q("QY2EF", "300", "2m"),
      Q("QX1AB", "1200", "20m", D(2012, 12, 31)),  // before the start
  };
  // Only this contact has a time, so 07:05:00 below shows that it won over the equal 9500 on 40m.
  log->open.QSOs[1].TimeOn = model::TimeOfDay::FromHMS(7, 5, 0);
  const auto db = members->db;
  auto [rows, total] = service.getQualifyingPrefixQSOs(log->open, db.get(), "ALL", "1");
  // Sorted by prefix so that the indexes below do not depend on the order of the returned rows.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.Prefix < b.Prefix; });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(total, 9800);
  EXPECT_EQ(total, Points()["ALL"]);
  EXPECT_EQ(rows[0].Prefix, "QX1");
  EXPECT_EQ(rows[0].Call, "QX1CD");  // the confirmed segment alone
  EXPECT_EQ(rows[0].Band, "20m");
  EXPECT_EQ(awards::FormatDay(rows[0].Date), "2016-02-03");
  EXPECT_EQ(rows[0].TimeOn, "07:05:00");
  EXPECT_EQ(rows[0].Name, "Member9500");
  EXPECT_EQ(rows[0].VORQNr, "9500");
  EXPECT_EQ(rows[0].Points, 9500);
  EXPECT_EQ(rows[1].TimeOn, "");
  EXPECT_EQ(rows[1].Band, "2m");

  // Filtered to 40m, the contact that lost the tie over all bands is now the best of QX1: 9500
  // beats 1200, and QY2 was worked on 2m only.
  auto [rows40, total40] = service.getQualifyingPrefixQSOs(log->open, db.get(), "40m", "1");
  EXPECT_EQ(total40, 9500);
  EXPECT_EQ(total40, Points()["40m"]);
  ASSERT_EQ(rows40.size(), 1u);
  EXPECT_EQ(rows40[0].Call, "QX1CD");

  // 40M is normalized to 40m. The total of 9500 is below 500,000, so the multiple is 0, and the
  // application is still made.
  GeneratePrefixApplicationResult r = service.GeneratePrefixApplication({.band = "40M", .callsign = "QX1ME", .vorq = "1"});
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "Application generated successfully with 1 prefixes, 9500 total points");
  EXPECT_EQ(r.prefixCount, 1);
  EXPECT_EQ(r.totalPoints, 9500);
  EXPECT_TRUE(std::filesystem::exists(r.filePath));
}

TEST_F(Prefix, ApplicationRefusalsKeepTheFilePath) {
  log->open.QSOs = {Q("QX1AB", "1200")};
  auto all = std::make_shared<roster::AllRosters>();
  // The Prefix roster is kept by call: the operator's current call.
  all->Rosters["Prefix"] = std::make_shared<roster::Roster>(std::vector<roster::Roster::Entry>{{"QX9OTHER", {}}});
  rosters->set = all;
  // The 20m case has a qualifying contact and is refused by the endorsement check before the log
  // is read. The 40m case has no operator number, passes that check and fails only because the log
  // holds nothing on 40m.
  struct Case {
    GeneratePrefixApplicationInput in;
    const char* message;
  } cases[] = {
      {{.band = "2m", .vorq = "1"}, "Invalid band: 2m"},
      {{.band = "twenty", .vorq = "1"}, "Invalid band: twenty"},
      {{.band = "20m", .vorq = "1"}, "Band endorsements need the Prefix award first"},
      {{.band = "40m", .vorq = ""}, "No qualifying QSOs found for this band"},
  };
  for (const Case& c : cases) {
    GeneratePrefixApplicationResult r = service.GeneratePrefixApplication(c.in);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(util::json::write(r), fmt::format(R"({{"success":false,"message":"{}","filePath":"","prefixCount":0,"totalPoints":0}})", c.message));
  }
  // Not even the folder may exist after the refusals.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "AwardApplications"));
}

}  // namespace
}  // namespace vorq::app
