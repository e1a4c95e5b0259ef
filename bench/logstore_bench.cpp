// The open log's operations on the 100,000-contact sample log (about 35 MB):
// the first open of the process, open to LoadResult, save, one statistics
// pass, one journal append, and listing 100 sessions of 1,000 contacts each;
// open and save also on the 500,000-contact log, for the growth.
//
// Targets: open < 400 ms, save < 200 ms, statistics < 30 ms, journal append
// < 100 us, listing < 500 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "adif/reader.hpp"
#include "adif/writer.hpp"
#include "app/log/testing.hpp"
#include "logstore/journal.hpp"
#include "logstore/sessions.hpp"
#include "util/byte_sink.hpp"

#include "sample_log.hpp"

namespace fs = std::filesystem;

namespace {

std::string AdifText(const vorq::model::LogFile& log) {
  std::string text;
  vorq::util::StringSink sink(text);
  (void)vorq::adif::WriteADIF(sink, log);
  return text;
}

// One program object with a copy of the sample log's file.
struct Fixture {
  vorq::bench::TempFolder dir;
  std::string path = dir.path() + "/log.adi";
  vorq::app::LogKernel kernel;
  std::unique_ptr<vorq::app::LogService> log;
  explicit Fixture(bool open = true, std::size_t contacts = vorq::bench::kContacts) {
    fs::copy_file(vorq::bench::sampleLogPath(contacts), path);
    kernel.dataDir = dir.path();
    kernel.journalDir = dir.path() + "/journal";
    log = kernel.makeLog();
    // The 500,000-contact log (177 MB) is over the default limit of a log
    // file (50 MB); its operator raises the limit, as here.
    auto cfg = vorq::config::DefaultConfig();
    cfg.maxUploadMb = 500;
    kernel.publish(cfg);
    if (!open) return;
    if (auto r = log->loadADIFFile(path, false); !r.success) {
      std::fprintf(stderr, "open %s: %s\n", path.c_str(), r.message.c_str());
      std::abort();
    }
  }
  ~Fixture() { log->stopFileWatcher(); }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

// The 500,000-contact log, for the growth of open and save from the small
// one; opened by the first benchmark that asks for it.
Fixture& SharedLarge() {
  static Fixture f(true, vorq::bench::kLargeContacts);
  return f;
}

Fixture& Shared(std::int64_t contacts) {
  return contacts == static_cast<std::int64_t>(vorq::bench::kContacts) ? Shared() : SharedLarge();
}

// The first open of the process (this benchmark runs first): the contacts
// land in memory nothing has touched yet, as the program's first open after
// start-up finds it.
void BM_OpenCold(benchmark::State& state) {
  Fixture f(false);
  for (auto _ : state) {
    auto r = f.log->loadADIFFile(f.path, false);
    if (!r.success) state.SkipWithError(r.message.c_str());
  }
}
BENCHMARK(BM_OpenCold)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenToLoadResult(benchmark::State& state) {
  auto& f = Shared(state.range(0));
  for (auto _ : state) {
    auto r = f.log->loadADIFFile(f.path, false);
    if (!r.success) state.SkipWithError(r.message.c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(f.path)));
}
BENCHMARK(BM_OpenToLoadResult)->Arg(vorq::bench::kContacts)->Unit(benchmark::kMillisecond)->Iterations(5);

// The reader alone on the same file, for comparison with the whole open.
void BM_ReadFileOnly(benchmark::State& state) {
  auto& f = Shared();
  for (auto _ : state) {
    std::ifstream in(f.path, std::ios::binary);
    benchmark::DoNotOptimize(vorq::adif::ParseReaderWithNotes(in, f.path));
  }
}
BENCHMARK(BM_ReadFileOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Save(benchmark::State& state) {
  auto& f = Shared(state.range(0));
  for (auto _ : state) {
    auto r = f.log->SaveADIFFile(false);
    if (!r.success) state.SkipWithError(r.message.c_str());
  }
}
BENCHMARK(BM_Save)->Arg(vorq::bench::kContacts)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StatisticsPass(benchmark::State& state) {
  auto& f = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(f.log->GetLogStats());
}
BENCHMARK(BM_StatisticsPass)->Unit(benchmark::kMillisecond);

void BM_JournalAppend(benchmark::State& state) {
  auto& f = Shared();
  f.log->ensureSession();
  auto q = f.log->openLog().Read([](const auto& v) { return v.qsos().front(); });
  for (auto _ : state) {
    const std::uint64_t seq = f.log->openLog().Change([](auto& v) { return v.ReserveJournalSeq(); });
    (void)f.log->appendToJournal("update", seq, q);
  }
}
BENCHMARK(BM_JournalAppend)->Unit(benchmark::kMicrosecond);

void BM_List100SessionsOf1000(benchmark::State& state) {
  vorq::bench::TempFolder folder;
  const std::string& dir = folder.path();
  auto log = vorq::bench::readSampleLog();
  log.QSOs.resize(1000);
  std::string snapshot = AdifText(log);
  for (int i = 0; i < 100; ++i) {
    auto start = std::chrono::system_clock::now() - std::chrono::hours(i);
    auto folder = vorq::logstore::CreateSessionFolder(dir, start, "Log~0a1b2c3d");
    std::ofstream(*folder + "/snapshot.adi", std::ios::binary) << snapshot;
  }
  for (auto _ : state) {
    auto list = vorq::logstore::ListSessions(dir);
    if (!list || list->size() != 100) state.SkipWithError("listing incomplete");
  }
}
BENCHMARK(BM_List100SessionsOf1000)->Unit(benchmark::kMillisecond);

// Open and save of the 500,000-contact log, run last.
BENCHMARK(BM_OpenToLoadResult)->Arg(vorq::bench::kLargeContacts)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Save)->Arg(vorq::bench::kLargeContacts)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
