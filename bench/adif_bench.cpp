// The log store's bulk operations on a realistic log of 100,000 contacts:
// reading ADIF with import notes, writing it, sorting by every key, and the
// memory the contacts take as records.
//
// Targets: read >= 150 MB/s, write >= 250 MB/s, any sort < 60 ms,
// 100,000 contacts < 150 MiB.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "adif/reader.hpp"
#include "adif/writer.hpp"
#include "model/sort.hpp"

#include "sample_log.hpp"

namespace {

using vorq::model::QSO;
using vorq::bench::kContacts;

// The sample log as its file holds it, and as the reader gives it back.
const std::string& sampleText() {
  static const std::string text = vorq::bench::readSampleLogText();
  return text;
}

const vorq::model::LogFile& sampleLog() {
  static const vorq::model::LogFile log = vorq::bench::readSampleLog();
  return log;
}

// Wall-clock times of the iterations of one benchmark.
class Laps {
 public:
  void start() { t0_ = std::chrono::steady_clock::now(); }
  void stop() {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    total_ += s;
    best_ = std::min(best_, s);
    ++n_;
  }
  // MB/s and contacts per second over all iterations and for the fastest
  // one (the figure to compare on a shared machine).
  void report(benchmark::State& state, std::size_t bytes) const {
    const double mb = static_cast<double>(bytes) / 1e6;
    state.counters["file_MB"] = mb;
    state.counters["MB/s"] = mb * n_ / total_;
    state.counters["contacts/s"] = kContacts * n_ / total_;
    state.counters["best_MB/s"] = mb / best_;
    state.counters["best_contacts/s"] = kContacts / best_;
  }

 private:
  std::chrono::steady_clock::time_point t0_;
  double total_ = 0, best_ = 1e300;
  int n_ = 0;
};

void BM_ReadWithNotes(benchmark::State& state) {
  const std::string& text = sampleText();
  Laps laps;
  for (auto _ : state) {
    laps.start();
    auto r = vorq::adif::ParseText(text, true);
    laps.stop();
    if (r.log.QSOs.size() != kContacts) state.SkipWithError("wrong contact count");
    benchmark::DoNotOptimize(r);
  }
  laps.report(state, text.size());
}
BENCHMARK(BM_ReadWithNotes)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_Write(benchmark::State& state) {
  const auto& log = sampleLog();
  std::string out;
  out.reserve(40u << 20);
  Laps laps;
  for (auto _ : state) {
    out.clear();
    laps.start();
    vorq::util::StringSink sink(out);
    if (!vorq::adif::WriteADIF(sink, log)) state.SkipWithError("write failed");
    laps.stop();
    benchmark::DoNotOptimize(out.data());
  }
  laps.report(state, out.size());
}
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond)->MinTime(3);

// Every key, ascending, from the file's (random) order each time.
void BM_Sort(benchmark::State& state) {
  const std::string_view field = vorq::model::SortFieldNames()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::string(field));
  const auto& base = sampleLog().QSOs;
  double best = 1e300;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<QSO> qsos = base;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    auto m = vorq::model::SortQSOsWithIndexMap(qsos, field, 1);
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(m.data());
    state.PauseTiming();
    qsos.clear();
    state.ResumeTiming();
  }
  state.counters["best_ms"] = best;
}
BENCHMARK(BM_Sort)->DenseRange(0, 27)->Unit(benchmark::kMillisecond)->Iterations(5);

// Heap taken by the 100,000 contacts as read from the file, measured with
// the allocator's own counters.
void BM_Memory(benchmark::State& state) {
  double mib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    const std::size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
    state.ResumeTiming();
    auto r = vorq::adif::ParseText(sampleText(), false);
    r.log.QSOs.shrink_to_fit();
    state.PauseTiming();
    mib = static_cast<double>(mallinfo2().uordblks + mallinfo2().hblkhd - before) / (1024.0 * 1024.0);
    benchmark::DoNotOptimize(r);
    state.ResumeTiming();
  }
  state.counters["MiB"] = mib;
  state.counters["bytes/contact"] = mib * 1024 * 1024 / kContacts;
  state.counters["sizeof(QSO)"] = sizeof(QSO);
}
BENCHMARK(BM_Memory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// Large blocks (the contact array of a whole log) stay in the heap after
// they are freed, so that each iteration measures the reader and the writer
// rather than the first touch of fresh pages by the kernel, which on some
// virtual machines costs more than the parsing itself. VORQ_BENCH_COLD=1
// keeps the allocator's defaults to see that cost too.
int main(int argc, char** argv) {
  if (!std::getenv("VORQ_BENCH_COLD")) {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
