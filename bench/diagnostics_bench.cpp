// The diagnostics report's text: eleven checks as a connected machine gives
// them (a few detail lines each, hints on some), rendered as the report and
// the diagnostic log get it, and the answer's JSON.
#include <benchmark/benchmark.h>

#include <boost/json/serialize.hpp>

#include "app/diagnostics/report.hpp"

namespace {

using vorq::app::DiagCheck;

// Each entry holds a name, a status, detail lines and a hint. The hint is empty on the passing
// checks and filled on the "warn" and "fail" ones, so both shapes get rendered. Each call builds a
// new vector, so callers do this once, ahead of their timed loop.
std::vector<DiagCheck> SampleChecks() {
  return {
      {"Environment", "pass",
       {"VORQLogger 1.3.3 (commit 0123abc, built 2026-12-01)", "Operating system: linux/amd64 (Debian GNU/Linux 12)",
        "Browser: /usr/bin/chromium (120.0.6099.224)", "Time zone: America/New_York (UTC-05:00)",
        "App URL: http://127.0.0.1:41793", "Data directory: /home/op/.local/share/vorqlogger", "Diagnostic logging: on"},
       ""},
      {"Update status", "pass", {"This build (v1.3.3) is newer than the latest release (v1.3.2)."}, ""},
      {"Crash records", "pass", {"No crash records."}, ""},
      {"Internet connectivity", "pass", {"Reached the VORQ server at vorqtelegraph.org:443."}, ""},
      {"Network interfaces", "pass", {"eth0: 192.168.1.20/24", "wlan0: 10.0.0.7/24"}, ""},
      {"Radio configuration", "pass",
       {"Profile: Dummy (active)", "Transport: rigctld (network)", "Target: 192.168.1.30:4532", "Slice: follow transmit slice"},
       ""},
      {"Radio connection", "pass", {"Status: connected", "Frequency: 14.050000 MHz", "Mode: CW"}, ""},
      {"Membership roster", "warn",
       {"Members: 31,245", "Last downloaded: 2026-12-01 14:02 UTC", "Roster file age: 15 days"},
       "Download the member list again from Tools > Update Member List."},
      {"RBN spotter coverage", "pass",
       {"Grid: FN31pr", "Radius: 300 km", "Nearby spotters: 4 of 212 active RBN spotters within 300 km",
        "Nearest: QX7NN 12 km, QX6NB 48 km, QX5NC 130 km"},
       ""},
      {"Skimmer / Award log", "pass", {"Integrated log: /home/op/logs/club.adi (12,304 QSOs)"}, ""},
      {"Teams", "fail",
       {"Relay: wss://relay.vorqtelegraph.org/ws (production)", "Stored teams: Night Owls (AB****)",
        "Session: not connected", "Health check: could not reach the relay (https://relay.vorqtelegraph.org/health)"},
       "Logging and scoring are unaffected. If this is the production relay, the Teams server may be down."},
  };
}

void BM_RenderDiagnosticsText(benchmark::State& state) {
  const auto checks = SampleChecks();
  // A fixed time instead of the clock gives each iteration, and each run, the same input.
  const auto t = vorq::util::SysTime{std::chrono::seconds{1797398400}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = vorq::app::RenderDiagnosticsText(t, checks);
    // The size is taken before the text goes out of scope. Input does not change between
    // iterations, so the last size stands for the whole run.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // A plain counter, not a rate: it reports the length of one report, which helps to tell a slower
  // renderer from a longer text.
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderDiagnosticsText)->Unit(benchmark::kMicrosecond);

// The result is filled once before the loop, text included, so the time covers building the JSON
// value and serializing it but not rendering the report.
void BM_DiagnosticsAnswerJSON(benchmark::State& state) {
  vorq::app::DiagnosticsResult r;
  r.generatedAt = "2026-12-16T06:00:00Z";
  r.checks = SampleChecks();
  // Renders from r.checks, so the checks must be assigned first; otherwise the text would describe
  // an empty list.
  r.text = vorq::app::RenderDiagnosticsText(vorq::util::SysTime{std::chrono::seconds{1797398400}}, r.checks);
  r.logged = true;
  r.logPath = "/home/op/.local/share/vorqlogger/logs/vorqlogger.log";
  for (auto _ : state) {
    auto body = boost::json::serialize(vorq::app::DiagnosticsResultJSON(r));
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_DiagnosticsAnswerJSON)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
