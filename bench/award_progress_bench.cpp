// The full award progress over the 100,000-contact sample log with the
// club-size member list and 18 rosters: the whole record (engine run, rows,
// the three-level band endorsements) and how long it holds the log's lock.
// The sample log's contacts with a member number of the list are given that
// member's call, as an operator logs them, so that the engine (strict about
// numbers the call does not confirm) counts them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "app/awards/aspen_status.hpp"
#include "app/awards/awards_service.hpp"
#include "app/awards/full_progress.hpp"
#include "app/awards/qrp_status.hpp"
#include "app/awards/ragchew_status.hpp"
#include "app/awards/vaunt.hpp"
#include "app/awards/was_status.hpp"
#include "roster/roster.hpp"
#include "sample_log.hpp"
#include "sample_members.hpp"
#include "util/member_number.hpp"

namespace {

using namespace vorq;
using Clock = std::chrono::steady_clock;

// The processor time of the whole process: a holder shares its work out
// among the task pool's threads.
std::int64_t processCpuNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// The open log in memory; remembers how long readers held it.
class TimedLog final : public app::AwardLogAccess {
 public:
  model::LogFile open;
  mutable std::atomic<Clock::duration::rep> longest{0}, total{0};
  // The longest hold since the last reset of `window` alone.
  mutable std::atomic<Clock::duration::rep> window{0};
  mutable std::atomic<int> reads{0};
  // The processor time of the holders (the wall time above also counts the
  // time a busy machine gave to others).
  mutable std::atomic<std::int64_t> cpuNs{0};
  void readAwardLogs(const Reader& f) const override {
    const auto start = Clock::now();
    const std::int64_t cpu0 = processCpuNs();
    f(nullptr, open);
    cpuNs += processCpuNs() - cpu0;
    const auto held = (Clock::now() - start).count();
    total += held;
    ++reads;
    auto seen = longest.load();
    while (held > seen && !longest.compare_exchange_weak(seen, held)) {
    }
    window = std::max(window.load(), held);
  }
  void clearSkippedQSOs() const override {}
  void trackSkippedQSO(const model::QSO&, std::string_view) const override {}
  // With a stamp the log tells that it did not change (a repeated request);
  // without, every request computes.
  std::optional<app::AwardLogsStamp> stamp;
  std::optional<app::AwardLogsStamp> changeStamp() const override { return stamp; }
  // The figures of the holds so far, then none.
  void resetHolds() {
    longest = 0;
    total = 0;
    reads = 0;
    cpuNs = 0;
  }
};

class ClubMembers final : public app::MemberDirectory {
 public:
  membership::MemberDBPtr db = bench::clubDB();
  membership::MemberDBPtr GetMemberDB() const override { return db; }
  std::string getVORQFromQSO(const model::QSO& q) const override {
    std::string nr = util::ParseVORQNumber(q.VORQ);
    return db->LookupVORQ(nr) ? nr : std::string();
  }
  std::string getVORQForCallSegment(std::string_view, std::string_view) const override { return {}; }
  app::MemberLookupResult LookupMemberByCallAsOf(std::string_view, std::optional<membership::Date>) const override {
    return {};
  }
  app::OperatorInfoResult GetOperatorInfo() const override { return {}; }
};

class BenchRosters final : public app::AwardRosters {
 public:
  roster::AllRostersPtr set;
  roster::AllRostersPtr getRosters() const override { return set; }
};

// 18 rosters of 5,000 holders each, keyed as the club keys them.
roster::AllRostersPtr rosters() {
  auto set = std::make_shared<roster::AllRosters>();
  const auto& members = bench::clubDB()->Members;
  for (const auto& def : roster::rosterDefs) {
    std::vector<roster::Roster::Entry> entries;
    for (std::size_t i = 0; i < 5000; ++i) {
      const auto& m = members[(i * 6 + def.Award.size()) % members.size()];
      entries.push_back({def.UseVORQKey ? m.VORQNr : m.Call,
                         roster::MemberAward{.Level = 1 + static_cast<std::int64_t>(i % 5),
                                             .Endorsements = roster::EndorsementMap{{"20m", 1}, {"40m", 2}}}});
    }
    set->Rosters[std::string(def.Award)] = std::make_shared<const roster::Roster>(std::move(entries));
  }
  set->UpdatedAt = std::chrono::system_clock::now();
  return set;
}

model::LogFile memberLog() {
  model::LogFile log = bench::readSampleLog();
  const auto db = bench::clubDB();
  log.StationCallsign = db->Members.front().Call;
  for (auto& q : log.QSOs) {
    if (const auto* m = db->LookupVORQ(util::ParseVORQNumber(q.VORQ))) q.Call = m->Call;
  }
  return log;
}

double ms(Clock::duration::rep d) { return std::chrono::duration<double, std::milli>(Clock::duration(d)).count(); }

// The progress service over the sample log, wired as the program wires it:
// `sources` 0 the engine's rows alone, 1 with the three-level band
// endorsements, 2 with every status computation (each takes the lock for
// its own run). The longest hold of the log by each source is kept.
struct ProgressSetup {
  std::shared_ptr<TimedLog> log = std::make_shared<TimedLog>();
  std::shared_ptr<ClubMembers> members = std::make_shared<ClubMembers>();
  std::shared_ptr<BenchRosters> held = std::make_shared<BenchRosters>();
  std::map<std::string, double> sourceHoldMs;
  std::unique_ptr<app::FullProgressService> progress;

  // f's call with the longest hold it made.
  template <typename F>
  auto timed(const char* name, F f) {
    return [this, name, f](auto&&... args) {
      log->window = 0;
      auto r = f(args...);
      double& m = sourceHoldMs[name];
      m = std::max(m, ms(log->window.load()));
      return r;
    };
  }

  explicit ProgressSetup(int sources) {
    log->open = memberLog();
    held->set = rosters();
    auto awards = std::make_shared<app::AwardService>(app::AwardsEnv{
        .appName = "VORQLogger",
        .appVersion = "bench",
        .dataDir = [] { return std::string("/nonexistent"); },
        .now = [] { return std::chrono::system_clock::now(); },
        .log = log,
        .members = members,
        .rosters = held,
    });
    auto vaunt = std::make_shared<app::VauntService>(app::VauntEnv{.log = log});
    app::EndorsementSources s;
    if (sources >= 1)
      s.dhj = timed("DHJ", [awards](std::string_view nr) { return app::dhjBandCounts(awards->GetDHJAwardStatus(nr)); });
    if (sources >= 2) {
      s.was = timed("WAS", [awards](std::string_view nr) { return app::wasBandCounts(awards->GetWASAwardStatus(nr)); });
      s.prefix = timed("Prefix", [awards](std::string_view nr) {
        return app::prefixBandCounts(awards->GetPrefixAwardStatus(nr));
      });
      s.dx = timed("DX", [awards](std::string_view nr, std::int64_t dxcc) {
        return app::dxBandCounts(awards->GetDXAwardStatus(nr, dxcc));
      });
      s.qrp = timed("QRP", [awards](std::string_view nr) { return app::qrpBandPoints(awards->GetQRPAwardStatus(nr)); });
      s.ragChew = timed("RagChew", [awards](std::string_view nr) {
        return app::ragChewBandCounts(awards->GetRagChewAwardStatus(nr));
      });
      s.aspen = timed("Aspen", [awards](std::string_view nr) -> std::optional<app::AspenStatusView> {
        return app::aspenStatusView(awards->GetAspenAwardStatus(nr));
      });
    }
    progress = std::make_unique<app::FullProgressService>(app::FullProgressEnv{
        .log = log,
        .members = members,
        .rosters = held,
        .rostersStale = [] { return false; },
        .now = [] { return std::chrono::system_clock::now(); },
        .vauntCount = [vaunt](std::span<const model::QSO> qsos, int year,
                              unsigned month) { return vaunt->vauntBreakdownForMonth(qsos, year, month).vauntCount; },
        .endorsements = std::move(s),
    });
  }
};

// Every request computes the record (the log reports no changes). The
// first call's holds are shown apart: it also finds the memory of the
// contacts' buffers untouched.
void BM_FullAwardProgress(benchmark::State& state) {
  ProgressSetup setup(static_cast<int>(state.range(0)));
  const auto& log = setup.log;
  std::size_t rows = 0;
  std::int64_t counted = 0;
  double firstLongest = -1;
  for (auto _ : state) {
    auto r = setup.progress->GetFullAwardProgress();
    rows = r.awards ? r.awards->size() : 0;
    counted = r.awards ? r.awards->front().overall.progress : 0;
    benchmark::DoNotOptimize(r);
    if (firstLongest < 0) {
      firstLongest = ms(log->longest.load());
      log->resetHolds();
    }
  }
  if (rows != 13) state.SkipWithError("no award rows");
  state.counters["contacts"] = static_cast<double>(log->open.QSOs.size());
  state.counters["membersWorked"] = static_cast<double>(counted);
  state.counters["memberMapBuilds"] = static_cast<double>(setup.progress->memberCache().builds());
  state.counters["firstLockMs"] = firstLongest;
  state.counters["longestLockMs"] = ms(log->longest.load());
  const int reads = std::max(log->reads.load(), 1);
  state.counters["meanLockCpuMs"] = static_cast<double>(log->cpuNs.load()) / 1e6 / reads;
  state.counters["meanLockMs"] = ms(log->total.load()) / reads;
  for (const auto& [name, held] : setup.sourceHoldMs) state.counters["lock" + name] = held;
}
BENCHMARK(BM_FullAwardProgress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(5);

// A repeated request while nothing changed, with every status computation:
// the record of the last run.
void BM_FullAwardProgressUnchanged(benchmark::State& state) {
  ProgressSetup setup(2);
  setup.log->stamp = app::AwardLogsStamp{};
  auto first = setup.progress->GetFullAwardProgress();
  setup.log->resetHolds();
  for (auto _ : state) {
    auto r = setup.progress->GetFullAwardProgress();
    benchmark::DoNotOptimize(r);
  }
  if (!first.awards || first.awards->size() != 13) state.SkipWithError("no award rows");
  state.counters["lockReads"] = setup.log->reads.load();
}
BENCHMARK(BM_FullAwardProgressUnchanged)->Unit(benchmark::kMicrosecond);

// Where the time of one record goes: the conversion of the contacts, the
// member map (built once in the program), the engine's run and its lists.
void BM_Phases(benchmark::State& state) {
  model::LogFile log = memberLog();
  auto db = bench::clubDB();
  skimmer::SkimmerContacts buffer;
  buffer.prepare(log.QSOs.size(), skimmer::SkimmerContacts::countTaken(log.QSOs));
  buffer.fill(log.QSOs);
  for (auto _ : state) {
    auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    Clock::time_point t0, t1, t2, t3, t4, t5, t6;
    // The program keeps the member map: its freeing is not a phase.
    skimmer::MemberMap map;
    {
      t0 = Clock::now();
      // Into a buffer of an earlier run, as the program converts.
      buffer.fill(log.QSOs);
      const auto& conv = buffer.contacts();
      t1 = Clock::now();
      map = skimmer::buildSkimmerMemberMap(*db);
      t2 = Clock::now();
      auto engine = *skimmer::NewAwardProcessor(map, log.StationCallsign);
      engine.strict = true;
      t3 = Clock::now();
      const auto& processed = engine.ProcessQSOs(conv);
      t4 = Clock::now();
      auto lists = skimmer::ExtractAwards(skimmer::Config{}, processed);
      t5 = Clock::now();
      auto rows = app::buildProgressFromSkimmerAwards(lists, engine.myMember, nullptr);
      benchmark::DoNotOptimize(rows);
      t6 = Clock::now();
      state.counters["processed"] = processed.size();
    }
    const auto t7 = Clock::now();
    map = {};
    state.counters["conv"] = ms(t1 - t0);
    state.counters["map"] = ms(t2 - t1);
    state.counters["newEngine"] = ms(t3 - t2);
    state.counters["process"] = ms(t4 - t3);
    state.counters["extract"] = ms(t5 - t4);
    state.counters["rows"] = ms(t6 - t5);
    state.counters["freeing"] = ms(t7 - t6);
  }
}
BENCHMARK(BM_Phases)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
