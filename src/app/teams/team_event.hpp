#pragma once
// The team event as the club's calendar gives it: which sprint is the event
// at hand at a moment, the next one, and the name of the team log file of an
// event. Pure functions of their arguments.
#include <optional>
#include <string>
#include <string_view>

#include "teams/frame.hpp"
#include "util/timefmt.hpp"

namespace vorq::app::teams {

// One sprint occurrence: its type ("QDR") and its window.
struct TeamSprint {
  std::string type;
  util::SysTime start{};
  util::SysTime end{};
  bool operator==(const TeamSprint&) const = default;
};

// How long before its start a sprint already counts as the event at hand.
inline constexpr std::chrono::minutes kEventLead{15};

// The first joinable sprint whose window holds t, else the first that holds
// t plus the lead.
std::optional<TeamSprint> teamsSprintAt(util::SysTime t);
// "VORQ-QDR 2026-03": the contest id and the UTC year and month of the start.
std::string teamsEventLabel(std::string_view type, util::SysTime start);
// The sprint at hand as a team event window.
std::optional<vorq::teams::EventWindow> teamsEventWindowAt(util::SysTime t);

// The earliest joinable sprint starting strictly after t, from t's month to
// the month one calendar month later (a day past that month's end carries
// on, and the month it passes is searched as well); ties keep the first in
// the joinable order.
std::optional<TeamSprint> nextSprintAfter(util::SysTime t);

struct TeamsNextEvent {
  std::string label;
  std::string startUtc;  // RFC 3339, whole seconds, "Z"
  bool operator==(const TeamsNextEvent&) const = default;
};
std::optional<TeamsNextEvent> teamsNextEventAt(util::SysTime t);

// A label made file-safe: blanks as "_", only ASCII letters, digits, "-"
// and "_" kept.
std::string teamsFileSlug(std::string_view label);
// A callsign made file-safe: "/" as "-", only ASCII letters and digits kept.
std::string teamsCallSlug(std::string_view call);
// "VORQ-QDR_2025-06-QX8VQR-P-20250611.adi".
std::string teamsTeamLogFileName(std::string_view label, std::string_view station, util::SysTime start);

}  // namespace vorq::app::teams
