#include "sprints/participation.hpp"

#include <array>

#include <fmt/format.h>

#include "util/spc.hpp"
#include "util/text.hpp"

namespace vorq::sprints {

std::optional<SysTime> qsoDateTimeUTC(const model::QSO& q) {
  if (!q.Date) return std::nullopt;
  SysTime t = std::chrono::sys_days{*q.Date};
  if (q.TimeOn) t += std::chrono::seconds{q.TimeOn->seconds};
  return t;
}

bool qsoInActiveSprint(const model::QSO& q, const std::optional<SprintParticipation>& p) {
  if (!p || p->contestId.empty() || q.VorqEvent.view() != p->contestId) return false;
  const auto t = qsoDateTimeUTC(q);
  return t && *t >= p->startUtc && *t < p->endUtc;
}

std::string canonicalMultiplierSPC(std::string_view memberSPC, std::string_view contactSPC) {
  std::string contact = util::Normalize(contactSPC);
  if (util::IsValidUSCAState(contact)) return contact;
  if (std::string member = util::Normalize(memberSPC); !member.empty()) return member;
  return contact;
}

std::string formatSprintLabel(std::string_view sprintType, std::optional<SysTime> start) {
  std::string label(util::TrimSpace(sprintType));
  if (label.empty() || !start) return label;
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(*start)};
  return fmt::format("{} {} {:04}", label, kMonths[static_cast<unsigned>(ymd.month()) - 1],
                     static_cast<int>(ymd.year()));
}

}  // namespace vorq::sprints
