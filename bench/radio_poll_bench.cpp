// The radio manager's poll cycle against Hamlib's rigctld serving its dummy
// rig on 127.0.0.1: one read, the comparison with the last frequency and the
// status push (encoded as the WebSocket hub encodes it), set beside the bare
// rigctld exchange so the difference is the manager's own time; and the
// poll task held at 100 polls a second for 5 seconds, counting the ticks it
// missed.
#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <atomic>
#include <thread>

#include "radio/manager.hpp"
#include "radio/rigctld_backend.hpp"
#include "radio/testing.hpp"
#include "web/api.hpp"

namespace {

using namespace std::chrono_literals;
namespace radio = vorq::radio;

// The hub's work for one push: the record as JSON text.
std::atomic<std::size_t> pushedBytes{0};
radio::Manager::Options Options(bool runPollTask) {
  radio::Manager::Options o;
  o.runPollTask = runPollTask;
  o.onStatus = [](const radio::RadioStatus& s) {
    pushedBytes += boost::json::serialize(vorq::web::toJSON(s)).size();
  };
  o.onLog = [](const radio::LogEntry& e) { pushedBytes += boost::json::serialize(vorq::web::toJSON(e)).size(); };
  return o;
}

void BM_RigctldReadAlone(benchmark::State& state) {
  radio::testing::DummyRigctld rig;
  radio::RigctldBackend b("127.0.0.1", rig.port());
  if (!b.Connect()) return state.SkipWithError("connect failed");
  for (auto _ : state) {
    auto r = b.ReadFrequency();
    if (r.error) return state.SkipWithError(r.error->message().c_str());
  }
  (void)b.Close();
}
BENCHMARK(BM_RigctldReadAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A steady radio: each read finds the frequency it found before and is
// only counted.
void BM_PollCycle(benchmark::State& state) {
  radio::testing::DummyRigctld rig;
  radio::Manager m(Options(false));
  if (!m.Connect(std::make_shared<radio::RigctldBackend>("127.0.0.1", rig.port()), 0)) {
    return state.SkipWithError("connect failed");
  }
  for (auto _ : state) m.PollOnce();
  if (!m.Status().connected || !m.Status().lastError.empty()) state.SkipWithError("the poll failed");
  (void)m.Disconnect();
}
BENCHMARK(BM_PollCycle)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A poll cycle that finds a changed frequency: read, compare, log line, push.
void BM_PollCycleChanged(benchmark::State& state) {
  radio::testing::DummyRigctld rig;
  radio::Manager m(Options(false));
  if (!m.Connect(std::make_shared<radio::RigctldBackend>("127.0.0.1", rig.port()), 0)) {
    return state.SkipWithError("connect failed");
  }
  std::int64_t hz = 14000000;
  for (auto _ : state) {
    state.PauseTiming();
    hz += 10;
    if (!m.SetFrequency(hz)) return state.SkipWithError("set failed");
    state.ResumeTiming();
    m.PollOnce();
  }
  (void)m.Disconnect();
}
BENCHMARK(BM_PollCycleChanged)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The poll task at 10 ms for 5 s: 500 ticks due, none missed.
void BM_PollTask100PerSecond(benchmark::State& state) {
  radio::testing::DummyRigctld rig;
  for (auto _ : state) {
    radio::Manager m(Options(true));
    if (!m.Connect(std::make_shared<radio::RigctldBackend>("127.0.0.1", rig.port()), 10)) {
      return state.SkipWithError("connect failed");
    }
    std::this_thread::sleep_for(5s);
    (void)m.Disconnect();
    state.counters["polls"] = static_cast<double>(m.Polls());
    state.counters["missed_ticks"] = static_cast<double>(m.MissedTicks());
    state.counters["polls_per_s"] = static_cast<double>(m.Polls()) / 5.0;
  }
}
BENCHMARK(BM_PollTask100PerSecond)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
