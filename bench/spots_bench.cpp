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
// SkedRefresh: one refresh of the sked pane over a page of 1,000 logins
// served on loopback: the fetch, the judging of every login, the rows with
// their distances, their encoding and the comparison with the cache (the
// target for all but the fetch is under 10 ms).
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>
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

// 1,000 logins: most of them members with a status (frequencies of
// several forms, a few special-event stations), some strangers and the
// operator; a third with a grid.
std::string skedPage() {
  const auto& list = bench::clubDB()->Members;
  const char* statuses[] = {"QRV 14.052 til 2100Z", "on 7.038.5", "listening 3530", "QZ5V/4 14.050",
                            "", "CQ 21.050 then 28.050", "QRL?", "TGM-KH6 on 7.040"};
  boost::json::array page;
  for (std::size_t i = 0; i < 1000; ++i) {
    const std::string call = i == 0        ? list.front().Call
                             : i % 10 == 0 ? "QZ" + std::to_string(i) + "XYZ"
                                           : list[(i * 7919) % list.size()].Call;
    page.push_back(boost::json::array{boost::json::value(call), boost::json::value(statuses[i % 8]),
                                      boost::json::value(i % 3 == 0 ? "FN42" : "")});
  }
  return boost::json::serialize(page);
}

// The operator is the list's first member, at FN31pr; the award log's
// contacts are with the club's members.
struct Setup : BenchHub, app::spots_testing::Rig {
  Setup()
      : Rig(hub,
            fmt::format(R"({{"myCallsign": "{}", "myGridsquare": "FN31pr"}})", bench::clubDB()->Members.front().Call),
            {.spotterBody = R"({"ts": 1, "spotters": [{"c": "QX7NN", "g": "FN31"}, {"c": "QX8FF", "g": "JO01"}]})",
             .skedPage = skedPage()}) {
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
// The refresh runs on a task of its own: the processor time of the whole
// process is what it costs, not the waiting thread's.
BENCHMARK(BM_RefreshAfterOneContact)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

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
BENCHMARK(BM_ConnectReady)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_SkedRefresh(benchmark::State& state) {
  Setup s;
  s.prepare();
  for (auto _ : state) s.service->sked().refreshSkedEntries(false, nullptr);
  state.counters["fetches"] = static_cast<double>(s.site.count("GET", skimmer::kSkedStatusPath));
}
BENCHMARK(BM_SkedRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fetch and decoding of that page alone, to tell the judging apart.
void BM_SkedFetchOnly(benchmark::State& state) {
  Setup s;
  s.prepare();
  const auto monitor = s.service->published().sked;
  if (!monitor) return state.SkipWithError("no sked monitor published");
  for (auto _ : state) benchmark::DoNotOptimize(monitor->monitor()->FetchLogins());
}
BENCHMARK(BM_SkedFetchOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
