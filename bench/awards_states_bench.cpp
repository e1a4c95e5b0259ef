// The worked-all-states status and the Vaunt count on the 100,000-contact
// sample log with the club-sized member list, each run as a window asks for
// it: the award locks, the candidate walk and (for the states) the four
// awards over the twelve bands on the process's task pool.
//
// Targets: WAS status under 150 ms; the Vaunt count of 24 months under
// 100 ms.
#include <benchmark/benchmark.h>

#include "app/awards/testing.hpp"
#include "app/awards/vaunt.hpp"
#include "app/awards/was_status.hpp"
#include "sample_log.hpp"
#include "sample_members.hpp"

namespace {

using namespace vorq;

std::shared_ptr<app::testing::MemoryAwardLogs> sampleLogs() {
  auto logs = std::make_shared<app::testing::MemoryAwardLogs>();
  logs->open = bench::readSampleLog();
  logs->open.FilePath = "/bench/sample_log.adi";
  return logs;
}

void BM_WASStatus(benchmark::State& state) {
  auto members = std::make_shared<app::testing::LoggedNumbers>();
  members->db = bench::clubDB();
  app::AwardService awards(app::AwardsEnv{.appName = "VORQLogger",
                                          .appVersion = "bench",
                                          .dataDir = [] { return std::string("/nonexistent"); },
                                          .now = [] { return util::SysTime{}; },
                                          .log = sampleLogs(),
                                          .members = members});
  std::int64_t states = 0;
  for (auto _ : state) {
    const app::WASAwardStatusResult r = awards.GetWASAwardStatus("1");
    states = r.was.at("ALL").progress + r.wasd.at("ALL").progress + r.wasj.at("ALL").progress;
    benchmark::DoNotOptimize(r);
  }
  state.counters["states_counted"] = static_cast<double>(states);
}
BENCHMARK(BM_WASStatus)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetVauntCounts(benchmark::State& state) {
  // The sample log runs to the end of 2026: the 24 months are full.
  const util::SysTime now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15};
  app::VauntService vaunt(app::VauntEnv{.log = sampleLogs(), .now = [now] { return now; }});
  std::int64_t contacts = 0;
  for (auto _ : state) {
    const app::VauntCountsResult r = vaunt.GetVauntCounts();
    contacts = 0;
    for (const auto& m : r.counts) contacts += m.totalQsos;
    benchmark::DoNotOptimize(r);
  }
  state.counters["contacts_in_24_months"] = static_cast<double>(contacts);
}
BENCHMARK(BM_GetVauntCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
