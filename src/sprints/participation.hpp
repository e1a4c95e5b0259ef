#pragma once
// The club sprint the operator has joined, as the contacts of the log see
// it (`SprintParticipation`, `qsoInActiveSprint` of the calendar): the
// sprint's label. The joined state lives with whoever answers
// activeSprintInfo.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "model/qso.hpp"
#include "sprints/calendar.hpp"

namespace vorq::sprints {

using SysTime = std::chrono::system_clock::time_point;

// "QDR Mar 2025": the type trimmed, with the start's month and year (UTC)
// when both the type and a start are given.
std::string formatSprintLabel(std::string_view sprintType, std::optional<SysTime> start);

}  // namespace vorq::sprints
