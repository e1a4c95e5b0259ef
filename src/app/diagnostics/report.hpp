#pragma once
// The diagnostics report: every room's check run in the report's order, the
// text a user pastes into a support request, and its copy in the diagnostic
// log.
#include <functional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "app/kernel/diagnostics.hpp"
#include "util/error.hpp"
#include "util/timefmt.hpp"

namespace vorq::app {

struct DiagnosticsResult {
  std::string generatedAt;  // RFC 3339, UTC
  std::vector<DiagCheck> checks;
  std::string text;
  bool logged = false;
  std::string logPath;  // empty when not logged
};

// "VORQLogger Diagnostics", "Generated: YYYY-MM-DD HH:MM:SS UTC", then per
// check "[STATUS] name", its detail indented by four blanks, "    Hint: ...".
// The lines one by one (a text quoted in a line stays in it, whatever it
// holds), and joined by line feeds.
std::vector<std::string> RenderDiagnosticsLines(util::SysTime t, const std::vector<DiagCheck>& checks);
std::string RenderDiagnosticsText(util::SysTime t, const std::vector<DiagCheck>& checks);

// The report as JSON: each check's detail as one text of lines, its hint only
// when there is one; logPath only when not empty.
boost::json::value DiagnosticsResultJSON(const DiagnosticsResult& r);

struct DiagnosticsEnv {
  std::function<util::SysTime()> now;
  DiagProbes probes;
  // Appends the report's lines to the diagnostic log; answers the log file's path.
  std::function<util::Result<std::string>(const std::vector<std::string>& lines)> appendToLog;
};

// Runs every place of `checks` in order, one after another. A place no room
// filled is reported as a failed check of its name, never left out, so the
// report always has every check.
DiagnosticsResult RunDiagnostics(const DiagnosticChecks& checks, const DiagnosticsEnv& env);

}  // namespace vorq::app
