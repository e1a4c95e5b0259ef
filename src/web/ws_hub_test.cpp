/*
 * Checks the hub without a network: fake connections stand in for windows, and a test reads their
 * queues directly where a writer would. The cases cover who may hold a window type, which
 * connections a send reaches, when a full queue ends a connection, and what is reported as windows
 * come and go. Sends run on the test's own thread, so queue lengths and callback counts are exact
 * after each call. Reading a fake connection drains it, which is why some reads ignore their
 * result: they clear the way for the next check.
 */
#include "web/ws_hub.hpp"

#include "web/http_log.hpp"
#include "web/ws_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace vorq::web {
namespace {

using testing::FakeConn;
using ::testing::ElementsAre;
namespace json = boost::json;

// Collects HTTP log lines for as long as it lives. The sink holds `this`, so the destructor must
// withdraw it, and the object must not be copied or moved while in use.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    setHTTPLogSink([this](std::string_view l) { lines.emplace_back(l); });
  }
  ~LogCapture() { setHTTPLogSink(nullptr); }
  // Counts lines that contain the part, not occurrences, so a short part also matches longer
  // messages that include it.
  int count(std::string_view part) const {
    int n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
};

TEST(WSHub, WindowTypesAreSingleInstanceExceptMain) {
  WSHub hub("boot");
  FakeConn a("ws-1"), b("ws-2"), m1("ws-3"), m2("ws-4");
  for (auto* c : {&a, &b, &m1, &m2}) hub.Register(c->client);
  EXPECT_TRUE(hub.SetWindowTypeIfUnique(a.client, "skimmer"));
  EXPECT_FALSE(hub.SetWindowTypeIfUnique(b.client, "skimmer"));
  // A refusal must leave the client without a type, or it would receive messages meant for the
  // window that holds it.
  EXPECT_EQ(b.client->windowType(), "");
  EXPECT_TRUE(hub.SetWindowTypeIfUnique(a.client, "skimmer"));  // re-register with its own type
  EXPECT_TRUE(hub.SetWindowTypeIfUnique(m1.client, "main"));
  EXPECT_TRUE(hub.SetWindowTypeIfUnique(m2.client, "main"));
  EXPECT_TRUE(hub.HasWindowType("skimmer"));
  // Window types are compared exactly, including upper and lower case.
  EXPECT_FALSE(hub.HasWindowType("Skimmer"));
  EXPECT_EQ(hub.ClientCount(), 4u);
}

// A page that wakes from sleep reconnects before its old connection is gone:
// the old one, once its read has ended, no longer holds the type.
TEST(WSHub, ReconnectReplacesAConnectionThatIsClosing) {
  WSHub hub("boot");
  FakeConn old("ws-1"), fresh("ws-2");
  hub.Register(old.client);
  hub.Register(fresh.client);
  ASSERT_TRUE(hub.SetWindowTypeIfUnique(old.client, "logentry"));
  EXPECT_FALSE(hub.SetWindowTypeIfUnique(fresh.client, "logentry"));
  // The old connection stays in the set and keeps its type string; only the closing flag makes the
  // second claim succeed.
  old.client->markClosing();
  EXPECT_TRUE(hub.SetWindowTypeIfUnique(fresh.client, "logentry"));
}

TEST(WSHub, SendOperationsChooseTheirTargetsAndEncodeOnce) {
  WSHub hub("boot");
  FakeConn sk("ws-1"), map1("ws-2"), map2("ws-3"), none("ws-4");
  for (auto* c : {&sk, &map1, &map2, &none}) hub.Register(c->client);
  hub.SetWindowTypeIfUnique(sk.client, "skimmer");
  hub.SetWindowTypeIfUnique(map1.client, "skimmer-map");
  hub.SetWindowTypeIfUnique(map2.client, "skimmer-map2");

  // The other types begin with "skimmer" as well, so this also shows that the target is matched
  // whole and not by prefix.
  hub.SendToWindow("skimmer", "a", json::value{{"x", 1}});
  EXPECT_THAT(sk.types(), ElementsAre("a"));
  EXPECT_TRUE(map1.take().empty());
  EXPECT_TRUE(none.take().empty());

  hub.Broadcast("b");
  std::deque<WSBytes> q1, q2;
  sk.client->takeAll(q1);
  none.client->takeAll(q2);
  ASSERT_EQ(q1.size(), 1u);
  ASSERT_EQ(q2.size(), 1u);
  // Compares addresses, not text: equal strings encoded separately would fail here.
  EXPECT_EQ(q1[0].get(), q2[0].get());  // one encoding shared by every target
  EXPECT_EQ(*q1[0], R"({"type":"b"})");
  map1.take();
  map2.take();

  // A JSON null counts as no data, so the envelope must lack the key altogether instead of
  // carrying a null.
  hub.BroadcastExcept(map1.client, "c", json::value(nullptr));
  EXPECT_TRUE(map1.take().empty());
  auto got = map2.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].as_object().contains("data"));
  EXPECT_EQ(sk.take().size(), 1u);
  EXPECT_EQ(none.take().size(), 1u);

  hub.Unregister(none.client);
  hub.SendToClient(none.client, "d");  // no longer registered: discarded
  EXPECT_TRUE(none.take().empty());
}

TEST(WSHub, FullQueueDropsOnlyThatConnectionOnce) {
  LogCapture log;
  WSHub hub("boot");
  FakeConn slow("ws-1"), fast("ws-2");
  hub.Register(slow.client);
  hub.Register(fast.client);
  hub.SetWindowTypeIfUnique(slow.client, "skimmer");
  // Fills the slow queue to exactly 256 messages, while the fast one is drained each round and
  // never holds more than one.
  for (int i = 0; i < 256; ++i) {
    hub.Broadcast("spot", json::value{{"i", i}});
    fast.take();
  }
  EXPECT_EQ(slow.client->queued(), 256u);
  EXPECT_EQ(*slow.cancels, 0);
  hub.Broadcast("spot", json::value{{"i", 256}});
  EXPECT_EQ(*slow.cancels, 1);
  EXPECT_TRUE(slow.client->closing());
  // The slow connection is closing by now, so this message is discarded early: no second cancel,
  // no second log line, and its queue stays at 256.
  hub.Broadcast("spot", json::value{{"i", 257}});
  EXPECT_EQ(*slow.cancels, 1);
  EXPECT_EQ(log.count("WS: client ws-1 send buffer full (windowType=skimmer, last msg \"spot\"); disconnecting"), 1);
  EXPECT_EQ(slow.client->queued(), 256u);
  // The fast window was last drained inside the loop, so it holds the two later messages, 256 and
  // 257.
  EXPECT_EQ(fast.take().size(), 2u);
}

// A window that keeps taking what it is sent is not dropped when its queue
// fills because its writer was held up; one that stopped reading is, at 256.
// Either way the queue stops growing at a ceiling.
TEST(WSHub, FullQueueDropsOnlyAWindowThatStoppedReading) {
  LogCapture log;
  WSHub hub("boot");
  auto reading = std::make_shared<std::atomic<bool>>(true);
  auto asked = std::make_shared<std::atomic<int>>(0);
  auto cancels = std::make_shared<std::atomic<int>>(0);
  // Built by hand because this test needs a `keepsReading` answer it can switch and count.
  auto healthy = std::make_shared<WSClient>(
      "ws-1", [] {}, [cancels] { ++*cancels; },
      [reading, asked] {
        ++*asked;
        return reading->load();
      });
  FakeConn stalled("ws-2");
  hub.Register(healthy);
  hub.Register(stalled.client);
  // The stalled window is dropped at message 257. The healthy one is asked at messages 257 and
  // 513, raising its limit to 512 and then 768, which is enough for 600.
  for (int i = 0; i < 600; ++i) hub.Broadcast("spot", json::value{{"i", i}});
  EXPECT_EQ(*stalled.cancels, 1);
  EXPECT_EQ(*cancels, 0);
  EXPECT_EQ(healthy->queued(), 600u);
  EXPECT_EQ(*asked, 2);  // once per 256 messages, not once per message

  // Once the writer catches up, the queue is back to 256 before asking.
  std::deque<WSBytes> out;
  // Draining also puts the limit back to 256, so the next 256 messages fit without a question and
  // `asked` stays at 2.
  healthy->takeAll(out);
  ASSERT_EQ(out.size(), 600u);
  EXPECT_EQ(boost::json::parse(*out.back()).at("data").at("i"), 599);
  for (int i = 0; i < 256; ++i) hub.Broadcast("spot", json::value{{"i", i}});
  EXPECT_EQ(*asked, 2);

  // Never past the ceiling, even for a window that reads.
  for (std::size_t i = 256; i < WSClient::kQueueCeiling + 10; ++i) hub.Broadcast("spot", json::value{{"i", 0}});
  // The queue grows from 256 to 4096; the next message finds the ceiling and ends the connection
  // although the window still reads, and the last nine are discarded.
  EXPECT_EQ(*cancels, 1);
  EXPECT_EQ(healthy->queued(), WSClient::kQueueCeiling);

  // Stopped reading: dropped at the next full queue.
  auto again = std::make_shared<WSClient>("ws-3", [] {}, [cancels] { ++*cancels; }, [reading] { return reading->load(); });
  hub.Register(again);
  reading->store(false);
  // The first 256 fit; message 257 asks, hears false and drops the connection. The healthy client
  // is already closing, so only this one adds to the shared cancel count.
  for (int i = 0; i < 257; ++i) hub.Broadcast("spot", json::value{{"i", i}});
  EXPECT_EQ(*cancels, 2);
  EXPECT_EQ(again->queued(), 256u);
  // One line each for the stalled, the healthy and the last connection.
  EXPECT_EQ(log.count("send buffer full"), 3);
}

TEST(WSHub, UnencodableDataIsLoggedAndSentToNobody) {
  LogCapture log;
  WSHub hub("boot");
  FakeConn a("ws-1");
  hub.Register(a.client);
  // JSON has no form for NaN, so encoding fails before any queue is touched.
  hub.Broadcast("x", json::value{{"v", std::nan("")}});
  EXPECT_TRUE(a.take().empty());
  EXPECT_EQ(log.count("WS: failed to marshal \"x\""), 1);
}

TEST(WSHub, ChildGoneAndMainWindowBookkeeping) {
  LogCapture log;
  WSHub hub("boot");
  std::vector<std::pair<std::string, bool>> gone;
  int mainGone = 0;
  hub.SetChildGoneCallback([&](const std::string& t, bool clean) {
    gone.emplace_back(t, clean);
    // `HasWindowType` locks the hub's set, so this call would hang or fail if `Unregister` still
    // held that lock.
    hub.HasWindowType(t);  // callbacks run without a hub lock held
  });
  hub.SetMainGoneCallback([&] { ++mainGone; });

  FakeConn clean("ws-1"), dropped("ws-2"), anon("ws-3"), main("ws-4");
  for (auto* c : {&clean, &dropped, &anon, &main}) hub.Register(c->client);
  hub.SetWindowTypeIfUnique(clean.client, "notes");
  hub.SetWindowTypeIfUnique(dropped.client, "logedit");
  hub.SetWindowTypeIfUnique(main.client, "main");
  // The first main window: this logs nothing but marks it as seen, which the later "reconnected"
  // line depends on.
  hub.CancelMainGraceTimer();
  clean.client->setClosingCleanly();
  hub.Unregister(clean.client);
  hub.Unregister(dropped.client);
  hub.Unregister(anon.client);
  // The unregistered connection is missing from the list because it had no type to report.
  EXPECT_THAT(gone, ElementsAre(std::pair<std::string, bool>{"notes", true},
                                std::pair<std::string, bool>{"logedit", false}));
  EXPECT_TRUE(clean.client->queueClosed());

  hub.Unregister(main.client);
  EXPECT_EQ(log.count("WS: main window disconnected (unclean); staying alive for reconnection"), 1);
  // Losing the connection alone must not count as the main window's goodbye; only
  // `MainClosingReceived` runs that callback.
  EXPECT_EQ(mainGone, 0);
  hub.CancelMainGraceTimer();
  // Must be checked before the next reconnect, whose longer log line contains this text and would
  // raise the count to 2.
  EXPECT_EQ(log.count("WS: main window reconnected"), 1);

  hub.MainClosingReceived();
  EXPECT_EQ(mainGone, 1);
  hub.CancelMainGraceTimer();
  EXPECT_EQ(log.count("WS: main window reconnected, main-closing state reset"), 1);
  EXPECT_EQ(log.count("WS: client ws-4 unregistered, total=0"), 1);
}

}  // namespace
}  // namespace vorq::web
