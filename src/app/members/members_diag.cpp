/*
 * Turns the member count, the stored download time and the roster file's state into one
 * diagnostics entry. With no count the check ends at once in a warning; otherwise the detail lines
 * gather in a fixed order and the file's age alone decides between warn and pass.
 */
#include "app/members/members_diag.hpp"

#include <fmt/format.h>

#include "util/text.hpp"
#include "util/timefmt.hpp"

namespace vorq::app {

namespace {

// Inclusive: an age of 7 already warns, 6 still passes.
constexpr std::int64_t kRosterStaleDays = 7;

constexpr std::string_view kRosterHintTail =
    "It downloads automatically at startup when the internet is reachable; if this persists, check the internet "
    "connectivity result above.";

// Floors instead of rounding, so 08:30:59 prints as 08:30. The day is floored too, which keeps the
// remainder between 00:00 and 23:59 even before 1970.
std::string utcMinutes(util::SysTime t) {
  const auto mins = std::chrono::floor<std::chrono::minutes>(t);
  const auto day = std::chrono::floor<std::chrono::days>(mins);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(mins - day);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
                     hms.hours().count(), hms.minutes().count());
}

}  // namespace

DiagCheck MembershipRosterCheck(std::optional<std::size_t> memberCount, const std::string& lastDownloaded,
                                const std::optional<membership::FileStatus>& cache) {
  if (!memberCount) {
    return MakeDiagCheck(DiagSlot::kMembershipRoster, "warn", {"The membership roster is not loaded."},
                         "Member lookups and award calculations need the roster. " + std::string(kRosterHintTail));
  }
  std::vector<std::string> d{"Members: " + util::FormatWithCommas(static_cast<std::int64_t>(*memberCount))};
  if (!lastDownloaded.empty()) {
    auto t = util::ParseRFC3339(lastDownloaded);
    // Text that does not parse, such as "yesterday", is shown as stored.
    d.push_back("Last downloaded: " + (t ? utcMinutes(*t) : lastDownloaded));
  }
  // With no existing file there is no age to judge, and the entry passes.
  if (cache && cache->exists) {
    d.push_back("Roster file age: " + (cache->ageDays == 1 ? std::string("1 day") : std::to_string(cache->ageDays) + " days"));
    if (cache->ageDays >= kRosterStaleDays) {
      return MakeDiagCheck(DiagSlot::kMembershipRoster, "warn", std::move(d),
                           "The roster has not updated in over a week, so recent members and award dates may be "
                           "missing. " +
                               std::string(kRosterHintTail));
    }
  }
  return MakeDiagCheck(DiagSlot::kMembershipRoster, "pass", std::move(d));
}

}  // namespace vorq::app
