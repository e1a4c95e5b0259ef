#include "app/spots/spots_service.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/spots/testing.hpp"
#include "grid/grid.hpp"
#include "web/ws_test_support.hpp"

namespace vorq::app {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using vorq::testing::SpotLine;

// ---- the payloads ----

TEST(SkimmerSpotTest, TheSpotterChoiceAndItsFields) {
  const std::map<std::string, long> miles{{"QX2B", 120}, {"QX3C", 80}, {"QX5E", 80}};
  const std::map<std::string, int> bearing{{"QX2B", 10}, {"QX3C", 270}, {"QX5E", 90}};
  struct Case {
    std::vector<skimmer::SpotterSnapshot> spotters;
    std::string spotter;
    std::optional<long> miles;
    int db;
  };
  const Case cases[] = {
      // Only the second and third are known: the third is nearer.
      {{{"QX1A", 5}, {"QX2B", 7}, {"QX3C", 9}}, "MULTIPLE(3)", 80, 9},
      // Two at the same distance: the earlier one.
      {{{"QX3C", 11}, {"QX5E", 12}}, "MULTIPLE(2)", 80, 11},
      // None known: the first.
      {{{"QX1A", 5}, {"QX9Z", 6}}, "MULTIPLE(2)", std::nullopt, 5},
      // One without a known distance: its call, nothing else.
      {{{"QX1A", 4}}, "QX1A", std::nullopt, 4},
  };
  for (const auto& c : cases) {
    SkimmerSpot s;
    s.db = 99;
    chooseSpotter(s, c.spotters, &miles, &bearing);
    EXPECT_EQ(s.spotter, c.spotter);
    EXPECT_EQ(s.miles, c.miles) << c.spotter;
    EXPECT_EQ(s.db, c.db) << c.spotter;
    EXPECT_EQ(s.spotters.size(), c.spotters.size() > 1 ? c.spotters.size() : 0u);
  }

  SkimmerSpot multi;
  chooseSpotter(multi, cases[0].spotters, &miles, &bearing);
  const json::value v = skimmerSpotJSON(multi);
  EXPECT_EQ(json::serialize(v.at("spotters")),
            R"([{"call":"QX1A","db":5},{"call":"QX2B","db":7,"miles":120,"bearing":10},)"
            R"({"call":"QX3C","db":9,"miles":80,"bearing":270}])");
  EXPECT_EQ(v.at("bearing"), json::value(270));

  SkimmerSpot single;
  chooseSpotter(single, cases[3].spotters, &miles, &bearing);
  const json::value sv = skimmerSpotJSON(single);
  const json::object& o = sv.as_object();
  for (const char* absent : {"spotters", "miles", "bearing", "sprintSpcNeeded", "offFrequencyWarn", "wpmWarn",
                             "notificationFlag"})
    EXPECT_FALSE(o.contains(absent)) << absent;
}

TEST(SkimmerSpotTest, ConversionOfAResult) {
  skimmer::SpotResult r;
  r.spot.FrequencyKHz = 14025.3;
  r.spot.DB = 12;
  r.spot.WPM = 24;
  r.Callsign = "QZ5V";
  r.IsQZ5V = true;
  r.QZ5VSuffix = "5";
  r.MemberNumber = "1234";
  r.MemberSuffix = "H";
  r.GoalList = {"D", "WAS"};
  r.TargetList = {"J"};
  r.WPMOverThreshold = true;
  r.NotificationFlag = "*";
  const SkimmerSpot s = skimmerSpotFromResult(r, 1700000000123);
  EXPECT_EQ(s.callsign, "QZ5V/5");
  EXPECT_EQ(s.freq, "14.0253");
  EXPECT_EQ(s.band, "20m");
  EXPECT_EQ(s.vorq, "1234H");
  const json::value v = skimmerSpotJSON(s);
  // Every key in its order.
  std::vector<std::string> keys;
  for (const auto& kv : v.as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "source", "freq", "band", "callsign", "name", "vorq", "spc",
                                            "db", "wpm", "goals", "targets", "spotter", "output", "wpmWarn",
                                            "notificationFlag"}));
  EXPECT_EQ(v.at("goals"), json::value("D,WAS"));
  EXPECT_EQ(v.at("source"), json::value("LIVE"));

  for (auto [kHz, band] : {std::pair{5405.0, "60m"}, {5250.0, ""}, {7038.0, "40m"}}) {
    r.spot.FrequencyKHz = kHz;
    EXPECT_EQ(skimmerSpotFromResult(r, 0).band, band) << kHz;
  }
}

TEST(SkimmerSpotTest, WorkedSPCsPayloadTellsNoSprintFromNoSPC) {
  EXPECT_EQ(json::serialize(sprintWorkedSPCsPayload(nullptr)), R"({"active":false,"spcs":[],"sprintType":""})");
  skimmer::SprintContext ctx{.Type = "GRM"};
  EXPECT_EQ(json::serialize(sprintWorkedSPCsPayload(&ctx)), R"({"active":true,"spcs":null,"sprintType":"GRM"})");
  EXPECT_EQ(json::serialize(sprintWorkedSPCsPayload(&ctx, true)),
            R"({"active":true,"spcs":[],"sprintType":"GRM","seed":true})");
  ctx.SPCs = {"VA", "MD", "ON"};
  EXPECT_EQ(json::serialize(sprintWorkedSPCsPayload(&ctx).at("spcs")), R"(["MD","ON","VA"])");
}

// ---- the service over fakes ----

using spots_testing::contact;
using spots_testing::member;

// The hub of fake windows, made before the room that pushes to it.
struct Windows {
  web::testing::FakeWindows windows;
};

struct Fixture : Windows, spots_testing::Rig {
  explicit Fixture(std::string_view settingsJSON, spots_testing::RigOptions o = {})
      : Rig(windows.hub, settingsJSON, std::move(o)) {
    skimmer = &windows.conn("skimmer");
    tgm = &windows.conn("tgm");
  }

  // The messages of a type the skimmer window got so far (kept in `seen`).
  std::vector<json::value> got(std::string_view type) {
    for (auto& m : skimmer->take()) seen.push_back(std::move(m));
    std::vector<json::value> out;
    for (const auto& m : seen)
      if (m.at("type") == json::value(type)) out.push_back(m.as_object().contains("data") ? m.at("data") : json::value());
    return out;
  }
  // Waits until pred holds, checking every few milliseconds.
  bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  web::testing::FakeConn* skimmer = nullptr;
  web::testing::FakeConn* tgm = nullptr;
  std::vector<json::value> seen;
};

TEST(SpotsServiceTest, RawLinesAreBoundedAndBatchedAndCountsOnlyWhenAny) {
  Fixture f(R"({})");
  for (int i = 0; i < 5001; ++i) f.service->handleRBNLine("line " + std::to_string(i));
  EXPECT_EQ(f.service->rawLinesWaiting(), SpotsService::kMaxRawLines);
  f.service->flushRawLines();
  f.service->flushTick();  // no processor: nothing parsed, nothing counted
  auto raw = f.got("rbn-raw");
  ASSERT_EQ(raw.size(), 1u);
  ASSERT_EQ(raw[0].as_array().size(), 5000u);
  EXPECT_EQ(raw[0].as_array()[0], json::value("line 1"));  // the oldest went
  EXPECT_TRUE(f.got("rbn-tick").empty());
  f.service->flushRawLines();
  EXPECT_EQ(f.got("rbn-raw").size(), 1u);  // an empty period sends nothing

  for (const char* l : {"a", "b", "c"}) f.service->handleRBNLine(l);
  f.service->flushRawLines();
  EXPECT_EQ(json::serialize(f.got("rbn-raw").back()), R"(["a","b","c"])");
}

// A shutdown whose deadline has passed leaves the coalescers running; the
// room still ends them before its memory goes (AddressSanitizer tells).
TEST(SpotsServiceTest, TheRoomEndsItsTasksWhenTheShutdownDeadlineHasPassed) {
  Fixture f(R"({})");
  f.service->startCoalescers();
  f.service->shutdown(std::chrono::steady_clock::now());
  f.service.reset();
  f.tasks.stopAll();
  EXPECT_TRUE(f.tasks.names().empty());
}

TEST(SpotsServiceTest, ConnectWithoutACallFailsAndLeavesTheFeedIdle) {
  Fixture f(R"({})");
  auto st = f.service->ConnectRBN();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no callsign configured");
  EXPECT_EQ(f.service->state(), FeedState::kIdle);
  EXPECT_EQ(f.feed.connections(), 0u);
}

TEST(SpotsServiceTest, ADisconnectDuringASlowConnectLeavesTheFeedIdle) {
  // No member list arrives: the build waits its full second.
  Fixture f(R"({"myCallsign": "QX1ABC"})");
  auto first = std::async(std::launch::async, [&] { return f.service->ConnectRBN(); });
  ASSERT_TRUE(f.waitUntil([&] { return f.service->state() == FeedState::kConnecting; }));
  auto second = f.service->ConnectRBN();
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(kErrRBNConnectInProgress));
  f.service->DisconnectRBN();
  EXPECT_TRUE(first.get()) << "the attempt that lost the race answers success";
  EXPECT_EQ(f.service->state(), FeedState::kIdle);
  EXPECT_FALSE(f.service->IsRBNConnected());
  // It dialled, logged in and closed its own connection again.
  ASSERT_TRUE(f.waitUntil([&] { return f.feed.connections() == 1 && f.feed.closed(0); }));
  // Its statuses were never shown.
  for (const auto& s : f.got("rbn-status")) EXPECT_NE(s.at("connected"), json::value(true)) << json::serialize(s);
}

// The connect route answers before its task runs: a disconnect handled
// next, however late the task gets going, still cancels the attempt.
TEST(SpotsServiceTest, ADisconnectRightAfterTheConnectRouteLeavesTheFeedIdle) {
  Fixture f(R"({"myCallsign": "QX1ABC"})");
  f.service->StartConnectRBN();
  EXPECT_EQ(f.service->state(), FeedState::kConnecting);
  // A second request meanwhile finds the attempt under way and says nothing.
  f.service->StartConnectRBN();
  f.service->DisconnectRBN();
  EXPECT_EQ(f.service->state(), FeedState::kIdle);
  // The one attempt dials, logs in and closes its own connection again.
  ASSERT_TRUE(f.waitUntil([&] { return f.feed.connections() == 1 && f.feed.closed(0); }));
  EXPECT_EQ(f.service->state(), FeedState::kIdle);
  EXPECT_FALSE(f.service->IsRBNConnected());
  for (const auto& s : f.got("rbn-status")) {
    EXPECT_NE(s.at("connected"), json::value(true)) << json::serialize(s);
    EXPECT_FALSE(s.at("message").as_string().starts_with("Connection failed")) << json::serialize(s);
  }
}

TEST(SpotsServiceTest, SpotsAreMarkedByTheEngineAndFollowTheLog) {
  Fixture f(R"({"myCallsign": "QX1ABC", "myGridsquare": "FN31pr", "skimmerGoals": ["D"], "skimmerTargets": ["D"],
                "skimmerConfig": {"friends": ["QX9FR"], "spotWindow": {"enabled": true, "seconds": 1}}})");
  f.rooms.db = membership::BuildMemberDB({member("1", "QX1ABC", "MA"), member("2", "QX2BB", "VA"),
                                          member("3", "QX3CC", "ON"), member("4", "QX4DD", "TX"),
                                          member("5", "QX5EE", "NY")});
  f.rooms.add(contact("QX3CC", "3"));
  ASSERT_TRUE(f.service->ConnectRBN());
  ASSERT_EQ(f.service->state(), FeedState::kConnected);
  const InitSpotProcessorResult pub = f.service->published();
  ASSERT_TRUE(pub.sp);
  EXPECT_EQ(pub.scoringCall, "QX1ABC");
  ASSERT_TRUE(pub.spotters);
  EXPECT_TRUE(pub.spotters->contains("QX7NN"));
  EXPECT_FALSE(pub.spotters->contains("QX8FF"));

  // The engine over the log: a member never worked is needed for the goal
  // and, holding no Dovrane yet, needs the operator for it; the worked one
  // is neither.
  using Marks = std::pair<std::vector<std::string>, std::vector<std::string>>;
  const auto marks = [&](const char* call) {
    const auto r = f.service->published().sp->processor()->buildGoalTargetReport(call, "40M");
    return Marks{r.first, r.second};
  };
  EXPECT_EQ(marks("QX2BB"), (Marks{{"D"}, {"D"}}));
  EXPECT_EQ(marks("QX3CC"), (Marks{{}, {}}));

  f.feed.sendLines({
      SpotLine("QX8FF-#", 7038.0, "QX2BB", 20, 22),  // needed, but only heard far away
      SpotLine("QX7NN-#", 7038.0, "QX3CC", 20, 22),  // worked
      SpotLine("QX7NN-#", 7038.1, "QX2BB", 15, 22),  // needed, heard nearby
      SpotLine("QX7NN-#", 7055.0, "QX4DD", 10, 22),  // three reports within the window
      SpotLine("QX6NB-#", 7055.0, "QX4DD", 11, 22),
      SpotLine("QX5NC-#", 7055.0, "QX4DD", 12, 22),
      SpotLine("QX8FF-#", 7038.0, "QX9FR", 9, 22),  // a friend
  });
  ASSERT_TRUE(f.waitUntil([&] { return f.got("rbn-spot").size() >= 3; }));
  std::map<std::string, json::value> byCall;
  for (const auto& s : f.got("rbn-spot")) byCall[std::string(s.at("callsign").as_string())] = s;
  EXPECT_EQ(byCall.size(), 3u);
  ASSERT_TRUE(byCall.contains("QX2BB"));
  EXPECT_EQ(byCall["QX2BB"].at("goals"), json::value("D"));
  EXPECT_EQ(byCall["QX2BB"].at("targets"), json::value("D"));
  EXPECT_EQ(byCall["QX2BB"].at("spotter"), json::value("QX7NN"));
  EXPECT_EQ(byCall["QX2BB"].at("freq"), json::value("7.0381"));
  ASSERT_TRUE(byCall.contains("QX4DD"));
  EXPECT_EQ(byCall["QX4DD"].at("goals"), json::value("D"));
  EXPECT_EQ(byCall["QX4DD"].at("spotter"), json::value("MULTIPLE(3)"));
  EXPECT_EQ(byCall["QX4DD"].at("spotters").as_array().size(), 3u);
  EXPECT_EQ(byCall["QX4DD"].at("miles"), byCall["QX4DD"].at("spotters").as_array()[0].at("miles"))
      << "QX7NN, in the same square, is the nearest";
  ASSERT_TRUE(byCall.contains("QX9FR"));
  EXPECT_EQ(byCall["QX9FR"].at("goals"), json::value(""));
  EXPECT_EQ(byCall["QX9FR"].at("targets"), json::value(""));
  EXPECT_FALSE(byCall.contains("QX3CC"));
  {
    std::lock_guard lk(f.rooms.mu);
    EXPECT_NE(std::find(f.rooms.resolved.begin(), f.rooms.resolved.end(), "QX2BB"), f.rooms.resolved.end());
  }

  // A contact with the needed member: the refresh takes both marks away and
  // leaves the others.
  f.rooms.add(contact("QX2BB", "2"));
  f.service->contactsRefreshed();
  ASSERT_TRUE(f.waitUntil([&] { return f.service->refreshesPublished() == 1; }));
  EXPECT_EQ(marks("QX2BB"), (Marks{{}, {}}));
  EXPECT_EQ(marks("QX5EE"), (Marks{{"D"}, {"D"}}));
  // The worked member heard nearby again brings no spot; a needed one sent
  // after it arrives with its marks.
  const std::size_t before = f.got("rbn-spot").size();
  f.feed.sendLines({SpotLine("QX7NN-#", 7039.5, "QX2BB", 15, 22)});
  f.feed.sendLines({SpotLine("QX6NB-#", 7040.0, "QX5EE", 12, 22)});
  ASSERT_TRUE(f.waitUntil([&] {
    const auto all = f.got("rbn-spot");
    return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(),
                       [](const json::value& s) { return s.at("callsign") == json::value("QX5EE"); });
  }));
  const std::vector<json::value> after = f.got("rbn-spot");
  for (std::size_t i = before; i < after.size(); ++i) {
    const auto& s = after[i];
    EXPECT_NE(s.at("callsign"), json::value("QX2BB")) << json::serialize(s);
    if (s.at("callsign") == json::value("QX5EE")) {
      EXPECT_EQ(s.at("goals"), json::value("D"));
      EXPECT_EQ(s.at("targets"), json::value("D"));
    }
  }

  f.service->flushTick();
  auto ticks = f.got("rbn-tick");
  ASSERT_FALSE(ticks.empty());
  EXPECT_GE(ticks.back().at("count").as_int64(), 9);

  f.service->DisconnectRBN();
  EXPECT_EQ(f.service->state(), FeedState::kIdle);
  EXPECT_FALSE(f.service->published().sp);
}

TEST(SpotsServiceTest, OnlyTheNewestOfTwoQuickRefreshesPublishes) {
  Fixture f(R"({"myCallsign": "QX1ABC", "skimmerGoals": ["D"]})");
  f.rooms.db = membership::BuildMemberDB({member("1", "QX1ABC", "MA"), member("2", "QX2BB", "VA")});
  ASSERT_TRUE(f.service->ConnectRBN());
  // The first refresh is held inside its read of the log until the second
  // has been asked for.
  std::promise<void> asked;
  std::shared_future<void> go = asked.get_future().share();
  std::atomic<int> reads{0};
  f.rooms.beforeRead = [&] {
    if (reads.fetch_add(1) == 0) go.wait();
  };
  f.service->refreshSkimmerFromMemory();
  ASSERT_TRUE(f.waitUntil([&] { return reads.load() == 1; }));
  f.rooms.add(contact("QX2BB", "2"));
  f.service->refreshSkimmerFromMemory();
  f.service->refreshSkimmerFromMemory();  // absorbed by the one waiting
  asked.set_value();
  ASSERT_TRUE(f.waitUntil([&] { return f.service->refreshesPublished() == 1; }));
  // Both runs read the log, each twice (its size, then its contacts).
  ASSERT_TRUE(f.waitUntil([&] { return reads.load() == 4; }));
  EXPECT_EQ(f.service->published().sp->processor()->buildGoalTargetReport("QX2BB", "40M").first,
            std::vector<std::string>{});
  EXPECT_EQ(f.service->refreshesPublished(), 1u);
}

TEST(SpotsServiceTest, AFailedDiscoveryAcceptsEverySpotterAndRetriesOnce) {
  Fixture f(R"({"myCallsign": "QX1ABC", "myGridsquare": "FN31pr"})", {.spotterBody = "down", .spotterStatus = 503});
  f.rooms.db = membership::BuildMemberDB({member("1", "QX1ABC", "MA")});
  ASSERT_TRUE(f.service->ConnectRBN());
  auto errors = [&] { return f.got("rbn-nearby-spotters-error"); };
  ASSERT_TRUE(f.waitUntil([&] { return errors().size() >= 2; }));
  EXPECT_EQ(errors()[0], (json::value{{"message", "Spotter discovery failed; retrying..."}}));
  EXPECT_EQ(std::string(errors()[1].at("message").as_string()).rfind("RBN discovery failed: rbn: spotter API", 0), 0u)
      << json::serialize(errors()[1]);
  // The build asked twice (nearby, then all) and the retry once more.
  ASSERT_TRUE(f.waitUntil([&] { return f.site.count("GET", rbn::kSpotterListPath) == 3; }));
}

// The connect's progress counts the spotters near the operator in words
// that fit the number.
TEST(SpotsServiceTest, TheConnectTellsHowManySpottersAreNear) {
  const std::pair<std::string, std::string> cases[] = {
      {spots_testing::kSpotterList, "Found 3 nearby spotters within 2000 miles"},
      {R"({"ts": 1, "spotters": [{"c": "QX7NN", "g": "FN31"}, {"c": "QX8FF", "g": "JO01"}]})",
       "Found 1 nearby spotter within 2000 miles"},
  };
  for (const auto& [list, want] : cases) {
    Fixture f(R"({"myCallsign": "QX1ABC", "myGridsquare": "FN31pr"})", {.spotterBody = list});
    f.rooms.db = membership::BuildMemberDB({member("1", "QX1ABC", "MA")});
    ASSERT_TRUE(f.service->ConnectRBN());
    const auto told = [&] {
      for (const auto& m : f.got("rbn-status"))
        if (m.at("message") == json::value(want)) return true;
      return false;
    };
    EXPECT_TRUE(f.waitUntil(told)) << want;
  }
}

TEST(SpotsServiceTest, NearbyPayloadInTheStoredUnit) {
  Fixture f(R"({"myGridsquare": "FN31pr", "skimmerConfig": {"spotterRadius": 800, "distanceUnits": "KM"}})");
  ASSERT_TRUE(f.service->commitNearbySpotters({{"QX7NN", 100, 45}}, 12, {{"QX7NN", 100}}, {{"QX7NN", 45}}));
  auto sent = f.got("rbn-nearby-spotters");
  ASSERT_EQ(sent.size(), 1u);
  json::object p = sent[0].as_object();
  EXPECT_TRUE(p.contains("discoveredAt"));
  p.erase("discoveredAt");
  EXPECT_EQ(json::serialize(p),
            R"({"hasGrid":true,"radiusValue":800,"units":"km","totalRbnSpotters":12,)"
            R"("spotters":[{"callsign":"QX7NN","distance":161}]})");

  Fixture none(R"({"skimmerConfig": {"distanceUnits": "km"}})");
  const json::value q = none.service->nearbySpottersPayload();
  EXPECT_EQ(q.at("units"), json::value("mi"));
  EXPECT_EQ(q.at("radiusValue"), json::value(2000));
  EXPECT_EQ(q.at("hasGrid"), json::value(false));
}

TEST(SpotsServiceTest, TheRosterNoticeIsSentOncePerChange) {
  Fixture f(R"({"myCallsign": "QX1ZZZ"})");
  f.rooms.db = membership::BuildMemberDB({member("2", "QX2BB", "VA")});
  ASSERT_TRUE(f.service->buildSpotProcessorResult("QX1ZZZ", f.service->generation()));
  ASSERT_TRUE(f.service->buildSpotProcessorResult("QX1ZZZ", f.service->generation()));
  auto notices = f.got("skimmer-notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].at("message"),
            json::value("QX1ZZZ is not on the VORQ roster, so the award needed-for flags are off. Set Station "
                        "Callsign in Settings to a member callsign."));
  // A new call with no processor published clears it.
  f.service->onOperatorCallsignChanged();
  EXPECT_EQ(f.got("skimmer-notice").back(), (json::value{{"message", ""}}));
  EXPECT_EQ(f.service->skimmerRosterNoticePayload(), (json::value{{"message", ""}}));
}

TEST(SpotsServiceTest, TheLastSkimmerClosingCleanlyTellsTheMaps) {
  Fixture f(R"({})");
  auto& map = f.windows.conn("skimmer-map");
  f.service->childGone("skimmer", true);  // a skimmer window is still registered
  EXPECT_TRUE(map.types().empty());
  f.windows.hub.Unregister(f.skimmer->client);
  f.service->childGone("skimmer", false);
  EXPECT_TRUE(map.types().empty());
  f.service->childGone("skimmer", true);
  EXPECT_EQ(map.types(), std::vector<std::string>{"skimmer-map-no-skimmer"});
}

// ---- the nearby spotters found again ----

TEST(SpotsServiceTest, TheSpotterRefreshWithoutGridCallOrList) {
  {
    Fixture f(R"({"myCallsign": "QX1ABC"})");
    EXPECT_TRUE(f.service->refreshNearbySpotters());
    auto sent = f.got("rbn-nearby-spotters");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("hasGrid"), json::value(false));
    EXPECT_EQ(f.site.count("GET", rbn::kSpotterListPath), 0u);
  }
  {
    Fixture f(R"({"myGridsquare": "FN31pr"})");
    auto st = f.service->refreshNearbySpotters();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "no callsign configured");
  }
  {
    Fixture f(R"({"myCallsign": "QX1ABC", "myGridsquare": "FN31pr"})", {.spotterBody = "down", .spotterStatus = 503});
    auto st = f.service->refreshNearbySpotters();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message().rfind("RBN discovery failed: rbn: spotter API", 0), 0u) << st.error().message();
    EXPECT_TRUE(f.got("rbn-nearby-spotters").empty());
    // The route's task tells the skimmer windows.
    f.service->startSpotterRefresh();
    ASSERT_TRUE(f.waitUntil([&] { return !f.got("rbn-nearby-spotters-error").empty(); }));
    EXPECT_EQ(f.got("rbn-nearby-spotters-error")[0].at("message"), json::value(st.error().message()));
  }
}

TEST(SpotsServiceTest, TheSpotterRefreshCommitsWithTheFeedOff) {
  Fixture f(R"({"myCallsign": "QX1ABC", "myGridsquare": "FN31pr", "skimmerConfig": {"spotterRadius": 30}})");
  ASSERT_TRUE(f.service->refreshNearbySpotters());
  auto sent = f.got("rbn-nearby-spotters");
  ASSERT_EQ(sent.size(), 1u);
  // Within 30 miles of FN31pr: only the spotter in the same square.
  std::vector<std::string> calls;
  for (const auto& s : sent[0].at("spotters").as_array()) calls.emplace_back(s.at("callsign").as_string());
  EXPECT_EQ(calls, std::vector<std::string>{"QX7NN"});
  EXPECT_EQ(sent[0].at("totalRbnSpotters"), json::value(4));
  const InitSpotProcessorResult pub = f.service->published();
  EXPECT_FALSE(pub.sp);
  ASSERT_TRUE(pub.spotters);
  EXPECT_EQ(*pub.spotters, (skimmer::StringSet{"QX7NN"}));
}

TEST(SpotsServiceTest, ANewRadiusOrHomeGridFindsTheSpottersAgain) {
  Fixture f(R"({"myCallsign": "QX1ABC", "myGridsquare": "FN31pr", "skimmerGoals": ["D"]})");
  f.rooms.db = membership::BuildMemberDB({member("1", "QX1ABC", "MA"), member("2", "QX2BB", "VA")});
  ASSERT_TRUE(f.service->ConnectRBN());
  ASSERT_EQ(f.site.count("GET", rbn::kSpotterListPath), 1u);
  const auto firstSP = f.service->published().sp;
  ASSERT_EQ(f.service->published().spotters->size(), 3u);
  // The windows hear of the connect's spotters once they are kept: the feed
  // said "Connected" before, and a window asking then got none.
  ASSERT_EQ(f.got("rbn-nearby-spotters").size(), 1u);
  EXPECT_EQ(f.got("rbn-nearby-spotters")[0].at("spotters").as_array().size(), 3u);

  f.change([](config::Config& c) { c.skimmerConfig.spotterRadius = 30; });
  ASSERT_TRUE(f.waitUntil([&] { return f.got("rbn-nearby-spotters").size() == 2; }));
  EXPECT_EQ(f.site.count("GET", rbn::kSpotterListPath), 2u);
  EXPECT_EQ(*f.service->published().spotters, (skimmer::StringSet{"QX7NN"}));
  EXPECT_NE(f.service->published().sp, firstSP) << "the commit rebuilt the processor";

  // A change of anything else rebuilds at once and asks for no list.
  const auto secondSP = f.service->published().sp;
  f.change([](config::Config& c) { c.skimmerGoals = std::vector<std::string>{}; });
  EXPECT_NE(f.service->published().sp, secondSP);
  EXPECT_EQ(f.site.count("GET", rbn::kSpotterListPath), 2u);
  EXPECT_EQ(f.service->published().sp->processor()->buildGoalTargetReport("QX2BB", "40M").first,
            std::vector<std::string>{});

  // The grid cleared together with the goals: nothing to discover, but the
  // goals take effect.
  const auto thirdSP = f.service->published().sp;
  f.change([](config::Config& c) {
    c.myGridsquare.clear();
    c.skimmerGoals = std::vector<std::string>{"D"};
  });
  EXPECT_NE(f.service->published().sp, thirdSP);
  ASSERT_TRUE(f.waitUntil([&] { return f.got("rbn-nearby-spotters").size() == 3; }));
  EXPECT_EQ(f.got("rbn-nearby-spotters")[2].at("hasGrid"), json::value(false));
  EXPECT_EQ(f.service->published().sp->processor()->buildGoalTargetReport("QX2BB", "40M").first,
            std::vector<std::string>{"D"});
}

TEST(SpotsServiceTest, AFailedRediscoveryRebuildsAllTheSameAndSaysWhy) {
  Fixture f(R"({"myCallsign": "QX1ABC", "myGridsquare": "FN31pr"})", {.spotterBody = "down", .spotterStatus = 503});
  f.rooms.db = membership::BuildMemberDB({member("1", "QX1ABC", "MA")});
  ASSERT_TRUE(f.service->ConnectRBN());
  // The connect's notice and its one retry first.
  ASSERT_TRUE(f.waitUntil([&] { return f.got("rbn-nearby-spotters-error").size() == 2; }));
  const auto before = f.service->published().sp;
  f.change([](config::Config& c) { c.myGridsquare = "JO01"; });
  ASSERT_TRUE(f.waitUntil([&] { return f.got("rbn-nearby-spotters-error").size() == 3; }));
  EXPECT_EQ(std::string(f.got("rbn-nearby-spotters-error")[2].at("message").as_string()).rfind(
                "RBN discovery failed: ", 0),
            0u);
  EXPECT_NE(f.service->published().sp, before);
  // The spotters of the connect stay: every listed one, accepted.
  EXPECT_TRUE(f.got("rbn-nearby-spotters").empty());
}

// The radius changes while the spotter list's site holds the answer of a
// discovery made for the old one, a requested refresh's or the connect's:
// the spotters kept in the end are those of the new radius, and no list the
// windows hear of is another radius's than the one it names.
TEST(SpotsServiceTest, AnAnswerForARadiusChangedMeanwhileIsFoundAgainForTheNewOne) {
  for (const bool connect : {false, true}) {
    SCOPED_TRACE(connect ? "the connect's discovery" : "a requested refresh");
    Fixture f(R"({"myCallsign": "QX1ABC", "myGridsquare": "FN31pr"})");
    f.rooms.db = membership::BuildMemberDB({member("1", "QX1ABC", "MA")});
    // The first answer is held; later ones come at once.
    f.site.setRoutes({{.method = "GET",
                       .path = std::string(rbn::kSpotterListPath),
                       .answers = {{.body = spots_testing::kSpotterList, .delay = 2s},
                                   {.body = spots_testing::kSpotterList}}}});
    std::jthread connecting;
    if (connect) connecting = std::jthread([&] { EXPECT_TRUE(f.service->ConnectRBN()); });
    else f.service->startSpotterRefresh();
    ASSERT_TRUE(f.waitUntil([&] { return f.site.count("GET", rbn::kSpotterListPath) == 1; }));
    f.change([](config::Config& c) { c.skimmerConfig.spotterRadius = 30; });
    if (connect) connecting.join();
    ASSERT_TRUE(f.waitUntil([&] { return !f.service->nearbyRefreshRunning(); }));

    const InitSpotProcessorResult pub = f.service->published();
    ASSERT_TRUE(pub.spotters);
    EXPECT_EQ(*pub.spotters, (skimmer::StringSet{"QX7NN"}));
    ASSERT_TRUE(pub.nearbyDetails);
    EXPECT_EQ(pub.nearbyDetails->size(), 1u);
    for (const auto& told : f.got("rbn-nearby-spotters")) {
      std::vector<std::string> calls;
      for (const auto& s : told.at("spotters").as_array()) calls.emplace_back(s.at("callsign").as_string());
      const std::vector<std::string> within =
          told.at("radiusValue") == json::value(30) ? std::vector<std::string>{"QX7NN"}
                                                    : std::vector<std::string>{"QX7NN", "QX6NB", "QX5NC"};
      EXPECT_EQ(calls, within) << json::serialize(told);
    }
  }
}

// ---- the station lookup ----

TEST(SpotsServiceTest, TheLookupUsesTheLiveStateAndAddsDistanceAndFrequency) {
  Fixture f(R"({"myCallsign": "QX1ABC", "myGridsquare": " fn31pr ", "skimmerGoals": ["D"],
                "skimmerConfig": {"spotWindow": {"enabled": false}}})");
  EXPECT_EQ(f.service->skimmerLookup("QX2BB"),
            (json::value{{"ready", false}, {"message", "Connect to RBN first — lookup uses the live award state."}}));
  f.rooms.db = membership::BuildMemberDB(
      {member("1", "QX1ABC", "MA"), member("2", "QX2BB", "VA"), member("3", "QX3CC", "ON")});
  f.rooms.grids = {{"QX2BB", "FN42"}, {"QX1ABC", "FN31pr"}};
  ASSERT_TRUE(f.service->ConnectRBN());

  json::value v = f.service->skimmerLookup("qx2bb");
  ASSERT_EQ(v.at("ready"), json::value(true));
  json::object r = v.at("result").as_object();
  EXPECT_EQ(r.at("callsign"), json::value("QX2BB"));
  EXPECT_EQ(r.at("youNeed"), json::value(json::array{"D"}));
  const grid::MilesBearing want = grid::DistanceMilesAndBearing("FN31PR", "FN42");
  EXPECT_EQ(r.at("miles"), json::value(want.miles));
  EXPECT_EQ(r.at("bearing"), json::value(want.bearing));
  EXPECT_FALSE(r.contains("freq")) << "never spotted";

  // Spotted nearby: its last frequency in MHz with four decimals; the
  // member number finds the same station.
  f.feed.sendLines({SpotLine("QX7NN-#", 7038.1, "QX2BB", 15, 22)});
  ASSERT_TRUE(f.waitUntil([&] { return !f.got("rbn-spot").empty(); }));
  r = f.service->skimmerLookup("2").at("result").as_object();
  EXPECT_EQ(r.at("callsign"), json::value("QX2BB"));
  EXPECT_EQ(r.at("freq"), json::value("7.0381"));

  // A station without a known grid: no distance or bearing.
  r = f.service->skimmerLookup("QX3CC").at("result").as_object();
  EXPECT_FALSE(r.contains("miles"));
  EXPECT_FALSE(r.contains("bearing"));

  // The operator, an unknown call and an empty query ask for no grid.
  {
    std::lock_guard lk(f.rooms.mu);
    f.rooms.resolvedWaiting.clear();
  }
  r = f.service->skimmerLookup("QX1ABC").at("result").as_object();
  EXPECT_EQ(r.at("isYou"), json::value(true));
  EXPECT_FALSE(r.contains("miles"));
  EXPECT_FALSE(r.contains("freq"));
  EXPECT_EQ(f.service->skimmerLookup("QX9NOBODY").at("result").at("found"), json::value(false));
  EXPECT_EQ(f.service->skimmerLookup("").at("result").at("found"), json::value(false));
  {
    std::lock_guard lk(f.rooms.mu);
    EXPECT_TRUE(f.rooms.resolvedWaiting.empty());
  }
}

// ---- the consumer-exit backstop ----

TEST(SpotsServiceTest, TheBackstopDecision) {
  const auto exit = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
  struct Case {
    const char* what;
    bool skimmer, tgm, connected, connecting;
    std::uint64_t genNow;
    std::chrono::milliseconds startedBeforeExit;
    bool due;
  };
  const Case cases[] = {
      {"no consumer left, connected long ago", false, false, true, false, 7, 10s, true},
      {"a skimmer window open", true, false, true, false, 7, 10s, false},
      {"a Telegraph Month window open in season", false, true, true, false, 7, 10s, false},
      {"not connected", false, false, false, false, 7, 10s, false},
      {"connecting", false, false, true, true, 7, 10s, false},
      {"the generation moved", false, false, true, false, 8, 10s, false},
      {"a connect begun less than 3 seconds before", false, false, true, false, 7, 2999ms, false},
      {"a connect begun exactly 3 seconds before", false, false, true, false, 7, 3s, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rbnExitBackstopDue(c.skimmer, c.tgm, c.connected, c.connecting, 7, c.genNow,
                                 exit - c.startedBeforeExit, exit),
              c.due)
        << c.what;
}

TEST(SpotsServiceTest, TheBackstopDropsAFeedNoConsumerHolds) {
  Fixture f(R"({"myCallsign": "QX1ABC"})", {.exitBackstop = 200ms});
  f.rooms.db = membership::BuildMemberDB({member("1", "QX1ABC", "MA")});
  const auto started = std::chrono::system_clock::now();
  ASSERT_TRUE(f.service->ConnectRBN());
  // Each exit waits for its own backstop's decision.
  const auto exited = [&](const std::string& type) {
    const std::uint64_t before = f.service->backstopsDecided();
    f.service->onConsumerProcessExit(type);
    return f.waitUntil([&] { return f.service->backstopsDecided() > before; });
  };

  // A window type that is no consumer starts nothing; a connect younger
  // than three seconds at the exit is left alone.
  f.windows.hub.Unregister(f.skimmer->client);
  f.windows.hub.Unregister(f.tgm->client);
  f.service->onConsumerProcessExit("main");
  ASSERT_TRUE(exited("skimmer"));
  EXPECT_EQ(f.service->backstopsDecided(), 1u);
  EXPECT_TRUE(f.service->IsRBNConnected());

  // Three seconds on: a new skimmer window, or a Telegraph Month window in
  // its season, keeps the feed; one outside the season keeps nothing.
  std::this_thread::sleep_until(started + 3100ms);
  auto& again = f.windows.conn("skimmer");
  ASSERT_TRUE(exited("skimmer"));
  EXPECT_TRUE(f.service->IsRBNConnected());
  f.windows.hub.Unregister(again.client);
  auto& tgmWindow = f.windows.conn("tgm");
  f.season.active = true;
  ASSERT_TRUE(exited("tgm"));
  EXPECT_TRUE(f.service->IsRBNConnected());
  f.season.active = false;
  ASSERT_TRUE(exited("tgm"));
  EXPECT_FALSE(f.service->IsRBNConnected());
  EXPECT_EQ(f.service->state(), FeedState::kIdle);
  ASSERT_TRUE(f.waitUntil([&] { return f.feed.closed(0); }));
  // The backstop says nothing to the windows.
  for (const auto& m : tgmWindow.take()) EXPECT_NE(m.at("type"), json::value("rbn-status")) << json::serialize(m);
}

}  // namespace
}  // namespace vorq::app
