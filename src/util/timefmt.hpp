#pragma once
// Instants as text: RFC 3339 (UTC "2026-01-03T23:59:00Z" or local
// "2026-01-03T18:59:00-05:00") and the local
// date-and-time prefix of every log line ("2026/12/14 09:05:03 ").
#include <chrono>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace vorq::util {

using SysTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 in UTC with whole seconds and "Z".
std::string FormatRFC3339(SysTime t);

// RFC 3339 in UTC with "Z" and as many fraction digits as the time needs:
// none for a whole second, at most nine ("2026-01-03T23:59:00.25Z").
std::string FormatRFC3339Nano(SysTime t);

// RFC 3339 in the local zone with whole seconds: "+hh:mm"/"-hh:mm" after the
// time, "Z" when the zone is UTC at that instant.
std::string FormatLocalRFC3339(std::chrono::system_clock::time_point t);

// Parses an RFC 3339 time with its zone ("Z" or "+hh:mm"/"-hh:mm") and an
// optional fraction of seconds. The error reads
// `parsing time "<text>": <what is wrong>`.
Result<SysTime> ParseRFC3339(std::string_view text);

// The log-line prefix: local "YYYY/MM/DD HH:MM:SS " (one trailing blank).
std::string LogLinePrefix(std::chrono::system_clock::time_point t);

// Local date and time as "YYYY-MM-DD HH:MM:SS" (file times in reports).
std::string FormatLocalDateTime(std::chrono::system_clock::time_point t);

}  // namespace vorq::util
