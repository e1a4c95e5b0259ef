#pragma once
// The club sprint the operator has joined, as the contacts of the log see
// it (`SprintParticipation`, `qsoInActiveSprint` of the calendar): the
// sprint's multiplier of a station and the sprint's label. Pure functions over a contact; the sprint calendar and
// the joined state live with whoever answers activeSprintInfo.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "model/qso.hpp"
#include "sprints/calendar.hpp"

namespace vorq::sprints {

using SysTime = std::chrono::system_clock::time_point;

// The multiplier a station counts for: the contact's SPC when it is a US or
// Canadian code, else the member list's SPC, else the contact's; trimmed and
// upper-cased.
std::string canonicalMultiplierSPC(std::string_view memberSPC, std::string_view contactSPC);

// "QDR Mar 2025": the type trimmed, with the start's month and year (UTC)
// when both the type and a start are given.
std::string formatSprintLabel(std::string_view sprintType, std::optional<SysTime> start);

}  // namespace vorq::sprints
