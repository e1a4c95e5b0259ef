/*
 * Drives the window-message table through fake WebSocket connections and checks what each window
 * receives, what the program is asked to do and what is logged. A test fills the seams it needs,
 * opens connections by window type, sends a message from one of them and drains the queues with
 * `take()` or `types()`. Draining matters: a message left in a queue would show up in the next
 * check. Connections are numbered in the order they are made, and the expected log lines rely on
 * that numbering. The last test checks the log file name helper on its own.
 */
#include "app/window_messages.hpp"

#include "web/ws_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorq::app {
namespace {

using web::testing::FakeConn;
using web::WSClientPtr;
using web::WSHub;
using web::WSMessage;
using ::testing::ElementsAre;
namespace json = boost::json;

class Dispatch : public ::testing::Test, protected web::testing::FakeWindows {
 protected:
  // Registration comes first and the seams are filled afterwards, here and in the test bodies.
  // This works because the handlers hold a reference to `seams` and look at it when a message
  // arrives, so a copy taken at registration would break these tests.
  Dispatch() {
    addWindowMessages(table, seams);
    seams.clockSkewMs = [] { return std::int64_t{-1500}; };
  }

  // A seam that a test leaves unset stays an empty function, so each test also runs with the
  // features it doesn't mention absent.
  WindowSeams seams;
};

// The order is part of the check: boot identity first, then the clock, then the sprint answer. The
// skew of -1500 from the fixture must arrive unchanged as whole milliseconds.
TEST_F(Dispatch, MainRegistrationSendsBootAnchorAndSprintInOrder) {
  seams.activeSprint = [] { return json::value{{"active", false}}; };
  FakeConn& m = conn();
  send(m, "register", json::value{{"windowType", "main"}});
  auto got = m.take();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (json::value{{"type", "server-boot"}, {"data", {{"bootID", "boot-1"}}}}));
  EXPECT_EQ(got[1], (json::value{{"type", "time-anchor"}, {"data", {{"skewMs", -1500}}}}));
  EXPECT_EQ(got[2].at("type"), "sprint-active-changed");
  EXPECT_TRUE(logged("WS: client ws-1 registered as windowType=main"));
}

// A second window of a type that is already connected is refused but still gets the clock. The
// single start counted belongs to the first skimmer; a refused window must not start the skimmer
// work again.
TEST_F(Dispatch, DuplicateWindowGetsRefusalAndAnchorOnly) {
  int skimmerStarts = 0;
  seams.skimmerRegistered = [&](WSHub&, const WSClientPtr&) { ++skimmerStarts; };
  conn("skimmer");
  FakeConn& second = conn();
  send(second, "register", json::value{{"windowType", "skimmer"}});
  auto got = second.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (json::value{{"type", "duplicate-window"}, {"data", {{"windowId", "skimmer"}}}}));
  EXPECT_EQ(got[1].at("type"), "time-anchor");
  EXPECT_EQ(skimmerStarts, 1);
  EXPECT_TRUE(logged("WS: rejecting duplicate windowType=skimmer from client ws-2"));
  // A register without a window type still gets the clock.
  send(second, "register", json::value("skimmer"));
  EXPECT_THAT(second.types(), ElementsAre("time-anchor"));
}

TEST_F(Dispatch, OnlyTheMainWindowMayCloseTheProgramOrRaiseWindows) {
  int quits = 0, raises = 0;
  hub.SetMainGoneCallback([&] { ++quits; });
  seams.focusAllWindows = [&] { ++raises; };
  FakeConn& child = conn("notes");
  FakeConn& main = conn("main");
  send(child, "main-closing");
  send(child, "focus-all-windows");
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(main.take().empty());
  EXPECT_TRUE(logged("WS: ignoring main-closing from non-main client ws-1"));

  // The same message from the main window runs the main-gone callback once and is relayed to the
  // child, but not echoed to its sender.
  send(main, "main-closing");
  EXPECT_EQ(quits, 1);
  EXPECT_THAT(child.types(), ElementsAre("main-closing"));
  EXPECT_TRUE(main.take().empty());
}

TEST_F(Dispatch, LogEntryCallAndSkimmerMapSync) {
  FakeConn& map = conn("skimmer-map");
  FakeConn& le = conn("logentry");
  send(map, "skimmer-map-sync-request");
  // No skimmer, no call stored yet.
  EXPECT_THAT(map.types(), ElementsAre("skimmer-map-no-skimmer"));

  // An object without a call is relayed as an empty call, not dropped.
  send(le, "logentry-call", json::object{});
  auto got = map.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (json::value{{"type", "logentry-call"}, {"data", {{"call", ""}}}}));
  // An empty call counts as sent: the map is told it on its next sync.
  send(map, "skimmer-map-sync-request");
  got = map.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].at("type"), "skimmer-map-no-skimmer");
  EXPECT_EQ(got[1], (json::value{{"type", "logentry-call"}, {"data", {{"call", ""}}}}));

  FakeConn& sk = conn("skimmer");
  send(le, "logentry-call", json::value{{"call", "K1ABC"}});
  // Drops the live relay of K1ABC, so that the next check sees only what the sync request brings.
  map.take();
  send(map, "skimmer-map-sync-request");
  // With a skimmer connected the request is passed on to it, and the map gets just the stored call
  // instead of the no-skimmer notice as well.
  EXPECT_THAT(sk.types(), ElementsAre("skimmer-map-sync-request"));
  got = map.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at("data").at("call"), "K1ABC");
}

// Shows how loosely typed data is read: the id 12.9 is cut to 12, and a `front` that isn't a
// boolean counts as false, not as a message to ignore. A bare string instead of an object reports
// nothing seen.
TEST_F(Dispatch, TeamsMessagesNeedAnObject) {
  std::vector<std::pair<std::string, std::int64_t>> seen;
  std::vector<bool> focus;
  seams.teamsDMSeen = [&](const std::string& call, std::int64_t id) { seen.emplace_back(call, id); };
  seams.teamsWindowFocus = [&](bool f) { focus.push_back(f); };
  FakeConn& main = conn("main");
  FakeConn& teams = conn("teams");
  send(teams, "teams-dm-seen", json::value{{"call", "W1AW"}, {"id", 12.9}});
  send(teams, "teams-dm-seen", json::value("W1AW"));
  send(teams, "teams-focus", json::value{{"front", true}});
  send(teams, "teams-focus", json::value{{"front", "yes"}});
  EXPECT_THAT(seen, ElementsAre(std::pair<std::string, std::int64_t>{"W1AW", 12}));
  EXPECT_THAT(focus, ElementsAre(true, false));

  // window-closing from the teams window clears its front state, marks the
  // connection as closing cleanly and reaches main.
  focus.clear();
  send(teams, "window-closing", json::value{{"windowId", "teams"}});
  EXPECT_THAT(focus, ElementsAre(false));
  EXPECT_TRUE(teams.client->closingCleanly());
  EXPECT_THAT(main.types(), ElementsAre("window-closing"));
}

TEST_F(Dispatch, RelaysReachTheirWindowTypes) {
  const std::vector<std::string> types = {"main",     "notes",   "logedit",          "member-search", "skimmer-map",
                                          "teams",    "logentry", "logentry-compact", "qsotimer"};
  std::map<std::string, FakeConn*> by;
  // These nine connections are made before the sender, which makes the skimmer ws-10 in the log
  // line checked at the end.
  for (const auto& t : types) by[t] = &conn(t);
  FakeConn& sender = conn("skimmer");
  struct Case {
    std::string type;
    std::vector<std::string> targets;
  } cases[] = {
      {"notes-load", {"notes"}},
      {"logedit-load", {"logedit"}},
      {"member-search-update", {"member-search"}},
      {"skimmer-map-snapshot", {"skimmer-map"}},
      {"teams-show-tab", {"teams"}},
      {"open-notes", {"main"}},
      {"logedit-done", {"main"}},
      {"recover-done", {"main"}},
      {"open-edit-qso", {"main"}},
      {"open-tab-request", {"main"}},
      {"ale-state-changed", {"main"}},
      {"session-recovered", {"main"}},
      {"member-search-log-qso", {"main"}},
      {"member-search-search-log", {"main"}},
      {"logentry-prefill", {"logentry", "logentry-compact"}},
      {"logentry-switch-restore", {"logentry", "logentry-compact"}},
      {"qsotimer-begin", {"qsotimer"}},
      {"qsotimer-begin-request", {"logentry", "logentry-compact"}},
      {"window-ready", types},
      {"log-loaded", types},
      {"log-station-changed", types},
      {"logentry-switch-restore-ack", types},
  };
  // Each case is sent once and then every window in `types` is drained, including those that
  // should get nothing, so a relay that reaches too many windows fails as surely as one that
  // reaches too few.
  for (const auto& c : cases) {
    send(sender, c.type, json::value{{"n", 1}});
    for (const auto& t : types) {
      auto got = by[t]->take();
      bool want = std::find(c.targets.begin(), c.targets.end(), t) != c.targets.end();
      ASSERT_EQ(got.size(), want ? 1u : 0u) << c.type << " to " << t;
      if (!want) continue;
      EXPECT_EQ(got[0].at("type"), json::value(c.type));
      // The ack carries no data; every relay keeps what the sender sent.
      if (c.type == "logentry-switch-restore-ack")
        EXPECT_FALSE(got[0].as_object().contains("data"));
      else
        EXPECT_EQ(got[0].at("data"), (json::value{{"n", 1}})) << c.type;
    }
    // The sender must not get its own message back, even for the types that go to all the other
    // windows.
    EXPECT_TRUE(sender.take().empty()) << c.type;
  }
  send(sender, "no-such-type");
  EXPECT_TRUE(logged("WS: unknown message type \"no-such-type\" from ws-10"));
}

// The init answer is sent although the last used frequency and band seams are unset, and a call
// without a member number yields an empty `myVORQ`, not a missing field. An unknown request type
// is logged and gets no answer.
TEST_F(Dispatch, RequestDataAndFocus) {
  seams.settingsCopy = [] { return json::value{{"myCallsign", "N0CALL"}}; };
  seams.settingsCallsign = [] { return std::string("N0CALL"); };
  seams.memberNumberFor = [](const std::string&) { return std::string(); };
  seams.settingsResponse = [] { return json::value{{"qrzPasswordSet", false}}; };
  seams.openLogPath = [] { return std::string("/logs/my.log.adi"); };
  FakeConn& le = conn("logentry");
  send(le, "request-data", json::value{{"requestType", "init"}});
  auto got = le.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at("data").at("type"), "init");
  EXPECT_EQ(got[0].at("data").at("myVORQ"), "");
  EXPECT_EQ(got[0].at("data").at("settings").at("myCallsign"), "N0CALL");

  send(le, "request-data", json::value{{"requestType", "settings-init"}});
  got = le.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at("data").at("logFilenameStem"), "my.log");

  send(le, "request-data", json::value{{"requestType", "other"}});
  EXPECT_TRUE(le.take().empty());
  EXPECT_TRUE(logged("WS: unknown request-data type \"other\" from ws-1"));

  // A window may name itself as the target and then receives the focus message; an empty window id
  // sends nothing.
  send(le, "focus-window", json::value{{"windowId", "logentry"}});
  EXPECT_THAT(le.types(), ElementsAre("focus-window"));
  send(le, "focus-window", json::value{{"windowId", ""}});
  EXPECT_TRUE(le.take().empty());
}

// Only the last extension is removed, so "log.2026.adi" keeps "log.2026". Both slash and backslash
// end the folder part, and a name without an extension stays whole.
TEST(WSMessages, LogStem) {
  struct {
    const char* path;
    const char* stem;
  } cases[] = {{"", ""}, {"/a/b/log.2026.adi", "log.2026"}, {"C:\\logs\\my", "my"}, {"x.adi", "x"}};
  for (const auto& c : cases) EXPECT_EQ(logFilenameStem(c.path), c.stem) << c.path;
}

}  // namespace
}  // namespace vorq::app
