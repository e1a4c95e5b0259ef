// Taking part in the team event: joining with a fresh team log (create,
// open, notice), the way back to a 100,000-contact own log beside the log
// store's own open of it, the operator's status counted over a
// 100,000-contact open log (it runs after every replicated contact), and
// a contact logged with a team session beside one logged without.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/wiring/adapters.hpp"
#include "app/log/log_service.hpp"
#include "app/teams/teams_service.hpp"
#include "sample_log.hpp"
#include "sample_log_service.hpp"
#include "scripted_relay.hpp"
#include "util/task.hpp"
#include "web/ws_hub.hpp"

namespace {

using namespace std::chrono_literals;
namespace room = vorq::app::teams;
namespace util = vorq::util;

// A teams room over a real log service; its session is made but never
// started, so the team log is named from the event window.
struct TeamsOverLog {
  explicit TeamsOverLog(std::size_t contacts, std::shared_ptr<vorq::teams::Dialer> dialer = nullptr)
      : sample(contacts) {
    settings.SetFirstRun(true);  // settings stay in memory; the identity is given below
    svc = std::make_unique<room::TeamsService>(room::TeamsEnv{
        .settings = settings,
        .push = hub,
        .tasks = tasks,
        .now = [] { return util::SysTime(std::chrono::system_clock::now()); },
        .store = std::make_shared<room::MembershipsStore>(room::MembershipsStore::Deps{
            .dataDir = [this] { return sample.kernel.dataDir; }, .now = [] { return util::SysTime{}; }, .sealer = nullptr}),
        .members = [] { return vorq::membership::MemberDBPtr(); },
        .relayURL = "wss://127.0.0.1:1/v1/ws",
        .appVersion = "v9.9.9",
        .dialer = std::move(dialer),
        .dataDir = [this] { return sample.kernel.dataDir; },
        .log = vorq::app::OpenLogForTeamsRoom(sample.log),
    });
    session = svc->newSession({.call = "QX1AA", .nr = 1234, .name = "Ann"}, false).value();
  }
  ~TeamsOverLog() {
    session.reset();
    svc.reset();
  }
  vorq::bench::SampleLogService sample;
  vorq::config::Store settings;
  vorq::web::WSHub hub;
  util::TaskSet tasks;
  std::unique_ptr<room::TeamsService> svc;
  std::shared_ptr<room::Session> session;
};

const vorq::teams::EventWindow kWindow{.label = "VORQ-QDR 2026-03",
                                       .start = util::ParseRFC3339("2026-03-25T00:00:00Z").value(),
                                       .end = util::ParseRFC3339("2026-03-25T02:00:00Z").value()};

void setPercentiles(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// The team log's part of joining the event: the file created with its
// header lines, opened in place of the own log, the windows told. Each
// round starts from the own log open and no team log on disk.
void BM_TeamsJoinWithFreshTeamLog(benchmark::State& state) {
  TeamsOverLog t(1000);
  const std::string teams = t.svc->teamsDir();
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(teams);
    t.sample.load();
    state.ResumeTiming();
    const auto begin = std::chrono::steady_clock::now();
    if (!t.svc->teamsOpenTeamLog(*t.session, kWindow, false).empty()) state.SkipWithError("open failed");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
  }
  setPercentiles(state, ms);
}
BENCHMARK(BM_TeamsJoinWithFreshTeamLog)->Unit(benchmark::kMillisecond)->Iterations(200);

// Back to a 100,000-contact own log: the team log saved, the own log opened
// through the teams room's view of the log.
void BM_TeamsSwitchBackToOwnLog(benchmark::State& state) {
  TeamsOverLog t(vorq::bench::kContacts);
  auto log = vorq::app::OpenLogForTeamsRoom(t.sample.log);
  for (auto _ : state) {
    state.PauseTiming();
    if (!t.svc->teamsOpenTeamLog(*t.session, kWindow, true).empty()) state.SkipWithError("open failed");
    state.ResumeTiming();
    if (!t.svc->teamsAutosave()) state.SkipWithError("save failed");
    if (!log->open(t.sample.path).success) state.SkipWithError("open failed");
  }
}
BENCHMARK(BM_TeamsSwitchBackToOwnLog)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same own log opened by the log store alone, for comparison.
void BM_TeamsLogStoreOpenOfOwnLog(benchmark::State& state) {
  TeamsOverLog t(vorq::bench::kContacts);
  for (auto _ : state) {
    state.PauseTiming();
    if (!t.svc->teamsOpenTeamLog(*t.session, kWindow, true).empty()) state.SkipWithError("open failed");
    state.ResumeTiming();
    if (!t.sample.log->loadADIFFile(t.sample.path, false).success) state.SkipWithError("open failed");
  }
}
BENCHMARK(BM_TeamsLogStoreOpenOfOwnLog)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The status counts over 100,000 contacts, every one on the team station by
// the operator: each is timed against the window, the most work there is.
void BM_TeamsStatusCounts100k(benchmark::State& state) {
  vorq::model::LogFile log = vorq::bench::readSampleLog(vorq::bench::kContacts);
  for (auto& q : log.QSOs) {
    q.StationCallsign = "QX8VQ";
    q.Operator = "QX1AA";
  }
  const util::SysTime recent = kWindow.end - 30min;
  for (auto _ : state) {
    benchmark::DoNotOptimize(room::teamsCountOwnQSOs(log.QSOs, "QX8VQ", "QX1AA", kWindow, recent));
  }
}
BENCHMARK(BM_TeamsStatusCounts100k)->Unit(benchmark::kMillisecond);

// A relay that welcomes the member into a team whose station is `station`
// with the event of kWindow running, and takes every frame after that.
std::shared_ptr<vorq::testing::ScriptedRelayDialer> quietRelay(const std::string& station) {
  return std::make_shared<vorq::testing::ScriptedRelayDialer>(
      std::vector<std::string>{fmt::format(
          R"({{"t":"welcome","team":"Hill","station":"{}","code":"ABC123","members":[{{"call":"QX1AA","nr":1234}}],)"
          R"("session":{{"event":{{"label":"{}","start":"{}","end":"{}"}},"epoch":"e1","seq":0}}}})",
          station, kWindow.label, util::FormatRFC3339(kWindow.start), util::FormatRFC3339(kWindow.end))},
      false);
}

double processCPU() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One contact logged inside the event window on the team station, with the
// teams room's hooks in the log as the program has them: Arg 0 without a
// team session, Arg 1 with one (the contact gets its team id and is queued
// for the relay; the send runs on the outbox task, whose processor time the
// cpu_us_per_contact counter includes). Second arg 0: the hooks alone, as
// the log's add calls them (the team session's whole cost to an add); 1: the
// log's whole add into a 1,000-contact log (journal write included, so the
// difference drowns in its spread).
void BM_TeamsAddContact(benchmark::State& state) {
  const bool team = state.range(0) == 1;
  const bool whole = state.range(1) == 1;
  vorq::bench::SampleLogService probe(1000);
  probe.load();
  const std::string station = probe.log->effectiveStationCall();
  TeamsOverLog t(1000, quietRelay(station));
  t.sample.load();
  const vorq::app::ContactPolicy& own = t.sample.log->policy();  // the log's own
  // The room stays the fixture's: the hooks only borrow it.
  const std::shared_ptr<room::TeamsService> svc(std::shared_ptr<void>(), t.svc.get());
  const std::shared_ptr<vorq::app::ContactPolicy> policy = vorq::app::TeamsContactPolicy(own, svc);
  const std::shared_ptr<vorq::app::ContactObserver> observer = vorq::app::TeamsContactObserver(svc);
  t.sample.log->setContactPolicy(*policy);
  t.sample.log->setContactObserver(*observer);
  std::shared_ptr<room::Session> s;
  if (team) {
    s = t.svc->newSession({.call = "QX1AA", .nr = 1234, .name = "Ann"}, true).value();
    t.svc->installForTest(s);
    if (!s->StartJoin("ABC123", "")) state.SkipWithError("join failed");
    while (!s->EventAndStation().first) std::this_thread::sleep_for(1ms);
  }
  int i = 0;
  const double cpu0 = processCPU();
  for (auto _ : state) {
    const int h = i / 3600 % 2, m = i / 60 % 60, sec = i % 60;
    ++i;
    if (whole) {
      vorq::app::AddQSOInput in;
      in.date = "2026-03-25";
      in.timeOn = fmt::format("{:02}:{:02}:{:02}", h, m, sec);
      in.call = "QX5NEW";
      in.band = "20m";
      in.freq = "14.031";
      in.mode = "CW";
      if (!t.sample.log->AddQSO(std::move(in)).success) state.SkipWithError("add failed");
      continue;
    }
    vorq::model::QSO q;
    q.Call = "QX5NEW";
    q.Date = vorq::model::MakeDate(2026, 3, 25);
    q.TimeOn = vorq::model::TimeOfDay::FromHMS(h, m, sec);
    q.StationCallsign = station;
    policy->teamsPrepareQSOAs(q, policy->teamsSessionCall());
    observer->contactChanged("qso-add", q);
    if (team && !q.AppFields.Contains(room::kTeamQSOIDField)) state.SkipWithError("no team id");
  }
  t.svc->teamsFlushOutbox(std::chrono::seconds(30));
  state.counters["cpu_us_per_contact"] = (processCPU() - cpu0) * 1e6 / static_cast<double>(std::max(i, 1));
  if (team && t.svc->outboxLength() != 0) state.SkipWithError("outbox not drained");
  // Back to the log's own hooks before the team parts go.
  t.sample.log->setContactPolicy(own);
  static vorq::app::NullContactObserver none;
  t.sample.log->setContactObserver(none);
  t.svc->installForTest(nullptr);
  if (s) s->Stop();
}
BENCHMARK(BM_TeamsAddContact)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
