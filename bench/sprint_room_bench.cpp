// The sprint routes over the 100,000-contact sample log opened in a log
// service, with the 30,000-member list and the carried themes, each request
// answered by the route's own handler at a time inside January 2026's
// weekend sprint: the sprint state with 500 contacts in the joined
// occurrence (every main and log-entry window fetches it after each sprint
// message), a join that tags 500 contacts (each an edit, tracked and
// journaled), the backfill of a log without tags (its save timed apart), and
// the contacts of a 2,000-contact sprint for the sprint view. The open log's
// lock is timed around the room's own work under it.
//
// Targets: state < 5 ms with the read lock held < 2 ms; the join < 30 ms;
// the backfill < 400 ms without the save, the write lock held < 250 ms;
// the sprint's contacts < 20 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "app/wiring/adapters.hpp"
#include "app/sprints/sprint_routes.hpp"
#include "app/sprints/sprint_service.hpp"
#include "sample_log_service.hpp"
#include "sample_members.hpp"
#include "web/route_table.hpp"

namespace {

using namespace vorq;
using namespace std::chrono;
using Clock = steady_clock;

// January 2026's weekend sprint: 10 January 12:00 to 12 January 00:00.
const sys_seconds kStart = sys_days{2026y / January / 10} + hours{12};
constexpr seconds kLength = hours{36};
const util::SysTime kNow = kStart + hours{20};
constexpr std::string_view kKey = "GRM-2026-01";

// The open log as the room sees it, with the time its work under the log's
// lock took and the time of its saves.
class TimedLog final : public app::SprintLogAccess {
 public:
  explicit TimedLog(app::SprintLogAccess& inner) : inner_(inner) {}
  void read(const Reader& f) const override {
    inner_.read([&](const std::vector<model::QSO>& qsos) {
      const auto t = Clock::now();
      f(qsos);
      locked += Clock::now() - t;
    });
  }
  void change(const Changer& f) override {
    inner_.change([&](std::vector<model::QSO>& qsos, const EditedFn& edited) {
      const auto t = Clock::now();
      f(qsos, edited);
      locked += Clock::now() - t;
    });
  }
  std::pair<bool, std::string> save() override {
    const auto t = Clock::now();
    auto r = inner_.save();
    saving += Clock::now() - t;
    return r;
  }
  std::string effectiveOperatorCall() const override { return inner_.effectiveOperatorCall(); }
  void appendRow(std::string& out, const model::QSO& q, std::size_t rowNum, std::size_t masterIndex) const override {
    inner_.appendRow(out, q, rowNum, masterIndex);
  }

  mutable Clock::duration locked{};
  Clock::duration saving{};

 private:
  app::SprintLogAccess& inner_;
};

// A log service with a copy of the sample log open and the sprint room over
// it, the routes in a table as the server has them.
struct Fixture : bench::SampleLogService {
  std::shared_ptr<app::SprintLogAccess> access = app::OpenLogForSprintRoom(log);
  TimedLog timed{*access};
  app::NullSkimmerRefresh skimmer;
  app::NullSprintTeams teams;
  std::unique_ptr<app::SprintService> sprints;
  web::RouteTable routes;

  Fixture() {
    kernel.store.SetFirstRun(true);  // join and leave keep the settings in memory
    load();
    sprints = std::make_unique<app::SprintService>(app::SprintEnv{
        .settings = kernel.store,
        .push = kernel.hub,
        .tasks = kernel.tasks,
        .now = [] { return kNow; },
        .members = [] { return bench::clubDB(); },
        .log = timed,
        .skimmer = skimmer,
        .teams = teams,
    });
    app::addSprintRoutes(routes, *sprints);
  }
  ~Fixture() { kernel.tasks.stopAll(); }

  // Puts `n` contacts spread over the sprint's window, tagged with `tag`;
  // a plain change of the list, as a load would leave it, nothing tracked.
  void placeInWindow(std::size_t n, std::string_view tag) {
    log->openLog().Change([&](auto& v) {
      auto& qsos = v.qsos();
      const std::size_t step = qsos.size() / n;
      for (std::size_t i = 0; i < qsos.size(); ++i) {
        auto& q = qsos[i];
        if (i % step == 0 && i / step < n) {
          const sys_seconds t = kStart + seconds{kLength.count() * static_cast<std::int64_t>(i / step) /
                                                 static_cast<std::int64_t>(n)};
          q.Date = year_month_day{floor<days>(t)};
          q.TimeOn = model::TimeOfDay{static_cast<std::int32_t>((t - floor<days>(t)).count())};
          q.VorqEvent = tag;
        }
      }
      return 0;
    });
  }
  void untagAll() {
    log->openLog().Change([](auto& v) {
      for (auto& q : v.qsos()) q.VorqEvent = std::string_view();
      return 0;
    });
  }
  std::int64_t countTagged(std::string_view tag) const {
    return log->openLog().Read([&](const auto& v) {
      std::int64_t n = 0;
      for (const auto& q : v.qsos()) n += q.VorqEvent.view() == tag ? 1 : 0;
      return n;
    });
  }
  void setKey(std::string_view key) {
    auto st = kernel.store.UpdateConfig([&](config::Config& c) -> util::Status {
      c.currentSprintKey = std::string(key);
      c.leftSprintKey.clear();
      return {};
    });
    if (!st) std::abort();
  }
  const web::Handler& route(std::string_view method, std::string_view p) const {
    for (const auto& r : routes) {
      if (r.method == method && r.path == p) return r.handler;
    }
    std::abort();
  }
  // Asks the route and answers its status.
  unsigned ask(std::string_view method, std::string_view p, std::string query = {}, std::string body = {}) {
    web::Request req;
    req.path = "/api" + std::string(p);
    req.query = std::move(query);
    req.msg.body() = std::move(body);
    web::Response w;
    route(method, p)(req, w);
    benchmark::DoNotOptimize(w.body);
    return w.status;
  }
};

double ms(Clock::duration d) { return duration<double, std::milli>(d).count(); }

void BM_SprintState(benchmark::State& state) {
  Fixture f;
  f.placeInWindow(500, "VORQ-GRM");
  f.setKey(kKey);
  f.timed.locked = {};
  for (auto _ : state) {
    if (f.ask("GET", "/sprint/state") != 200) state.SkipWithError("state failed");
  }
  state.counters["read_lock_ms"] = ms(f.timed.locked) / static_cast<double>(state.iterations());
  state.counters["qsoCount"] = static_cast<double>(f.sprints->ScoreSprint().qsoCount);
}
BENCHMARK(BM_SprintState)->Unit(benchmark::kMillisecond);

void BM_JoinTagging500(benchmark::State& state) {
  Fixture f;
  double locked = 0;
  std::int64_t tagged = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.placeInWindow(500, "");
    f.setKey("");
    f.timed.locked = {};
    state.ResumeTiming();
    if (f.ask("POST", "/sprint/join", {}, R"({"sprintType":"GRM"})") != 200) state.SkipWithError("join failed");
    state.PauseTiming();
    locked += ms(f.timed.locked);
    tagged = f.countTagged("VORQ-GRM");
    state.ResumeTiming();
  }
  state.counters["write_lock_ms"] = locked / static_cast<double>(state.iterations());
  state.counters["tagged"] = static_cast<double>(tagged);
}
BENCHMARK(BM_JoinTagging500)->Unit(benchmark::kMillisecond)->Iterations(20);

// The route's whole step: the pass, the save and the messages; the save's
// own time is reported apart and taken out of `without_save_ms`.
void BM_BackfillNoTags(benchmark::State& state) {
  Fixture f;
  double withoutSave = 0, locked = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.load();
    f.untagAll();
    f.timed.locked = {};
    f.timed.saving = {};
    const auto t = Clock::now();
    state.ResumeTiming();
    if (f.ask("POST", "/sprint/backfill") != 200) state.SkipWithError("backfill failed");
    state.PauseTiming();
    withoutSave += ms(Clock::now() - t - f.timed.saving);
    locked += ms(f.timed.locked);
    state.counters["save_ms"] = ms(f.timed.saving);
    state.counters["tagged"] = static_cast<double>(f.countTagged("VORQ-GRM") + f.countTagged("VORQ-QDR") +
                                                   f.countTagged("VORQ-LPW"));
    state.ResumeTiming();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["without_save_ms"] = withoutSave / n;
  state.counters["write_lock_ms"] = locked / n;
}
BENCHMARK(BM_BackfillNoTags)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SprintQSOs2000(benchmark::State& state) {
  Fixture f;
  f.placeInWindow(2000, "VORQ-GRM");
  f.setKey(kKey);
  for (auto _ : state) {
    if (f.ask("GET", "/sprint/qsos") != 200) state.SkipWithError("qsos failed");
  }
}
BENCHMARK(BM_SprintQSOs2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
