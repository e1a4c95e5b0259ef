/*
 * Runs the checks and turns their results into the three forms of the report: text, log lines and
 * JSON. RunDiagnostics is the entry: it reads the clock once, calls each slot's check in order,
 * renders the lines, joins them into the text and offers the same lines to the log writer.
 * DiagnosticsResultJSON then works from the finished result alone. Nothing is kept between runs.
 */
#include "app/diagnostics/report.hpp"

#include <chrono>
#include <exception>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <boost/json.hpp>

#include "util/text.hpp"

namespace vorq::app {

namespace {

// Line feeds go between the lines only, so an empty list gives an empty string.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> RenderDiagnosticsLines(util::SysTime t, const std::vector<DiagCheck>& checks) {
  std::vector<std::string> out{"VORQLogger Diagnostics"};
  // Cuts the fraction of a second, and the next line the time of day; their difference is then the
  // hours, minutes and seconds since midnight UTC.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const auto day = std::chrono::floor<std::chrono::days>(secs);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(secs - day);
  out.push_back(fmt::format("Generated: {:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", int(ymd.year()), unsigned(ymd.month()),
                            unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count()));
  out.emplace_back();
  for (const DiagCheck& c : checks) {
    out.push_back("[" + util::ToUpper(c.status) + "] " + c.name);
    for (const std::string& line : c.detail) out.push_back("    " + line);
    if (!c.hint.empty()) out.push_back("    Hint: " + c.hint);
    // An empty line closes each check, the last one too, so the joined text ends with a line feed.
    out.emplace_back();
  }
  return out;
}

std::string RenderDiagnosticsText(util::SysTime t, const std::vector<DiagCheck>& checks) {
  return fmt::format("{}", fmt::join(RenderDiagnosticsLines(t, checks), "\n"));
}

boost::json::value DiagnosticsResultJSON(const DiagnosticsResult& r) {
  boost::json::array checks;
  for (const DiagCheck& c : r.checks) {
    boost::json::object o{{"name", c.name}, {"status", c.status}, {"detail", joinLines(c.detail)}};
    if (!c.hint.empty()) o["hint"] = c.hint;
    checks.push_back(std::move(o));
  }
  boost::json::object o{{"generatedAt", r.generatedAt}, {"checks", std::move(checks)}, {"text", r.text},
                        {"logged", r.logged}};
  if (!r.logPath.empty()) o["logPath"] = r.logPath;
  return o;
}

DiagnosticsResult RunDiagnostics(const DiagnosticChecks& checks, const DiagnosticsEnv& env) {
  // Read once and used for the checks, the heading and generatedAt, so that all show the same
  // moment however long the checks take.
  const util::SysTime now = env.now();
  const DiagContext ctx{now, env.probes};
  DiagnosticsResult r;
  r.checks.reserve(DiagnosticChecks::size());
  for (std::size_t i = 0; i < DiagnosticChecks::size(); ++i) {
    const std::string name(kDiagCheckNames[i]);
    // The same index picks the check and its name, so kDiagCheckNames must keep the order of the
    // slots.
    const DiagCheckFn& check = checks.at(i);
    // Tested before the call: an empty function would throw and be reported as a check that broke,
    // not as one that is absent.
    if (!check) {
      r.checks.push_back({name, "fail", {"This check is not available in this build."}, ""});
      continue;
    }
    try {
      DiagCheck c = check(ctx);
      // Overwrites whatever name the check set; the slot decides.
      c.name = name;
      r.checks.push_back(std::move(c));
    } catch (const std::exception& e) {
      // A check that breaks must not take the report with it.
      r.checks.push_back({name, "fail", {std::string("The check could not run: ") + e.what()}, ""});
    }
  }
  const std::vector<std::string> lines = RenderDiagnosticsLines(now, r.checks);
  r.text = fmt::format("{}", fmt::join(lines, "\n"));
  r.generatedAt = util::FormatRFC3339(now);
  // Logging is optional: without a writer, or when it fails, logged stays false, logPath stays
  // empty and the report is returned all the same.
  if (env.appendToLog) {
    if (auto path = env.appendToLog(lines)) {
      r.logged = true;
      r.logPath = *path;
    }
  }
  return r;
}

}  // namespace vorq::app
