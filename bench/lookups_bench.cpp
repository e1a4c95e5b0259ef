// Station lookups and grid squares: a cached lookup answered at the route,
// 1,000 concurrent askers of one call, the spot path's grid answer for a
// live entry, a burst of 10,000 unknown calls, the worked-grid report of a
// 100,000-contact log and the bulk grid fill over such a log with every call
// already answered.
//
// Targets: cached route < 50 us; one request for 1,000 askers; live
// ResolveGridAsync < 1 us; the burst returns at once with at most 4
// resolutions at a time; the report < 30 ms; the fill < 5 s.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <unistd.h>

#include "app/lookups/fill_service.hpp"
#include "app/lookups/grid_service.hpp"
#include "app/lookups/lookup_service.hpp"
#include "app/lookups/lookups_routes.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include "credstore/credstore.hpp"
#include "util/mutex.hpp"
#include "util/task.hpp"
#include "web/ws_hub.hpp"

namespace fs = std::filesystem;
using namespace vorq;
using namespace vorq::app;

namespace {

qrz::LookupResult station(const std::string& call, std::string grid) {
  qrz::LookupResult r;
  r.Call = call;
  r.Grid = std::move(grid);
  r.Country = "United States";
  r.DXCC = "291";
  r.Source = "qrz";
  return r;
}

// Stands in for the remote service: it answers at once, with the same grid for whatever call is
// asked.
util::Result<LookupAnswer> answerOf(const std::string& call) { return LookupAnswer{station(call, "FN31pr")}; }

// Different numbers give different calls, for example 7 gives "QX7A", so a range of n numbers is n
// separate cache keys.
std::string callOf(int i) { return "QX" + std::to_string(i) + "A"; }

// The lookup service is given the settings, so they are declared before it and outlive it. Its
// credential source returns null; a benchmark that needs credentials builds its own service.
struct Kernel {
  config::Store settings;
  web::WSHub hub;
  util::TaskSet tasks;
  LookupService lookups{LookupEnv{.settings = settings, .credStore = [] { return nullptr; }}};
};

void BM_CachedLookupRoute(benchmark::State& state) {
  // A new kernel starts with an empty cache. The cachedLookup call that follows puts W1AW in it,
  // so the timed requests find an answer waiting.
  Kernel k;
  (void)k.lookups.cachedLookup({}, "W1AW", "W1AW", [](const fetch::Context&, const std::string& c) { return answerOf(c); });
  auto handler = handleQRZLookup(k.lookups);
  for (auto _ : state) {
    web::Request req;
    // The handler is called directly, without a router, so the path parameter has to be set by
    // hand.
    req.params = {{"call", "W1AW"}};
    web::Response w;
    handler(req, w);
    if (w.status != 200) state.SkipWithError("route failed");
    benchmark::DoNotOptimize(w.body);
  }
}
BENCHMARK(BM_CachedLookupRoute)->Unit(benchmark::kMicrosecond);

void BM_ThousandAskersOneRequest(benchmark::State& state) {
  for (auto _ : state) {
    // Built anew for each iteration; an answer cached by the previous one would leave nothing to
    // request.
    Kernel k;
    std::atomic<int> requests{0};
    std::promise<void> go;
    // The askers wait on one shared future, so they are released together once all 1,000 threads
    // exist. Creating and joining the threads is part of the measured time.
    auto gate = go.get_future().share();
    std::vector<std::thread> askers;
    for (int i = 0; i < 1000; ++i) {
      askers.emplace_back([&] {
        gate.wait();
        (void)k.lookups.cachedLookup({}, "W1AW", "W1AW", [&](const fetch::Context&, const std::string& c) {
          ++requests;
          // Holds the request open for 20 ms so that other askers arrive while it is still running
          // and have to share it.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return answerOf(c);
        });
      });
    }
    go.set_value();
    // Joining first makes the count final and keeps the captured locals alive until the last asker
    // is done.
    for (auto& t : askers) t.join();
    if (requests != 1) state.SkipWithError("more than one request");
    state.counters["requests"] = requests.load();
  }
}
BENCHMARK(BM_ThousandAskersOneRequest)->Unit(benchmark::kMillisecond)->Iterations(3);

// Returns the prepared grids whole and ignores the contact filter. The list stays empty unless a
// benchmark fills it.
struct NoLog final : LoggedGrids {
  std::vector<std::string> grids;
  std::vector<std::string> contactGrids(const std::function<bool(const model::QSO&)>&) const override { return grids; }
};

// The grid service comes last because it is built from the members above it. The destructor stops
// it and then the tasks while those members still exist.
struct Grids {
  Kernel k;
  NullSkedGridSource sked;
  NoLog log;
  NullActiveSprintScope sprint;
  GridService grid{GridEnv{.settings = k.settings, .lookups = k.lookups, .tasks = k.tasks, .push = k.hub, .sked = sked,
                           .log = log, .sprint = sprint}};
  ~Grids() {
    grid.stop();
    k.tasks.stopAll();
  }
};

void BM_ResolveGridAsyncLiveEntry(benchmark::State& state) {
  Grids g;
  std::vector<skimmer::SkedLogin> feed;
  for (int i = 0; i < 10'000; ++i) feed.push_back({callOf(i), "", "FN31PR"});
  // Primes all 10,000 calls that the loop cycles through, so each timed ask meets a known call.
  g.grid.primeGridsFromSked(feed);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(g.grid.ResolveGridAsync(callOf(i++ % 10'000)));
  }
}
BENCHMARK(BM_ResolveGridAsyncLiveEntry)->Unit(benchmark::kNanosecond);

void BM_ResolveGridAsyncBurst(benchmark::State& state) {
  // Only the submissions are timed: the set-up, and the wait for the queued
  // resolutions when the service goes, are not part of the burst.
  for (auto _ : state) {
    state.PauseTiming();
    auto g = std::make_unique<Grids>();
    state.ResumeTiming();
    for (int i = 0; i < 10'000; ++i) benchmark::DoNotOptimize(g->grid.ResolveGridAsync(callOf(i)));
    state.PauseTiming();
    // Read with the clock stopped and before the service goes: how many resolutions were still
    // pending after the burst.
    state.counters["pending"] = static_cast<double>(g->grid.pendingCount());
    g.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ResolveGridAsyncBurst)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WorkedGrids100k(benchmark::State& state) {
  Grids g;
  {
    // The inner block releases the settings lock before the report is asked for.
    config::Config c;
    c.myGridsquare = "FN31";
    util::MutexLock lk(g.k.settings.WriteMu());
    g.k.settings.PublishLocked(std::move(c));
  }
  const char* letters = "ABCDEFGHIJKLMNOPQR";
  for (int i = 0; i < 100'000; ++i) {
    // Contact 19 gives "BB91" and contact 3 gives "DA30pr", since every third one gets a
    // subsquare. Letters repeat after 324 contacts and digits after 100, so the log holds 8,100
    // different grids, each many times over.
    std::string s{letters[i % 18], letters[(i / 18) % 18], char('0' + i % 10), char('0' + (i / 10) % 10)};
    if (i % 3 == 0) s += "pr";
    g.log.grids.push_back(s);
  }
  for (auto _ : state) {
    auto r = g.grid.GetGridSquares(false);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_WorkedGrids100k)->Unit(benchmark::kMillisecond);

// A log of 100,000 contacts over 5,000 calls, every call answered in the
// shared cache already.
struct FillLog final : GridFillLog {
  // The two vectors run in parallel: a contact's index is the position of its grid, so they must
  // grow together.
  std::vector<FillContact> contacts;
  std::vector<std::string> grids;
  FillLogSnapshot snapshot() const override { return {true, "/logs/big.adi", contacts}; }
  // Returns true only when the stored grid changes, so applying the same grid twice reports one
  // change.
  bool applyGrid(const FillContact& c, const std::string& g) override {
    if (grids[c.index] == g) return false;
    grids[c.index] = g;
    return true;
  }
  // Writes nothing, which keeps the cost of saving a log file out of the result.
  util::Status save() override { return {}; }
  void contactsChanged() override {}
};

void BM_BulkFillAllCached(benchmark::State& state) {
  // The process number in the name keeps two runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("vorq-fill-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  credstore::Options o{.machineID = [] { return util::Result<std::string>("bench"); }, .userSecretDir = dir / "s"};
  auto cred = credstore::Store::New(dir, credstore::QRZKind(), o).value();
  (void)cred->Save("pw");
  for (auto _ : state) {
    state.PauseTiming();
    Kernel k;
    {
      config::Config c;
      c.qrzEnabled = true;
      c.qrzUsername = "op";
      util::MutexLock lk(k.settings.WriteMu());
      k.settings.PublishLocked(std::move(c));
    }
    // Used in place of the kernel's own lookup service, whose credential source returns null; this
    // one hands out the store created above.
    LookupService lookups{LookupEnv{.settings = k.settings, .credStore = [&] { return cred; }}};
    FillLog log;
    for (int i = 0; i < 100'000; ++i) {
      // Each call appears 20 times: contacts 3 and 5,003 both carry "QX3A".
      log.contacts.push_back({static_cast<std::size_t>(i), i, callOf(i % 5'000), "20240101", "120000", "20m"});
      log.grids.emplace_back();
    }
    // Answers all 5,000 calls in advance through the same service the fill uses.
    for (int i = 0; i < 5'000; ++i) {
      (void)lookups.cachedLookup({}, callOf(i), callOf(i), [](const fetch::Context&, const std::string& c) { return answerOf(c); });
    }
    util::Mutex relocate;
    FillService fill{FillEnv{.lookups = lookups, .log = log, .push = k.hub, .tasks = k.tasks,
                             .dataDir = [&] { return dir.string(); }, .relocateMu = relocate}};
    state.ResumeTiming();
    if (!fill.StartQRZFill(false)) state.SkipWithError("start failed");
    // The fill works in the background, so the timed part lasts until this returns. The status is
    // read only afterwards.
    fill.wait();
    state.PauseTiming();
    // Every contact starts with an empty grid and is due "FN31pr", so a complete fill changes all
    // 100,000.
    if (fill.QRZFillStatus()->updated != 100'000) state.SkipWithError("not every contact filled");
    state.ResumeTiming();
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_BulkFillAllCached)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
