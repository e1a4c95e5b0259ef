// The award status operations on the 100,000-contact log with the
// 30,000-member list: the whole request, and how long it holds the log's
// lock (a save or an added contact waits that long). The log is read
// through the awards room's one door, and the hold is timed from the
// moment the locks are granted to the moment the reader returns, which is
// what the log's lock covers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "app/awards/aspen_status.hpp"
#include "app/awards/awards_service.hpp"
#include "app/members/members_service.hpp"
#include "config/store.hpp"
#include "sample_log.hpp"
#include "sample_members.hpp"
#include "timed_award_log.hpp"
#include "web/ws_hub.hpp"

namespace {

using namespace vorq;
using bench::TimedLog;

// The awards room as the program makes it, with the real member service.
struct Room {
  config::Store store;
  web::WSHub hub;
  util::TaskSet tasks;
  std::shared_ptr<app::MemberService> members;
  std::shared_ptr<TimedLog> log = std::make_shared<TimedLog>(bench::readSampleLog());
  std::unique_ptr<app::AwardService> awards;

  Room() {
    {
      util::MutexLock lk(store.WriteMu());
      store.PublishLocked(config::Config{});
    }
    members = std::make_shared<app::MemberService>(app::MembersEnv{
        .settings = store, .push = hub, .tasks = tasks, .cachePath = [] { return std::string(); },
        .cachePathForLoad = [] { return std::string(); }, .download = {}, .userAgent = {}, .refresh = false});
    members->SetMemberDB(bench::clubDB());
    awards = std::make_unique<app::AwardService>(app::AwardsEnv{
        .appName = "VORQLogger",
        .appVersion = "bench",
        .dataDir = [] { return std::string("/nonexistent"); },
        .now = [] { return util::SysTime{}; },
        .log = log,
        .members = members,
    });
  }
};

// The operator: a member of the list who joined before every logged contact.
constexpr const char* kOperator = "2D";

template <typename Status>
void statusBench(benchmark::State& state, Status status) {
  Room room;
  for (auto _ : state) benchmark::DoNotOptimize(status(*room.awards));
  state.counters["logLockHeldMaxMs"] = room.log->longestMs();
  state.counters["logLockHeldMeanMs"] = room.log->meanMs();
}

void BM_AspenStatus(benchmark::State& state) {
  std::int64_t entities = 0;
  statusBench(state, [&](const app::AwardService& a) {
    app::AspenAwardStatusResult r = a.GetAspenAwardStatus(kOperator);
    entities = r.red.progress;
    return r;
  });
  state.counters["redEntities"] = static_cast<double>(entities);
}
BENCHMARK(BM_AspenStatus)->Unit(benchmark::kMillisecond)->UseRealTime();

// The three member-count levels, each over "ALL" and the eleven bands.
void BM_DHJStatus(benchmark::State& state) {
  std::int64_t members = 0;
  statusBench(state, [&](const app::AwardService& a) {
    app::DHJAwardStatusResult r = a.GetDHJAwardStatus(kOperator);
    members = r.dovrane["ALL"].progress;
    return r;
  });
  state.counters["dovraneMembers"] = static_cast<double>(members);
}
BENCHMARK(BM_DHJStatus)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
