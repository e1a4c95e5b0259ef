/*
 * Checks the rag-chew award from the clock arithmetic up to the written application. The helper Q
 * builds a contact of a given length, the fixture's service reads it from the log, and the tests
 * compare rows, totals, levels and messages. Operator 1 is the applicant, so the contacts meant to
 * count use other numbers. Contacts with one member that end up next to each other are merged,
 * which is why the tests give different numbers to contacts that must stay apart.
 */
#include <gtest/gtest.h>

#include "app/awards/testing.hpp"
#include "awards/levels.hpp"
#include "awards/testing.hpp"
#include "util/testing.hpp"

namespace vorq::app {
namespace {

using awards::testing::D;
using model::TimeOfDay;

TimeOfDay T(int h, int m, int s = 0) { return TimeOfDay::FromHMS(h, m, s); }

// A contact of `minutes` from 10:00 (across midnight when longer than 14 h).
model::QSO Q(std::string nr, int minutes, model::Date date = D(2020, 5, 1), std::string band = "20m") {
  model::QSO q;
  // The call carries the member number, so a test can look for one contact in an application file.
  q.Call = "QX" + nr;
  q.VORQ = nr;
  q.Date = date;
  q.TimeOn = T(10, 0);
  // Past midnight the end wraps: 1000 minutes from 10:00 is second 96000, stored as 9600 or 02:40,
  // and the service has to get back to 1000.
  q.TimeOff = TimeOfDay{(q.TimeOn->seconds + minutes * 60) % 86400};
  q.Band = band;
  q.Mode = "CW";
  return q;
}

struct RagChew : testing::AwardRoomTest {
  // Asks the service anew on each call, so it follows a log that was swapped in between. The
  // number is the shown one, not the plain one.
  std::vector<std::pair<std::string, std::int64_t>> rows() {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& r : service.GetRagChewAwardStatus("1").qsos) out.emplace_back(r.vorq, r.minutes);
    return out;
  }
};

// Equal times mean 0 and not a whole day, so 1439 is the longest result. Seconds count before
// rounding down: 10:00:59 to 10:01:00 is one second and gives 0 minutes.
TEST(RagChewDuration, ClockMinutesAcrossMidnight) {
  struct Case {
    std::optional<TimeOfDay> on, off;
    std::int64_t minutes;
  } cases[] = {
      {T(23, 45), T(0, 20), 35},       {T(14, 0), T(14, 29, 59), 29}, {T(10, 0), T(10, 0), 0},
      {T(23, 50), T(0, 30), 40},       {T(0, 0), T(23, 59, 59), 1439}, {T(10, 0, 59), T(10, 1), 0},
      {std::nullopt, T(10, 0), 0},     {T(10, 0), std::nullopt, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(calculateDuration(c.on, c.off), c.minutes)
        << model::FormatHHMMSS(c.on) << "-" << model::FormatHHMMSS(c.off);
}

TEST_F(RagChew, EmptyLogAnswersNoQSOsLoadedWithNullBandMaps) {
  EXPECT_EQ(util::json::write(util::json::toValue(service.GetRagChewAwardStatus("1"))),
            R"({"success":true,"message":"No QSOs loaded","totalMinutes":0,"qsoCount":0,"level":0,"qsos":[],)"
            R"("bandTotals":null,"bandLevels":null,"longQsoCount":0})");
  // Ten minutes are too short to qualify, but the log is no longer empty, and that alone turns the
  // band maps from null to {}.
  add(Q("2", 10));  // a log without a qualifying contact has empty maps
  EXPECT_EQ(util::json::write(util::json::toValue(service.GetRagChewAwardStatus("1"))),
            R"({"success":true,"message":"RagChew award status calculated successfully","totalMinutes":0,)"
            R"("qsoCount":0,"level":0,"qsos":[],"bandTotals":{},"bandLevels":{},"longQsoCount":0})");
}

// The cases sit on both sides of each step: 299 and 300, 599 and 600. After level 10 the next ones
// are 15 and 20, so 4499 minutes are still level 10.
TEST_F(RagChew, LevelsOfTheTotalAndOfEachBand) {
  struct Case {
    std::int64_t minutes;
    std::int64_t level;
  } cases[] = {{299, 0}, {300, 1}, {599, 1}, {600, 2}, {3000, 10}, {3300, 10}, {4499, 10}, {4500, 15}, {6000, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes);
    EXPECT_EQ(awards::GetRCLevel(c.minutes), c.level);
    // The minutes as contacts of at most 1000 minutes with different members.
    log->open.QSOs.clear();
    // Starts at 2 because 1 is the operator. The contacts share date and start time and so are
    // neighbours; with one number they would merge into a single row.
    int nr = 2;
    // A contact has to stay shorter than a day, so 4500 minutes become four contacts of 1000 and
    // one of 500.
    for (std::int64_t left = c.minutes; left > 0; left -= 1000)
      add(Q(std::to_string(nr++), static_cast<int>(std::min<std::int64_t>(left, 1000))));
    // Goes into the overall total but must leave the 20m figures alone; 45 minutes are level 0 on
    // 40m.
    add(Q("99", 45, D(2020, 5, 2), "40m"));
    RagChewAwardStatusResult r = service.GetRagChewAwardStatus("1");
    EXPECT_EQ(r.bandTotals->at("20m"), c.minutes);
    EXPECT_EQ(r.bandLevels->at("20m"), c.level);
    EXPECT_EQ(r.bandLevels->at("40m"), 0);
    EXPECT_EQ(r.totalMinutes, c.minutes + 45);
    EXPECT_EQ(r.level, awards::GetRCLevel(c.minutes + 45));
  }
}

TEST_F(RagChew, QualifyingContacts) {
  // This contact and the next three would qualify with their 60 minutes; each has one field
  // removed or changed, so that field alone can keep it out.
  model::QSO noEnd = Q("3", 60);
  noEnd.TimeOff.reset();
  model::QSO noStart = Q("4", 60);
  noStart.TimeOn.reset();
  model::QSO noDate = Q("5", 60);
  noDate.Date.reset();
  model::QSO phone = Q("6", 60);
  phone.Mode = "SSB";
  // Member 2 falls a day before the start date and 7 on it with exactly 30 minutes, while 8 is one
  // minute short and 1 is the operator. Just 7, 9 and 10 remain.
  for (model::QSO q : {Q("2", 60, D(2013, 6, 30)), Q("7", 30, D(2013, 7, 1)), Q("8", 29), noEnd, noStart, noDate, phone,
                       Q("1", 90), Q("9", 150), Q("10", 60, D(9999, 12, 31)), Q("11", 60, D(1, 1, 1))})
    add(q);
  RagChewAwardStatusResult r = service.GetRagChewAwardStatus("1");
  ASSERT_EQ(r.qsos.size(), 3u);
  EXPECT_EQ(r.qsos[0].vorq, "7");
  EXPECT_EQ(r.qsos[0].date, "2013-07-01");
  EXPECT_EQ(r.qsos[0].timeOn, "10:00:00");
  EXPECT_EQ(r.qsos[0].timeOff, "10:30:00");
  EXPECT_EQ(r.qsos[1].vorq, "9");
  EXPECT_TRUE(r.qsos[1].longQso);
  // The running total in date order: 30 + 150 = 180, then 60 more make 240.
  EXPECT_EQ(r.qsos[1].totalMinutes, 180);
  EXPECT_EQ(r.qsos[2].date, "9999-12-31");
  EXPECT_EQ(r.qsos[2].totalMinutes, 240);
  EXPECT_EQ(r.longQsoCount, 1);
  EXPECT_EQ(r.qsoCount, 3);
}

TEST_F(RagChew, NeighboursWithOneMemberMergeIntoTheLongest) {
  using Rows = std::vector<std::pair<std::string, std::int64_t>>;
  // Moves a contact to a full hour and keeps its length, which must be read before the start is
  // overwritten. It works for contacts that end on the day they began.
  auto at = [](model::QSO q, int h) {
    const int len = (q.TimeOff->seconds - q.TimeOn->seconds) / 60;
    q.TimeOn = T(h, 0);
    q.TimeOff = TimeOfDay{q.TimeOn->seconds + len * 60};
    return q;
  };
  // The longest wins whether it comes first or last. A contact with member 3 in between keeps both
  // rows of member 2.
  struct Case {
    std::vector<model::QSO> log;
    Rows want;
  } cases[] = {
      {{at(Q("2", 40), 10), at(Q("2", 50), 11)}, {{"2", 50}}},
      {{at(Q("2", 50), 10), at(Q("2", 40), 11)}, {{"2", 50}}},
      {{at(Q("2", 40), 10), at(Q("3", 35), 11), at(Q("2", 50), 12)}, {{"2", 40}, {"3", 35}, {"2", 50}}},
      // Sorted first: the log order does not matter.
      {{at(Q("2", 50), 12), at(Q("3", 35), 11), at(Q("2", 40), 10)}, {{"2", 40}, {"3", 35}, {"2", 50}}},
  };
  for (auto& c : cases) {
    log->open.QSOs = c.log;
    EXPECT_EQ(rows(), c.want);
  }
  // Equal minutes: the earlier row stays.
  log->open.QSOs = {at(Q("2", 45), 10), at(Q("2", 45), 11)};
  ASSERT_EQ(service.GetRagChewAwardStatus("1").qsos.size(), 1u);
  // Both contacts last 45 minutes, so the start time is what tells which of them was kept.
  EXPECT_EQ(service.GetRagChewAwardStatus("1").qsos[0].timeOn, "10:00:00");
}

TEST_F(RagChew, ApplicationRefusalsAndTheBandEndorsementMinimum) {
  struct Case {
    const char* band;
    const char* message;
  } refusals[] = {{"2m", "Invalid band: 2m"}, {"foo", "Invalid band: foo"},
                  {"ALL", "No qualifying RagChew QSOs found (30+ minute QSOs required)"}};
  // The log is still empty here, so the band messages show that the band is checked before the
  // contacts are looked for.
  for (const Case& c : refusals) EXPECT_EQ(service.GenerateRagChewApplication({.band = c.band}).message, c.message);

  // 20m gets 200 + 80 = 280 minutes, just under the minimum of 300, while 40m passes with 500.
  add(Q("2", 200));
  add(Q("3", 80));
  add(Q("4", 500, D(2020, 5, 3), "40m"));
  // A bare 20 is read as 20m, and the message names the band in capitals.
  GenerateRagChewApplicationResult r = service.GenerateRagChewApplication({.band = "20", .vorq = "1"});
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "20M has 280 qualifying minutes; a band endorsement needs 300");
  EXPECT_EQ(r.filePath, "");

  // An empty band is the all-band application, which has no minimum.
  r = service.GenerateRagChewApplication({.band = "", .callsign = "QX1ME", .vorq = "1"});
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "Application generated successfully with 3 QSOs, 780 total minutes");
  // The contacts of 200 and 500 minutes are over the 120-minute mark; the one of 80 is not.
  EXPECT_EQ(r.longQsoCount, 2);
  EXPECT_NE(util::testing::slurp(r.filePath).find("QX4"), std::string::npos);

  r = service.GenerateRagChewApplication({.band = "40m", .vorq = "1"});
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "Application generated successfully with 1 QSO, 500 total minutes");
  // Member 2 was worked on 20m, so the call must not show up in the 40m file.
  EXPECT_EQ(util::testing::slurp(r.filePath).find("QX2"), std::string::npos);
}

TEST_F(RagChew, BandApplicationsObeyTheRosters) {
  add(Q("2", 700));  // 700 minutes on 20m: level 2
  auto all = std::make_shared<roster::AllRosters>();
  // The roster lists member 9 and not operator 1, who therefore holds no award yet.
  all->Rosters["RagChew"] = std::make_shared<roster::Roster>(std::vector<roster::Roster::Entry>{{"9", {.Level = 1}}});
  rosters->set = all;
  EXPECT_EQ(service.GenerateRagChewApplication({.band = "20m", .vorq = "1"}).message,
            "Band endorsements need the Rag Chew award first");
  // The service sees the new roster without another assignment to rosters->set, because both point
  // to the same set.
  all->Rosters["RagChew"] = std::make_shared<roster::Roster>(std::vector<roster::Roster::Entry>{{"1", {.Level = 1}}});
  EXPECT_EQ(service.GenerateRagChewApplication({.band = "20m", .vorq = "1"}).message,
            "20M qualifies for Rag Chew x2, but band endorsements cannot exceed your ALL band award (Rag Chew). "
            "Apply for Rag Chew x2 on ALL bands first.");
  // The same 700 minutes pass on ALL, since the limit by the held level applies to single bands.
  EXPECT_TRUE(service.GenerateRagChewApplication({.band = "ALL", .vorq = "1"}).success);
}

}  // namespace
}  // namespace vorq::app
