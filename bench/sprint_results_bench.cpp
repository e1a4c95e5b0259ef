// The sprint results over the 100,000-contact sample log, 20,000 of its
// contacts moved into the windows of five years of club events and tagged
// (2,000 of them in January 2026's Quick Dash), with the 30,000-member list
// and the carried themes, the clock on 5 February 2026:
//
//   the submission list      under 60 ms, the log's read lock held under 10 ms
//                            (counter lock_ms: the longest hold)
//   the event history        under 120 ms
//   the export of the 2,000-contact occurrence under 40 ms
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <shared_mutex>

#include "app/sprints/results_service.hpp"
#include "sample_log.hpp"
#include "sample_members.hpp"

namespace {

using namespace vorq;
using namespace std::chrono;

// The open log behind a read-write lock, with the longest read hold.
class TimedLog final : public app::SprintResultsLog {
 public:
  model::LogFile log;
  mutable std::shared_mutex mu;
  mutable double longestMs = 0;
  void read(const Reader& f) const override {
    std::shared_lock lk(mu);
    const auto t0 = steady_clock::now();
    f(log);
    const double ms = duration<double, std::milli>(steady_clock::now() - t0).count();
    longestMs = std::max(longestMs, ms);
  }
};

void placeAt(model::QSO& q, sprints::Instant t, std::string_view tag) {
  q.Date = year_month_day{floor<days>(t)};
  q.TimeOn = model::TimeOfDay{static_cast<std::int32_t>((t - floor<days>(t)).count())};
  q.TimeOff.reset();
  q.DateOff.reset();
  q.VorqEvent = tag;
}

// Contacts 0..1,999 in the Quick Dash of 28 January 2026, then 18,000 spread
// over every window of the five monthly events from February 2021 on.
model::LogFile taggedLog() {
  model::LogFile log = bench::makeLog();
  for (auto& q : log.QSOs) q.VorqEvent = std::string_view();
  const auto qdr = *sprints::sprintWindowFor(sprints::kQDR, 1, 2026);
  std::size_t i = 0;
  for (; i < 2000; ++i) placeAt(log.QSOs[i * 50], qdr.start + seconds{static_cast<int>(i) * 3}, "VORQ-QDR");
  std::vector<std::pair<std::string_view, sprints::Window>> windows;
  for (year_month ym = 2021y / February; ym <= 2026y / January; ym += months{1}) {
    for (std::string_view type : {sprints::kGRM, sprints::kQDR, sprints::kQDRA, sprints::kQDRE, sprints::kLPW}) {
      auto w = sprints::sprintWindowFor(type, static_cast<int>(static_cast<unsigned>(ym.month())), static_cast<int>(ym.year()));
      if (w) windows.emplace_back(type, *w);
    }
  }
  for (std::size_t k = 0; i < 20000; ++i, ++k) {
    const auto& [type, w] = windows[k % windows.size()];
    const auto span = duration_cast<seconds>(w.end - w.start).count();
    placeAt(log.QSOs[i * 5 + 1], w.start + seconds{static_cast<std::int64_t>(k * 97) % span},
            sprints::ContestIDFor(type));
  }
  return log;
}

struct Fixture {
  bench::TempFolder dir;
  config::Store store;
  TimedLog log;
  membership::MemberDBPtr db = bench::clubDB();
  themes::Registry reg = *themes::Parse(themes::embeddedDocument());
  std::unique_ptr<app::SprintResultsService> svc;
  Fixture() {
    store.SetFirstRun(true);
    log.log = taggedLog();
    log.log.FilePath = dir.path() + "/sample.adi";
    svc = std::make_unique<app::SprintResultsService>(app::SprintResultsEnv{
        .settings = store,
        .now = [] { return util::SysTime{sys_days{2026y / February / 5} + 12h}; },
        .members = [this] { return db; },
        .log = log,
        .themes = &reg,
        .dataDir = [this] { return dir.path(); },
        .clubSiteURL = "https://vorqtelegraph.org",
    });
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SubmitList(benchmark::State& state) {
  Fixture& f = fixture();
  f.log.longestMs = 0;
  double contactsLockMs = 0;
  for (auto _ : state) {
    const double before = f.log.longestMs;
    f.log.longestMs = 0;
    auto r = f.svc->GetSprintSubmitList();
    if (r.events.size() != 6) state.SkipWithError("six rows expected");
    benchmark::DoNotOptimize(r);
    contactsLockMs += f.log.longestMs;
    f.log.longestMs = std::max(before, f.log.longestMs);
  }
  state.counters["lock_ms"] = f.log.longestMs;
  // The longest hold of each call averaged over the calls: on a loaded
  // machine the longest of all may be a hold the scheduler stretched.
  state.counters["lock_mean_ms"] = contactsLockMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SubmitList)->Unit(benchmark::kMillisecond);

void BM_History(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto r = f.svc->GetSprintHistory();
    if (r.size() < 250) state.SkipWithError("every occurrence expected");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_History)->Unit(benchmark::kMillisecond);

void BM_ExportOccurrence(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto r = f.svc->exportOccurrence("QDR-2026-01", "");
    if (!r || r->qsoCount < 2000) state.SkipWithError("the 2,000 contacts expected");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ExportOccurrence)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
