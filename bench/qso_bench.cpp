// Contact operations on a 100,000-contact open log: a page of 200 rows, a
// search over all contacts, an add without and with the immediate save.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "adif/writer.hpp"
#include "app/log/testing.hpp"
#include "config/config.hpp"
#include "logstore/files.hpp"
#include "model/sort.hpp"
#include "util/byte_sink.hpp"

namespace {

using namespace vorq;

constexpr int kContacts = 100000;

model::LogFile bigLog() {
  model::LogFile log;
  log.QSOs.reserve(kContacts);
  for (int i = 0; i < kContacts; ++i) {
    model::QSO q;
    q.Date = model::MakeDate(2000 + i % 25, 1 + i % 12, 1 + i % 28);
    q.TimeOn = model::TimeOfDay{(i * 37) % 86400};
    q.Call = fmt::format("QX{}{}", i % 10, static_cast<char>('A' + i % 26)) + std::to_string(i);
    q.Name = (i % 3 == 0) ? "Anna" : "Bertil";
    q.Band = (i % 2) ? "20m" : "40m";
    q.Freq = (i % 2) ? "14.030000" : "7.030000";
    q.Mode = "CW";
    q.RSTSent = q.RSTRcvd = "599";
    q.Comment = "tnx fer QSO";
    q.OriginalIndex = i;
    log.QSOs.push_back(std::move(q));
  }
  model::SortQSOs(log.QSOs, "date", 1);
  return log;
}

// One log service with the big log open, shared by every benchmark of a run.
struct Fixture {
  app::LogKernel kernel;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "vorq-qso-bench";
  std::unique_ptr<app::LogService> app = kernel.makeLog();

  Fixture() {
    auto cfg = config::DefaultConfig();
    cfg.myCallsign = "QX0ME";
    kernel.publish(cfg);
    std::filesystem::create_directories(dir);
    auto log = bigLog();
    log.FilePath = (dir / "big.adi").string();
    std::string text;
    util::StringSink sink(text);
    (void)adif::WriteADIF(sink, log);
    std::ofstream(log.FilePath, std::ios::binary) << text;
    log.FileModTime = logstore::StatModTime(log.FilePath);
    // As the load installs a log: sorted by date, order known.
    app->openLog().Change([&](auto& v) {
      v.Install(std::move(log));
      v.SetSortOrder("date", 1);
      v.Resort();
    });
  }
  void setImmediateSave(bool on) {
    auto cfg = *kernel.store.LoadConfig();
    cfg.immediateSaveQso = on;
    kernel.publish(cfg);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Page200(benchmark::State& state) {
  auto& f = fixture();
  std::int64_t off = 0;
  for (auto _ : state) {
    auto page = f.app->GetQSOPage(off, 200);
    benchmark::DoNotOptimize(app::toJSON(page));
    off = (off + 4999) % (kContacts - 200);
  }
}
BENCHMARK(BM_Page200)->Unit(benchmark::kMillisecond);

void BM_SearchAll(benchmark::State& state) {
  auto& f = fixture();
  app::SearchRequest req{"zzz-not-there", {"call", "name", "comment"}, "next", 0, false, false, false};
  for (auto _ : state) benchmark::DoNotOptimize(f.app->SearchQSOs(req));
}
BENCHMARK(BM_SearchAll)->Unit(benchmark::kMillisecond);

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

void BM_AddWithoutSave(benchmark::State& state) {
  auto& f = fixture();
  f.setImmediateSave(false);
  // The first add of a process pays one-time set-up costs (the text
  // clean-up tables, the list's storage growing); measure the adds after it.
  (void)f.app->AddQSO(newContact(99999));
  int i = 0;
  for (auto _ : state) {
    auto r = f.app->AddQSO(newContact(i++));
    if (!r.success) state.SkipWithError(r.message.c_str());
    (void)f.app->immediateSave();  // off: returns at once
  }
}
BENCHMARK(BM_AddWithoutSave)->Unit(benchmark::kMillisecond);

void BM_AddWithImmediateSave(benchmark::State& state) {
  auto& f = fixture();
  f.setImmediateSave(true);
  int i = 50000;
  for (auto _ : state) {
    auto r = f.app->AddQSO(newContact(i++));
    if (!r.success) state.SkipWithError(r.message.c_str());
    (void)f.app->immediateSave();
  }
}
BENCHMARK(BM_AddWithImmediateSave)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
