#include "app/spots/sked_poller.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "app/spots/spots_modules.hpp"
#include "app/spots/spots_service.hpp"
#include "app/spots/testing.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include "http_standin.hpp"
#include "util/json.hpp"
#include "web/ws_test_support.hpp"

namespace vorq::app {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testing::Answer;
using testing::HttpStandIn;

// ---- reading the report lines ----

TEST(SkedHelpersTest, IntervalsFrequenciesAndSprintBands) {
  for (auto [given, used] : {std::pair<std::int64_t, std::int64_t>{-3, 60}, {0, 60}, {1, 15}, {10, 15}, {14, 15},
                             {15, 15}, {16, 16}, {600, 600}, {601, 600}, {100000, 600}})
    EXPECT_EQ(skedPollSeconds(given), used) << given;

  struct Status {
    const char* status;
    const char* freq;
  };
  for (const Status& c : std::initializer_list<Status>{
           {"QRV 14.052 til 2100Z", "14.0520"},
           {"on 14.050.5", "14.0505"},
           {"7.0385", "7.0385"},
           {"calling at 1405", ""},             // 1,405 kHz lies in no band
           {"QRV 5408", "5.4080"},              // the feed's 60 m reaches 5,410 kHz
           {"13.000 then 7.040 or 14.052", "7.0400"},  // the first in a band
           {"2000Z only", ""},
           {"no frequency at all", ""},
           {"", ""},
       })
    EXPECT_EQ(extractFreqFromStatus(c.status), c.freq) << c.status;
  EXPECT_EQ(parseSkedFreqToken("14.050.5"), 14050.5);
  EXPECT_EQ(parseSkedFreqToken("7.04"), 7040.0);
  EXPECT_EQ(parseSkedFreqToken("14052.5"), 14052.5);
  EXPECT_EQ(parseSkedFreqToken("14.050.5.1"), std::nullopt);
  EXPECT_EQ(parseSkedFreqToken("x"), std::nullopt);

  struct Goals {
    const char* goals;
    const char* freq;
    const char* out;
  };
  for (const Goals& c : std::initializer_list<Goals>{
           {"QDR,D,GRM-BONUS", "14.0520", "QDR 20m,D,GRM-BONUS 20m"},
           {"QDR,D,GRM-BONUS", "5.3320", "QDR 60m,D,GRM-BONUS 60m"},
           {"QDR,D,GRM-BONUS", "144.0500", "QDR,D,GRM-BONUS"},
           {"VQP-BONUS,LPW,QDR-A,QDR-E", "7.0400", "VQP-BONUS 40m,LPW 40m,QDR-A 40m,QDR-E 40m"},
           {"D, GRM ,QDR-X", "7.0400", "D,GRM 40m,QDR-X"},
           {"GRM", "", "GRM"},
           {"GRM", "abc", "GRM"},
           {"", "7.0400", ""},
       })
    EXPECT_EQ(annotateSprintBand(c.goals, c.freq), c.out) << c.goals << " @ " << c.freq;

  EXPECT_EQ(callsignDistanceBearing("", "FN42").miles, std::nullopt);
  EXPECT_EQ(callsignDistanceBearing("FN31PR", "  ").miles, std::nullopt);
  EXPECT_EQ(callsignDistanceBearing("FN31PR", "ZZ99").bearing, std::nullopt);
  const SkedDistance d = callsignDistanceBearing("FN31PR", " FN42 ");
  ASSERT_TRUE(d.miles && d.bearing);
  EXPECT_GT(*d.miles, 50);
  EXPECT_LT(*d.miles, 150);
}

membership::Member member(std::string nr, std::string call, std::string spc, std::string vorq = "") {
  membership::Member m;
  m.VORQ = vorq.empty() ? nr : vorq;
  m.VORQNr = nr;
  m.Call = std::move(call);
  m.Name = "Op" + nr;
  m.SPC = std::move(spc);
  m.DXCode = "291";
  m.JoinDate = membership::Date{std::chrono::year{2010}, std::chrono::month{1}, std::chrono::day{1}};
  m.Status = "A";
  return m;
}

TEST(SkedHelpersTest, ARowFromTheReportLines) {
  const auto db = membership::BuildMemberDB(
      {member("1234", "QX2AB", "VA", "1234H"), member("77", "QX3CD", "ON", "77T"), member("5", "QX4EF", "MA")});
  skimmer::SkedHit hit{.Callsign = "QX2AB",
                       .Report = {"( 1234 Hx8  Op1234      VA)", "Last spotted 2 minutes ago on 7038.5",
                                  "YOU need them for D,GRM", "THEY need you for H", "friend", "STATUS: QRV 14.052 "},
                       .Output = "1200Z QX2AB  ...",
                       .Grid = "FN42"};
  SkedEntry e = skedEntryFromHit(hit, db.get());
  EXPECT_EQ(e.VORQ, "1234Hx8");  // the list's number with the line's multiple
  EXPECT_EQ(e.Name, "Op1234");
  EXPECT_EQ(e.SPC, "VA");
  EXPECT_EQ(e.Freq, "7.0385");  // the spot before the status
  EXPECT_EQ(e.Goals, "D,GRM 40m");
  EXPECT_EQ(e.Targets, "H");
  EXPECT_EQ(e.Status, "QRV 14.052");
  EXPECT_EQ(e.Output, "1200Z QX2AB  ...");
  EXPECT_EQ(json::serialize(skedEntryJSON(e)),
            R"({"callsign":"QX2AB","vorq":"1234Hx8","name":"Op1234","spc":"VA","goals":"D,GRM 40m",)"
            R"("targets":"H","status":"QRV 14.052","freq":"7.0385","output":"1200Z QX2AB  ..."})");
  e.Miles = 12;
  e.Bearing = 0;
  e.SprintSPCNeeded = true;
  const json::value full = skedEntryJSON(e);
  EXPECT_EQ(full.at("miles"), json::value(12));
  EXPECT_EQ(full.at("bearing"), json::value(0));
  EXPECT_EQ(full.at("sprintSpcNeeded"), json::value(true));

  // A list number that ends otherwise is kept as the list has it; no
  // spot: the status gives the frequency.
  hit = {.Callsign = "QX3CD", .Report = {"(   77 Hx8  Op77        ON)", "STATUS: on 3.530"}, .Output = "", .Grid = ""};
  e = skedEntryFromHit(hit, db.get());
  EXPECT_EQ(e.VORQ, "77T");
  EXPECT_EQ(e.Freq, "3.5300");
  // Unknown to the list: the line's own number and suffix.
  hit.Callsign = "QX9ZZ";
  EXPECT_EQ(skedEntryFromHit(hit, db.get()).VORQ, "77Hx8");
  EXPECT_EQ(skedEntryFromHit(hit, nullptr).VORQ, "77Hx8");
  // A name with a blank breaks the member line: no member fields.
  hit = {.Callsign = "QX4EF", .Report = {"(    5 H    Jo Ann    MA)"}, .Output = "", .Grid = ""};
  e = skedEntryFromHit(hit, db.get());
  EXPECT_EQ(e.VORQ + e.Name + e.SPC, "");
}

// ---- the poller over a stand-in of the sked page ----

class Logins final : public skimmer::SpotObserver {
 public:
  void spotRelevant(const skimmer::Spot&) override {}
  void skedRead(const std::vector<skimmer::SkedLogin>& logins) override { reads.fetch_add(logins.size()); }
  void spotsCleared() override {}
  std::atomic<std::size_t> reads{0};
};

constexpr std::string_view kPage = R"([["QX2BB", "QRV 14.052", "FN42"], ["QX1ABC/P", " on 7.040 ", "FN31"],
  ["QX3CC/P", "QDR", "FN31"], ["QX4DD", "", ""], ["QZ9ZZ", "hello", ""], ["qx9fr", "", ""]])";

Answer page(std::string_view body, std::chrono::milliseconds delay = 0ms) {
  return Answer{.body = std::string(body), .delay = delay};
}

// The fake windows and the observer, made before the room that uses them.
struct SkedWindows {
  web::testing::FakeWindows windows;
  Logins logins;
};

// The spots room's rig with four members, the operator QX1ABC at FN31pr,
// goals D, the friend QX9FR, and the page above; `settingsJSON` over that.
struct Fixture : SkedWindows, spots_testing::Rig {
  explicit Fixture(std::string_view settingsJSON, std::chrono::milliseconds second = 1s)
      : Rig(windows.hub,
            R"({"myCallsign": "QX1ABC", "myGridsquare": "FN31pr", "skimmerGoals": ["D"], "skimmerTargets": [],
                "skimmerConfig": {"friends": ["QX9FR"]}})",
            {.skedSecond = second, .observer = &logins, .shutdownWait = 15s}) {
    setPage({page(kPage)});
    EXPECT_TRUE(settings.UpdateConfig([&](config::Config& cfg) -> util::Status {
      if (!util::json::overlay(cfg, settingsJSON)) return util::fail("settings: " + std::string(settingsJSON));
      return {};
    }));
    rooms.db = membership::BuildMemberDB({member("1", "QX1ABC", "MA"), member("2", "QX2BB", "VA"),
                                          member("3", "QX3CC", "ON"), member("4", "QX4DD", "TX")});
    rooms.grids["QX2BB"] = "FN42";
  }
  ~Fixture() { module.reset(); }
  void setPage(std::vector<Answer> answers) {
    site.setRoutes({{.method = "GET", .path = std::string(skimmer::kSkedStatusPath), .answers = std::move(answers)},
                    {.method = "GET", .path = std::string(rbn::kSpotterListPath), .answers = {{.body = R"({"ts": 1,
                      "spotters": []})"}}}});
  }
  // Tasks started under a name beginning so and not yet joined (the task
  // set joins ended ones only when it starts another).
  std::size_t tasksNamed(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& name : tasks.names()) n += name.starts_with(prefix);
    return n;
  }
  std::size_t fetches() const { return site.count("GET", skimmer::kSkedStatusPath); }
  SkedPoller& poller() { return service->sked(); }

  // The "sked-entries-updated" messages a connection got so far.
  std::vector<json::value> updates(web::testing::FakeConn& c) {
    auto& seen = seenBy[&c];
    for (auto& m : c.take())
      if (m.at("type") == json::value("sked-entries-updated")) seen.push_back(m.at("data"));
    return seen;
  }
  bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  // A window registered through the spots room's module, its registration
  // messages kept.
  web::testing::FakeConn& register_(const std::string& type) {
    if (!module) {
      module = MakeSpotsModule(service, season, settings);
      module->addWindowMessages(windows.table);
    }
    windows.conns.push_back(std::make_unique<web::testing::FakeConn>("ws-" + std::to_string(windows.conns.size() + 1)));
    auto& c = *windows.conns.back();
    windows.hub.Register(c.client);
    windows.send(c, "register", json::value{{"windowType", type}});
    return c;
  }

  std::unique_ptr<Module> module;
  std::map<web::testing::FakeConn*, std::vector<json::value>> seenBy;
};

TEST(SkedPollerTest, RowsUnchangedAndKickedRefreshes) {
  Fixture f("{}");
  auto& win = f.windows.conn("skimmer");
  f.poller().Start();
  ASSERT_TRUE(f.waitUntil([&] { return f.updates(win).size() == 1; }));
  const json::value first = f.updates(win)[0];
  EXPECT_EQ(first.at("success"), json::value(true));
  EXPECT_EQ(first.at("myStatus"), json::value("on 7.040"));
  EXPECT_EQ(first.at("loginCount"), json::value(6));  // the operator's and the unreported ones too
  std::vector<std::string> calls;
  for (const auto& e : first.at("entries").as_array()) calls.emplace_back(e.at("callsign").as_string());
  EXPECT_EQ(calls, (std::vector<std::string>{"QX2BB", "QX3CC", "QX4DD", "QX9FR"}));
  const json::object& bb = first.at("entries").as_array()[0].as_object();
  EXPECT_EQ(bb.at("vorq"), json::value("2"));
  EXPECT_EQ(bb.at("name"), json::value("Op2"));
  EXPECT_EQ(bb.at("spc"), json::value("VA"));
  EXPECT_EQ(bb.at("goals"), json::value("D"));
  EXPECT_EQ(bb.at("status"), json::value("QRV 14.052"));
  EXPECT_EQ(bb.at("freq"), json::value("14.0520"));
  EXPECT_TRUE(bb.contains("miles") && bb.contains("bearing"));
  EXPECT_NE(std::string(bb.at("output").as_string()).find("QX2BB  "), std::string::npos);
  const json::object& fr = first.at("entries").as_array()[3].as_object();
  EXPECT_EQ(fr.at("vorq"), json::value(""));
  EXPECT_FALSE(fr.contains("miles"));
  EXPECT_FALSE(fr.contains("sprintSpcNeeded"));
  // The page's logins went to the grid cache and the feed's listeners.
  {
    std::lock_guard lk(f.rooms.mu);
    EXPECT_EQ(f.rooms.primed, std::vector<std::size_t>{6});
  }
  EXPECT_EQ(f.logins.reads.load(), 6u);
  // The first fetch built the award state and published it as Prepared.
  EXPECT_EQ(f.service->state(), FeedState::kPrepared);

  // The same page again: unchanged, with the own status and the count.
  f.poller().refreshSkedEntries(false, nullptr);
  ASSERT_EQ(f.updates(win).size(), 2u);
  EXPECT_EQ(json::serialize(f.updates(win)[1]), R"({"success":true,"myStatus":"on 7.040","loginCount":6,"unchanged":true})");
  // A kick (the refresh route) always sends the rows.
  ASSERT_EQ(f.fetches(), 2u);
  f.poller().RefreshNow();
  ASSERT_TRUE(f.waitUntil([&] { return f.updates(win).size() == 3; }));
  EXPECT_EQ(f.updates(win)[2].at("entries"), first.at("entries"));
  // The operator logged out, then in with an empty status.
  f.setPage({page(R"([["QX2BB", "QRV 14.052", "FN42"]])")});
  f.poller().refreshSkedEntries(false, nullptr);
  json::value last = f.updates(win).back();
  EXPECT_EQ(last.at("myStatus"), json::value(nullptr));
  EXPECT_EQ(last.at("entries").as_array().size(), 1u);
  f.setPage({page(R"([["QX2BB", "QRV 14.052", "FN42"], ["QX1ABC", "", ""]])")});
  f.poller().refreshSkedEntries(false, nullptr);
  last = f.updates(win).back();
  EXPECT_EQ(last.at("myStatus"), json::value(""));
  EXPECT_TRUE(last.as_object().contains("entries")) << "the own status changed";

  // A thousand kicks while a fetch hangs: one waits, never a queue. After
  // the kicked refresh the poller waits for its next tick.
  f.setPage({page(kPage, 60s), page(kPage)});
  const std::size_t before = f.fetches();
  f.poller().RefreshNow();
  ASSERT_TRUE(f.waitUntil([&] { return f.fetches() == before + 1; }));
  for (int i = 0; i < 1000; ++i) f.poller().RefreshNow();
  f.site.endDelays();
  ASSERT_TRUE(f.waitUntil([&] { return f.fetches() == before + 2; }));
  f.poller().Stop();
  EXPECT_EQ(f.fetches(), before + 2);
  EXPECT_EQ(f.poller().state(), SkedPoller::State::kIdle);
  EXPECT_FALSE(f.poller().cached());
}

TEST(SkedPollerTest, BadPagesKeepTheLastGoodList) {
  Fixture f("{}");
  auto& win = f.windows.conn("skimmer");
  f.poller().refreshSkedEntries(false, nullptr);
  ASSERT_EQ(f.updates(win).size(), 1u);
  const json::value good = f.updates(win)[0].at("entries");
  const std::string huge(5 << 20, ' ');
  for (const Answer& bad : std::initializer_list<Answer>{
           page("<html><body>down</body></html>"), page("{}"), page(R"([[1, 2]])"),
           Answer{.status = 500, .body = "oops"}, page("[" + huge + "]"),
           Answer{.body = std::string(kPage), .cutAfter = 20}}) {
    f.setPage({bad});
    f.poller().refreshSkedEntries(false, nullptr);
    ASSERT_EQ(f.updates(win).size(), 1u) << bad.body.substr(0, 40) << " " << bad.status;
  }
  auto& late = f.windows.conn("skimmer");
  f.poller().SendCachedTo(late.client);
  ASSERT_EQ(f.updates(late).size(), 1u);
  EXPECT_EQ(f.updates(late)[0].at("entries"), good);

  // Odd but readable: extra elements ignored, empty rows skipped, a long
  // status and a non-ASCII name kept.
  const std::string longStatus(10000, 'x');
  f.setPage({page(R"([["QX2BB", "QRV 14.052", "FN42", "extra", "more"], [], ["QX9FR"], ["QX3CC", ")" + longStatus +
                  R"(", "FN31"], ["QX4DD", "Zoë 7.0385", ""]])")});
  f.poller().refreshSkedEntries(false, nullptr);
  ASSERT_EQ(f.updates(win).size(), 2u);
  const json::value odd = f.updates(win)[1];
  EXPECT_EQ(odd.at("loginCount"), json::value(4));
  const auto& rows = odd.at("entries").as_array();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].at("status").as_string().size(), 10000u);
  EXPECT_EQ(rows[2].at("status"), json::value("Zoë 7.0385"));
  EXPECT_EQ(rows[2].at("freq"), json::value("7.0385"));
}

TEST(SkedPollerTest, WithoutACallOrWithSkedCheckingOff) {
  Fixture none(R"({"myCallsign": ""})");
  auto r = none.poller().GetSkedLogins();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no callsign configured");
  EXPECT_EQ(none.fetches(), 0u);

  Fixture off(R"({"skimmerConfig": {"sked": {"enabled": false}}})");
  auto& win = off.windows.conn("skimmer");
  off.poller().Start();
  off.poller().RefreshNow();
  off.poller().Warm();
  off.poller().PostConnectRefresh();
  const auto disabled = off.updates(win);
  ASSERT_EQ(disabled.size(), 2u);
  for (const auto& d : disabled)
    EXPECT_EQ(json::serialize(d), R"({"success":true,"entries":[],"disabled":true})");
  EXPECT_EQ(off.poller().state(), SkedPoller::State::kIdle);
  EXPECT_EQ(off.tasksNamed("sked-"), 0u);
  EXPECT_EQ(off.fetches(), 0u);
}

TEST(SkedPollerTest, ThePollerTicksAtItsInterval) {
  // A second of 1 ms: the 15-second minimum is 15 ms here.
  Fixture f(R"({"skimmerConfig": {"sked": {"enabled": true, "checkSeconds": 15}}})", 1ms);
  auto& win = f.windows.conn("skimmer");
  f.poller().Start();
  ASSERT_TRUE(f.waitUntil([&] { return f.fetches() >= 5; }));
  f.poller().Stop();
  const auto sent = f.updates(win);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_TRUE(sent[0].as_object().contains("entries"));
  for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].at("unchanged"), json::value(true));
}

TEST(SkedPollerTest, AStartDuringASlowStopGivesExactlyOneNewPoller) {
  Fixture f("{}");
  // The first fetch hangs until the test lets it go; later ones answer.
  f.setPage({page(kPage, 60s), page(kPage)});
  auto& win = f.windows.conn("skimmer");
  f.poller().Start();
  ASSERT_TRUE(f.waitUntil([&] { return f.fetches() == 1; }));
  auto stopping = std::async(std::launch::async, [&] { f.poller().Stop(); });
  ASSERT_TRUE(f.waitUntil([&] { return f.poller().state() == SkedPoller::State::kStopping; }));
  f.poller().Start();
  f.poller().Start();
  EXPECT_TRUE(f.poller().restartPending());
  EXPECT_EQ(f.poller().pollersStarted(), 1u);
  f.site.endDelays();
  stopping.get();
  EXPECT_EQ(f.poller().state(), SkedPoller::State::kRunning);
  EXPECT_EQ(f.poller().pollersStarted(), 2u);
  EXPECT_FALSE(f.poller().restartPending());
  ASSERT_TRUE(f.waitUntil([&] { return f.poller().cached(); }));
  (void)win;
}

TEST(SkedPollerTest, WarmUpsStartOneFetchAndTheCacheGoesToANewWindow) {
  Fixture f("{}");
  f.setPage({page(kPage, 60s), page(kPage)});
  std::promise<void> go;
  std::shared_future<void> ready = go.get_future().share();
  auto a = std::async(std::launch::async, [&] { ready.wait(); f.poller().Warm(); });
  auto b = std::async(std::launch::async, [&] { ready.wait(); f.poller().Warm(); });
  go.set_value();
  a.get();
  b.get();
  // Both returned while the one fetch hangs: one task was started.
  EXPECT_EQ(f.tasksNamed("sked-warm"), 1u);
  ASSERT_TRUE(f.waitUntil([&] { return f.fetches() == 1; }));
  f.site.endDelays();
  ASSERT_TRUE(f.waitUntil([&] { return f.poller().cached(); }));
  f.poller().Warm();  // a cache exists
  EXPECT_EQ(f.tasksNamed("sked-warm"), 1u);
  EXPECT_EQ(f.fetches(), 1u);

  // The window that registers gets the cache at once, then the poller's rows.
  auto& win = f.register_("skimmer");
  const auto sent = f.updates(win);
  ASSERT_GE(sent.size(), 1u);
  EXPECT_EQ(sent[0].at("loginCount"), json::value(6));
  EXPECT_EQ(sent[0].at("entries").as_array().size(), 4u);
  EXPECT_FALSE(sent[0].as_object().contains("unchanged"));
  EXPECT_EQ(f.poller().state(), SkedPoller::State::kRunning);
  // While the poller runs a warm-up does nothing.
  const std::size_t warmUps = f.tasksNamed("sked-warm");
  f.poller().Warm();
  EXPECT_EQ(f.tasksNamed("sked-warm"), warmUps);
}

TEST(SkedPollerTest, WindowsAndSettingsDriveThePoller) {
  Fixture f("{}");
  auto& win = f.register_("skimmer");
  ASSERT_EQ(f.poller().state(), SkedPoller::State::kRunning);
  ASSERT_TRUE(f.waitUntil([&] { return f.updates(win).size() == 1; }));

  // After a connect the windows get the rows again, forced.
  f.poller().PostConnectRefresh();
  ASSERT_TRUE(f.waitUntil([&] { return f.updates(win).size() == 2; }));
  EXPECT_TRUE(f.updates(win)[1].as_object().contains("entries"));

  // A changed interval restarts it; other settings leave it be.
  config::Config before = *f.settings.LoadConfig();
  config::Config after = before;
  after.skimmerConfig.sked.checkSeconds = 120;
  f.service->settingsChanged(before, before);
  EXPECT_EQ(f.poller().pollersStarted(), 1u);
  f.service->settingsChanged(before, after);
  EXPECT_EQ(f.poller().pollersStarted(), 2u);
  EXPECT_EQ(f.poller().state(), SkedPoller::State::kRunning);

  // A Telegraph Month window out of season does not keep it: the last
  // skimmer window's departure stops it and the cache goes.
  (void)f.register_("tgm");
  f.windows.hub.Unregister(win.client);
  EXPECT_EQ(f.poller().state(), SkedPoller::State::kIdle);
  EXPECT_FALSE(f.poller().cached());
  // No skimmer window: a settings change starts nothing.
  f.service->settingsChanged(after, before);
  EXPECT_EQ(f.poller().state(), SkedPoller::State::kIdle);
  // Nor does a connect refresh without a consumer.
  const std::size_t refreshes = f.tasksNamed("sked-post-connect-refresh");
  f.poller().PostConnectRefresh();
  EXPECT_EQ(f.tasksNamed("sked-post-connect-refresh"), refreshes);
}

}  // namespace
}  // namespace vorq::app
