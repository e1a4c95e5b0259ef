/*
 * Builds a sprint's short label from its trimmed type and the month and year of its start.
 */
#include "sprints/participation.hpp"

#include <array>

#include <fmt/format.h>

#include "util/text.hpp"

namespace vorq::sprints {

std::string formatSprintLabel(std::string_view sprintType, std::optional<SysTime> start) {
  std::string label(util::TrimSpace(sprintType));
  if (label.empty() || !start) return label;
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(*start)};
  // Months count from 1 and the array from 0, so December, 12, reads index 11.
  return fmt::format("{} {} {:04}", label, kMonths[static_cast<unsigned>(ymd.month()) - 1],
                     static_cast<int>(ymd.year()));
}

}  // namespace vorq::sprints
