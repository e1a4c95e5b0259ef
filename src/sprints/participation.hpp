#pragma once
// The club sprint the operator has joined, as the contacts of the log see
// it: which contacts belong to it, the sprint's multiplier of a station and
// the sprint's label. Pure functions over a contact; the sprint calendar and
// the joined state live with whoever answers activeSprintInfo.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "model/qso.hpp"

namespace vorq::sprints {

using SysTime = std::chrono::system_clock::time_point;

// The sprint the operator has joined and not left, open now.
struct SprintParticipation {
  std::string sprintType;  // the sprint's type code ("QDR", "GRM", ...)
  std::string contestId;   // the event tag of its contacts; empty for types without one
  SysTime startUtc;        // included
  SysTime endUtc;          // excluded
};

// The contact's start in UTC: its date with its time-on clock (midnight
// without one); nothing without a date.
std::optional<SysTime> qsoDateTimeUTC(const model::QSO& q);

// The contact carries the sprint's contest id as its event tag and started
// inside the sprint's window; false without a sprint or a contest id.
bool qsoInActiveSprint(const model::QSO& q, const std::optional<SprintParticipation>& p);

// The multiplier a station counts for: the contact's SPC when it is a US or
// Canadian code, else the member list's SPC, else the contact's; trimmed and
// upper-cased.
std::string canonicalMultiplierSPC(std::string_view memberSPC, std::string_view contactSPC);

// "QDR Mar 2025": the type trimmed, with the start's month and year (UTC)
// when both the type and a start are given.
std::string formatSprintLabel(std::string_view sprintType, std::optional<SysTime> start);

}  // namespace vorq::sprints
