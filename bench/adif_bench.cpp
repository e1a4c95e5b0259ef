// The log store's bulk operations on a realistic log of 100,000 contacts:
// reading ADIF with import notes, writing it, sorting by every key, and the
// memory the contacts take as records.
//
// Targets: read >= 150 MB/s, write >= 250 MB/s, any sort < 60 ms,
// 100,000 contacts < 150 MiB.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "adif/reader.hpp"
#include "adif/writer.hpp"
#include "dxcc/entity.hpp"
#include "model/sort.hpp"
#include "util/band.hpp"
#include "util/freq.hpp"

namespace {

using vorq::model::QSO;

constexpr std::size_t kContacts = 100'000;

// A log as an operator of the club builds it over years: mostly CW contacts
// on the HF bands, member numbers in the exchange or the comment, and some
// fields of other programs carried along.
vorq::model::LogFile makeLog() {
  std::mt19937 rng(20241214);
  auto pick = [&](const auto& list) { return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(rng)]; };
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  auto num = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  const std::array<const char*, 16> prefixes = {"K", "W", "N", "AA", "KB", "WA", "VE", "DL", "G", "F", "JA", "VK",
                                                "OK", "SM", "EA", "I"};
  const std::array<const char*, 20> names = {"Bob",  "Jim",   "Mary",   "Jürgen", "José", "Tom",  "Anne",
                                             "Zoë",  "Hank",  "Pete",   "Susan",  "Dave", "Ed",   "Kathy",
                                             "Olaf", "Björn", "François", "Ray",  "Al",   "Chris"};
  const std::array<const char*, 12> qths = {"Boston",  "Denver",   "Austin", "Köln",    "Lyon",  "Seattle",
                                            "Toronto", "Portland", "Tokyo",  "Madison", "Salem", "Springfield"};
  const std::array<const char*, 10> states = {"MA", "CO", "TX", "WA", "ON", "OR", "WI", "NY", "CA", "FL"};
  const std::array<int, 10> dxccs = {291, 291, 291, 1, 230, 227, 339, 150, 284, 281};
  const std::array<const char*, 8> comments = {"tnx fer QSO", "nice fist", "QSB", "FB sig, 73",
                                               "first QSO on this band", "QRM heavy", "bug", "cootie key"};
  const std::array<const char*, 4> keys = {"SK", "BUG", "SS", "CK"};
  const std::array<const char*, 4> levels = {"", "D", "H", "Hx3"};
  const std::array<double, 6> mhz = {3.55, 7.03, 10.11, 14.05, 21.05, 28.05};

  vorq::model::LogFile log;
  log.StationCallsign = "W1VQ";
  log.OperatorCall = "W1VQ";
  log.QSOs.reserve(kContacts);
  for (std::size_t i = 0; i < kContacts; ++i) {
    QSO q;
    q.Date = vorq::model::MakeDate(num(2015, 2026), static_cast<unsigned>(num(1, 12)), static_cast<unsigned>(num(1, 28)));
    q.TimeOn = vorq::model::TimeOfDay{num(0, 86399)};
    q.TimeOff = vorq::model::TimeOfDay{(q.TimeOn->seconds + num(60, 1800)) % 86400};
    if (q.TimeOff->seconds < q.TimeOn->seconds) q.DateOff = vorq::model::NextDay(*q.Date);
    q.Call = std::string(pick(prefixes)) + std::to_string(num(0, 9)) + static_cast<char>('A' + num(0, 25)) +
             static_cast<char>('A' + num(0, 25)) + (chance(0.6) ? std::string(1, static_cast<char>('A' + num(0, 25))) : "");
    q.Name = pick(names);
    if (chance(0.6)) q.QTH = pick(qths);
    q.DXCC = pick(dxccs);
    q.Country = std::string(vorq::dxcc::EntityName(q.DXCC));
    if (q.DXCC == 291 || q.DXCC == 1) q.State = pick(states);
    q.SPC = q.State.empty() ? q.Country : q.State;
    const double f = pick(mhz) + num(0, 40) / 1000.0;
    q.Freq = vorq::util::FormatFreqMHz(f);
    q.Band = std::string(vorq::util::BandFromFreq(f));
    q.Mode = "CW";
    if (chance(0.5)) q.KeyType = pick(keys);
    q.RSTSent = std::to_string(num(3, 5)) + std::to_string(num(3, 9)) + "9";
    q.RSTRcvd = std::to_string(num(3, 5)) + std::to_string(num(3, 9)) + "9";
    if (chance(0.5)) q.TXPower = num(5, 100), q.HasTXPower = true;
    if (chance(0.2)) q.RXPower = num(1, 1000) / 2.0, q.HasRXPower = true;
    const std::string member = std::to_string(num(1, 40000)) + pick(levels);
    if (chance(0.6))
      q.VORQ = member;
    else if (chance(0.1))
      q.VORQ = "NONE";
    if (chance(0.4)) q.Comment = pick(comments);
    if (q.VORQ.empty() && chance(0.5)) q.Comment = "VORQ #" + member + " " + pick(comments);
    if (chance(0.3)) q.QSLSent = "Y";
    if (chance(0.2)) q.QSLRcvd = "Y";
    if (chance(0.4)) q.Grid = std::string(1, static_cast<char>('A' + num(0, 17))) + static_cast<char>('A' + num(0, 17)) +
                              std::to_string(num(10, 99));
    if (chance(0.2)) q.MyGrid = "FN42";
    if (chance(0.05)) q.VorqEvent = "VORQ-QDR";
    if (chance(0.15)) q.AppFields.Set("CQZ", std::to_string(num(1, 40)));
    if (chance(0.1)) q.AppFields.Set("SIG", "POTA"), q.AppFields.Set("SIG_INFO", "K-" + std::to_string(num(1000, 9999)));
    if (chance(0.05)) q.AppFields.Set("APP_OTHERLOG_QSO_ID", std::to_string(num(100000, 999999)));
    q.OriginalIndex = static_cast<std::int64_t>(i);
    log.QSOs.push_back(std::move(q));
  }
  return log;
}

const vorq::model::LogFile& sampleLog() {
  static const vorq::model::LogFile log = makeLog();
  return log;
}

std::string writeLog(const vorq::model::LogFile& log) {
  std::string out;
  out.reserve(40u << 20);
  vorq::util::StringSink sink(out);
  if (!vorq::adif::WriteADIF(sink, log)) std::abort();
  return out;
}

const std::string& sampleText() {
  static const std::string text = writeLog(sampleLog());
  return text;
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
