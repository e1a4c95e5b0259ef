#pragma once
// The spots room over stand-ins, shared by its unit tests and its
// benchmarks: the other rooms as fakes (award log, member list, grids), the
// scripted telnet feed, the spotter list's site and the settings in memory.
// Needs tests/support/cpp on the include path and its sources linked.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/spots/spots_service.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include "http_standin.hpp"
#include "membership/membership.hpp"
#include "telnet_feed.hpp"
#include "util/json.hpp"
#include "web/ws_hub.hpp"

namespace vorq::app::spots_testing {

using namespace std::chrono_literals;

inline membership::Date day(int y, unsigned m, unsigned d) {
  return membership::Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// An active member who joined in 2010.
inline membership::Member member(std::string nr, std::string call, std::string spc) {
  membership::Member m;
  m.VORQ = nr;
  m.VORQNr = nr;
  m.Call = call;
  m.Name = "Op" + nr;
  m.SPC = spc;
  m.DXCode = "291";
  m.JoinDate = day(2010, 1, 1);
  m.Status = "A";
  return m;
}

// A contact on 40 m in 2020.
inline model::QSO contact(std::string call, std::string nr) {
  model::QSO q;
  q.Call = call;
  q.VORQ = nr;
  q.Band = "40m";
  q.Mode = "CW";
  q.Date = std::chrono::year{2020} / 1 / 1;
  return q;
}

// The other rooms as the spots room sees them.
class Rooms final : public SpotAwardLog, public SpotMemberList, public SpotRosters, public SpotGrids {
 public:
  void readAwardLog(const std::function<void(const model::LogFile&)>& f) const override {
    if (beforeRead) beforeRead();
    std::lock_guard lk(mu);
    f(log);
  }
  void reloadWatchLogIfChanged() override {}
  membership::MemberDBPtr memberDB() const override {
    std::lock_guard lk(mu);
    return db;
  }
  const util::QuitSignal* memberDBReady() const override { return &ready; }
  roster::AllRostersPtr rosters() const override { return nullptr; }
  // What a cache would hold: the grids known so far answer at once.
  std::string ResolveGridAsync(std::string_view call) override {
    std::lock_guard lk(mu);
    resolved.emplace_back(call);
    auto it = grids.find(std::string(call));
    return it == grids.end() ? std::string() : it->second;
  }
  std::string ResolveGrid(std::string_view call) override {
    std::lock_guard lk(mu);
    resolvedWaiting.emplace_back(call);
    auto it = grids.find(std::string(call));
    return it == grids.end() ? std::string() : it->second;
  }
  void primeGridsFromSked(const std::vector<skimmer::SkedLogin>& logins) override {
    std::lock_guard lk(mu);
    primed.push_back(logins.size());
  }
  void add(model::QSO q) {
    std::lock_guard lk(mu);
    log.QSOs.push_back(std::move(q));
  }

  mutable std::mutex mu;
  model::LogFile log;
  membership::MemberDBPtr db;
  util::QuitSignal ready;
  std::vector<std::string> resolved;         // asked in the background
  std::vector<std::string> resolvedWaiting;  // asked by a lookup
  std::map<std::string, std::string> grids;  // what a look-up finds
  std::vector<std::size_t> primed;           // the sked pages handed over, by size
  std::function<void()> beforeRead;
};

// A Telegraph Month season the test opens and closes.
class FakeSeason final : public TGMSeason {
 public:
  bool tgmSeasonActive() const override { return active.load(); }
  std::atomic<bool> active{false};
};

// Spotters near FN31pr and one far away.
inline constexpr const char* kSpotterList = R"({"ts": 1, "spotters": [
    {"c": "QX7NN", "g": "FN31"}, {"c": "QX6NB", "g": "FN32"}, {"c": "QX5NC", "g": "FN42"}, {"c": "QX8FF", "g": "JO01"}]})";

struct RigOptions {
  std::vector<vorq::testing::FeedSession> sessions = {vorq::testing::FeedSession{}};
  std::string spotterBody = kSpotterList;
  int spotterStatus = 200;
  std::chrono::milliseconds memberWait = 1s;
  std::chrono::milliseconds discoveryRetry = 100ms;
  std::chrono::milliseconds exitBackstop = 3s;
  // The sked page's status list, served beside the spotter list when given.
  std::string skedPage;
  // The sked poller's second (shorter in tests of its interval).
  std::chrono::milliseconds skedSecond = 1s;
  // Who hears of relevant spots and sked pages; the rig's own Null one
  // when not given.
  skimmer::SpotObserver* observer = nullptr;
  // How long the rig's end waits for the room's shutdown.
  std::chrono::milliseconds shutdownWait = 5s;
};

// The room over the stand-ins, pushing to `hub`; the settings are the
// defaults overlaid with `settingsJSON`.
struct Rig {
  Rig(web::WSHub& hub, std::string_view settingsJSON, RigOptions o = {})
      : feed(std::move(o.sessions)), site(siteRoutes(o)), shutdownWait(o.shutdownWait) {
    config::Config c = config::DefaultConfig();
    if (!util::json::overlay(c, settingsJSON)) throw std::invalid_argument("settings: " + std::string(settingsJSON));
    settings.SetFirstRun(true);  // settings stay in memory
    if (!settings.UpdateConfig([&](config::Config& cfg) -> util::Status {
          cfg = c;
          return {};
        }))
      throw std::runtime_error("settings not stored");
    rbn::Options feedOpts;
    feedOpts.address = {"127.0.0.1", feed.port()};
    feedOpts.promptTimeout = 5s;
    service = std::make_shared<SpotsService>(SpotsEnv{.settings = settings,
                                                      .push = hub,
                                                      .tasks = tasks,
                                                      .now = [] { return std::chrono::system_clock::now(); },
                                                      .awardLog = rooms,
                                                      .members = rooms,
                                                      .rosters = rooms,
                                                      .grids = rooms,
                                                      .season = season,
                                                      .observer = o.observer ? *o.observer : observer,
                                                      .sprint = sprint,
                                                      .feed = feedOpts,
                                                      .spotterList = {.siteURL = site.url()},
                                                      .memberWait = o.memberWait,
                                                      .discoveryRetry = o.discoveryRetry,
                                                      .exitBackstop = o.exitBackstop,
                                                      .sked = {.server = skimmer::SkedServerAt(site.url()),
                                                               .second = o.skedSecond}});
  }
  ~Rig() {
    if (service) service->shutdown(std::chrono::steady_clock::now() + shutdownWait);
    tasks.stopAll();
  }
  static std::vector<vorq::testing::Route> siteRoutes(RigOptions& o) {
    std::vector<vorq::testing::Route> routes{{.method = "GET",
                                              .path = std::string(rbn::kSpotterListPath),
                                              .answers = {{.status = o.spotterStatus, .body = std::move(o.spotterBody)}}}};
    if (!o.skedPage.empty())
      routes.push_back({.method = "GET",
                        .path = std::string(skimmer::kSkedStatusPath),
                        .answers = {{.body = std::move(o.skedPage)}}});
    return routes;
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Changes the stored settings as a save does (the room hears of it).
  void change(const std::function<void(config::Config&)>& edit) {
    auto before = settings.LoadConfig();
    config::Config was = before ? *before : config::Config{};
    if (!settings.UpdateConfig([&](config::Config& cfg) -> util::Status {
          edit(cfg);
          return {};
        }))
      throw std::runtime_error("settings not stored");
    service->settingsChanged(was, *settings.LoadConfig());
  }

  vorq::testing::TelnetFeed feed;
  vorq::testing::HttpStandIn site;
  std::chrono::milliseconds shutdownWait;
  config::Store settings;
  util::TaskSet tasks;
  Rooms rooms;
  FakeSeason season;
  skimmer::NullSpotObserver observer;
  skimmer::NoSprint sprint;
  std::shared_ptr<SpotsService> service;  // shared, as the room's module holds it
};

}  // namespace vorq::app::spots_testing
