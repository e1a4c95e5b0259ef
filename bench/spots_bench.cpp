// The spot feed's award state at the club's size: 30,000 members and a
// 100,000-contact award log.
//
// RefreshAfterOneContact: from the request of a skimmer refresh after one
// contact was added to the published new state (the target is under
// 350 ms).
// RebuildAfterSettingsChange: a new spot processor over the published award
// state, which it shares (the target is under 20 ms).
// ConnectReady: a connect whose spotter list answers at once, from the
// request to the published processor and connection (the target is under
// 500 ms).
//
// The latency of a spot from the feed to a window and the burst of raw
// lines are measured against the running program: spots_feed_bench.mjs.
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/spots/testing.hpp"
#include "sample_log.hpp"
#include "sample_members.hpp"
#include "util/member_number.hpp"
#include "web/ws_hub.hpp"

namespace {

using namespace vorq;
using namespace std::chrono_literals;

// The hub, made before the room that pushes to it.
struct BenchHub {
  web::WSHub hub{"bench"};
};

// The operator is the list's first member, at FN31pr; the award log's
// contacts are with the club's members.
struct Setup : BenchHub, app::spots_testing::Rig {
  Setup()
      : Rig(hub,
            fmt::format(R"({{"myCallsign": "{}", "myGridsquare": "FN31pr"}})", bench::clubDB()->Members.front().Call),
            {.spotterBody = R"({"ts": 1, "spotters": [{"c": "QX7NN", "g": "FN31"}, {"c": "QX8FF", "g": "JO01"}]})"}) {
    rooms.db = bench::clubDB();
    rooms.log = bench::readSampleLog();
    rooms.log.StationCallsign = rooms.db->Members.front().Call;
    for (auto& q : rooms.log.QSOs)
      if (const auto* m = rooms.db->LookupVORQ(util::ParseVORQNumber(q.VORQ))) q.Call = m->Call;
  }
  void prepare() {
    auto built = service->buildSpotProcessorResult(service->operatorCallsign(), service->generation());
    if (!built || !service->publishPrepared(service->generation(), *built->result)) std::abort();
  }
};

void BM_RefreshAfterOneContact(benchmark::State& state) {
  Setup s;
  s.prepare();
  model::QSO extra = s.rooms.log.QSOs.front();
  for (auto _ : state) {
    {
      std::lock_guard lk(s.rooms.mu);
      s.rooms.log.QSOs.push_back(extra);
    }
    const std::uint64_t before = s.service->refreshesPublished();
    s.service->refreshSkimmerFromMemory();
    while (s.service->refreshesPublished() == before) std::this_thread::sleep_for(200us);
  }
}
BENCHMARK(BM_RefreshAfterOneContact)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RebuildAfterSettingsChange(benchmark::State& state) {
  Setup s;
  s.prepare();
  for (auto _ : state) s.service->rebuildSpotProcessor();
}
BENCHMARK(BM_RebuildAfterSettingsChange)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConnectReady(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    if (!s.service->ConnectRBN()) state.SkipWithError("connect failed");
    state.PauseTiming();
    s.service->DisconnectRBN();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConnectReady)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
