// The spot-side award engine: building it over the sample log with the
// club-size member list, and the needed-for answer of one spotted member.
#include <benchmark/benchmark.h>

#include <chrono>

#include <fmt/format.h>

#include "sample_log.hpp"
#include "sample_members.hpp"
#include "skimmer/needed.hpp"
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
    auto p = skimmer::SpotProcessor::Build(cfg, members, engine, skimmer::NoSprint{});
    benchmark::DoNotOptimize(p.goalIndex.CountD);
  }
  state.counters["contacts"] = static_cast<double>(qsos.size());
}
BENCHMARK(BM_BuildEngine)->Unit(benchmark::kMillisecond);

void BM_GoalTargetReport(benchmark::State& state) {
  auto engine = *skimmer::NewAwardProcessor(engineMembers(), operatorCall());
  engine.ProcessQSOs(engineQSOs());
  skimmer::Config cfg;
  cfg.MyCallsign = operatorCall();
  auto p = skimmer::SpotProcessor::Build(cfg, engineMembers(), engine, skimmer::NoSprint{});
  const auto& list = bench::clubDB()->Members;
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = p.buildGoalTargetReport(list[i].Call, "40M");
    benchmark::DoNotOptimize(r);
    i = (i + 7919) % list.size();
  }
}
BENCHMARK(BM_GoalTargetReport)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
