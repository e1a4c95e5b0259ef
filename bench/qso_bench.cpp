// Contact operations on the 100,000-contact sample log, opened from its file
// with the session journal on: a page of 200 rows, a search over every
// field, the first change after an open, and later adds without and with
// the immediate save; search and the first change also on the
// 500,000-contact log, for the growth.
//
// Targets: search < 20 ms, first change after an open < 60 ms, a later add
// with the immediate save < 150 ms.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "app/log/log_records.hpp"
#include "app/log/testing.hpp"
#include "config/config.hpp"

#include "sample_log.hpp"
#include "sample_log_service.hpp"

namespace fs = std::filesystem;

namespace {

using namespace vorq;

constexpr auto kContacts = static_cast<std::int64_t>(bench::kContacts);
constexpr auto kLarge = static_cast<std::int64_t>(bench::kLargeContacts);

// One log service with a copy of the sample log of a size open, shared by
// every benchmark of a run.
struct Fixture : bench::SampleLogService {
  std::int64_t contacts;

  explicit Fixture(std::int64_t n) : SampleLogService(static_cast<std::size_t>(n)), contacts(n) { open(); }

  // Opens the log as the Open command does; the next change starts a
  // journal session. Sessions of earlier opens are removed.
  void open() {
    load();
    std::error_code ec;
    fs::remove_all(kernel.journalDir, ec);
  }
  void setImmediateSave(bool on) {
    auto cfg = *kernel.store.LoadConfig();
    cfg.immediateSaveQso = on;
    publish(cfg);
  }
  void publish(const config::Config& cfg) { kernel.publish(cfg); }
};

// The fixture of the size given (the benchmarks' last argument): the large
// log is opened only by the runs that ask for it, and the small one's is
// closed before, to keep the process's memory that of one log.
Fixture& fixture(std::int64_t contacts = kContacts) {
  static std::unique_ptr<Fixture> f;
  if (!f || f->contacts != contacts) {
    f.reset();
    f = std::make_unique<Fixture>(contacts);
  }
  return *f;
}

app::AddQSOInput newContact(int i) {
  app::AddQSOInput in;
  in.date = "2026-01-15";
  in.timeOn = fmt::format("{:02}:{:02}:{:02}", i / 3600 % 24, i / 60 % 60, i % 60);
  in.call = "QX5NEW";
  in.band = "20m";
  in.freq = "14.031";
  in.mode = "CW";
  return in;
}

// Resident memory of the process, now and at its peak since the last
// reset, in MiB (from /proc/self/status).
struct Resident {
  double now = 0, peak = 0;
};
Resident resident() {
  Resident r;
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    const double mib = std::atof(line.c_str() + std::min<std::size_t>(line.size(), 6)) / 1024;
    if (line.starts_with("VmRSS:")) r.now = mib;
    if (line.starts_with("VmHWM:")) r.peak = mib;
  }
  return r;
}
void resetPeak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The memory of the open log (runs first, before any other log is open):
// steady after the open, and the peaks of the open, a re-open and the first
// change after it, each above the process without a log.
void BM_Memory(benchmark::State& state) {
  (void)bench::sampleLogPath();  // written first, should this run make it
  for (auto _ : state) {
    resetPeak();
    const double base = resident().now;
    auto& f = fixture();
    const double openPeak = resident().peak - base;
    malloc_trim(0);
    const double steady = resident().now - base;
    resetPeak();
    f.open();
    const double reopenPeak = resident().peak - base;
    resetPeak();
    if (!f.log->AddQSO(newContact(0)).success) state.SkipWithError("add failed");
    const double changePeak = resident().peak - base;
    f.open();
    state.counters["steady_MiB"] = steady;
    state.counters["open_peak_MiB"] = openPeak;
    state.counters["reopen_peak_MiB"] = reopenPeak;
    state.counters["change_peak_MiB"] = changePeak;
    state.counters["sizeof(QSO)"] = sizeof(model::QSO);
  }
}

void BM_Page200(benchmark::State& state) {
  auto& f = fixture();
  std::int64_t off = 0;
  for (auto _ : state) {
    auto page = f.log->GetQSOPage(off, 200);
    benchmark::DoNotOptimize(app::toJSON(page));
    off = (off + 4999) % (f.contacts - 200);
  }
}
BENCHMARK(BM_Memory)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_Page200)->Unit(benchmark::kMillisecond);

// Every search field, without regard to case: a text no contact holds, one
// in a few fields of many contacts, and one with a letter outside ASCII.
void BM_SearchAllFields(benchmark::State& state) {
  static const char* kTexts[] = {"zzz-not-there", "bo", "zoë"};
  const char* text = kTexts[state.range(0)];
  state.SetLabel(text);
  auto& f = fixture(state.range(1));
  app::SearchRequest req{text,  {"call", "name", "mode", "vorq", "qth", "state", "spc", "country", "dxcc", "comment"},
                         "next", 0, false, false, false};
  std::int64_t matches = 0;
  for (auto _ : state) {
    auto r = f.log->SearchQSOs(req);
    matches = r.totalMatches;
    benchmark::DoNotOptimize(r);
  }
  state.counters["matches"] = static_cast<double>(matches);
}
BENCHMARK(BM_SearchAllFields)->ArgsProduct({{0, 1, 2}, {kContacts}})->Unit(benchmark::kMillisecond);


// The first add, edit or delete after an open: it starts the journal
// session, whose snapshot holds the whole log.
void BM_FirstChangeAfterOpen(benchmark::State& state) {
  static const char* kOps[] = {"add", "edit", "delete"};
  const auto op = state.range(0);
  state.SetLabel(kOps[op]);
  auto& f = fixture(state.range(1));
  f.setImmediateSave(false);
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.open();
    state.ResumeTiming();
    bool ok = false;
    if (op == 0) {
      ok = f.log->AddQSO(newContact(i++)).success;
    } else if (op == 1) {
      app::UpdateQSOInput in;
      static_cast<app::AddQSOInput&>(in) = newContact(i++);
      in.index = f.contacts / 2;
      ok = f.log->UpdateQSO(in).success;
    } else {
      ok = f.log->DeleteQSO(f.contacts / 2).success;
    }
    if (!ok) state.SkipWithError("change failed");
  }
  f.open();  // the benchmarks after this one see the file's log
}
BENCHMARK(BM_FirstChangeAfterOpen)
    ->ArgsProduct({{0, 1, 2}, {kContacts}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_AddWithoutSave(benchmark::State& state) {
  auto& f = fixture();
  f.setImmediateSave(false);
  // The first change after an open starts the journal session (measured
  // above); measure the adds after it.
  (void)f.log->AddQSO(newContact(99999));
  int i = 0;
  for (auto _ : state) {
    auto r = f.log->AddQSO(newContact(i++));
    if (!r.success) state.SkipWithError(r.message.c_str());
    f.log->immediateSave();  // off: returns at once
  }
}
BENCHMARK(BM_AddWithoutSave)->Unit(benchmark::kMillisecond);

void BM_AddWithImmediateSave(benchmark::State& state) {
  auto& f = fixture();
  f.setImmediateSave(true);
  int i = 50000;
  for (auto _ : state) {
    auto r = f.log->AddQSO(newContact(i++));
    if (!r.success) state.SkipWithError(r.message.c_str());
    auto saved = f.log->immediateSave();
    if (!saved || !saved->success) state.SkipWithError("immediate save failed");
  }
}
BENCHMARK(BM_AddWithImmediateSave)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same on the large log, for the growth from the small one (run last:
// the large log then replaces the small one in memory).
BENCHMARK(BM_SearchAllFields)->ArgsProduct({{0, 1, 2}, {kLarge}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstChangeAfterOpen)->ArgsProduct({{0, 1, 2}, {kLarge}})->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
