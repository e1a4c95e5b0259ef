// The team log merge over a real log service: the first merge of 5,000
// teammates' records into an empty team log (with the time the log's write
// lock is held, and without the save that follows it), a tick with all 5,000
// applied and nothing new, and the save of the 5,000-contact team log after
// a merge.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/json.hpp>

#include "app/wiring/adapters.hpp"
#include "adif/writer.hpp"
#include "app/teams/teams_service.hpp"
#include "sample_log.hpp"
#include "sample_log_service.hpp"
#include "scripted_relay.hpp"
#include "util/byte_sink.hpp"
#include "util/task.hpp"
#include "web/ws_hub.hpp"

namespace {

namespace room = vorq::app::teams;
namespace util = vorq::util;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

// The benchmark names carry 5000 as well, so they have to change along with this number.
constexpr std::size_t kRecords = 5000;

// Processor time of the whole process in seconds: the merge reads records
// on several threads.
double processCPU() {
  // This clock adds up the time of all threads, so a merge spread over several can show more
  // processor time than time passed.
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The room's log, with the time of each change (the write lock's hold, its
// wait included) and of each save.
class TimedLog final : public room::TeamsLog {
 public:
  // Calls go on to the inner log unchanged; only save and change are timed on the way.
  explicit TimedLog(std::shared_ptr<room::TeamsLog> inner) : in_(std::move(inner)) {}
  Opened open(const std::string& p) override { return in_->open(p); }
  Saved save() override {
    const auto t = Clock::now();
    Saved r = in_->save();
    saveTime += Clock::now() - t;
    return r;
  }
  void read(const std::function<void(const vorq::model::LogFile&)>& f) const override { in_->read(f); }
  std::vector<std::string> recentFiles() const override { return in_->recentFiles(); }
  std::string watchLogPath() const override { return in_->watchLogPath(); }
  bool samePath(const std::string& a, const std::string& b) const override { return in_->samePath(a, b); }
  // The clock is read inside the callback, so lockTime grows by the time f itself runs, from the
  // moment the inner log calls it until it returns.
  bool change(const std::function<void(vorq::logstore::OpenLog::View&)>& f) override {
    return in_->change([&](vorq::logstore::OpenLog::View& v) {
      const auto t = Clock::now();
      f(v);
      lockTime += Clock::now() - t;
    });
  }
  void signalStats() override { in_->signalStats(); }
  void contactsRefreshed() override { in_->contactsRefreshed(); }

  // Sums over all calls since they were last zeroed. BM_FirstMerge5000 zeroes both before each
  // merge, so what it reads afterwards belongs to that merge alone.
  Clock::duration lockTime{}, saveTime{};

 private:
  std::shared_ptr<room::TeamsLog> in_;
};

// A teams room over a real log service with a session fed 5,000 teammates'
// records of its event.
struct MergeFixture {
  vorq::bench::SampleLogService sample{1};
  vorq::config::Store settings;
  vorq::web::WSHub hub;
  util::TaskSet tasks;
  std::shared_ptr<vorq::testing::ScriptedRelayDialer> dialer =
      std::make_shared<vorq::testing::ScriptedRelayDialer>(std::vector<std::string>{}, false);
  // The service below gets this same object, which is how the fixture sees the changes and saves
  // that the service makes.
  std::shared_ptr<TimedLog> log = std::make_shared<TimedLog>(vorq::app::OpenLogForTeamsRoom(sample.log));
  std::unique_ptr<room::TeamsService> svc;
  std::shared_ptr<room::Session> session;
  std::string teamLog;
  std::string empty;  // the text of an empty team log

  // Builds the room in a fixed order: the service, a joined session, the records fed to it, and
  // only then the session's installation in the service. A step that fails aborts the program,
  // since no figure would mean anything without it.
  MergeFixture() {
    settings.SetFirstRun(true);
    svc = std::make_unique<room::TeamsService>(room::TeamsEnv{
        .settings = settings,
        .push = hub,
        .tasks = tasks,
        .now = [] { return util::SysTime(std::chrono::system_clock::now()); },
        .store = std::make_shared<room::MembershipsStore>(room::MembershipsStore::Deps{
            .dataDir = [this] { return sample.kernel.dataDir; }, .now = [] { return util::SysTime{}; }, .sealer = nullptr}),
        .members = [] { return vorq::membership::MemberDBPtr(); },
        .relayURL = "wss://relay.test/v1/ws",
        .appVersion = "v9.9.9",
        .dialer = dialer,
        .dataDir = [this] { return sample.kernel.dataDir; },
        .log = log,
    });
    session = svc->newSession({.call = "QX7AA", .nr = 1, .name = "Al"}, false).value();
    if (!session->StartJoin("ABC123", "tok")) std::abort();
    // The event's window and the epoch "e1" are set here; the records below have to fit both.
    dialer->conn->push(
        R"({"t":"welcome","team":"Hill","station":"QX8VQR","code":"ABC123","token":"tok",)"
        R"("session":{"event":{"label":"VORQ-QDR 2025-06","start":"2025-06-11T00:00:00Z","end":"2025-06-12T00:00:00Z"},)"
        R"("epoch":"e1"}})");
    // The sample's contacts as four teammates' records of the event.
    auto contacts = vorq::bench::makeLog(kRecords).QSOs;
    for (std::size_t i = 0; i < contacts.size(); ++i) {
      auto& q = contacts[i];
      // The sample's own date is replaced so that each contact falls on the event's one day, 11
      // June.
      q.Date = vorq::model::MakeDate(2025, 6, 11);
      q.StationCallsign = "QX8VQR";
      // The owners take turns: i = 0 gives QX7BA, 3 gives QX7BD and 4 gives QX7BA again.
      const std::string owner = fmt::format("QX7B{}", static_cast<char>('A' + i % 4));
      // i + 1 as 32 hex digits keeps the ids unique. For i = 25 the owner is QX7BB and the digits
      // end in 1a.
      const std::string id = fmt::format("{}-{:032x}", owner, i + 1);
      q.AppFields.Set("APP_VORQLOGGER_TEAMQSOID", id);
      // The sequence numbers run from 1 without a gap, and the id in the frame is the same as the
      // one in the contact's own field.
      dialer->conn->push(json::serialize(json::object{{"t", "qso-add"},
                                                      {"seq", i + 1},
                                                      {"epoch", "e1"},
                                                      {"from", {{"call", owner}, {"nr", 2}}},
                                                      {"ts", "2025-06-11T01:00:00Z"},
                                                      {"id", id},
                                                      {"adif", vorq::adif::FormatQSORecord(q)}}));
    }
    // The session takes the frames in while this thread polls. Going on earlier would measure
    // merges of fewer than kRecords records; after five minutes the program gives up.
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    while (session->ReplicatedAll().size() < kRecords) {
      if (Clock::now() > deadline) std::abort();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Installed once the replica is complete, so that the first merge finds all the records. The
    // log's path is asked for after this.
    svc->installForTest(session);
    teamLog = svc->teamsActiveTeamLogPath();
    // openEmpty's stream creates a file but not the folders above it.
    std::filesystem::create_directories(std::filesystem::path(teamLog).parent_path());
    vorq::model::LogFile f;
    f.StationCallsign = "QX8VQR";
    f.TeamLog = true;
    util::StringSink sink(empty);
    // The writer makes the text of a log without contacts once; openEmpty puts the same bytes back
    // each time.
    if (!vorq::adif::WriteADIF(sink, f)) std::abort();
  }
  // Left to themselves the members would go in reverse order, the session before the service. The
  // resets let the service go first, while the settings, hub and tasks it was given still exist.
  ~MergeFixture() {
    svc.reset();
    session.reset();
  }
  // The team log empty again, as the open log.
  void openEmpty() {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // open reads it. Truncation drops the contacts an earlier merge saved.
    std::ofstream(teamLog, std::ios::binary | std::ios::trunc) << empty;
    if (!log->open(teamLog).success) std::abort();
  }
};

// Built on the first call and shared by the benchmarks, so the records are fed in only once. Each
// benchmark calls openEmpty before it merges, because the log may still hold another's contacts.
MergeFixture& fixture() {
  static MergeFixture f;
  return f;
}

void BM_FirstMerge5000(benchmark::State& state) {
  MergeFixture& f = fixture();
  room::TeamsService::TeamsApplied applied;
  Clock::duration lock{}, save{}, all{};
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.openEmpty();
    // Has to be emptied together with the log: records still listed as applied would not be new to
    // the next merge.
    applied.clear();
    f.log->lockTime = {};
    f.log->saveTime = {};
    state.ResumeTiming();
    // The counters use these clocks of their own, next to the benchmark's timer, so that the time
    // of the saves can be taken off below.
    const auto t = Clock::now();
    const double c = processCPU();
    if (!f.svc->teamsMaterialize(applied)) state.SkipWithError("nothing merged");
    cpu += processCPU() - c;
    all += Clock::now() - t;
    lock += f.log->lockTime;
    save += f.log->saveTime;
  }
  // Average per iteration: 3 seconds summed over 20 iterations give 150 ms.
  const auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
  };
  state.counters["merge_ms"] = ms(all);
  state.counters["lock_held_ms"] = ms(lock);
  state.counters["autosave_ms"] = ms(save);
  // The save happens within teamsMaterialize and so lies inside the total; the difference is the
  // merge alone.
  state.counters["merge_without_save_ms"] = ms(all - save);
  state.counters["process_cpu_ms"] = cpu * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstMerge5000)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_TickWith5000AppliedNothingNew(benchmark::State& state) {
  MergeFixture& f = fixture();
  f.openEmpty();
  room::TeamsService::TeamsApplied applied;
  // This merge, outside the timed loop, fills both the log and applied. The loop passes the same
  // applied on, so each tick finds all the records there already.
  if (!f.svc->teamsMaterialize(applied)) state.SkipWithError("nothing merged");
  for (auto _ : state) benchmark::DoNotOptimize(f.svc->teamsMaterialize(applied));
}
BENCHMARK(BM_TickWith5000AppliedNothingNew)->Unit(benchmark::kMicrosecond);

// The save a merge ends with, of the team log it filled.
void BM_AutosaveAfterMerge5000(benchmark::State& state) {
  MergeFixture& f = fixture();
  f.openEmpty();
  room::TeamsService::TeamsApplied applied;
  if (!f.svc->teamsMaterialize(applied)) state.SkipWithError("nothing merged");
  for (auto _ : state) {
    state.PauseTiming();
    // Marks the log as changed again before each save, with the timer stopped, so that each round
    // saves a log in the state a merge leaves it in.
    f.log->change([](vorq::logstore::OpenLog::View& v) { v.log().Modified = true; });
    state.ResumeTiming();
    if (!f.svc->teamsAutosave()) state.SkipWithError("not saved");
  }
}
BENCHMARK(BM_AutosaveAfterMerge5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
