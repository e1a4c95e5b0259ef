// Taking part in the team event: joining with a fresh team log (create,
// open, notice), the way back to a 100,000-contact own log beside the log
// store's own open of it, and the operator's status counted over a
// 100,000-contact open log (it runs after every replicated contact).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "app/teams/teams_service.hpp"
#include "app/wiring.hpp"
#include "sample_log.hpp"
#include "sample_log_service.hpp"
#include "util/task.hpp"
#include "web/ws_hub.hpp"

namespace {

using namespace std::chrono_literals;
namespace room = vorq::app::teams;
namespace util = vorq::util;

// A teams room over a real log service; its session is made but never
// started, so the team log is named from the event window.
struct TeamsOverLog {
  explicit TeamsOverLog(std::size_t contacts) : sample(contacts) {
    settings.SetFirstRun(true);  // settings stay in memory; the identity is given below
    svc = std::make_unique<room::TeamsService>(room::TeamsEnv{
        .settings = settings,
        .push = hub,
        .tasks = tasks,
        .now = [] { return util::SysTime(std::chrono::system_clock::now()); },
        .store = std::make_shared<room::MembershipsStore>(room::MembershipsStore::Deps{
            .dataDir = [this] { return sample.kernel.dataDir; }, .now = [] { return util::SysTime{}; }, .sealer = nullptr}),
        .members = [] { return vorq::membership::MemberDBPtr(); },
        .relayURL = "wss://127.0.0.1:1/v1/ws",
        .appVersion = "v9.9.9",
        .dataDir = [this] { return sample.kernel.dataDir; },
        .log = vorq::app::OpenLogForTeamsRoom(sample.log),
    });
    session = svc->newSession({.call = "QX1AA", .nr = 1234, .name = "Ann"}, false).value();
  }
  ~TeamsOverLog() {
    session.reset();
    svc.reset();
  }
  vorq::bench::SampleLogService sample;
  vorq::config::Store settings;
  vorq::web::WSHub hub;
  util::TaskSet tasks;
  std::unique_ptr<room::TeamsService> svc;
  std::shared_ptr<room::Session> session;
};

const vorq::teams::EventWindow kWindow{.label = "VORQ-QDR 2026-03",
                                       .start = util::ParseRFC3339("2026-03-25T00:00:00Z").value(),
                                       .end = util::ParseRFC3339("2026-03-25T02:00:00Z").value()};

void setPercentiles(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// The team log's part of joining the event: the file created with its
// header lines, opened in place of the own log, the windows told. Each
// round starts from the own log open and no team log on disk.
void BM_TeamsJoinWithFreshTeamLog(benchmark::State& state) {
  TeamsOverLog t(1000);
  const std::string teams = t.svc->teamsDir();
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(teams);
    t.sample.load();
    state.ResumeTiming();
    const auto begin = std::chrono::steady_clock::now();
    if (!t.svc->teamsOpenTeamLog(*t.session, kWindow, false).empty()) state.SkipWithError("open failed");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
  }
  setPercentiles(state, ms);
}
BENCHMARK(BM_TeamsJoinWithFreshTeamLog)->Unit(benchmark::kMillisecond)->Iterations(200);

// Back to a 100,000-contact own log: the team log saved, the own log opened
// through the teams room's view of the log.
void BM_TeamsSwitchBackToOwnLog(benchmark::State& state) {
  TeamsOverLog t(vorq::bench::kContacts);
  auto log = vorq::app::OpenLogForTeamsRoom(t.sample.log);
  for (auto _ : state) {
    state.PauseTiming();
    if (!t.svc->teamsOpenTeamLog(*t.session, kWindow, true).empty()) state.SkipWithError("open failed");
    state.ResumeTiming();
    if (!t.svc->teamsAutosave()) state.SkipWithError("save failed");
    if (!log->open(t.sample.path).success) state.SkipWithError("open failed");
  }
}
BENCHMARK(BM_TeamsSwitchBackToOwnLog)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same own log opened by the log store alone, for comparison.
void BM_TeamsLogStoreOpenOfOwnLog(benchmark::State& state) {
  TeamsOverLog t(vorq::bench::kContacts);
  for (auto _ : state) {
    state.PauseTiming();
    if (!t.svc->teamsOpenTeamLog(*t.session, kWindow, true).empty()) state.SkipWithError("open failed");
    state.ResumeTiming();
    if (!t.sample.log->loadADIFFile(t.sample.path, false).success) state.SkipWithError("open failed");
  }
}
BENCHMARK(BM_TeamsLogStoreOpenOfOwnLog)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The status counts over 100,000 contacts, every one on the team station by
// the operator: each is timed against the window, the most work there is.
void BM_TeamsStatusCounts100k(benchmark::State& state) {
  vorq::model::LogFile log = vorq::bench::readSampleLog(vorq::bench::kContacts);
  for (auto& q : log.QSOs) {
    q.StationCallsign = "QX8VQ";
    q.Operator = "QX1AA";
  }
  const util::SysTime recent = kWindow.end - 30min;
  for (auto _ : state) {
    benchmark::DoNotOptimize(room::teamsCountOwnQSOs(log.QSOs, "QX8VQ", "QX1AA", kWindow, recent));
  }
}
BENCHMARK(BM_TeamsStatusCounts100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
