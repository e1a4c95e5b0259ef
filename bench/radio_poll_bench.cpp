// The radio manager's poll cycle against Hamlib's rigctld serving its dummy
// rig on 127.0.0.1: one read, the comparison with the last frequency and the
// status push (encoded as the WebSocket hub encodes it), set beside the bare
// rigctld exchange so the difference is the manager's own time; and the
// poll task held at 100 polls a second for 5 seconds, counting the ticks it
// missed, with a histogram of its read times and of its wake-up lateness.
//
// The dummy rig answers "f" from rigctld's cache; when the cache has aged
// past its time-out (500 ms unless changed) the dummy's own get-frequency
// runs, and that sleeps 20 ms. So about every half second one read takes
// over 20 ms and a 10 ms schedule loses a tick, whoever the client is: the
// minimal socket client below shows it without any of our code. The
// fixed-rate runs are therefore made twice: with the daemon as it starts,
// and with its cache held ("\set_cache" of an hour) so that what is left is
// our own part and the machine's; the single-cycle figures hold the cache.
#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "radio/manager.hpp"
#include "radio/rigctld_backend.hpp"
#include "radio/testing.hpp"
#include "util/mutex.hpp"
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

using SC = std::chrono::steady_clock;
constexpr auto kInterval = 10ms;
constexpr int kTicks = 500;  // 5 s at 100 a second

double Ms(SC::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One exchange over a blocking socket: the command line out, one answer
// line back. Nothing of the program's own network code is in the way.
class RawRigctld {
 public:
  explicit RawRigctld(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ok_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawRigctld() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawRigctld(const RawRigctld&) = delete;
  RawRigctld& operator=(const RawRigctld&) = delete;

  // The answer line without its line end; empty when the exchange failed.
  std::string Exchange(const std::string& command) {
    const std::string line = command + "\n";
    if (!ok_ || ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return "";
    std::string got;
    char buf[256];
    while (got.find('\n') == std::string::npos) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return "";
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got.substr(0, got.find('\n'));
  }

 private:
  int fd_;
  bool ok_ = false;
};

// Keeps the daemon's answer cache for an hour, so that no read reaches the
// dummy rig's sleeping get-frequency.
bool HoldDaemonCache(int port) {
  RawRigctld c(port);
  return c.Exchange("\\set_cache 3600000") == "RPRT 0";
}

struct Span {
  SC::time_point start, end;
};

// Passes everything to the backend it wraps and notes when each read
// started and ended.
class TimedBackend final : public radio::Backend {
 public:
  explicit TimedBackend(std::shared_ptr<radio::Backend> inner) : inner_(std::move(inner)) {}
  vorq::util::Status Close() override { return inner_->Close(); }
  vorq::util::Status Connect() override { return inner_->Connect(); }
  std::string Name() const override { return inner_->Name(); }
  radio::BackendRead ReadFrequency() override {
    const auto start = SC::now();
    radio::BackendRead r = inner_->ReadFrequency();
    const auto end = SC::now();
    vorq::util::MutexLock lk(mu_);
    reads_.push_back({start, end});
    return r;
  }
  radio::BackendWrite WriteFrequency(std::int64_t hz) override { return inner_->WriteFrequency(hz); }
  std::vector<Span> Reads() {
    vorq::util::MutexLock lk(mu_);
    return reads_;
  }

 private:
  std::shared_ptr<radio::Backend> inner_;
  vorq::util::Mutex mu_;
  std::vector<Span> reads_ GUARDED_BY(mu_);
};

void BM_RigctldReadAlone(benchmark::State& state) {
  radio::testing::DummyRigctld rig;
  if (!HoldDaemonCache(rig.port())) return state.SkipWithError("rigctld refused \\set_cache");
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
  if (!HoldDaemonCache(rig.port())) return state.SkipWithError("rigctld refused \\set_cache");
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
// The radio is tuned behind the manager's back, over a connection of its
// own; tuning through the manager would tell it the new frequency first and
// the read would find nothing changed. The dummy rig takes about 40 ms to
// tune, outside the timing, so the count of cycles is fixed. The read after
// a tune takes the daemon longer than a repeated one, so the counters split
// the cycle into the read and the manager's own part.
void BM_PollCycleChanged(benchmark::State& state) {
  radio::testing::DummyRigctld rig;
  if (!HoldDaemonCache(rig.port())) return state.SkipWithError("rigctld refused \\set_cache");
  radio::Manager m(Options(false));
  auto timed = std::make_shared<TimedBackend>(std::make_shared<radio::RigctldBackend>("127.0.0.1", rig.port()));
  if (!m.Connect(timed, 0)) return state.SkipWithError("connect failed");
  RawRigctld tuner(rig.port());
  std::int64_t hz = 14000000;
  std::int64_t changes = 0;
  SC::duration cycles{};
  for (auto _ : state) {
    state.PauseTiming();
    hz += 10;
    if (tuner.Exchange("F " + std::to_string(hz)) != "RPRT 0") return state.SkipWithError("tuning failed");
    const std::size_t lines = m.Log().size();
    state.ResumeTiming();
    const auto start = SC::now();
    m.PollOnce();
    cycles += SC::now() - start;
    state.PauseTiming();
    if (m.Status().freqHz == hz && m.Log().size() != lines) ++changes;
    state.ResumeTiming();
  }
  (void)m.Disconnect();
  if (changes != state.iterations()) return state.SkipWithError("a read did not find the changed frequency");
  SC::duration reads{};
  for (const Span& r : timed->Reads()) reads += r.end - r.start;
  const double n = static_cast<double>(changes);
  state.counters["cycle_us"] = Ms(cycles) * 1000 / n;
  state.counters["read_us"] = Ms(reads) * 1000 / n;
  state.counters["own_us"] = Ms(cycles - reads) * 1000 / n;
}
BENCHMARK(BM_PollCycleChanged)->Iterations(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Counts of durations by bucket (under 1 ms, 1-5, 5-10, 10-20, 20 and over),
// the median and the longest, as counters named "<prefix>_lt1ms" and so on.
void Histogram(benchmark::State& state, const std::string& prefix, const std::vector<SC::duration>& ds) {
  struct Bucket {
    const char* name;
    double below;
  };
  constexpr Bucket kBuckets[] = {{"lt1ms", 1}, {"1to5ms", 5}, {"5to10ms", 10}, {"10to20ms", 20}, {"ge20ms", 1e300}};
  double counts[std::size(kBuckets)] = {};
  double longest = 0;
  for (SC::duration d : ds) {
    const double ms = Ms(d);
    longest = std::max(longest, ms);
    std::size_t i = 0;
    while (ms >= kBuckets[i].below) ++i;
    ++counts[i];
  }
  for (std::size_t i = 0; i < std::size(kBuckets); ++i) state.counters[prefix + "_" + kBuckets[i].name] = counts[i];
  state.counters[prefix + "_max_ms"] = longest;
  if (!ds.empty()) {
    std::vector<SC::duration> sorted = ds;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    state.counters[prefix + "_median_ms"] = Ms(sorted[sorted.size() / 2]);
  }
}

std::vector<SC::duration> ReadTimes(const std::vector<Span>& reads) {
  std::vector<SC::duration> out;
  for (const Span& s : reads) out.push_back(s.end - s.start);
  return out;
}

// How late the poll task woke for each tick it slept towards, rebuilt from
// the read times. The loop's due times all lie whole intervals from its
// start (merging late ticks skips some but never shifts the others), so a
// read starts at the schedule's phase within the interval plus its tick's
// lateness. That phase is not known from outside: it is taken as the start
// of the densest half millisecond of phases, where the punctual wake-ups
// gather, so the figures are lateness beyond the quickest usual wake-up. A
// tick whose previous read ended after it fell due ran at once, without a
// wake-up, and is left out.
std::vector<SC::duration> WakeLateness(const std::vector<Span>& reads) {
  std::vector<SC::duration> out;
  if (reads.empty()) return out;
  const std::int64_t interval = std::chrono::nanoseconds(kInterval).count();
  auto phaseOf = [&](SC::time_point t) {
    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - reads.front().start).count();
    return ns % interval;
  };
  std::vector<std::int64_t> phases;
  for (const Span& s : reads) phases.push_back(phaseOf(s.start));
  std::sort(phases.begin(), phases.end());
  constexpr std::int64_t kWindow = 500'000;
  const std::size_t n = phases.size();
  std::int64_t schedulePhase = 0;
  std::size_t densest = 0;
  for (std::size_t i = 0, j = 0; i < n; ++i) {
    // Phases read round the circle: the window may run past the interval's end.
    auto unrolled = [&](std::size_t k) { return phases[k % n] + (k >= n ? interval : 0); };
    j = std::max(j, i);
    while (j < i + n && unrolled(j) - phases[i] < kWindow) ++j;
    if (j - i > densest) {
      densest = j - i;
      schedulePhase = phases[i];
    }
  }
  // The last due time at or before `t`.
  auto dueBy = [&](SC::time_point t) {
    return t - std::chrono::nanoseconds(((phaseOf(t) - schedulePhase) % interval + interval) % interval);
  };
  // Then the loop's steps: the next tick, or when that fell due during the
  // read, the pending tick at once.
  SC::time_point due = dueBy(reads.front().start);
  for (std::size_t i = 1; i < reads.size(); ++i) {
    due += kInterval;
    if (due <= reads[i - 1].end) {
      due = dueBy(reads[i - 1].end);
      continue;
    }
    out.push_back(reads[i].start - due);
  }
  return out;
}

// range(0): 1 holds the daemon's cache.
void PrepareDaemon(benchmark::State& state, const radio::testing::DummyRigctld& rig) {
  if (state.range(0) != 0 && !HoldDaemonCache(rig.port())) state.SkipWithError("rigctld refused \\set_cache");
}

// The poll task at 10 ms for 5 s: 500 ticks due, none missed.
void BM_PollTask100PerSecond(benchmark::State& state) {
  radio::testing::DummyRigctld rig;
  PrepareDaemon(state, rig);
  if (state.error_occurred()) return;
  for (auto _ : state) {
    radio::Manager m(Options(true));
    auto timed = std::make_shared<TimedBackend>(std::make_shared<radio::RigctldBackend>("127.0.0.1", rig.port()));
    if (!m.Connect(timed, kInterval.count())) return state.SkipWithError("connect failed");
    // Half an interval over, so that the last of the 500 ticks has fallen due.
    std::this_thread::sleep_for(kInterval * kTicks + kInterval / 2);
    (void)m.Disconnect();
    state.counters["polls"] = static_cast<double>(m.Polls());
    state.counters["missed_ticks"] = static_cast<double>(m.MissedTicks());
    state.counters["polls_per_s"] = static_cast<double>(m.Polls()) / 5.0;
    const std::vector<Span> reads = timed->Reads();
    Histogram(state, "read", ReadTimes(reads));
    Histogram(state, "late", WakeLateness(reads));
  }
}
BENCHMARK(BM_PollTask100PerSecond)->ArgName("cache_held")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)
    ->UseRealTime();

// The same schedule for the same 5 s from a minimal socket client: the
// daemon's and the machine's share of the read times and missed ticks.
void BM_RawClient100PerSecond(benchmark::State& state) {
  radio::testing::DummyRigctld rig;
  PrepareDaemon(state, rig);
  if (state.error_occurred()) return;
  for (auto _ : state) {
    RawRigctld c(rig.port());
    std::vector<Span> reads;
    std::vector<SC::duration> late;
    double missed = 0;
    const SC::time_point begin = SC::now();
    SC::time_point next = begin + kInterval;
    while (next <= begin + kInterval * kTicks) {
      const bool sleeps = SC::now() < next;
      std::this_thread::sleep_until(next);
      const auto start = SC::now();
      if (sleeps) late.push_back(start - next);
      if (c.Exchange("f").empty()) return state.SkipWithError("rigctld did not answer");
      reads.push_back({start, SC::now()});
      // The poll task's schedule: ticks that fell due meanwhile merge into one.
      next += kInterval;
      if (const auto now = SC::now(); next <= now) {
        const auto behind = (now - next) / kInterval;
        missed += static_cast<double>(behind);
        next += kInterval * behind;
      }
    }
    state.counters["polls"] = static_cast<double>(reads.size());
    state.counters["missed_ticks"] = missed;
    Histogram(state, "read", ReadTimes(reads));
    Histogram(state, "late", late);
  }
}
BENCHMARK(BM_RawClient100PerSecond)->ArgName("cache_held")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
