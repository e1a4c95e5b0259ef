#include "app/awards/vaunt.hpp"

#include <gtest/gtest.h>

#include "app/awards/testing.hpp"
#include "awards/testing.hpp"
#include "membership/dates.hpp"

namespace vorq::app {
namespace {

using awards::testing::D;
using namespace std::chrono;

model::QSO Q(std::optional<model::Date> date, std::optional<model::TimeOfDay> on, std::string nr,
             std::string band = "40m") {
  model::QSO q;
  q.Call = "QX" + nr;
  q.VORQ = nr;
  q.Date = date;
  q.TimeOn = on;
  q.Band = band;
  q.Mode = "CW";
  return q;
}
model::TimeOfDay T(int h, int m, int s = 0) { return model::TimeOfDay::FromHMS(h, m, s); }

util::SysTime At(model::Date d, int h = 12) { return util::SysTime(sys_days(d) + hours{h}); }

struct Vaunt : ::testing::Test {
  std::shared_ptr<testing::MemoryAwardLogs> log = std::make_shared<testing::MemoryAwardLogs>();
  util::SysTime clock = At(D(2026, 1, 20));
  VauntService service{VauntEnv{.log = log, .now = [this] { return clock; }}};

  void SetUp() override { log->open.FilePath = "/logs/open.adi"; }
};

// Where each January 2026 member contact lands. The evening sprint runs
// 20:00-22:00 on Thursday the 1st (the 1st is also the slow-speed day), the
// Asia sprint Friday the 9th 22:00 to midnight, the marathon Saturday the
// 10th 12:00 to Monday the 12th 00:00, the Wednesday sprint on the 28th
// 00:00-02:00.
TEST_F(Vaunt, WhereEachContactOfAMonthLands) {
  struct Case {
    model::Date date;
    std::optional<model::TimeOfDay> on;
    std::string band, window, tag;
  } cases[] = {
      // Tagged for the evening sprint a quarter hour early, yet outside
      // the sprints for the Vaunt count.
      {D(2026, 1, 1), T(19, 50), "40m", "", "VORQ-QDRE"},
      {D(2026, 1, 1), T(20, 0), "40m", "qdre", "VORQ-QDRE"},
      {D(2026, 1, 1), T(21, 59, 59), "40m", "qdre", "VORQ-QDRE"},
      {D(2026, 1, 1), T(22, 0), "40m", "", "VORQ-QDRE"},
      {D(2026, 1, 1), T(22, 15), "40m", "", "VORQ-LPW"},  // the slow-speed day is no sprint
      {D(2026, 1, 1), T(20, 30), "30m", "", "VORQ-QDRE"},  // WARC bands never count as sprint contacts
      {D(2026, 1, 1), T(20, 30), "17M", "", "VORQ-QDRE"},
      {D(2026, 1, 9), T(22, 0), "40m", "qdra", "VORQ-QDRA"},
      {D(2026, 1, 10), T(0, 0), "40m", "", ""},
      {D(2026, 1, 11), T(23, 59), "20m", "grm", "VORQ-GRM"},
      {D(2026, 1, 12), T(0, 0), "20m", "", ""},
      {D(2026, 1, 28), std::nullopt, "40m", "qdr", "VORQ-QDR"},  // no start time: midnight
      {D(2026, 1, 28), T(2, 0), "40m", "", ""},
  };
  for (const Case& c : cases) {
    const model::QSO q = Q(c.date, c.on, "7", c.band);
    const MonthlyVauntCount m = service.vauntBreakdownForMonth(std::span(&q, 1), 2026, 1);
    const std::string where = m.qdreQsos ? "qdre" : m.qdraQsos ? "qdra" : m.grmQsos ? "grm" : m.qdrQsos ? "qdr" : "";
    const std::string at = membership::FormatYMD(c.date) + " " + model::FormatHHMMSSColon(c.on) + " " + c.band;
    EXPECT_EQ(where, c.window) << at;
    EXPECT_EQ(m.nonEventQsos, c.window.empty() ? 1 : 0) << at;
    EXPECT_EQ(m.vauntCount, c.window.empty() ? 1 : 0) << at;
    EXPECT_EQ(m.totalQsos, 1) << at;
    EXPECT_EQ(sprints::eventTagFor(*sprints::qsoDateTimeUTC(q)), c.tag) << at;
  }
}

TEST_F(Vaunt, DistinctMembersByTheirBareNumber) {
  const std::vector<model::QSO> qsos = {
      Q(D(2026, 1, 5), T(10, 0), "1234Hx8"), Q(D(2026, 1, 6), T(10, 0), "1234"),
      Q(D(2026, 1, 7), T(10, 0), "1234h"),   Q(D(2026, 1, 8), T(10, 0), " 1234J "),
      Q(D(2026, 1, 8), T(11, 0), "55"),      Q(D(2026, 1, 10), T(13, 0), "66"),  // in the marathon
      Q(D(2026, 1, 8), T(12, 0), ""),        Q(D(2026, 1, 8), T(12, 0), "NONE"),
      Q(D(2026, 2, 1), T(12, 0), "77"),      Q(D(2025, 1, 8), T(12, 0), "77"),  // other months
      Q(std::nullopt, T(12, 0), "88"),                                         // no date: no month
  };
  const MonthlyVauntCount m = service.vauntBreakdownForMonth(qsos, 2026, 1);
  EXPECT_EQ(m, (MonthlyVauntCount{.totalQsos = 8, .nonMemberQsos = 2, .grmQsos = 1, .nonEventQsos = 5,
                                  .vauntCount = 2}));
  EXPECT_EQ(service.vauntBreakdownForMonth({}, 2026, 1), MonthlyVauntCount{});
  EXPECT_EQ(service.vauntBreakdownForMonth(qsos, 2026, 13), MonthlyVauntCount{});
}

TEST_F(Vaunt, TheLast24MonthsAcrossTheYearEdge) {
  clock = At(D(2025, 3, 31), 23);
  log->open.QSOs = {
      Q(D(2025, 3, 1), T(0, 0), "1"),    Q(D(2025, 4, 1), T(0, 0), "2"),   // next month: not yet
      Q(D(2024, 12, 31), T(23, 59), "3"), Q(D(2023, 4, 1), T(0, 0), "4"),  // the oldest of the 24
      Q(D(2023, 3, 31), T(23, 59), "5"), Q(D(1, 1, 1), T(0, 0), "6"),    // too old
      Q(D(9999, 12, 31), T(0, 0), "7"),  Q(std::nullopt, std::nullopt, "8"),
  };
  const VauntCountsResult r = service.GetVauntCounts();
  EXPECT_TRUE(r.success);
  ASSERT_EQ(r.counts.size(), 24u);
  EXPECT_EQ(r.counts.front().yearMonth, "2025-03");
  EXPECT_TRUE(r.counts.front().isCurrent);
  EXPECT_EQ(r.counts[1].yearMonth, "2025-02");
  EXPECT_FALSE(r.counts[1].isCurrent);
  EXPECT_EQ(r.counts[3].yearMonth, "2024-12");
  EXPECT_EQ(r.counts.back().yearMonth, "2023-04");
  std::int64_t total = 0;
  for (const auto& m : r.counts) total += m.totalQsos;
  EXPECT_EQ(total, 3);
  // The 1st of March is its slow-speed day, no Vaunt sprint.
  EXPECT_EQ(r.counts.front().vauntCount, 1);
  EXPECT_EQ(r.counts[3].totalQsos, 1);
  EXPECT_EQ(r.counts.back().totalQsos, 1);

  clock = At(D(2025, 1, 1), 0);
  EXPECT_EQ(service.GetVauntCounts().counts[1].yearMonth, "2024-12");
}

TEST_F(Vaunt, NoOpenLogAndTheAwardLog) {
  const model::LogFile none;
  EXPECT_EQ(service.calculateVauntCountForMonthLocked(nullptr, none, 2026, 1), MonthlyVauntCount{});
  model::LogFile open;
  open.FilePath = "/logs/open.adi";
  open.QSOs = {Q(D(2026, 1, 5), T(10, 0), "1")};
  model::LogFile award;
  award.FilePath = "/logs/award.adi";
  award.QSOs = {Q(D(2026, 1, 5), T(10, 0), "2"), Q(D(2026, 1, 6), T(10, 0), "3")};
  EXPECT_EQ(service.calculateVauntCountForMonthLocked(&award, open, 2026, 1).vauntCount, 2);
  // The open log's own file loaded as the award log is the open log.
  award.FilePath = "/logs/../logs/open.adi";
  EXPECT_EQ(service.calculateVauntCountForMonthLocked(&award, open, 2026, 1).vauntCount, 1);

  log->open = none;
  EXPECT_TRUE(service.GetVauntCounts().counts.empty());
  EXPECT_EQ(service.vauntCountThisMonth(), 0);
  const VauntReportResult r = service.GenerateVauntReport({});
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "No log file loaded");
  // A log is open but empty, and the award log too.
  log->open.FilePath = "/logs/new.adi";
  EXPECT_EQ(service.GetVauntCounts().counts.size(), 24u);
  EXPECT_EQ(service.GenerateVauntReport({}).message, "No log file loaded");
}

TEST_F(Vaunt, TheMonthsSummary) {
  clock = At(D(2026, 2, 3));
  // January: 1,200 contacts without a number, two evening-sprint contacts
  // and three outside the sprints by two members.
  for (int i = 0; i < 1200; ++i) log->open.QSOs.push_back(Q(D(2026, 1, 15), T(10, 0), ""));
  for (const char* nr : {"10", "11"}) log->open.QSOs.push_back(Q(D(2026, 1, 1), T(20, 30), nr));
  for (const char* nr : {"12", "12D", "13"}) log->open.QSOs.push_back(Q(D(2026, 1, 15), T(10, 0), nr));
  log->open.QSOs.push_back(Q(D(2026, 2, 2), T(10, 0), "14"));

  const VauntReportResult jan = service.GenerateVauntReport({.monthParam = "previous"});
  ASSERT_TRUE(jan.success);
  EXPECT_EQ(jan.message,
            "Your Monthly Vaunt Results Summary:\n\n"
            "     QSOs in the Vaunt Month: 1,205\n"
            "     Non-Member QSOs: 1,200\n"
            "     QDRE Member QSOs: 2\n"
            "\nTotal Member QSOs outside of the Sprints: 3\n"
            "Distinct Members QSOs outside of the Sprints: 2\n"
            "\nYour Monthly Vaunt Count: 2");
  EXPECT_EQ(std::tie(jan.totalQsos, jan.nonMemberQsos, jan.qdreQsos, jan.nonEventQsos, jan.vauntCount),
            std::make_tuple(1205, 1200, 2, 3, 2));

  // The periods a window sends change nothing; any other word is this month.
  VauntReportRequest withPeriods{.monthParam = "previous",
                                 .qdre = {"2026-01-15", "00:00", "2026-01-16", "00:00"},
                                 .otherEvents = {{{"2026-01-01", "00:00", "2026-02-01", "00:00"}, true}}};
  EXPECT_EQ(service.GenerateVauntReport(withPeriods).message, jan.message);
  for (const char* word : {"", "Previous", "current", "2026-01"}) {
    const VauntReportResult feb = service.GenerateVauntReport({.monthParam = word});
    EXPECT_EQ(feb.totalQsos, 1) << word;
    EXPECT_EQ(feb.vauntCount, 1) << word;
  }
  EXPECT_EQ(service.vauntCountThisMonth(), 1);

  // January's "previous" is December of the year before.
  clock = At(D(2026, 1, 2));
  log->open.QSOs = {Q(D(2025, 12, 31), T(23, 0), "20")};
  EXPECT_EQ(service.GenerateVauntReport({.monthParam = "previous"}).vauntCount, 1);
}

TEST_F(Vaunt, SprintWindowsForTheSpotSide) {
  const std::vector<skimmer::TimeRange> w = service.vauntSprintWindows(4, 2026);
  ASSERT_EQ(w.size(), 4u);
  // The evening sprint without its tagging quarter hours, then QDR-A, GRM,
  // QDR.
  EXPECT_EQ(w[0].Start, sys_days(D(2026, 4, 2)) + 19h);
  EXPECT_EQ(w[0].End, sys_days(D(2026, 4, 2)) + 21h);
  EXPECT_EQ(w[1].Start, sys_days(D(2026, 4, 10)) + 22h);
  EXPECT_EQ(w[2].Start, sys_days(D(2026, 4, 11)) + 12h);
  EXPECT_EQ(w[3].End, sys_days(D(2026, 4, 22)) + 2h);
  // A month that is no month: the one before the current month.
  EXPECT_EQ(service.vauntSprintWindows(0, 0)[0].Start, sys_days(D(2025, 12, 4)) + 20h);
  EXPECT_EQ(service.GetVauntReportDates(13, 2026).qdre.startDate, "2025-12-04");
}

}  // namespace
}  // namespace vorq::app
