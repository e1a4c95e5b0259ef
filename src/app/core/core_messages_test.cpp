#include "app/core/core_messages.hpp"

#include "app/core/core_service.hpp"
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

// Two dots in the name show that just the last extension is cut, giving the stem "my.log".
struct FixedLogName final : OpenLogName {
  std::string openLogPath() const override { return "/logs/my.log.adi"; }
};
struct RunningSprint final : ActiveSprint {
  ActiveSprintResult activeSprint() const override {
    ActiveSprintResult r;
    r.active = true;
    r.sprintType = "dovrane";
    return r;
  }
};
// Knows a single call and answers with the level suffix, so a test can see that the suffix reaches
// the window unchanged.
struct OneMember final : MemberNumbers {
  std::string memberNumberFor(const std::string& call) const override { return call == "N0CALL" ? "1234H" : ""; }
  std::optional<std::string> uniqueMemberNumberForCall(const std::string&) const override { return std::nullopt; }
  std::string memberNumberOfContact(const model::QSO&) const override { return {}; }
};

// The core's window messages on a table of fake windows.
class Dispatch : public ::testing::Test, protected web::testing::FakeWindows {
 protected:
  Dispatch() {
    // The links are given by position: open log, sprint, member numbers, sprint bonus. The
    // handlers must be on the table before a window registers, or it would miss the clock and the
    // sprint state.
    module = MakeCoreModule(parts.kernel(), core, table,
                            CoreLinks{std::make_shared<FixedLogName>(), std::make_shared<RunningSprint>(),
                                      std::make_shared<OneMember>(), std::make_shared<NullLogSprintBonus>()});
    module->addWindowMessages(table);
  }

  // The parts come before the core because the core is built from their kernel, and members are
  // initialised in declaration order.
  KernelParts parts;
  std::shared_ptr<CoreService> core = std::make_shared<CoreService>(parts.kernel());
  std::unique_ptr<Module> module;
};

TEST_F(Dispatch, MainRegistrationSendsBootAnchorAndSprintInOrder) {
  // Opened without a type, so the test sends the registration itself and can read the start
  // messages.
  FakeConn& m = conn();
  send(m, "register", json::value{{"windowType", "main"}});
  auto got = m.take();
  // The boot message comes first, then the clock that goes to each window type, then the message
  // meant for main alone.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (json::value{{"type", "server-boot"}, {"data", {{"bootID", "boot-1"}}}}));
  EXPECT_EQ(got[1], (json::value{{"type", "time-anchor"}, {"data", {{"skewMs", 0}}}}));
  EXPECT_EQ(got[2].at("type"), "sprint-active-changed");
  EXPECT_EQ(got[2].at("data").at("sprintType"), "dovrane");
  EXPECT_TRUE(logged("WS: client ws-1 registered as windowType=main"));
  // Other windows get the clock only.
  FakeConn& notes = conn();
  send(notes, "register", json::value{{"windowType", "notes"}});
  EXPECT_THAT(notes.types(), ElementsAre("server-boot", "time-anchor"));
}

TEST_F(Dispatch, DuplicateWindowGetsRefusalAndAnchorOnly) {
  conn("skimmer");
  FakeConn& second = conn();
  send(second, "register", json::value{{"windowType", "skimmer"}});
  auto got = second.take();
  // The refused window gets no boot message, yet the clock still goes out because that handler
  // also runs for a refused registration.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (json::value{{"type", "duplicate-window"}, {"data", {{"windowId", "skimmer"}}}}));
  EXPECT_EQ(got[1].at("type"), "time-anchor");
  EXPECT_TRUE(logged("WS: rejecting duplicate windowType=skimmer from client ws-2"));
  // A register without a window type still gets the clock.
  send(second, "register", json::value("skimmer"));
  EXPECT_THAT(second.types(), ElementsAre("time-anchor"));
}

TEST_F(Dispatch, OnlyTheMainWindowMayCloseTheProgram) {
  int quits = 0;
  // Counts the quits in place of ending a program.
  hub.SetMainGoneCallback([&] { ++quits; });
  // The child is opened first, which makes it ws-1 in the log line checked below.
  FakeConn& child = conn("notes");
  FakeConn& main = conn("main");
  send(child, "main-closing");
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(main.take().empty());
  EXPECT_TRUE(logged("WS: ignoring main-closing from non-main client ws-1"));

  // The same message from main raises one quit and tells the child. Main hears nothing back, since
  // the broadcast leaves out its sender.
  send(main, "main-closing");
  EXPECT_EQ(quits, 1);
  EXPECT_THAT(child.types(), ElementsAre("main-closing"));
  EXPECT_TRUE(main.take().empty());
}

TEST_F(Dispatch, AClosingWindowIsMarkedCleanAndMainHearsOfIt) {
  FakeConn& main = conn("main");
  FakeConn& notes = conn("notes");
  send(notes, "window-closing", json::value{{"windowId", "notes"}});
  // The handler sets this mark on the sender's own connection before it passes the message on to
  // main.
  EXPECT_TRUE(notes.client->closingCleanly());
  EXPECT_THAT(main.types(), ElementsAre("window-closing"));
  EXPECT_TRUE(logged("WS: window-closing from notes"));
}

TEST_F(Dispatch, LogEntryCallAndSkimmerMapSync) {
  FakeConn& map = conn("skimmer-map");
  FakeConn& le = conn("logentry");
  send(map, "skimmer-map-sync-request");
  // No skimmer, no call stored yet.
  EXPECT_THAT(map.types(), ElementsAre("skimmer-map-no-skimmer"));

  // The object has no "call" field, which reads as an empty text. It is still stored and
  // forwarded, so from here on a call counts as known.
  send(le, "logentry-call", json::object{});
  auto got = map.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (json::value{{"type", "logentry-call"}, {"data", {{"call", ""}}}}));
  // An empty call counts as sent: the map is told it on its next sync.
  send(map, "skimmer-map-sync-request");
  got = map.take();
  // Two answers: there is still no skimmer, and the stored call is repeated even though it is
  // empty.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].at("type"), "skimmer-map-no-skimmer");
  EXPECT_EQ(got[1], (json::value{{"type", "logentry-call"}, {"data", {{"call", ""}}}}));

  FakeConn& sk = conn("skimmer");
  send(le, "logentry-call", json::value{{"call", "K1ABC"}});
  // Throws away the directly forwarded call, so that the next read holds just the answers to the
  // sync.
  map.take();
  send(map, "skimmer-map-sync-request");
  EXPECT_THAT(sk.types(), ElementsAre("skimmer-map-sync-request"));
  got = map.take();
  // With a skimmer open the notice about a missing one is gone, and the request itself went to the
  // skimmer. The stored call is now "K1ABC".
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at("data").at("call"), "K1ABC");
}

TEST_F(Dispatch, RelaysReachTheirWindowTypes) {
  // The skimmer is missing from the list because it is the sender. These nine windows open first,
  // so the sender becomes ws-10, the name in the log line at the end.
  const std::vector<std::string> types = {"main",     "notes",   "logedit",          "member-search", "skimmer-map",
                                          "teams",    "logentry", "logentry-compact", "qsotimer"};
  std::map<std::string, FakeConn*> by;
  for (const auto& t : types) by[t] = &conn(t);
  FakeConn& sender = conn("skimmer");
  // Each entry gives a message type and the windows it must reach. The tab message reaches none,
  // as a skimmer may not send it, while window-ready goes to everyone but its sender.
  expectRelays(sender, by,
               {
                   {"skimmer-map-snapshot", {"skimmer-map"}},
                   {"teams-show-tab", {}},
                   {"open-tab-request", {"main"}},
                   {"window-ready", types},
               });
  send(sender, "no-such-type");
  EXPECT_TRUE(logged("WS: unknown message type \"no-such-type\" from ws-10"));
}

// The map draws what the skimmer window lists: a snapshot from any other
// window would replace it with a false picture.
TEST_F(Dispatch, MapSnapshotComesOnlyFromTheSkimmer) {
  std::map<std::string, FakeConn*> by;
  for (const auto& t : {"main", "skimmer-map", "logentry"}) by[t] = &conn(t);
  // The map window is open here, so an empty list means the snapshot was refused, not that it
  // lacked a receiver. Main has no special right either.
  expectRelays(*by["logentry"], by, {{"skimmer-map-snapshot", {}}});
  expectRelays(*by["main"], by, {{"skimmer-map-snapshot", {}}});
  EXPECT_TRUE(logged("WS: ignoring skimmer-map-snapshot from non-skimmer client"));
}

// The member search window's messages fill the log-entry form or start a log
// search: they go on only from the window type that sends them.
TEST_F(Dispatch, MemberSearchMessagesComeOnlyFromTheirWindows) {
  std::map<std::string, FakeConn*> by;
  for (const auto& t : {"main", "member-search", "logentry"}) by[t] = &conn(t);
  FakeConn& other = conn("skimmer");
  // Both outsiders try all three messages while main and the search window are open, so no message
  // can pass for lack of a check on one type.
  for (const char* type : {"member-search-log-qso", "member-search-search-log", "member-search-update"}) {
    expectRelays(other, by, {{type, {}}});
    expectRelays(*by["logentry"], by, {{type, {}}});
  }
  EXPECT_TRUE(logged("WS: ignoring member-search-log-qso from non-member-search client"));
  EXPECT_TRUE(logged("WS: ignoring member-search-update from non-main client"));
  // The right senders, in both directions: two messages go from the search window to main, and the
  // update goes from main to the search window.
  expectRelays(*by["member-search"], by,
               {{"member-search-log-qso", {"main"}}, {"member-search-search-log", {"main"}}});
  expectRelays(*by["main"], by, {{"member-search-update", {"member-search"}}});
}

// The Team window's tab is switched by the main window's menu: from another
// window the message goes nowhere.
TEST_F(Dispatch, TeamTabFollowsOnlyTheMainWindow) {
  std::map<std::string, FakeConn*> by;
  for (const auto& t : {"main", "teams", "logentry"}) by[t] = &conn(t);
  expectRelays(*by["logentry"], by, {{"teams-show-tab", {}}});
  // Even the Team window itself may not switch its tab this way.
  expectRelays(*by["teams"], by, {{"teams-show-tab", {}}});
  EXPECT_TRUE(logged("WS: ignoring teams-show-tab from non-main client"));
  expectRelays(*by["main"], by, {{"teams-show-tab", {"teams"}}});
}

TEST_F(Dispatch, RequestData) {
  parts.settings.SetFirstRun(true);  // kept in memory
  // The callsign has to be set first: with an empty one the init answer skips the member lookup
  // and sends an empty myVORQ. The default status returned here lets the change go through.
  ASSERT_TRUE(core->UpdateConfig([](config::Config& c) {
    c.myCallsign = "N0CALL";
    return util::Status{};
  }));
  // Start data is not tied to a window type, so a log-entry window can ask for the settings
  // window's data as well.
  FakeConn& le = conn("logentry");
  send(le, "request-data", json::value{{"requestType", "init"}});
  auto got = le.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at("data").at("type"), "init");
  EXPECT_EQ(got[0].at("data").at("myVORQ"), "1234H");
  EXPECT_EQ(got[0].at("data").at("settings").at("myCallsign"), "N0CALL");

  // The settings window names the open log.
  send(le, "request-data", json::value{{"requestType", "settings-init"}});
  got = le.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at("data").at("logFilenameStem"), "my.log");
  EXPECT_EQ(got[0].at("data").at("settings").at("qrzPasswordSet"), false);

  send(le, "request-data", json::value{{"requestType", "other"}});
  // An unknown request gets no answer at all, just a line in the log.
  EXPECT_TRUE(le.take().empty());
  EXPECT_TRUE(logged("WS: unknown request-data type \"other\" from ws-1"));
}

// Both kinds of slash separate folders, whatever the platform, and the name is cut at its last
// dot: "log.2026.adi" keeps "log.2026". A name without a dot stays whole, and an empty path gives
// an empty stem.
TEST(CoreMessages, LogStem) {
  struct {
    const char* path;
    const char* stem;
  } cases[] = {{"", ""}, {"/a/b/log.2026.adi", "log.2026"}, {"C:\\logs\\my", "my"}, {"x.adi", "x"}};
  for (const auto& c : cases) EXPECT_EQ(logFilenameStem(c.path), c.stem) << c.path;
}

}  // namespace
}  // namespace vorq::app
