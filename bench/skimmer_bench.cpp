// The spot-side award engine: building it over the sample log with the
// club-size member list, the needed-for answer of one spotted member, the
// engine's phases as the full award progress runs them, and a sked page
// judged into reports.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>

#include <fmt/format.h>

#include "skimmer/input.hpp"
#include "sample_log.hpp"
#include "sample_members.hpp"
#include "skimmer/lookup.hpp"
#include "skimmer/needed.hpp"
#include "skimmer/sked.hpp"
#include "util/member_number.hpp"
#include "util/text.hpp"

namespace {

using namespace vorq;
using skimmer::Time;

Time toTime(const std::optional<std::chrono::year_month_day>& d) {
  return d ? Time{std::chrono::sys_days{*d}.time_since_epoch()} : Time{};
}

std::string hhmmss(const std::optional<model::TimeOfDay>& t) {
  if (!t) return {};
  return fmt::format("{:02}{:02}{:02}", t->seconds / 3600, t->seconds / 60 % 60, t->seconds % 60);
}

// The engine's member map keyed by every call, as the spot pipeline keys it.
const skimmer::MemberMap& engineMembers() {
  static const skimmer::MemberMap map = [] {
    skimmer::MemberMap out;
    for (const auto& m : bench::clubDB()->Members) {
      skimmer::Member e;
      e.VORQNumber = m.VORQ;
      e.PlainNumber = m.VORQNr;
      e.Callsign = m.Call;
      e.Name = m.Name;
      e.SPC = m.SPC;
      e.DXCode = m.DXCode;
      e.JoinDate = toTime(m.JoinDate);
      e.DDate = toTime(m.DovrDate);
      e.HDate = toTime(m.HalvDate);
      e.HX8Date = toTime(m.Hx8Date);
      e.JDate = toTime(m.JorvDate);
      e.Status = m.Status;
      std::string_view others = m.OtherCalls;
      while (!others.empty()) {
        auto comma = others.find(',');
        e.OldCalls.emplace_back(others.substr(0, comma));
        others = comma == std::string_view::npos ? std::string_view{} : others.substr(comma + 1);
      }
      for (const auto& c : e.OldCalls) out.emplace(c, e);
      out.emplace(e.Callsign, e);
    }
    return out;
  }();
  return map;
}

const std::vector<skimmer::QSO>& engineQSOs() {
  static const std::vector<skimmer::QSO> qsos = [] {
    std::vector<skimmer::QSO> out;
    const auto log = bench::readSampleLog();
    out.reserve(log.QSOs.size());
    for (const auto& q : log.QSOs) {
      skimmer::QSO e;
      e.Call = std::string(q.Call);
      e.VORQ = std::string(q.VORQ);
      e.VORQPre = std::string(q.VORQPre);
      e.QSODate = toTime(q.Date);
      if (q.TimeOn) e.QSODate += std::chrono::seconds{q.TimeOn->seconds};
      e.TimeOn = hhmmss(q.TimeOn);
      e.TimeOff = hhmmss(q.TimeOff);
      e.Band = std::string(q.Band);
      e.Mode = std::string(q.Mode);
      e.State = std::string(q.State);
      e.DXCC = q.DXCC ? fmt::format("{:03}", q.DXCC) : "";
      if (q.HasTXPower) e.TxPwr = fmt::format("{}", q.TXPower);
      if (q.HasRXPower) e.RxPwr = fmt::format("{}", q.RXPower);
      e.KeyType = std::string(q.KeyType);
      out.push_back(std::move(e));
    }
    return out;
  }();
  return qsos;
}

// The first member of the list is the operator.
const std::string& operatorCall() { return bench::clubDB()->Members.front().Call; }

// NewAwardProcessor, ProcessQSOs and the spot processor with its goal index.
void BM_BuildEngine(benchmark::State& state) {
  const auto& members = engineMembers();
  const auto& qsos = engineQSOs();
  for (auto _ : state) {
    auto engine = *skimmer::NewAwardProcessor(members, operatorCall());
    engine.ProcessQSOs(qsos);
    skimmer::Config cfg;
    cfg.MyCallsign = operatorCall();
    auto p = skimmer::SpotProcessor::Build(cfg, std::make_shared<const skimmer::MemberMap>(members), engine,
                                           skimmer::NoSprint{});
    benchmark::DoNotOptimize(p->goalIndex->CountD);
  }
  state.counters["contacts"] = static_cast<double>(qsos.size());
}
BENCHMARK(BM_BuildEngine)->Unit(benchmark::kMillisecond);

void BM_GoalTargetReport(benchmark::State& state) {
  auto engine = *skimmer::NewAwardProcessor(engineMembers(), operatorCall());
  engine.ProcessQSOs(engineQSOs());
  skimmer::Config cfg;
  cfg.MyCallsign = operatorCall();
  auto p = skimmer::SpotProcessor::Build(cfg, std::make_shared<const skimmer::MemberMap>(engineMembers()), engine,
                                         skimmer::NoSprint{});
  const auto& list = bench::clubDB()->Members;
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = p->buildGoalTargetReport(list[i].Call, "40M");
    benchmark::DoNotOptimize(r);
    i = (i + 7919) % list.size();
  }
}
BENCHMARK(BM_GoalTargetReport)->Unit(benchmark::kMicrosecond);

// The engine's input as the full award progress makes it: the sample log's
// contacts with a member number of the list carry that member's call (the
// strict engine refuses a number the call does not confirm), converted by
// the application's converters, and the member map of the list.
struct ProgressInput {
  std::vector<skimmer::QSO> qsos;
  std::shared_ptr<const skimmer::MemberMap> members;
  std::string station;
};

const ProgressInput& progressInput() {
  static const ProgressInput in = [] {
    ProgressInput out;
    model::LogFile log = bench::readSampleLog();
    const auto db = bench::clubDB();
    for (auto& q : log.QSOs)
      if (const auto* m = db->LookupVORQ(util::ParseVORQNumber(q.VORQ))) q.Call = m->Call;
    out.qsos = skimmer::qsosToSkimmer(log.QSOs);
    out.members = std::make_shared<const skimmer::MemberMap>(skimmer::buildSkimmerMemberMap(*db));
    out.station = util::ToUpper(db->Members.front().Call);
    return out;
  }();
  return in;
}

// The processor time of the whole process: the engine's helper threads
// count with the caller.
double processCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The engine's share of one full award progress record, phase by phase:
// wall time and processor time (of all threads), and the freeing of the
// engine with its lists. "new" is an engine over a plain member map, which
// builds the member indexes (and frees them with the engine); "newShared"
// is one over the shared map, whose indexes an earlier engine built, and
// runs the contacts.
void BM_EnginePhases(benchmark::State& state) {
  const ProgressInput& in = progressInput();
  using Clock = std::chrono::steady_clock;
  auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::size_t processed = 0, listed = 0;
  benchmark::DoNotOptimize(skimmer::NewAwardProcessor(in.members, in.station));
  for (auto _ : state) {
    Clock::time_point t[6];
    double c[6];
    auto mark = [&](int i) {
      t[i] = Clock::now();
      c[i] = processCpuMs();
    };
    {
      mark(0);
      benchmark::DoNotOptimize(skimmer::NewAwardProcessor(*in.members, in.station));
      mark(1);
      auto engine = *skimmer::NewAwardProcessor(in.members, in.station);
      engine.strict = true;
      mark(2);
      const auto& done = engine.ProcessQSOs(in.qsos);
      mark(3);
      auto lists = skimmer::ExtractAwards(skimmer::Config{}, done);
      mark(4);
      processed = done.size();
      listed = 0;
      for (const auto& [key, value] : lists)
        if (const auto* l = std::get_if<skimmer::QSOList>(&value)) listed += l->size();
      benchmark::DoNotOptimize(lists);
    }
    mark(5);
    const char* names[] = {"new", "newShared", "process", "extract", "freeing"};
    for (int i = 0; i < 5; ++i) {
      state.counters[std::string(names[i]) + "Ms"] = ms(t[i + 1] - t[i]);
      state.counters[std::string(names[i]) + "CpuMs"] = c[i + 1] - c[i];
    }
    // The engine's run over the shared map: all but building the indexes.
    state.counters["engineMs"] = ms(t[5] - t[1]);
    state.counters["engineCpuMs"] = c[5] - c[1];
  }
  state.counters["processed"] = static_cast<double>(processed);
  state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_EnginePhases)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);

// The spot pipeline over the engine of the sample log and the club-size
// member list: ParseSpot, RelevantToOperator and HandleSpot per line, the
// spot window off and a callback that does nothing.
std::shared_ptr<skimmer::SpotProcessor> spotProcessor(skimmer::SpotServices services = {}, bool window = false) {
  static const auto members = std::make_shared<const skimmer::MemberMap>(engineMembers());
  static const auto engine = [] {
    auto e = *skimmer::NewAwardProcessor(*members, operatorCall());
    e.ProcessQSOs(engineQSOs());
    return e;
  }();
  skimmer::Config cfg;
  cfg.MyCallsign = util::ToUpper(operatorCall());
  cfg.Bands = {160, 80, 40, 30, 20, 17, 15, 12, 10, 6};
  cfg.OffFrequency = {"warn", 5};
  cfg.HighWPM = {"warn", 35};
  cfg.Friends = {"QX9FR1", "QX9FR2", "QX9FR3"};
  for (int i = 0; i < 10; ++i) cfg.SpottersNearby.insert(fmt::format("QN{}SK", i));
  cfg.SpotWindow = {window, 10};
  auto p = skimmer::SpotProcessor::Build(cfg, members, engine, skimmer::NoSprint{}, {}, nullptr, nullptr,
                                         std::move(services));
  p->setFlushCallback([](const skimmer::SpotResult&) {});
  return p;
}

std::string feedLine(std::string_view spotter, double kHz, std::string_view call) {
  return fmt::format("DX de {}-#:  {:>7.1f}  {:<9} CW    {:>2} dB  {:>2} WPM  CQ      {:04}Z", spotter, kHz, call,
                     kHz > 14000 ? 21 : 12, 20 + static_cast<int>(kHz) % 15, static_cast<int>(kHz) % 24 * 100);
}

void runLines(benchmark::State& state, skimmer::SpotProcessor& p, const std::vector<std::string>& lines) {
  std::size_t i = 0, passed = 0;
  for (auto _ : state) {
    auto spot = p.ParseSpot(lines[i]);
    if (spot) benchmark::DoNotOptimize(p.RelevantToOperator(*spot));
    if (p.HandleSpot(spot)) ++passed;
    if (++i == lines.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["passedShare"] = static_cast<double>(passed) / static_cast<double>(state.iterations());
}

// Needed members heard by nearby spotters, one line each.
std::vector<std::string> neededLines(const skimmer::SpotProcessor& p, std::size_t n) {
  const auto& list = bench::clubDB()->Members;
  std::vector<std::string> lines;
  for (std::size_t i = 0; lines.size() < n && i < list.size(); ++i) {
    const auto& call = list[(i * 7919) % list.size()].Call;
    if (p.buildGoalTargetReport(util::ToUpper(call), "40M").first.empty()) continue;
    lines.push_back(feedLine(fmt::format("QN{}SK", i % 10), 7038.0, call));
  }
  return lines;
}

// A contest-like mix: a tenth of the spotters nearby, a fifth of the calls
// members, a few friends.
void BM_SpotLinesContestMix(benchmark::State& state) {
  auto p = spotProcessor();
  const auto& list = bench::clubDB()->Members;
  const double freqs[] = {7031.2, 7038.0, 14025.4, 14050.1, 21011.9, 3528.3, 10120.0, 28050.2};
  std::vector<std::string> lines;
  for (int i = 0; i < 10000; ++i) {
    std::string spotter = i % 10 == 0 ? fmt::format("QN{}SK", i % 7) : fmt::format("DL{}FAR", i % 50);
    std::string call = i % 5 == 0 ? list[(i * 7919) % list.size()].Call
                       : i % 97 == 0 ? "QX9FR2"
                                     : fmt::format("QZ{}XYZ", i);
    lines.push_back(feedLine(spotter, freqs[i % 8], call));
  }
  runLines(state, *p, lines);
}
BENCHMARK(BM_SpotLinesContestMix);

// Every line a needed member heard by a nearby spotter: marked, formatted
// and delivered.
void BM_SpotLinesAllNeeded(benchmark::State& state) {
  auto p = spotProcessor();
  const auto lines = neededLines(*p, 5000);
  runLines(state, *p, lines);
  state.counters["lines"] = static_cast<double>(lines.size());
}
BENCHMARK(BM_SpotLinesAllNeeded);

// The 10-second window with 1,000 distinct stations a second, on a manual
// timer service whose time moves a second per 1,000 lines: the windows open
// at once stay near 10,000 and no thread is started.
void BM_SpotWindowLoad(benchmark::State& state) {
  auto timers = std::make_shared<skimmer::ManualTimerService>();
  std::int64_t now = 1'700'000'000;
  auto p = spotProcessor({.unixNow = [&] { return now; }, .timers = timers}, true);
  const auto lines = neededLines(*p, 20000);
  std::size_t maxPending = 0, i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p->HandleSpot(p->ParseSpot(lines[i])));
    if (++i == lines.size()) i = 0;
    if (i % 1000 == 0) {
      ++now;
      timers->advance(std::chrono::seconds(1));
      maxPending = std::max(maxPending, p->pendingWindows());
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["maxPendingWindows"] = static_cast<double>(maxPending);
  state.counters["stations"] = static_cast<double>(lines.size());
}
BENCHMARK(BM_SpotWindowLoad);

// The member lookup by call (state.range(0) == 0) and by member number
// with its level letter, which reads an index rather than the member map.
void BM_Lookup(benchmark::State& state) {
  skimmer::ExportedSpotProcessor x(spotProcessor());
  const auto& list = bench::clubDB()->Members;
  const bool byNumber = state.range(0) == 1;
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    auto r = x.Lookup(byNumber ? list[i].VORQ : list[i].Call);
    found += r.found;
    benchmark::DoNotOptimize(r);
    i = (i + 7919) % list.size();
  }
  state.counters["foundShare"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Lookup)->ArgName("byNumber")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A sked page of 1,000 logins judged into reports over the engine of the
// 100,000-contact sample log and the club-size member list: most logins
// members with a status (frequencies of several forms, a few special-event
// stations), some non-members, friends and the operator; a tenth of the
// members spotted lately.
void BM_SkedProcessLogins(benchmark::State& state) {
  auto timers = std::make_shared<skimmer::ManualTimerService>();
  const std::int64_t now = 1'700'000'000;
  auto p = spotProcessor({.unixNow = [&] { return now; }, .timers = timers});
  for (const auto& l : neededLines(*p, 100)) benchmark::DoNotOptimize(p->HandleSpot(p->ParseSpot(l)));
  skimmer::Config cfg = p->config;
  cfg.SpotPersistenceMinutes = 30;
  const skimmer::SkedMonitor monitor(cfg, p, p->members, p->rosters);
  const auto& list = bench::clubDB()->Members;
  const char* statuses[] = {"QRV 14.052 til 2100Z", "on 7.038.5", "listening 3530", "QZ5V/4 14.050",
                            "", "CQ 21.050 then 28.050", "QRL?", "TGM-KH6 on 7.040"};
  std::vector<skimmer::SkedLogin> logins;
  for (int i = 0; i < 1000; ++i) {
    std::string call = i == 0 ? operatorCall()
                       : i % 50 == 0 ? "QX9FR1"
                       : i % 10 == 0 ? fmt::format("QZ{}XYZ", i)
                                     : list[(static_cast<std::size_t>(i) * 7919) % list.size()].Call;
    logins.push_back({call, statuses[i % 8], i % 3 == 0 ? "FN42" : ""});
  }
  std::size_t reported = 0;
  for (auto _ : state) {
    auto hits = monitor.ProcessLogins(logins);
    reported = hits.size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["logins"] = static_cast<double>(logins.size());
  state.counters["reported"] = static_cast<double>(reported);
}
BENCHMARK(BM_SkedProcessLogins)->Unit(benchmark::kMillisecond);

}  // namespace


BENCHMARK_MAIN();
