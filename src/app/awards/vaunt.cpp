// The Vaunt count of a month, the last 24 months and the month's summary.
#include "app/awards/vaunt.hpp"

#include <array>

#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "skimmer/context.hpp"
#include "util/member_number.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

using namespace std::chrono;

// A contact on a WARC band is never a sprint contact.
bool isWARC(std::string_view band) {
  // Case and outer blanks do not matter, so " 30M " is recognised too.
  const std::string b = util::ToLower(util::TrimSpace(band));
  return b == "60m" || b == "30m" || b == "17m" || b == "12m";
}

// The end is exclusive: a contact at the very second a window ends is outside it. If either bound
// or the contact's time is missing, nothing is held.
struct Span {
  std::optional<sprints::Instant> start, end;
  bool holds(const std::optional<sprints::Instant>& t) const { return start && end && t && *start <= *t && *t < *end; }
};

// A date or time that does not parse leaves its bound empty, so that window claims no contact.
Span rangeOf(const sprints::EventPeriod& p) {
  Span s;
  if (auto t = sprints::parseEventDateTime(p.startDate, p.startTime)) s.start = *t;
  if (auto t = sprints::parseEventDateTime(p.endDate, p.endTime)) s.end = *t;
  return s;
}

// The four windows in the order a contact is claimed: QDR-E, QDR-A, GRM,
// QDR.
std::array<Span, 4> windowsOf(const sprints::VauntReportDatesResult& d) {
  return {rangeOf(d.qdre), rangeOf(d.qdra), rangeOf(d.grm), rangeOf(d.qdr)};
}

// Rounds down to the UTC day, so the month changes at 00:00 UTC and not at local midnight.
year_month monthOfInstant(sprints::Instant t) {
  const year_month_day d{floor<days>(t)};
  return d.year() / d.month();
}

std::string yearMonthText(year_month ym) {
  return fmt::format("{}-{:02d}", static_cast<int>(ym.year()), static_cast<unsigned>(ym.month()));
}

// Only the number in the log decides; no member list is asked.
bool isMemberQSO(const model::QSO& q) { return !util::ParseVORQNumber(q.VORQ).empty(); }

}  // namespace

std::optional<sprints::Instant> combineDateTime(const model::QSO& q) { return sprints::qsoDateTimeUTC(q); }

// A missing log or clock is replaced here, so the other methods use both without a check.
VauntService::VauntService(VauntEnv env) : env_(std::move(env)) {
  if (!env_.log) env_.log = std::make_shared<NullAwardLogAccess>();
  if (!env_.now) env_.now = [] { return util::SysTime(system_clock::now()); };
}

// Every method takes the time from here, so a clock set in the environment governs the current
// month and the sprint dates alike.
sprints::Instant VauntService::now() const { return floor<seconds>(env_.now()); }

sprints::VauntReportDatesResult VauntService::GetVauntReportDates(int month, int year) const {
  return sprints::GetVauntReportDates(month, year, now());
}

std::vector<skimmer::TimeRange> VauntService::vauntSprintWindows(unsigned month, int year) const {
  return skimmer::sprintWindowsOf(GetVauntReportDates(static_cast<int>(month), year));
}

// Sorts the member contacts of one month into sprint contacts and the rest. Each contact raises
// exactly one of the four sprint counters or nonEventQsos, so these five add up to the number of
// member contacts. The totals are passed through as given.
MonthlyVauntCount VauntService::classifyVauntMonth(std::span<const model::QSO* const> memberQSOs, std::int64_t total,
                                                   std::int64_t nonMember, int year, unsigned month) const {
  MonthlyVauntCount out{.totalQsos = total, .nonMemberQsos = nonMember};
  const std::array<Span, 4> windows = windowsOf(GetVauntReportDates(static_cast<int>(month), year));
  // In the same order as windowsOf, since one index serves both; reordering only one would credit
  // the wrong sprint.
  std::int64_t* counts[] = {&out.qdreQsos, &out.qdraQsos, &out.grmQsos, &out.qdrQsos};
  // A member is keyed by the bare number: "1234Hx8", "1234H" and "1234"
  // are one member.
  boost::unordered_flat_set<std::string> members;
  for (const model::QSO* q : memberQSOs) {
    bool claimed = false;
    // A WARC contact skips the windows, so even one made during a sprint counts as outside.
    if (!isWARC(q->Band)) {
      const std::optional<sprints::Instant> at = combineDateTime(*q);
      // The first window that holds the contact claims it, so overlapping windows do not count it
      // twice. A contact without a usable time is held by none and falls through to the rest.
      for (std::size_t w = 0; w < windows.size() && !claimed; ++w) {
        if (windows[w].holds(at)) {
          ++*counts[w];
          claimed = true;
        }
      }
    }
    if (claimed) continue;
    // nonEventQsos counts contacts, the set counts members: three contacts with 1234 outside the
    // sprints add 3 here and 1 to vauntCount.
    ++out.nonEventQsos;
    if (std::string nr = util::ParseVORQNumber(q->VORQ); !nr.empty()) members.insert(std::move(nr));
  }
  out.vauntCount = static_cast<std::int64_t>(members.size());
  return out;
}

// Picks the contacts of one month by their logged date and hands them to classifyVauntMonth. The
// collected pointers refer into `qsos` and are used only during this call.
MonthlyVauntCount VauntService::vauntBreakdownForMonth(std::span<const model::QSO> qsos, int year,
                                                       unsigned month) const {
  if (qsos.empty()) return {};
  std::vector<const model::QSO*> memberQSOs;
  std::int64_t total = 0, nonMember = 0;
  for (const model::QSO& q : qsos) {
    // A contact without a date belongs to no month and is missing even from the total.
    if (!q.Date || static_cast<int>(q.Date->year()) != year || static_cast<unsigned>(q.Date->month()) != month)
      continue;
    ++total;
    if (isMemberQSO(q)) memberQSOs.push_back(&q);
    else ++nonMember;
  }
  return classifyVauntMonth(memberQSOs, total, nonMember, year, month);
}

namespace {

// No log was opened or started: no path and no contacts.
bool noOpenLog(const model::LogFile& open) { return open.FilePath.empty() && open.QSOs.empty(); }

}  // namespace

MonthlyVauntCount VauntService::calculateVauntCountForMonthLocked(const model::LogFile* alternate,
                                                                  const model::LogFile& open, int year,
                                                                  unsigned month) const {
  // The open log decides whether there is anything to count; without one the result is all zeros,
  // even if an alternate log was passed.
  if (noOpenLog(open)) return {};
  return vauntBreakdownForMonth(ChooseAwardLog(alternate, open).log->QSOs, year, month);
}

// The month is fixed before the log is read, and only the count leaves the callback.
std::int64_t VauntService::vauntCountThisMonth() const {
  const year_month ym = monthOfInstant(now());
  std::int64_t count = 0;
  env_.log->readAwardLogs([&](const model::LogFile* alternate, const model::LogFile& open) {
    count = calculateVauntCountForMonthLocked(alternate, open, static_cast<int>(ym.year()),
                                              static_cast<unsigned>(ym.month()))
                .vauntCount;
  });
  return count;
}

VauntCountsResult VauntService::GetVauntCounts() const {
  constexpr int kMonths = 24;
  const year_month current = monthOfInstant(now());
  VauntCountsResult out{.success = true};
  env_.log->readAwardLogs([&](const model::LogFile* alternate, const model::LogFile& open) {
    // Without an open log the answer is still a success, with an empty list instead of 24 zero
    // months.
    if (noOpenLog(open)) return;
    struct Bucket {
      std::vector<const model::QSO*> members;
      std::int64_t total = 0, nonMember = 0;
    };
    // One pass over the log fills all the months, so it is not searched again for each of them.
    std::array<Bucket, kMonths> buckets;
    for (const model::QSO& q : ChooseAwardLog(alternate, open).log->QSOs) {
      if (!q.Date) continue;
      // Months back from the current one; the future and the distant past
      // fall outside.
      const int back = (static_cast<int>(current.year()) - static_cast<int>(q.Date->year())) * 12 +
                       (static_cast<int>(static_cast<unsigned>(current.month())) -
                        static_cast<int>(static_cast<unsigned>(q.Date->month())));
      // With March 2024 as the current month, December 2023 gives 12 + (3 - 12) = 3. April 2022
      // gives 24 + (3 - 4) = 23, the last one kept, and March 2022 gives 24 and is dropped.
      if (back < 0 || back >= kMonths) continue;
      Bucket& b = buckets[static_cast<std::size_t>(back)];
      ++b.total;
      if (isMemberQSO(q)) b.members.push_back(&q);
      else ++b.nonMember;
    }
    out.counts.reserve(kMonths);
    // Runs from the current month backwards, and a month without contacts still gets its entry.
    for (int k = 0; k < kMonths; ++k) {
      // The subtraction crosses year ends, so three months before March 2024 is December 2023,
      // matching the bucket index above.
      const year_month ym = current - months{k};
      const Bucket& b = buckets[static_cast<std::size_t>(k)];
      // Each month is classified against its own sprint dates, which classifyVauntMonth looks up
      // by year and month.
      MonthlyVauntCount m = classifyVauntMonth(b.members, b.total, b.nonMember, static_cast<int>(ym.year()),
                                               static_cast<unsigned>(ym.month()));
      m.yearMonth = yearMonthText(ym);
      m.isCurrent = k == 0;
      out.counts.push_back(std::move(m));
    }
  });
  return out;
}

VauntReportResult VauntService::GenerateVauntReport(const VauntReportRequest& req) const {
  year_month ym = monthOfInstant(now());
  // Any other text, the empty one included, means the current month. In January this steps back to
  // December of the year before.
  if (req.monthParam == "previous") ym -= months{1};
  VauntReportResult out;
  env_.log->readAwardLogs([&](const model::LogFile* alternate, const model::LogFile& open) {
    const model::LogFile& log = *ChooseAwardLog(alternate, open).log;
    // The chosen log may be the alternate one, so it is checked for contacts as well as the open
    // log. `success` is not set on this path, and the early return below then skips the summary.
    if (noOpenLog(open) || log.QSOs.empty()) {
      out.message = "No log file loaded";
      return;
    }
    const MonthlyVauntCount m =
        vauntBreakdownForMonth(log.QSOs, static_cast<int>(ym.year()), static_cast<unsigned>(ym.month()));
    out.success = true;
    out.totalQsos = m.totalQsos;
    out.nonMemberQsos = m.nonMemberQsos;
    out.qdreQsos = m.qdreQsos;
    out.qdraQsos = m.qdraQsos;
    out.grmQsos = m.grmQsos;
    out.qdrQsos = m.qdrQsos;
    out.nonEventQsos = m.nonEventQsos;
    out.vauntCount = m.vauntCount;
  });
  if (!out.success) return out;
  using util::FormatWithCommas;
  std::string& msg = out.message;
  msg = "Your Monthly Vaunt Results Summary:\n\n";
  msg += fmt::format("     QSOs in the Vaunt Month: {}\n", FormatWithCommas(out.totalQsos));
  msg += fmt::format("     Non-Member QSOs: {}\n", FormatWithCommas(out.nonMemberQsos));
  const std::pair<std::string_view, std::int64_t> sprints[] = {
      {"QDRE", out.qdreQsos}, {"QDRA", out.qdraQsos}, {"GRM", out.grmQsos}, {"QDR", out.qdrQsos}};
  for (const auto& [name, n] : sprints) {
    // A sprint with no contacts gets no line in the text, though its field in the result still
    // holds the 0.
    if (n > 0) msg += fmt::format("     {} Member QSOs: {}\n", name, FormatWithCommas(n));
  }
  msg += fmt::format("\nTotal Member QSOs outside of the Sprints: {}\n", FormatWithCommas(out.nonEventQsos));
  // The same number appears twice on purpose of the layout: the Vaunt count is the number of
  // distinct members outside the sprints.
  msg += fmt::format("Distinct Members QSOs outside of the Sprints: {}\n", FormatWithCommas(out.vauntCount));
  msg += fmt::format("\nYour Monthly Vaunt Count: {}", FormatWithCommas(out.vauntCount));
  return out;
}

}  // namespace vorq::app
