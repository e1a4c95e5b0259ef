// The spot feed's reader and line queue from a loopback socket, and the
// nearby-spotter answer over a large spotter list.
//
// ReaderThroughput: lines a second from the scripted feed to a consumer
// that does nothing (the target is at least 500,000).
// StalledConsumerBurst: 1,000,000 lines while the consumer stalls for a
// second on the first; the counters give the lines lost (the target is 0)
// and how much the peak resident size grew (flat: the queue holds 100 lines,
// the rest waits in the socket).
// DetailedDiscovery3000: the answer over 3,000 spotters once the list has
// arrived (the target is under 5 ms).
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "rbn/connection.hpp"
#include "skimmer/spotters.hpp"
#include "telnet_feed.hpp"

namespace {

using namespace vorq;
using namespace std::chrono_literals;

long PeakRSSKiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Counts the lines until `want` have arrived.
struct Counter {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t n = 0;
  void add() {
    if (++n % 1000 == 0) cv.notify_all();
  }
  bool waitFor(std::size_t want, std::chrono::seconds limit) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [&] { return n >= want; });
  }
};

void RunBurst(benchmark::State& state, std::size_t lines, std::chrono::milliseconds stall) {
  testing::FeedSession s;
  s.burst = lines;
  testing::TelnetFeed feed({s});
  util::TaskSet tasks;
  std::atomic<std::size_t> got{0};
  std::mutex mu;
  std::condition_variable cv;
  rbn::Options o;
  o.address = {"127.0.0.1", feed.port()};
  o.log = [](const std::string&) {};
  auto c = rbn::Connection::NewConnection(
      tasks, "QX1ABC", [](bool, const std::string&) {},
      [&](const std::string&) {
        if (got.load(std::memory_order_relaxed) == 0 && stall.count() > 0) std::this_thread::sleep_for(stall);
        if (got.fetch_add(1, std::memory_order_relaxed) + 1 == lines) {
          std::lock_guard lk(mu);
          cv.notify_all();
        }
      },
      o);
  if (!c->Connect()) {
    state.SkipWithError("connect failed");
    return;
  }
  std::unique_lock lk(mu);
  cv.wait_for(lk, 120s, [&] { return got.load() >= lines; });
  lk.unlock();
  c->Disconnect();
  if (got.load() != lines) state.SkipWithError("lines lost");
}

void ReaderThroughput(benchmark::State& state) {
  constexpr std::size_t kLines = 1'000'000;
  for (auto _ : state) RunBurst(state, kLines, 0ms);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLines));
}
BENCHMARK(ReaderThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void StalledConsumerBurst(benchmark::State& state) {
  constexpr std::size_t kLines = 1'000'000;
  // Warm the allocator and the feed's own buffers first, so the growth shown
  // is the reader's.
  RunBurst(state, 200'000, 0ms);
  const long before = PeakRSSKiB();
  for (auto _ : state) RunBurst(state, kLines, 1000ms);
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(PeakRSSKiB() - before);
}
BENCHMARK(StalledConsumerBurst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void DetailedDiscovery3000(benchmark::State& state) {
  std::vector<rbn::SpotterEntry> list;
  const char fields[] = "ABCDEFGHIJKLMNOPQR";
  for (int i = 0; i < 3000; ++i) {
    list.push_back({fmt::format("QX{}AA-#", i),
                    fmt::format("{}{}{}{}", fields[i % 18], fields[(i / 18) % 18], i % 10, (i / 10) % 10)});
  }
  for (auto _ : state) {
    auto d = skimmer::DetailFromSpotterList("FN31pr", 500, list);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(DetailedDiscovery3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
