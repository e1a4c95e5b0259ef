// Contact operations on the 100,000-contact sample log, opened from its file
// with the session journal on: a page of 200 rows, a search over every
// field, the first change after an open, and later adds without and with
// the immediate save.
//
// Targets: search < 20 ms, first change after an open < 60 ms, a later add
// with the immediate save < 150 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "app/log/log_records.hpp"
#include "app/log/testing.hpp"
#include "config/config.hpp"

#include "sample_log.hpp"

namespace fs = std::filesystem;

namespace {

using namespace vorq;

constexpr auto kContacts = static_cast<std::int64_t>(bench::kContacts);

// One log service with a copy of the sample log open, shared by every
// benchmark of a run.
struct Fixture {
  bench::TempFolder dir;
  std::string path = dir.path() + "/log.adi";
  app::LogKernel kernel;
  std::unique_ptr<app::LogService> log;

  Fixture() {
    fs::copy_file(bench::sampleLogPath(), path);
    fs::create_directories(dir.path() + "/data");
    kernel.dataDir = dir.path() + "/data";
    kernel.journalDir = dir.path() + "/journal";
    log = kernel.makeLog();
    auto cfg = config::DefaultConfig();
    cfg.myCallsign = "QX0ME";
    cfg.immediateSaveQso = false;
    publish(cfg);
    open();
  }
  ~Fixture() { log->stopFileWatcher(); }

  // Opens the log as the Open command does; the next change starts a
  // journal session. Sessions of earlier opens are removed.
  void open() {
    auto r = log->loadADIFFile(path, false);
    if (!r.success) std::abort();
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

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Page200(benchmark::State& state) {
  auto& f = fixture();
  std::int64_t off = 0;
  for (auto _ : state) {
    auto page = f.log->GetQSOPage(off, 200);
    benchmark::DoNotOptimize(app::toJSON(page));
    off = (off + 4999) % (kContacts - 200);
  }
}
BENCHMARK(BM_Page200)->Unit(benchmark::kMillisecond);

// Every search field, without regard to case: a text no contact holds, one
// in a few fields of many contacts, and one with a letter outside ASCII.
void BM_SearchAllFields(benchmark::State& state) {
  static const char* kTexts[] = {"zzz-not-there", "bo", "zoë"};
  const char* text = kTexts[state.range(0)];
  state.SetLabel(text);
  auto& f = fixture();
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
BENCHMARK(BM_SearchAllFields)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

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

// The first add, edit or delete after an open: it starts the journal
// session, whose snapshot holds the whole log.
void BM_FirstChangeAfterOpen(benchmark::State& state) {
  static const char* kOps[] = {"add", "edit", "delete"};
  const auto op = state.range(0);
  state.SetLabel(kOps[op]);
  auto& f = fixture();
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
      in.index = kContacts / 2;
      ok = f.log->UpdateQSO(in).success;
    } else {
      ok = f.log->DeleteQSO(kContacts / 2).success;
    }
    if (!ok) state.SkipWithError("change failed");
  }
  f.open();  // the benchmarks after this one see the file's log
}
BENCHMARK(BM_FirstChangeAfterOpen)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(5);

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

}  // namespace

BENCHMARK_MAIN();
