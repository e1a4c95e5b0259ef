/*
 * Exercises the message table through fake connections: each test fills the table with handlers,
 * relays or hooks, sends messages as a window would, and compares what ran with what was logged.
 * Handlers append to the fixture's `calls`, so one list shows both which functions ran and in what
 * order, while `log` holds the refusals. Connections made by `conn` are numbered in the order of
 * creation, and the expected log lines depend on that numbering. Entries go in before the messages
 * that need them are sent, as at program start.
 */
#include "web/window_messages.hpp"

#include "web/ws_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace vorq::web {
namespace {

using testing::FakeConn;
using ::testing::ElementsAre;
namespace json = boost::json;

// Handlers capture the fixture by reference, so `calls` must outlive each dispatch; it starts
// empty for each test because gtest builds a new fixture object.
class WindowMessageTable : public ::testing::Test, protected testing::FakeWindows {
 protected:
  std::vector<std::string> calls;
};

TEST_F(WindowMessageTable, TheSendersWindowTypeIsChecked) {
  table.on("only-main", {"main"}, [&](const WSClientPtr& c, const WSMessage&) { calls.push_back(c->windowType()); });
  table.on("main-or-entry", {"main", "logentry"},
           [&](const WSClientPtr& c, const WSMessage&) { calls.push_back(c->windowType()); });
  table.on("anyone", {}, [&](const WSClientPtr& c, const WSMessage&) { calls.push_back("any:" + c->windowType()); });
  FakeConn& notes = conn("notes");
  FakeConn& entry = conn("logentry");
  FakeConn& main = conn("main");
  // This connection has sent no register message, so its window type is the empty string, which
  // matches no entry of a non-empty sender list.
  FakeConn& unregistered = conn();
  log.clear();

  // Notes is refused twice, logentry passes only the second type, main passes both, and the
  // unregistered one is refused twice: three handler calls and five log lines.
  for (FakeConn* c : {&notes, &entry, &main, &unregistered}) {
    send(*c, "only-main");
    send(*c, "main-or-entry");
  }
  send(unregistered, "anyone");
  EXPECT_THAT(calls, ElementsAre("logentry", "main", "main", "any:"));
  EXPECT_THAT(log, ElementsAre("WS: ignoring only-main from non-main client ws-1 (windowType=notes)",
                               "WS: ignoring main-or-entry from non-main/logentry client ws-1 (windowType=notes)",
                               "WS: ignoring only-main from non-main client ws-2 (windowType=logentry)",
                               "WS: ignoring only-main from non-main client ws-4 (windowType=)",
                               "WS: ignoring main-or-entry from non-main/logentry client ws-4 (windowType=)"));
}

TEST_F(WindowMessageTable, RelaysKeepTypeAndDataAndUnknownTypesAreLogged) {
  table.relay("prefill", {"main"}, {"logentry", "logentry-compact"});
  FakeConn& main = conn("main");
  FakeConn& entry = conn("logentry");
  FakeConn& compact = conn("logentry-compact");
  send(main, "prefill", json::value{{"call", "W1AW"}});
  for (FakeConn* c : {&entry, &compact}) {
    auto got = c->take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (json::value{{"type", "prefill"}, {"data", {{"call", "W1AW"}}}}));
  }
  // A relay reaches only the listed target types, so the sender gets no echo of its own message.
  EXPECT_TRUE(main.take().empty());
  // The relay checks its sender like any message.
  send(entry, "prefill", json::value{{"call", "K1ABC"}});
  // The log-entry window is a target of this relay but not an admitted sender, so its message
  // stops at the sender check and the other target stays empty.
  EXPECT_TRUE(compact.take().empty());

  log.clear();
  send(main, "no-such-type");
  // An empty type gets no special treatment: it is looked up like another type, not found, and
  // logged with empty quotes.
  send(main, "");
  EXPECT_THAT(log, ElementsAre("WS: unknown message type \"no-such-type\" from ws-1",
                               "WS: unknown message type \"\" from ws-1"));
}

TEST_F(WindowMessageTable, RegistrationHooksRunForEveryWindowFirstThenForItsType) {
  table.onRegistered("main", [&](const WSClientPtr&) { calls.push_back("main hook"); });
  // Added between the two main hooks on purpose: it must still run first, while hooks of one type
  // keep the order in which they were added.
  table.onRegistered(std::string(WindowMessages::kEveryWindow), [&](const WSClientPtr& c) {
    calls.push_back("every:" + c->windowType());
  });
  table.onRegistered("main", [&](const WSClientPtr&) { calls.push_back("second main hook"); });
  FakeConn& main = conn();
  send(main, "register", json::value{{"windowType", "main"}});
  EXPECT_THAT(main.types(), ElementsAre("server-boot"));
  EXPECT_THAT(calls, ElementsAre("every:main", "main hook", "second main hook"));

  // A refused duplicate runs the hooks of the type it holds: none.
  calls.clear();
  FakeConn& second = conn();
  send(second, "register", json::value{{"windowType", "notes"}});
  FakeConn& third = conn();
  // The second connection already holds "notes" and is live, so this claim fails and the third
  // connection's type stays empty.
  send(third, "register", json::value{{"windowType", "notes"}});
  EXPECT_THAT(third.types(), ElementsAre("duplicate-window"));
  // A register without a window type still runs the hooks for every window.
  send(third, "register", json::value("main"));
  // The first entry is the successful claim. The other two come from the third connection, first
  // refused and then sending a bare string, and both show an empty type.
  EXPECT_THAT(calls, ElementsAre("every:notes", "every:", "every:"));
}

TEST_F(WindowMessageTable, ClosingHooksOfTheSendersTypeRunBeforeTheClosingHandler) {
  table.on("window-closing", {}, [&](const WSClientPtr& c, const WSMessage&) { calls.push_back("closing:" + c->windowType()); });
  table.onClosing("teams", [&](const WSClientPtr&) { calls.push_back("teams hook"); });
  table.on("other", {}, [&](const WSClientPtr&, const WSMessage&) { calls.push_back("other"); });
  FakeConn& teams = conn("teams");
  FakeConn& notes = conn("notes");
  // The handler admits every sender, but the only closing hook belongs to "teams", so a closing
  // notes window reaches the handler alone.
  send(notes, "window-closing");
  // An ordinary message from a teams window must not set off its closing hook.
  send(teams, "other");
  send(teams, "window-closing");
  EXPECT_THAT(calls, ElementsAre("closing:notes", "other", "teams hook", "closing:teams"));
}

TEST_F(WindowMessageTable, RequestDataNeedsAnObjectAndAKnownRequestType) {
  table.onRequestData("init", [&](const WSClientPtr&, const json::object& data) {
    calls.push_back(json::serialize(data));
  });
  FakeConn& c = conn("logentry");
  log.clear();
  send(c, "request-data", json::value{{"requestType", "init"}, {"n", 1}});
  // Data that is a string, or missing as in the next send, is dropped before the request type is
  // looked at: neither send adds a log line.
  send(c, "request-data", json::value("init"));
  send(c, "request-data");
  send(c, "request-data", json::value{{"requestType", "other"}});
  // A number is not text, so the request type reads as empty and is logged as an unknown ""
  // instead of being converted to "5".
  send(c, "request-data", json::value{{"requestType", 5}});
  EXPECT_THAT(calls, ElementsAre(R"({"requestType":"init","n":1})"));
  EXPECT_THAT(log, ElementsAre("WS: unknown request-data type \"other\" from ws-1",
                               "WS: unknown request-data type \"\" from ws-1"));
}

TEST_F(WindowMessageTable, ATypeOrRequestTypeIsRegisteredOnce) {
  auto nothing = [](const WSClientPtr&, const WSMessage&) {};
  table.on("x", {}, nothing);
  // A different sender list does not make a different entry: the type name alone is the key, and
  // `relay` shares that key space with `on`.
  EXPECT_THROW(table.on("x", {"main"}, nothing), std::invalid_argument);
  EXPECT_THROW(table.relay("x", {}, {"main"}), std::invalid_argument);
  // The table's own messages are taken.
  EXPECT_THROW(table.on("register", {}, nothing), std::invalid_argument);
  EXPECT_THROW(table.relay("request-data", {}, {"main"}), std::invalid_argument);
  table.onRequestData("init", [](const WSClientPtr&, const json::object&) {});
  EXPECT_THROW(table.onRequestData("init", [](const WSClientPtr&, const json::object&) {}), std::invalid_argument);
  // An empty window type is no way to ask for every window; that is what `kEveryWindow` is for.
  EXPECT_THROW(table.onRegistered("", [](const WSClientPtr&) {}), std::invalid_argument);
}

}  // namespace
}  // namespace vorq::web
