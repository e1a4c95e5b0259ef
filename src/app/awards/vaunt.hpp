#pragma once
// The Vaunt count: per month, how many distinct members the operator worked
// outside the club's four monthly sprints (QDR-E, QDR-A, GRM, QDR). A
// contact is a member contact when its logged member-number field holds a
// member number; the member list is not consulted, so a number it lacks
// still counts. Windows are the sprints' calendar windows, without the
// quarter hour the evening sprint is widened by for tagging; a contact on a
// WARC band is never a sprint contact.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/awards/award_common.hpp"
#include "skimmer/goal_index.hpp"
#include "sprints/calendar.hpp"
#include "util/json.hpp"
#include "util/timefmt.hpp"

namespace vorq::app {

// One month. `yearMonth` ("2025-03") is empty in a single-month breakdown.
struct MonthlyVauntCount {
  std::string yearMonth;
  std::int64_t totalQsos = 0;
  std::int64_t nonMemberQsos = 0;
  std::int64_t grmQsos = 0;
  std::int64_t qdrQsos = 0;
  std::int64_t qdraQsos = 0;
  std::int64_t qdreQsos = 0;
  std::int64_t nonEventQsos = 0;
  std::int64_t vauntCount = 0;
  bool isCurrent = false;
  friend bool operator==(const MonthlyVauntCount&, const MonthlyVauntCount&) = default;
};
BOOST_DESCRIBE_STRUCT(MonthlyVauntCount, (),
                      (yearMonth, totalQsos, nonMemberQsos, grmQsos, qdrQsos, qdraQsos, qdreQsos, nonEventQsos,
                       vauntCount, isCurrent))

struct VauntCountsResult {
  bool success = true;
  std::vector<MonthlyVauntCount> counts;  // current month first
};
BOOST_DESCRIBE_STRUCT(VauntCountsResult, (), (success, counts))

struct EventPeriodWithWARC : sprints::EventPeriod {
  bool excludeWARC = false;
};
BOOST_DESCRIBE_STRUCT(EventPeriodWithWARC, (sprints::EventPeriod), (excludeWARC))

// Only `monthParam` steers the report ("previous": the month before the
// current one); the windows always come from the calendar, so the periods
// a window sends are accepted and not used.
struct VauntReportRequest {
  std::string monthParam;
  sprints::EventPeriod qdre, qdra, grm, qdr;
  std::vector<EventPeriodWithWARC> otherEvents;
};
BOOST_DESCRIBE_STRUCT(VauntReportRequest, (), (monthParam, qdre, qdra, grm, qdr, otherEvents))
VORQ_JSON_OMIT_EMPTY(VauntReportRequest, "otherEvents")

struct VauntReportResult {
  bool success = false;
  std::string message;
  std::int64_t totalQsos = 0;
  std::int64_t nonMemberQsos = 0;
  std::int64_t qdreQsos = 0;
  std::int64_t qdraQsos = 0;
  std::int64_t grmQsos = 0;
  std::int64_t qdrQsos = 0;
  std::int64_t nonEventQsos = 0;
  std::int64_t vauntCount = 0;
};
BOOST_DESCRIBE_STRUCT(VauntReportResult, (),
                      (success, message, totalQsos, nonMemberQsos, qdreQsos, qdraQsos, grmQsos, qdrQsos, nonEventQsos,
                       vauntCount))

struct VauntEnv {
  // The award log and the open log, read under the award locks.
  std::shared_ptr<const AwardLogAccess> log = std::make_shared<NullAwardLogAccess>();
  // The application clock.
  std::function<util::SysTime()> now;
};

// The contact's start (its date with its start time, 00:00:00 without
// one); nothing without a date.
std::optional<sprints::Instant> combineDateTime(const model::QSO& q);

class VauntService {
 public:
  explicit VauntService(VauntEnv env);

  // The last 24 months, current first; an empty list without an open log.
  // Takes the award locks for the whole call.
  VauntCountsResult GetVauntCounts() const;
  // The text summary of the current month (or of the one before it).
  // Takes the award locks for the whole call.
  VauntReportResult GenerateVauntReport(const VauntReportRequest& req) const;
  // The month's four sprint windows as text; a month outside 1..12 or a
  // year below 1 gives the month before the current one.
  sprints::VauntReportDatesResult GetVauntReportDates(int month, int year) const;
  // The month of the award log; all zeros without an open log. The caller
  // holds the award locks and passes the logs they give.
  MonthlyVauntCount calculateVauntCountForMonthLocked(const model::LogFile* alternate, const model::LogFile& open,
                                                      int year, unsigned month) const;
  // The Vaunt count of the application clock's month; takes the award locks.
  std::int64_t vauntCountThisMonth() const;
  // The month of the given contacts (no lock taken: the caller holds the
  // award locks or owns the list).
  MonthlyVauntCount vauntBreakdownForMonth(std::span<const model::QSO> qsos, int year, unsigned month) const;
  // The month from its member contacts in log order, its total and its
  // non-member count.
  MonthlyVauntCount classifyVauntMonth(std::span<const model::QSO* const> memberQSOs, std::int64_t total,
                                       std::int64_t nonMember, int year, unsigned month) const;
  // The month's sprint windows that parse, in the order QDR-E, QDR-A, GRM,
  // QDR.
  std::vector<skimmer::TimeRange> vauntSprintWindows(unsigned month, int year) const;

 private:
  sprints::Instant now() const;
  VauntEnv env_;
};

}  // namespace vorq::app
