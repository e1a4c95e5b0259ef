// The sprint clock's steady work on a fresh sprint room (settings in memory,
// a main window on the hub), each request served by the program's router
// over the room's routes: the notice tick every five seconds with 1,000
// declined prompts stored, at a moment a Quick Dash notice is due and
// pushed; the list of declined prompts with 1,000 stored keys of both kinds,
// every one of which resolves to an occurrence; and the coming year's
// events. The open log is counted: none of these reads it.
//
// Targets: a tick < 1 ms; the declined list < 30 ms; the year's events
// < 2 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>

#include <fmt/format.h>

#include "app/sprints/event_routes.hpp"
#include "app/sprints/event_service.hpp"
#include "app/sprints/sprint_clock.hpp"
#include "app/sprints/sprint_service.hpp"
#include "sprints/calendar.hpp"
#include "sprints/events.hpp"
#include "web/route_table.hpp"

namespace {

using namespace vorq;
using namespace std::chrono;
namespace http = boost::beast::http;

// Ten minutes before January 2026's Quick Dash (28 January 00:00).
const util::SysTime kNow = sys_days{2026y / January / 27} + hours{23} + minutes{50};

// The open log, counting every look at it.
class CountedLog final : public app::SprintLogAccess {
 public:
  void read(const Reader& f) const override {
    ++reads;
    f({});
  }
  void change(const Changer&) override { ++reads; }
  std::pair<bool, std::string> save() override { return {true, ""}; }
  std::string effectiveOperatorCall() const override { return ""; }
  void appendRow(std::string& out, const model::QSO&, std::size_t, std::size_t) const override { out += "null"; }
  mutable std::int64_t reads = 0;
};

// A sleeper that never sleeps: the benchmark drives the ticks itself.
struct NoSleep final : app::Sleeper {
  bool sleepFor(std::stop_token, nanoseconds) override { return false; }
  void wake() override {}
};

struct Fixture {
  config::Store store;
  web::WSHub hub;
  web::WSClientPtr main = std::make_shared<web::WSClient>("ws-main", [] {}, [] {});
  util::TaskSet tasks;
  CountedLog log;
  app::NullSkimmerRefresh skimmer;
  app::NullSprintTeams teams;
  app::NullSprintExportNames names;
  NoSleep sleeper;
  std::unique_ptr<app::SprintService> sprints;
  std::unique_ptr<app::EventService> events;
  std::unique_ptr<app::SprintNotices> notices;
  web::RouteTable routes;
  std::shared_ptr<web::Router> router;

  Fixture() {
    store.SetFirstRun(true);  // the settings stay in memory
    hub.Register(main);
    hub.SetWindowTypeIfUnique(main, "main");
    sprints = std::make_unique<app::SprintService>(app::SprintEnv{
        .settings = store,
        .push = hub,
        .tasks = tasks,
        .now = [] { return kNow; },
        .members = [] { return membership::MemberDBPtr(); },
        .log = log,
        .skimmer = skimmer,
        .teams = teams,
    });
    events = std::make_unique<app::EventService>(*sprints);
    notices = std::make_unique<app::SprintNotices>(*sprints, names, sleeper);
    app::addEventRoutes(routes, *events);
    router = routes.router();
  }
  ~Fixture() { tasks.stopAll(); }

  void declined(std::vector<std::string> sprintKeys, std::vector<std::string> reminderKeys) {
    auto st = store.UpdateConfig([&](config::Config& c) -> util::Status {
      c.dismissedSprintNotices = std::move(sprintKeys);
      c.dismissedEventReminders = std::move(reminderKeys);
      return {};
    });
    if (!st) std::abort();
  }
  // Asks the program's router for the route; answers its status and the
  // body's size.
  std::pair<unsigned, std::size_t> ask(http::verb method, std::string_view p) {
    web::Request req;
    req.msg.method(method);
    req.path = "/api" + std::string(p);
    web::Response w;
    router->serve(req, w, p);
    benchmark::DoNotOptimize(w.body);
    return {w.status, w.body.size()};
  }
  std::size_t drainMain() {
    std::deque<web::WSBytes> out;
    main->takeAll(out);
    return out.size();
  }
};

// Keys of sprint windows and of event occurrences of the 23 months before
// kNow and the two after, as the calendar gives them, repeated up to `n`.
std::vector<std::string> sprintKeys(std::size_t n) {
  std::vector<std::string> all;
  const year_month here{2026y / January};
  for (int m = -22; m <= 1; ++m) {
    const year_month ym = here + months{m};
    for (std::string_view type : {sprints::kGRM, sprints::kQDR, sprints::kQDRA, sprints::kQDRE, sprints::kLPW}) {
      if (auto w = sprints::sprintWindowFor(type, int(unsigned(ym.month())), int(ym.year()))) {
        all.push_back(sprints::sprintOccurrenceKey(type, w->start));
      }
    }
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(all[i % all.size()]);
  return out;
}
std::vector<std::string> reminderKeys(std::size_t n) {
  std::vector<std::string> all;
  const year_month here{2026y / January};
  for (int m = -22; m <= 1; ++m) {
    const year_month ym = here + months{m};
    for (const auto& o : sprints::monthlyOccurrencesFor(sys_days{ym / 1})) all.push_back(sprints::eventOccurrenceKey(o.id, o.start));
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(all[i % all.size()]);
  return out;
}

// 1,000 declined join notices, none of them the Quick Dash now due: each
// tick pushes its notice and the state after it, having looked through
// every key.
void BM_NoticeTick(benchmark::State& state) {
  Fixture f;
  auto keys = sprintKeys(1000);
  std::erase(keys, "QDR-2026-01");
  while (keys.size() < 1000) keys.push_back(fmt::format("junk-{}", keys.size()));
  f.declined(std::move(keys), {});
  std::size_t pushed = 0;
  for (auto _ : state) {
    f.notices->checkSprintNotices();
    state.PauseTiming();
    pushed = f.drainMain();
    state.ResumeTiming();
  }
  state.counters["messages_per_tick"] = static_cast<double>(pushed);
  state.counters["log_reads"] = static_cast<double>(f.log.reads);
  if (pushed != 2) state.SkipWithError("the due notice was not pushed");
}
BENCHMARK(BM_NoticeTick)->Unit(benchmark::kMicrosecond);

void BM_DismissedNotices(benchmark::State& state) {
  Fixture f;
  f.declined(sprintKeys(500), reminderKeys(500));
  const auto r = f.events->buildDismissedNoticesResponse();
  if (r.unresolvedCount != 0 || r.restorable.size() + r.past.size() != 1000) std::abort();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto [status, size] = f.ask(http::verb::get, "/sprint/dismissed-notices");
    if (status != 200) state.SkipWithError("list failed");
    bytes = size;
  }
  state.counters["restorable"] = static_cast<double>(r.restorable.size());
  state.counters["body_bytes"] = static_cast<double>(bytes);
  state.counters["log_reads"] = static_cast<double>(f.log.reads);
}
BENCHMARK(BM_DismissedNotices)->Unit(benchmark::kMillisecond);

void BM_UpcomingAll(benchmark::State& state) {
  Fixture f;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto [status, size] = f.ask(http::verb::get, "/events/upcoming/all");
    if (status != 200) state.SkipWithError("list failed");
    bytes = size;
  }
  state.counters["events"] = static_cast<double>(f.events->GetAllUpcomingEvents().size());
  state.counters["body_bytes"] = static_cast<double>(bytes);
  state.counters["log_reads"] = static_cast<double>(f.log.reads);
}
BENCHMARK(BM_UpcomingAll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
