// The member list applied to a 100,000-contact log with the 30,000-member
// list: the earlier contacts with a call, asked at every keystroke of the
// call field (with and without a running sprint), and the member-number
// fill of the whole log with each changed contact booked and journaled.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/members/member_log_service.hpp"
#include "logstore/change_tracker.hpp"
#include "logstore/journal.hpp"
#include "sample_log.hpp"
#include "sample_members.hpp"

namespace {

using namespace vorq;

class Directory final : public app::MemberDirectory {
 public:
  membership::MemberDBPtr GetMemberDB() const override { return bench::clubDB(); }
  std::string getVORQFromQSO(const model::QSO&) const override { return {}; }
  std::string getVORQForCallSegment(std::string_view, std::string_view) const override { return {}; }
  app::MemberLookupResult LookupMemberByCallAsOf(std::string_view, std::optional<membership::Date>) const override {
    return {};
  }
  app::OperatorInfoResult GetOperatorInfo() const override { return {}; }
};

class LogOf final : public app::MembersLogAccess {
 public:
  std::vector<model::QSO> qsos;
  void read(const Reader& f) const override { f(qsos); }
  void change(const Changer& f) override {
    f(qsos, [](std::size_t, const model::QSO&) {});
  }
  void signalStats() override {}
};

class Sprint final : public app::SprintInfo {
 public:
  std::optional<sprints::SprintParticipation> p;
  std::optional<sprints::SprintParticipation> activeSprintInfo() const override { return p; }
};

const std::vector<model::QSO>& sampleContacts() {
  static const std::vector<model::QSO> qsos = bench::readSampleLog().QSOs;
  return qsos;
}

// Calls as the form sends them: logged calls, members' calls, portable
// calls and calls never worked.
std::vector<std::string> askedCalls() {
  std::vector<std::string> calls;
  const auto& qsos = sampleContacts();
  const auto db = bench::clubDB();
  for (std::size_t i = 0; i < 200; ++i) {
    switch (i % 4) {
      case 0: calls.push_back(qsos[i * 487 % qsos.size()].Call.str()); break;
      case 1: calls.push_back(db->Members[i * 131 % db->Members.size()].Call); break;
      case 2: calls.push_back("DL/" + qsos[i * 211 % qsos.size()].Call.str() + "/P"); break;
      default: calls.push_back("QX" + std::to_string(i) + "ZZ"); break;
    }
  }
  return calls;
}

void previousContacts(benchmark::State& state, bool sprintRuns, bool partial) {
  Directory dir;
  LogOf log;
  log.qsos = sampleContacts();
  Sprint sprint;
  if (sprintRuns) {
    const auto start = std::chrono::sys_days{std::chrono::year{2024} / 3 / 13};
    sprint.p = sprints::SprintParticipation{"QDR", "VORQ-QDR", start, start + std::chrono::days{30}};
  }
  app::MemberLogService svc(dir, log, sprint);
  const auto calls = askedCalls();
  std::size_t i = 0;
  std::int64_t found = 0;
  for (auto _ : state) {
    const auto r = svc.GetPreviousQSOsForCall(calls[i++ % calls.size()], {.band = "20M", .partial = partial});
    found += r.count;
    benchmark::DoNotOptimize(r);
  }
  state.counters["found/ask"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

void BM_PreviousContacts(benchmark::State& state) { previousContacts(state, false, false); }
void BM_PreviousContactsSprintRunning(benchmark::State& state) { previousContacts(state, true, false); }
void BM_PreviousContactsPartial(benchmark::State& state) { previousContacts(state, false, true); }
BENCHMARK(BM_PreviousContacts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviousContactsSprintRunning)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviousContactsPartial)->Unit(benchmark::kMillisecond);

// The whole fill as the route runs it: the walk with its counts, every
// changed contact booked in a change tracker with its earlier copy and
// appended to a session journal on disk.
void BM_MemberNumberFill(benchmark::State& state) {
  const auto db = bench::clubDB();
  bench::TempFolder dir;
  std::int64_t updated = 0;
  for (auto _ : state) {
    state.PauseTiming();
    model::LogFile log;
    log.QSOs = sampleContacts();
    logstore::ChangeTracker changes;
    logstore::Journal journal({.baseDir = [&] { return dir.path(); },
                               .readLog = [&](const auto& f) { f(log); },
                               .logLine = [](const std::string&) {},
                               .wallClock = [] { return logstore::WallTime::clock::now(); },
                               .writeFailed = [](const std::string&) {},
                               .writeRecovered = [] {}});
    journal.StartSession();
    state.ResumeTiming();
    std::vector<std::pair<std::uint64_t, std::size_t>> records;
    const auto r = app::fillVORQNumbers(log.QSOs, *db, "all-cw", [&](std::size_t i, const model::QSO& before) {
      changes.MarkEdited(i, before);
      records.emplace_back(journal.ReserveSeq(), i);
    });
    for (const auto& [seq, i] : records) (void)journal.Append("update", seq, log.QSOs[i]);
    updated = r.updated;
  }
  state.counters["updated"] = static_cast<double>(updated);
}
BENCHMARK(BM_MemberNumberFill)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
