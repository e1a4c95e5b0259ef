// The QRP, rag-chew and Tri-Lever award status on the 100,000-contact sample
// log with the club's member list loaded, as the awards window asks for
// them: each walks the whole log under the award locks.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/awards/awards_service.hpp"
#include "app/members/members_service.hpp"
#include "config/store.hpp"
#include "web/ws_hub.hpp"
#include "util/member_number.hpp"
#include "sample_log.hpp"
#include "sample_members.hpp"

namespace {

// The sample log as the open log, no alternate award log, shaped as the log
// of an operator who works members at low power and stays to chat: every
// logged member number goes with that member's call (so the member list
// credits it), a third of the contacts are sent with 1 to 5 W, half of
// those with a low-power station, and one in five lasts 30 to 90 minutes.
class SampleLog final : public vorq::app::AwardLogAccess {
 public:
  vorq::model::LogFile open = [] {
    vorq::model::LogFile log = vorq::bench::readSampleLog();
    const vorq::membership::MemberDBPtr db = vorq::bench::clubDB();
    std::size_t i = 0;
    for (vorq::model::QSO& q : log.QSOs) {
      ++i;
      if (const auto* m = db->LookupVORQ(vorq::util::ParseVORQNumber(q.VORQ))) q.Call = m->Call;
      if (i % 3 == 0) q.TXPower = static_cast<double>(1 + i % 5), q.RXPower = i % 2 ? 5 : 50;
      if (i % 5 == 0 && q.TimeOn) {
        const int minutes = 30 + static_cast<int>(i % 61);
        q.TimeOff = vorq::model::TimeOfDay{(q.TimeOn->seconds + minutes * 60) % 86400};
      }
    }
    return log;
  }();
  void readAwardLogs(const Reader& f) const override { f(nullptr, open); }
  void clearSkippedQSOs() const override {}
  void trackSkippedQSO(const vorq::model::QSO&, std::string_view) const override {}
};

struct Room {
  vorq::config::Store store;
  vorq::web::WSHub hub;
  vorq::util::TaskSet tasks;
  std::shared_ptr<vorq::app::MemberService> members;
  std::shared_ptr<SampleLog> log = std::make_shared<SampleLog>();
  std::unique_ptr<vorq::app::AwardService> awards;

  Room() {
    {
      vorq::util::MutexLock lk(store.WriteMu());
      store.PublishLocked(vorq::config::Config{});
    }
    members = std::make_shared<vorq::app::MemberService>(vorq::app::MembersEnv{
        .settings = store, .push = hub, .tasks = tasks, .cachePath = [] { return std::string(); },
        .cachePathForLoad = [] { return std::string(); }, .download = {}, .userAgent = {}, .refresh = false});
    members->SetMemberDB(vorq::bench::clubDB());
    awards = std::make_unique<vorq::app::AwardService>(vorq::app::AwardsEnv{
        .appName = "VORQLogger", .appVersion = "bench", .dataDir = [] { return std::string("/nonexistent"); },
        .now = [] { return vorq::util::SysTime{}; }, .log = log, .members = members});
  }
};

Room& room() {
  static Room r;  // built before the first timing
  return r;
}

// The operator: a member of the list, so the join-date floor applies.
constexpr const char* kOperator = "1001";

// One status per iteration; the counter shows how much it found.
template <class Status>
void BM_Status(benchmark::State& state, Status status, const char* counter) {
  auto& a = *room().awards;
  std::int64_t found = 0;
  for (auto _ : state) {
    found = status(a);
    benchmark::DoNotOptimize(found);
  }
  state.counters[counter] = static_cast<double>(found);
}

// The walk over the award-eligible contacts that each status makes, alone.
void BM_EligibleWalk(benchmark::State& state) {
  Room& r = room();
  const vorq::membership::MemberDBPtr db = r.members->GetMemberDB();
  std::int64_t found = 0;
  for (auto _ : state) {
    found = 0;
    vorq::app::awardEligibleQSOs(r.log->open, db.get(), *r.members, kOperator,
                                 [&](const vorq::model::QSO&, const vorq::membership::Member*) {
                                   ++found;
                                   return vorq::app::Visit::Continue;
                                 });
    benchmark::DoNotOptimize(found);
  }
  state.counters["contacts"] = static_cast<double>(found);
}
BENCHMARK(BM_EligibleWalk)->Unit(benchmark::kMillisecond);

using vorq::app::AwardService;
BENCHMARK_CAPTURE(BM_Status, QRP, [](const AwardService& a) { return a.GetQRPAwardStatus(kOperator).x1TotalQSOs; },
                  "x1BandMembers")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Status, RagChew, [](const AwardService& a) { return a.GetRagChewAwardStatus(kOperator).qsoCount; },
                  "rows")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Status, TLV,
                  [](const AwardService& a) { return a.GetTLVAwardStatus(kOperator).uniqueMembersLogged; }, "members")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
