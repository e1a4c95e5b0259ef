// The team state the windows get once a second: a team of 20 members with
// 5,000 contacts in the event, counted from the open team log or, while it
// is not open, from its file, and 5,000 records in the relay replica.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "adif/reader.hpp"
#include "app/teams/teams_service.hpp"
#include "scripted_relay.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace room = vorq::app::teams;
namespace util = vorq::util;
using namespace std::chrono_literals;

double threadCPU() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

constexpr int kMembers = 20;
constexpr int kContacts = 5000;
constexpr std::string_view kLabel = "VORQ-QDR 2026-03";
constexpr std::string_view kStart = "2026-03-25T00:00:00Z";
constexpr std::string_view kEnd = "2026-03-25T02:00:00Z";

std::string op(int i) { return fmt::format("QX{}OP", i % kMembers); }

// One contact of the event as a teammate logs it.
std::string contact(int i) {
  const int sec = i * 7200 / kContacts;
  const std::string time = fmt::format("{:02}{:02}{:02}", sec / 3600, sec / 60 % 60, sec % 60);
  const std::string call = fmt::format("K{}XY", i);
  const std::string id = fmt::format("{}-{:032x}", op(i), i);
  return fmt::format(
      "<CALL:{}>{}<QSO_DATE:8>20260325<TIME_ON:6>{}<TIME_OFF:6>{}<BAND:3>40m<MODE:2>CW<FREQ:8>7.030000"
      "<RST_SENT:3>599<RST_RCVD:3>599<NAME:4>Bert<STATE:2>MA<OPERATOR:{}>{}<STATION_CALLSIGN:6>QX8VQR"
      "<APP_VORQLOGGER_TEAMQSOID:{}>{}<EOR>",
      call.size(), call, time, time, op(i).size(), op(i), id.size(), id);
}

class LogStub final : public room::TeamsLog {
 public:
  Opened open(const std::string&) override { return {}; }
  Saved save() override { return {.success = true}; }
  void read(const std::function<void(const vorq::model::LogFile&)>& f) const override {
    std::lock_guard l(mu);
    f(log);
  }
  std::vector<std::string> recentFiles() const override { return {}; }
  std::string watchLogPath() const override { return {}; }
  bool samePath(const std::string& a, const std::string& b) const override { return a == b; }
  mutable std::mutex mu;
  vorq::model::LogFile log;
};

// A program's teams room in a team of 20, taking its state; `open` whether
// the team log is the open log.
struct Team {
  explicit Team(bool open) : dir(fs::temp_directory_path() / fmt::format("vorq-teams-state-bench-{}", ::getpid())) {
    fs::remove_all(dir);
    fs::create_directories(dir / "Teams");
    settings.SetFirstRun(true);  // settings stay in memory
    (void)settings.UpdateConfig([](vorq::config::Config& c) -> util::Status {
      c.myCallsign = "QX0OP";
      return {};
    });
    vorq::credstore::Options key{.machineID = [] { return util::Result<std::string>("bench-machine"); },
                                 .userSecretDir = dir / "secret"};
    svc = std::make_unique<room::TeamsService>(room::TeamsEnv{
        .settings = settings,
        .push = hub,
        .tasks = tasks,
        .now = [] { return util::ParseRFC3339("2026-03-25T01:00:00Z").value(); },
        .store = std::make_shared<room::MembershipsStore>(room::MembershipsStore::Deps{
            .dataDir = [this] { return dir.string(); },
            .now = [] { return util::SysTime{}; },
            .sealer = vorq::credstore::TextSealer::New(std::string(room::kTokenSealLabel), key).value()}),
        .members = [] { return vorq::membership::MemberDBPtr(); },
        .relayURL = "wss://relay.test/v1/ws",
        .appVersion = "v9.9.9",
        .dialer = dialer,
        .dataDir = [this] { return dir.string(); },
        .log = log,
    });

    std::string text = "team\nStation Callsign: QX8VQR\nTeam Log: yes\n<EOH>\n";
    for (int i = 0; i < kContacts; ++i) text += contact(i) + "\n";
    const std::string path =
        (dir / "Teams" / room::teamsTeamLogFileName(kLabel, "QX8VQR", util::ParseRFC3339(kStart).value())).string();
    if (open) {
      log->log = vorq::adif::ParseText(text, false).log;
      log->log.FilePath = path;
    } else {
      std::ofstream(path) << text;
      log->log.FilePath = (dir / "mine.adi").string();
    }

    session = svc->newSession({.call = "QX0OP", .nr = 1, .name = "Op"}, true).value();
    svc->installForTest(session);
    (void)session->StartJoin("ABC123", "");
    json::array members;
    for (int i = 0; i < kMembers; ++i) members.push_back(json::object{{"call", op(i)}, {"nr", i + 1}, {"name", "Op"}});
    push(json::object{{"t", "welcome"},
                      {"team", "Alpha"},
                      {"station", "QX8VQR"},
                      {"code", "ABC123"},
                      {"token", "tok"},
                      {"members", std::move(members)},
                      {"session", {{"event", {{"label", kLabel}, {"start", kStart}, {"end", kEnd}}}, {"epoch", "e1"}}}});
    int seq = 0;
    for (int i = 0; i < kMembers; ++i) {
      push(json::object{{"t", "status"}, {"seq", ++seq}, {"epoch", "e1"}, {"from", {{"call", op(i)}}},
                        {"band", "40M"}, {"freq", 7030.0}, {"op", "run"}, {"qsos", 250}});
    }
    for (int i = 0; i < kContacts; ++i) {
      push(json::object{{"t", "qso-add"}, {"seq", ++seq}, {"epoch", "e1"}, {"from", {{"call", op(i)}}},
                        {"ts", "x"}, {"id", fmt::format("{}-{:032x}", op(i), i)}, {"adif", contact(i)}});
    }
    push(json::object{{"t", "synced"}, {"epoch", "e1"}, {"seq", seq}});
    while (!session->Snapshot().synced) std::this_thread::sleep_for(1ms);
  }
  void push(const json::object& frame) { dialer->conn->push(json::serialize(frame)); }
  ~Team() {
    svc.reset();
    fs::remove_all(dir);
  }

  fs::path dir;
  std::shared_ptr<vorq::testing::ScriptedRelayDialer> dialer =
      std::make_shared<vorq::testing::ScriptedRelayDialer>(std::vector<std::string>{}, false);
  std::shared_ptr<LogStub> log = std::make_shared<LogStub>();
  vorq::config::Store settings;
  vorq::web::WSHub hub;
  vorq::util::TaskSet tasks;
  std::shared_ptr<room::Session> session;
  std::unique_ptr<room::TeamsService> svc;
};

void runState(benchmark::State& state, bool open) {
  Team team(open);
  benchmark::DoNotOptimize(team.svc->TeamsState());  // the records are parsed once
  double cpu = 0;
  for (auto _ : state) {
    const double c0 = threadCPU();
    auto r = team.svc->TeamsState();
    cpu += threadCPU() - c0;
    if (r.teamQsos != kContacts || r.members.size() != kMembers || r.members[1].qsos != kContacts / kMembers) {
      state.SkipWithError("the state does not count the team");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations()) * 1e3;
}

// The team log open: its contacts counted under the log's read lock.
void BM_TeamsState5000Records20Members(benchmark::State& state) { runState(state, true); }
BENCHMARK(BM_TeamsState5000Records20Members)->Unit(benchmark::kMillisecond);

// The own log open: the team log from its file, read once while it does
// not change.
void BM_TeamsState5000RecordsTeamLogClosed(benchmark::State& state) { runState(state, false); }
BENCHMARK(BM_TeamsState5000RecordsTeamLogClosed)->Unit(benchmark::kMillisecond);

// The own log open and the team log file changed before each push: read
// and parsed again every time (the merge does not write it while it is not
// open, so this is the rare case).
void BM_TeamsStateTeamLogFileChanged(benchmark::State& state) {
  Team team(false);
  const std::string path =
      (team.dir / "Teams" / room::teamsTeamLogFileName(kLabel, "QX8VQR", util::ParseRFC3339(kStart).value())).string();
  auto t = fs::last_write_time(path);
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    t += 1s;
    fs::last_write_time(path, t);
    state.ResumeTiming();
    const double c0 = threadCPU();
    benchmark::DoNotOptimize(team.svc->TeamsState());
    cpu += threadCPU() - c0;
  }
  state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations()) * 1e3;
}
BENCHMARK(BM_TeamsStateTeamLogFileChanged)->Unit(benchmark::kMillisecond);

// The push as the windows get it: the state and its JSON text.
void BM_TeamsStateJSON(benchmark::State& state) {
  Team team(true);
  for (auto _ : state) benchmark::DoNotOptimize(json::serialize(room::ToJSON(team.svc->TeamsState())));
}
BENCHMARK(BM_TeamsStateJSON)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
