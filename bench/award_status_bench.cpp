// The award status of the awards window and the progress page over the
// 100,000-contact sample log with the 30,000-member list: the DX, Prefix and
// three-level status per band, each with the time it holds the log's lock
// (a save or a new contact waits that long), and the DX status written as
// the route answers it.
//
// The sample log's contacts are made to credit the members of the list: a
// contact whose number the list has is given that member's call (some of
// them portable), so the members are confirmed as the program confirms them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>

#include "app/awards/awards_service.hpp"
#include "app/members/members_service.hpp"
#include "config/store.hpp"
#include "util/json.hpp"
#include "util/member_number.hpp"
#include "util/mutex.hpp"
#include "web/ws_hub.hpp"
#include "sample_log.hpp"
#include "sample_members.hpp"

namespace {

using namespace vorq;
using Clock = std::chrono::steady_clock;

// The open log behind the award locks, timing every hold of the lock.
class TimedLog final : public app::AwardLogAccess {
 public:
  model::LogFile log;
  mutable util::SharedMutex mu;
  mutable Clock::duration longest{}, total{};
  mutable std::int64_t holds = 0;

  void readAwardLogs(const Reader& f) const override {
    util::ReadLock lock(mu);
    const auto start = Clock::now();
    f(nullptr, log);
    const auto held = Clock::now() - start;
    longest = std::max(longest, held);
    total += held;
    ++holds;
  }
  void clearSkippedQSOs() const override {}
  void trackSkippedQSO(const model::QSO&, std::string_view) const override {}
  void reset() const { longest = total = {}, holds = 0; }
};

model::LogFile memberLog() {
  model::LogFile log = bench::readSampleLog();
  const auto db = bench::clubDB();
  std::size_t i = 0;
  for (model::QSO& q : log.QSOs) {
    const membership::Member* m = db->LookupVORQ(util::ParseVORQNumber(q.VORQ));
    if (!m) continue;
    std::string call = m->Call.substr(0, m->Call.find('/'));
    switch (++i % 10) {
      case 0: call = "DL/" + call; break;
      case 1: call += "/P"; break;
      default: break;
    }
    q.Call = call;
  }
  return log;
}

struct Setup {
  config::Store store;
  web::WSHub hub;
  util::TaskSet tasks;
  std::shared_ptr<app::MemberService> members;
  std::shared_ptr<TimedLog> log = std::make_shared<TimedLog>();
  std::unique_ptr<app::AwardService> awards;

  Setup() {
    {
      util::MutexLock lk(store.WriteMu());
      store.PublishLocked(config::Config{});
    }
    members = std::make_shared<app::MemberService>(app::MembersEnv{.settings = store,
                                                                   .push = hub,
                                                                   .tasks = tasks,
                                                                   .cachePath = [] { return std::string(); },
                                                                   .cachePathForLoad = [] { return std::string(); },
                                                                   .download = {},
                                                                   .userAgent = {},
                                                                   .refresh = false});
    members->SetMemberDB(bench::clubDB());
    log->log = memberLog();
    awards = std::make_unique<app::AwardService>(app::AwardsEnv{.appName = "VORQLogger",
                                                                .appVersion = "bench",
                                                                .dataDir = [] { return std::string("/nonexistent"); },
                                                                .now = [] { return util::SysTime{}; },
                                                                .log = log,
                                                                .members = members});
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void holdCounters(benchmark::State& state, const TimedLog& log) {
  using ms = std::chrono::duration<double, std::milli>;
  state.counters["lock_ms_mean"] = log.holds ? ms(log.total).count() / static_cast<double>(log.holds) : 0;
  state.counters["lock_ms_max"] = ms(log.longest).count();
}

// Runs one status operation per iteration; `count` reads the figure shown
// beside the time from its answer.
template <typename Status, typename Count>
void statusBench(benchmark::State& state, Status status, const char* figure, Count count) {
  Setup& s = setup();
  s.log->reset();
  double shown = 0;
  // The processor time of every thread, the pool's included: the work done,
  // whatever else the computer runs.
  const std::clock_t cpuStart = std::clock();
  for (auto _ : state) {
    auto r = status(*s.awards);
    shown = static_cast<double>(count(r));
    benchmark::DoNotOptimize(r);
  }
  state.counters["cpu_ms_all_threads"] = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC /
                                         static_cast<double>(state.iterations());
  holdCounters(state, *s.log);
  state.counters[figure] = shown;
}

// The walk over the award log that the DX and Prefix awards start from,
// visiting every eligible contact and doing nothing with it: the least a
// status holds the log's lock for.
void BM_EligibleWalk(benchmark::State& state) {
  Setup& s = setup();
  const auto db = s.members->GetMemberDB();
  std::int64_t eligible = 0;
  for (auto _ : state) {
    eligible = 0;
    app::awardEligibleQSOs(s.log->log, db.get(), *s.members, "1", [&](const model::QSO&, const membership::Member*) {
      ++eligible;
      return app::Visit::Continue;
    });
  }
  state.counters["eligible"] = static_cast<double>(eligible);
}
BENCHMARK(BM_EligibleWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same cut into parts walked side by side, as the status operations
// walk it: one part, and as many as the status cuts this log into.
void BM_EligibleWalkParts(benchmark::State& state) {
  Setup& s = setup();
  const auto db = s.members->GetMemberDB();
  const std::size_t parts =
      state.range(0) ? static_cast<std::size_t>(state.range(0)) : app::awardEligibleParts(s.log->log);
  std::atomic<std::int64_t> eligible = 0;
  for (auto _ : state) {
    eligible = 0;
    app::awardEligibleQSOsInParts(s.log->log, db.get(), *s.members, "1", parts,
                                  [&](std::size_t, const model::QSO&, const membership::Member*) { ++eligible; });
  }
  state.counters["eligible"] = static_cast<double>(eligible);
  state.counters["parts"] = static_cast<double>(parts);
}
BENCHMARK(BM_EligibleWalkParts)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DXStatus(benchmark::State& state) {
  statusBench(
      state, [](const app::AwardService& a) { return a.GetDXAwardStatus("1", 291); }, "dxq_all",
      [](app::DXAwardStatusResult& r) { return r.dxq["ALL"].memberCount; });
}
BENCHMARK(BM_DXStatus)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same written as the route's JSON answer (every credited contact of
// both awards on every band is a row).
void BM_DXStatusAnswer(benchmark::State& state) {
  statusBench(
      state, [](const app::AwardService& a) { return util::json::write(a.GetDXAwardStatus("1", 291)); }, "answer_kb",
      [](const std::string& text) { return static_cast<double>(text.size()) / 1024; });
}
BENCHMARK(BM_DXStatusAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrefixStatus(benchmark::State& state) {
  statusBench(
      state, [](const app::AwardService& a) { return a.GetPrefixAwardStatus("1"); }, "points_all",
      [](app::PrefixAwardStatusResult& r) { return r.prefix["ALL"].progress; });
}
BENCHMARK(BM_PrefixStatus)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DHJStatus(benchmark::State& state) {
  statusBench(
      state, [](const app::AwardService& a) { return a.GetDHJAwardStatus("1"); }, "dovrane_all",
      [](app::DHJAwardStatusResult& r) { return r.dovrane["ALL"].progress; });
}
BENCHMARK(BM_DHJStatus)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
