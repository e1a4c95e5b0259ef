// The Telegraph Month progress route over the 100,000-contact sample log,
// made to hold five Januaries and five Septembers of event contacts
// (2022 to 2026): area designators in the January comments, Canadian
// stations among the September calls. The whole request through the route
// (the scan, both grids, the answer written as JSON) and how long it holds
// the award locks, which a save or an edit waits for.
//
// Targets: the request under 40 ms, the locks held under 25 ms.
#include <benchmark/benchmark.h>

#include <iterator>
#include <memory>
#include <string>

#include "app/sprints/tgm_routes.hpp"
#include "app/sprints/tgm_service.hpp"
#include "sample_log.hpp"
#include "timed_award_log.hpp"
#include "util/timefmt.hpp"
#include "web/route_table.hpp"

namespace {

using namespace vorq;

// The sample log with the event contacts written into its Januaries and
// Septembers of the last five years.
model::LogFile eventLog() {
  static const char* const kDesignators[] = {"QZ5V/0", "QZ5V/1", "QZ5V/2", "QZ5V/3", "QZ5V/4", "QZ5V/5",
                                             "QZ5V/6", "QZ5V/7", "QZ5V/8", "QZ5V/9", "QZ5V/KH6", "QZ5V/KL7",
                                             "QZ5V/KP4", "TGM-EU", "TGM-AS", "tgm/oc", "qz5v-sa"};
  static const char* const kCanadians[] = {"VE1", "VE2", "VE3", "VA3", "VE4", "VE5", "VE6", "VA7", "VE8",
                                           "VE9", "VO1", "VO2", "VY0", "VY1", "VY2", "VE0", "VY9"};
  model::LogFile log = bench::readSampleLog();
  std::size_t n = 0;
  for (model::QSO& q : log.QSOs) {
    if (!q.Date || int(q.Date->year()) < 2022) continue;
    const unsigned month = unsigned(q.Date->month());
    if (month == 1 && n % 2 == 0) {
      const char* d = kDesignators[n % std::size(kDesignators)];
      if (n % 6 == 0) q.Call = "QZ5V";
      q.Comment = std::string(q.Comment.str()) + " " + d;
    } else if (month == 9 && n % 2 == 0) {
      const std::string call = q.Call.str();
      q.Call = std::string(kCanadians[n % std::size(kCanadians)]) + call.substr(call.size() - 2) +
               (n % 10 == 0 ? "/VY1" : "");
    }
    ++n;
  }
  return log;
}

using bench::TimedLog;

void runRoute(benchmark::State& state, const std::string& query, util::SysTime now) {
  static const model::LogFile log = eventLog();
  auto timed = std::make_shared<TimedLog>(log);
  const app::TGMService tgm(app::TGMEnv{.log = timed, .now = [now] { return now; }});
  web::RouteTable routes;
  app::addTGMRoutes(routes, tgm);
  const web::Handler& handler = routes.routes().at(0).handler;
  std::size_t bytes = 0;
  for (auto _ : state) {
    web::Request req;
    req.query = query;
    web::Response w;
    handler(req, w);
    if (w.status != 200) state.SkipWithError("route failed");
    bytes = w.body.size();
    benchmark::DoNotOptimize(w.body);
  }
  state.counters["lock_ms_longest"] = timed->longestMs();
  state.counters["lock_ms_mean"] = timed->meanMs();
  state.counters["lock_cpu_ms_longest"] = timed->longestCpuMs();
  state.counters["lock_cpu_ms_mean"] = timed->meanCpuMs();
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

// Outside both seasons, the default years.
void BM_TGMProgressRoute(benchmark::State& state) {
  runRoute(state, "", *util::ParseRFC3339("2026-12-15T20:00:00Z"));
}
BENCHMARK(BM_TGMProgressRoute)->Unit(benchmark::kMillisecond);

// During the January season, older years asked for.
void BM_TGMProgressRouteInSeasonOlderYears(benchmark::State& state) {
  runRoute(state, "qz5vYear=2023&ctgmYear=2022", *util::ParseRFC3339("2027-01-10T12:00:00Z"));
}
BENCHMARK(BM_TGMProgressRouteInSeasonOlderYears)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
