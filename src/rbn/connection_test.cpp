/*
 * Runs the feed client against scripted telnet servers on loopback and checks what a caller sees:
 * statuses, lines, logs and errors, along with what reaches the server. Recorder collects what the
 * client's threads report and lets the test thread wait for it; ConnectionTest supplies the
 * options, callbacks and task set. A session test typically scripts the feed, calls Connect, waits
 * for a status or a line, and then compares the history. The waits matter because reports after
 * the dial come from other threads. LineReader and the parsing of feed addresses are tested
 * without a session.
 */
#include "rbn/connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rbn/link.hpp"
#include "telnet_feed.hpp"

namespace vorq::rbn {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FeedSession;
using testing::TelnetFeed;
namespace ip = boost::asio::ip;

// What a session reported: statuses as "+ text" (connected) or "- text".
class Recorder {
 public:
  void status(bool connected, const std::string& text) { add(statuses_, (connected ? "+ " : "- ") + text); }
  void line(const std::string& l) { add(lines_, l); }
  void log(const std::string& l) { add(logs_, l); }

  std::vector<std::string> statuses() const { return get(statuses_); }
  std::vector<std::string> lines() const { return get(lines_); }
  std::vector<std::string> logs() const { return get(logs_); }

  // Waits until `pred` holds over (statuses, lines).
  bool waitFor(const std::function<bool(const std::vector<std::string>&, const std::vector<std::string>&)>& pred,
               std::chrono::milliseconds limit = 30s) const {
    // The predicate runs with mu_ held, so it must use the vectors it is given: calling statuses()
    // or lines() from it would lock the mutex twice. The limit matters to a failing test alone.
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return pred(statuses_, lines_); });
  }
  bool waitForStatus(const std::string& s, std::size_t times = 1) const {
    // Counts exact matches over the whole history, so a status that came before the call is found
    // as well. With times 2 a test waits for a second login.
    return waitFor([&](const auto& st, const auto&) { return std::count(st.begin(), st.end(), s) >= static_cast<long>(times); });
  }
  bool waitForLines(std::size_t n) const {
    return waitFor([&](const auto&, const auto& l) { return l.size() >= n; });
  }

 private:
  void add(std::vector<std::string>& to, std::string v) {
    {
      std::lock_guard lk(mu_);
      to.push_back(std::move(v));
    }
    cv_.notify_all();
  }
  std::vector<std::string> get(const std::vector<std::string>& v) const {
    std::lock_guard lk(mu_);
    return v;
  }
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> statuses_, lines_, logs_;
};

std::vector<std::string> ConnectStatuses(const std::string& host) {
  return {"- Resolving " + host + "...", "- Connecting...", "- Authenticating...", "+ Connected to RBN"};
}

// The callbacks write to rec_ from the session's threads. Members are destroyed in reverse order,
// so tasks_ goes before the recorder its tasks report to; keep that order of declaration.
class ConnectionTest : public ::testing::Test {
 protected:
  // Limits are shortened to keep the tests quick. The 50 ms delay shows up in the statuses as "1
  // seconds", which the redial tests expect.
  Options opts(const TelnetFeed& feed) {
    Options o;
    o.address = {"127.0.0.1", feed.port()};
    o.redialDelay = 50ms;
    o.promptTimeout = 2s;
    o.log = [this](const std::string& l) { rec_.log(l); };
    return o;
  }
  std::shared_ptr<Connection> make(std::string_view call, Options o) {
    return Connection::NewConnection(
        tasks_, call, [this](bool c, const std::string& m) { rec_.status(c, m); },
        [this](const std::string& l) { rec_.line(l); }, std::move(o));
  }
  // Every task of the session has returned.
  bool tasksEnd() {
    // Polls for at least ten seconds (2000 rounds of 5 ms) until no task name starts with "rbn-";
    // rfind at position 0 tests the prefix. The "join" tasks started below do not match it.
    for (int i = 0; i < 2000; ++i) {
      auto names = tasks_.names();
      if (std::none_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind("rbn-", 0) == 0; })) {
        return true;
      }
      // A finished task stays named until the set joins it at the next start.
      tasks_.start("join", [](std::stop_token) {});
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  Recorder rec_;
  util::TaskSet tasks_;
};

// A callsign of blanks is refused before any side effect: no status, no task and no connection,
// though the feed is listening.
TEST_F(ConnectionTest, BlankCallIsRefusedAndNothingDialled) {
  TelnetFeed feed;
  auto c = make("   ", opts(feed));
  auto st = c->Connect();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "callsign is required");
  EXPECT_TRUE(rec_.statuses().empty());
  EXPECT_TRUE(tasks_.names().empty());
  EXPECT_EQ(feed.connections(), 0u);
}

// The call is sent trimmed and in upper case, and lines come trimmed, with the blank ones left
// out. Two of the four scripted lines and four of the five in raw remain, hence the wait for six.
TEST_F(ConnectionTest, LogsInAndPassesEveryLineTrimmedInOrder) {
  const std::string spot = testing::SpotLine("QX2AA-#", 7038.0, "QX3BB", 12, 22);
  // Of these 10,000 bytes the first 4096 are kept; the other 5904 and the carriage return make the
  // 5905 skipped bytes in the log.
  const std::string longLine(10'000, 'x');
  FeedSession s;
  s.expectCall = "QX1ABC";
  s.lines = {spot, "   ", "", "  padded line \t"};
  // The length argument keeps the NUL byte inside the string; without it the text would end at
  // "nul".
  s.raw = "lf only\n" + std::string("nul\0byte", 8) + "\r\n" + "bad \xff\xfe utf8\r\n" + longLine + "\r\n" + "\r\n";
  TelnetFeed feed({s});
  auto c = make("  qx1abc ", opts(feed));
  ASSERT_TRUE(c->Connect());
  // The dial ran on this thread: its statuses are all in.
  EXPECT_EQ(rec_.statuses(), ConnectStatuses("127.0.0.1"));
  EXPECT_EQ(feed.call(0), "QX1ABC\r\n");
  ASSERT_TRUE(rec_.waitForLines(6));
  // A line longer than any feed line keeps its first kMaxLineBytes.
  EXPECT_THAT(rec_.lines(), ElementsAre(spot, "padded line", "lf only", std::string("nul\0byte", 8), "bad \xff\xfe utf8",
                                        longLine.substr(0, kMaxLineBytes)));

  c->Disconnect();
  ASSERT_TRUE(rec_.waitForStatus("- Disconnected from RBN"));
  EXPECT_TRUE(tasksEnd());
  c->Disconnect();  // again: nothing more happens
  auto want = ConnectStatuses("127.0.0.1");
  want.push_back("- Disconnected from RBN");
  EXPECT_EQ(rec_.statuses(), want);
  EXPECT_TRUE(feed.waitUntil([&] { return feed.closed(0); }));
  // The cut is told once for the connection, with what was skipped (the
  // rest of the line and its carriage return).
  EXPECT_THAT(rec_.logs(), ElementsAre(fmt::format("RBN: 1 feed line from 127.0.0.1:{} longer than 4096 bytes cut to "
                                                   "that length ({} bytes skipped)",
                                                   feed.port(), longLine.size() + 1 - kMaxLineBytes)));
}

// A peer that sends 64 MiB without a line end costs the reader no more than
// a few KiB: the line keeps its first kMaxLineBytes, the rest is counted as
// it arrives, and the lines behind it come whole.
TEST(LineReaderTest, AnOverLongLineIsCutAsItArrives) {
  // The feed asks for no call here, so its two prompts arrive as plain lines and show the reader
  // working before the flood.
  FeedSession s;
  s.prompt = "hello\r\n";
  s.readCall = false;
  s.commandPrompt = "ready\r\n";
  TelnetFeed feed({s});
  Link link;
  ASSERT_TRUE(link.Connect(ip::make_address("127.0.0.1"), feed.port(), 10s));
  LineReader reader(link, 4096);
  const auto deadline = Link::Clock::now() + 120s;
  auto next = [&] {
    auto l = reader.ReadThrough('\n', deadline);
    return l ? *l : "error: " + l.error().message();
  };
  EXPECT_EQ(next(), "hello\r\n");
  EXPECT_EQ(next(), "ready\r\n");

  constexpr std::uint64_t kFlood = std::uint64_t{64} << 20;
  // Sent from a second thread because 64 MiB cannot be counted on to fit the socket buffers: a
  // send from this thread could block before the read that drains them.
  std::thread sender([&] {
    feed.sendLongLine(kFlood);
    feed.sendLines({"after", std::string(kMaxLineBytes - 1, 'y'), std::string(kMaxLineBytes, 'z')});
  });
  const std::string cut = next();
  sender.join();
  EXPECT_EQ(cut, std::string(kMaxLineBytes, 'x') + "\n");
  EXPECT_LT(reader.capacity(), std::size_t{64} << 10);
  EXPECT_EQ(reader.cutLines(), 1u);
  // 67,108,864 bytes and the carriage return, less the 4096 kept, make 67,104,769.
  EXPECT_EQ(reader.droppedBytes(), kFlood + 1 - kMaxLineBytes);  // the carriage return too
  EXPECT_EQ(next(), "after\r\n");
  // At the limit a line is whole (its carriage return included); one byte
  // more and it loses that byte.
  EXPECT_EQ(next(), std::string(kMaxLineBytes - 1, 'y') + "\r\n");
  EXPECT_EQ(next(), std::string(kMaxLineBytes, 'z') + "\n");
  EXPECT_EQ(reader.cutLines(), 2u);
  // The z line has 4097 bytes before its line feed, one over the limit, so its carriage return is
  // the one byte added here.
  EXPECT_EQ(reader.droppedBytes(), kFlood + 2 - kMaxLineBytes);
}

// The first session drops and the port then refuses, so a redial has to fail before the feed comes
// back. The history is checked in three parts: a fixed start, a repeating middle and a full dial
// at the end.
TEST_F(ConnectionTest, DropRefusedRedialThenReconnect) {
  FeedSession first;
  first.lines = {"one"};
  first.raw = "DX de cut off by the clo";  // no line end: dropped
  first.end = FeedSession::End::CloseAndRefuse;
  FeedSession second;
  second.lines = {"two"};
  TelnetFeed feed({first, second});
  auto c = make("QX1ABC", opts(feed));
  ASSERT_TRUE(c->Connect());
  ASSERT_TRUE(rec_.waitFor([](const auto& st, const auto&) {
    return std::any_of(st.begin(), st.end(), [](const std::string& s) { return s.rfind("- Reconnect failed:", 0) == 0; });
  }));
  // Listening again before a refusal was seen could let the first redial succeed, and the failure
  // path would go untested.
  feed.listen();
  ASSERT_TRUE(rec_.waitForStatus("+ Connected to RBN", 2));
  ASSERT_TRUE(rec_.waitForLines(2));
  EXPECT_THAT(rec_.lines(), ElementsAre("one", "two"));

  const std::string port = std::to_string(feed.port());
  const auto st = rec_.statuses();
  auto want = ConnectStatuses("127.0.0.1");
  want.push_back("- Connection lost: EOF");
  want.push_back("- Reconnecting in 1 seconds...");
  want.push_back("- Resolving 127.0.0.1...");
  want.push_back("- Connecting...");
  want.push_back("- Reconnect failed: failed to connect to 127.0.0.1: dial tcp 127.0.0.1:" + port +
                 ": connect: connection refused");
  want.push_back("- Reconnecting in 1 seconds...");
  // Ten fixed statuses and the four of the last dial are the least there can be; with fewer, the
  // two parts compared below would overlap or run out of range.
  ASSERT_GE(st.size(), want.size() + 4);
  EXPECT_EQ(std::vector(st.begin(), st.begin() + static_cast<long>(want.size())), want);
  // Failed redials repeat the same pair until the feed listens again; then
  // the full dial, and no loss between them.
  for (std::size_t i = want.size(); i + 4 < st.size(); i += 4) {
    EXPECT_EQ(st[i], "- Resolving 127.0.0.1...");
    // want[want.size() - 2] is the ninth entry, the "Reconnect failed" text. A failed round is
    // four statuses, and the loop stops before the last four, which belong to the successful dial.
    EXPECT_EQ(st[i + 2], want[want.size() - 2]);
    EXPECT_EQ(st[i + 3], "- Reconnecting in 1 seconds...");
  }
  EXPECT_EQ(std::vector(st.end() - 4, st.end()), ConnectStatuses("127.0.0.1"));
  EXPECT_EQ(std::count(st.begin(), st.end(), "- Connection lost: EOF"), 1);
  EXPECT_THAT(rec_.logs().at(0), "RBN: dial 127.0.0.1:" + port + " failed: dial tcp 127.0.0.1:" + port +
                                     ": connect: connection refused");
  c->Disconnect();
  ASSERT_TRUE(rec_.waitForStatus("- Disconnected from RBN"));
  EXPECT_TRUE(tasksEnd());
}

// Silence on an open link is answered with a line end and is no loss. Two line ends in a row show
// that the session went on after the first; the single connection shows that it did not redial.
TEST_F(ConnectionTest, SilenceSendsALineEndAndGoesOn) {
  FeedSession s;
  TelnetFeed feed({s});
  auto o = opts(feed);
  o.silenceLimit = 100ms;
  auto c = make("QX1ABC", o);
  ASSERT_TRUE(c->Connect());
  ASSERT_TRUE(feed.waitUntil([&] { return feed.received(0).find("\r\n\r\n") != std::string::npos; }));
  EXPECT_EQ(feed.received(0).find_first_not_of("\r\n"), std::string::npos) << feed.received(0);
  EXPECT_EQ(rec_.statuses(), ConnectStatuses("127.0.0.1"));
  EXPECT_EQ(feed.connections(), 1u);
  c->Disconnect();
  ASSERT_TRUE(rec_.waitForStatus("- Disconnected from RBN"));
}

// The handler blocks on its first line until release is set. The pressure has to travel back
// through the reader and the TCP window to the feed, and after the release the lines sent must
// come out complete and in order.
TEST_F(ConnectionTest, StalledConsumerHoldsTheReaderBackAndLosesNothing) {
  FeedSession s;
  // Lines until the feed finds the client's window full, whatever the size
  // of this machine's socket buffers; a client that buffered without limit
  // would take them all.
  s.burst = 3'000'000;
  s.burstUntilBlocked = true;
  TelnetFeed feed({s});
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::string> got;
  auto c = Connection::NewConnection(
      tasks_, "QX1ABC", [this](bool con, const std::string& m) { rec_.status(con, m); },
      [&](const std::string& l) {
        // fetch_add answers the earlier count, so anything but 0 means a second call came in while
        // one was still running.
        if (inside.fetch_add(1) != 0) overlapped = true;
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return release; });
        got.push_back(l);
        lk.unlock();
        cv.notify_all();
        inside.fetch_sub(1);
      },
      opts(feed));
  ASSERT_TRUE(c->Connect());
  ASSERT_TRUE(feed.waitUntil([&] { return feed.writeBlocked(); }, 60s));
  EXPECT_FALSE(feed.burstDone(0));
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(feed.waitUntil([&] { return feed.burstDone(0); }, 60s));
  const std::size_t sent = feed.burstSent(0);
  EXPECT_LT(sent, s.burst);
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 60s, [&] { return got.size() >= sent; }));
  }
  c->Disconnect();
  ASSERT_TRUE(rec_.waitForStatus("- Disconnected from RBN"));
  ASSERT_EQ(got.size(), sent);
  // Stops at the first wrong line; a check per line could print a message for each one behind a
  // single lost line.
  for (std::size_t i = 0; i < sent; ++i) {
    if (got[i] != testing::BurstLine(i)) {
      FAIL() << "line " << i << ": " << got[i];
    }
  }
  EXPECT_FALSE(overlapped);
}

// The delay is one hour, so passing within the 30 second wait means that Disconnect woke the
// redial wait. The closing status follows the announcement directly, with no new dial between
// them.
TEST_F(ConnectionTest, DisconnectDuringTheWaitEndsAtOnce) {
  FeedSession s;
  s.end = FeedSession::End::Close;
  TelnetFeed feed({s});
  auto o = opts(feed);
  o.redialDelay = std::chrono::hours(1);
  auto c = make("QX1ABC", o);
  ASSERT_TRUE(c->Connect());
  ASSERT_TRUE(rec_.waitForStatus("- Reconnecting in 3600 seconds..."));
  c->Disconnect();
  ASSERT_TRUE(rec_.waitForStatus("- Disconnected from RBN"));
  EXPECT_TRUE(tasksEnd());
  auto want = ConnectStatuses("127.0.0.1");
  want.insert(want.end(), {"- Connection lost: EOF", "- Reconnecting in 3600 seconds...", "- Disconnected from RBN"});
  EXPECT_EQ(rec_.statuses(), want);
  EXPECT_EQ(feed.connections(), 1u);
}

// The last status is read without a wait, so the test also requires stopAll to return after the
// session has reported its end.
TEST_F(ConnectionTest, StoppingTheTaskSetEndsTheSession) {
  TelnetFeed feed;
  auto c = make("QX1ABC", opts(feed));
  ASSERT_TRUE(c->Connect());
  tasks_.stopAll();
  EXPECT_EQ(rec_.statuses().back(), "- Disconnected from RBN");
  EXPECT_TRUE(feed.waitUntil([&] { return feed.closed(0); }));
}

// An exception from the line handler ends the connection with its text as the reason, and the
// client redials as after another loss. The line behind "boom" in the same session is not
// delivered.
TEST_F(ConnectionTest, AFailingConsumerCountsAsALostConnection) {
  FeedSession first;
  first.lines = {"boom", "never handled"};
  FeedSession second;
  second.lines = {"after"};
  TelnetFeed feed({first, second});
  auto c = Connection::NewConnection(
      tasks_, "QX1ABC", [this](bool con, const std::string& m) { rec_.status(con, m); },
      [this](const std::string& l) {
        if (l == "boom") throw std::runtime_error("line handler broke");
        rec_.line(l);
      },
      opts(feed));
  ASSERT_TRUE(c->Connect());
  ASSERT_TRUE(rec_.waitForStatus("+ Connected to RBN", 2));
  ASSERT_TRUE(rec_.waitForLines(1));
  EXPECT_THAT(rec_.lines(), ElementsAre("after"));
  auto want = ConnectStatuses("127.0.0.1");
  want.insert(want.end(), {"- Connection lost: line handler broke", "- Reconnecting in 1 seconds..."});
  auto again = ConnectStatuses("127.0.0.1");
  want.insert(want.end(), again.begin(), again.end());
  EXPECT_EQ(rec_.statuses(), want);
  EXPECT_THAT(rec_.logs(), ElementsAre(HasSubstr("task \"rbn-supervisor\" failed: line handler broke")));
  EXPECT_TRUE(feed.waitUntil([&] { return feed.closed(0); }));
  c->Disconnect();
  ASSERT_TRUE(rec_.waitForStatus("- Disconnected from RBN"));
  EXPECT_TRUE(tasksEnd());
}

// The cases stop the login before or after the call, by a missing prompt or by closing. A login
// that fails inside Connect goes back to the caller and is not retried: the statuses end at
// "Authenticating" and no task is left.
TEST_F(ConnectionTest, LoginFailuresEndTheDial) {
  struct Case {
    const char* name;
    FeedSession session;
    std::string want;  // after "authentication failed: "
  };
  FeedSession noColon;
  noColon.prompt = "login please";
  FeedSession silent;
  silent.prompt = "";
  FeedSession noCommandPrompt;
  noCommandPrompt.commandPrompt = "";
  FeedSession closesAfterCall;
  closesAfterCall.expectCall = "QX9ZZZ";
  const Case cases[] = {
      {"prompt without colon", noColon, "login prompt timeout: read tcp 127.0.0.1:{}: i/o timeout"},
      {"peer never speaks", silent, "login prompt timeout: read tcp 127.0.0.1:{}: i/o timeout"},
      {"command prompt never comes", noCommandPrompt, "waiting for prompt: read tcp 127.0.0.1:{}: i/o timeout"},
      {"peer closes after the call", closesAfterCall, "waiting for prompt: EOF"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TelnetFeed feed({k.session});
    auto o = opts(feed);
    o.promptTimeout = 200ms;
    // A recorder and a task set per case keep one case's statuses out of the next; the recorder
    // comes first so that it outlives the tasks.
    Recorder rec;
    util::TaskSet tasks;
    auto c = Connection::NewConnection(
        tasks, "QX1ABC", [&](bool con, const std::string& m) { rec.status(con, m); }, [](const std::string&) {}, o);
    auto st = c->Connect();
    ASSERT_FALSE(st);
    std::string want = k.want;
    if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, std::to_string(feed.port()));
    EXPECT_EQ(st.error().message(), "authentication failed: " + want);
    EXPECT_THAT(rec.statuses(), ElementsAre("- Resolving 127.0.0.1...", "- Connecting...", "- Authenticating..."));
    EXPECT_TRUE(tasks.names().empty());
    EXPECT_TRUE(feed.waitUntil([&] { return feed.closed(0); }));
  }
}

constexpr util::Sentinel kNoSuchHost{"no such host"};

// Nothing listens on the port, so each address is refused. The resolver answers with an error, an
// empty list and then two addresses; in the last case the returned error carries the failure of
// the second address.
TEST_F(ConnectionTest, DialErrorsNameTheHostAndKeepTheirCause) {
  TelnetFeed feed;
  const std::uint16_t port = feed.port();
  feed.stopListening();
  // Each call makes a fresh connection, but they share rec_. The first two dials have no address
  // to try, so the logs checked at the end come from the third.
  auto dial = [&](Resolver r) {
    Options o = opts(feed);
    o.address.host = "feed.example";
    o.resolve = std::move(r);
    return make("QX1ABC", o)->Connect();
  };
  auto st = dial([](const std::string& h) -> util::Result<std::vector<ip::address>> {
    return util::fail(util::Error("lookup " + h + ": no such host", &kNoSuchHost));
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "DNS resolution failed: lookup feed.example: no such host");
  EXPECT_TRUE(st.error().is(kNoSuchHost));

  st = dial([](const std::string&) { return util::Result<std::vector<ip::address>>(std::vector<ip::address>{}); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no IP addresses found for feed.example");

  st = dial([](const std::string&) {
    return util::Result<std::vector<ip::address>>(
        std::vector{ip::make_address("127.0.0.1"), ip::make_address("127.0.0.2")});
  });
  ASSERT_FALSE(st);
  const std::string p = std::to_string(port);
  EXPECT_EQ(st.error().message(),
            "failed to connect to feed.example: dial tcp 127.0.0.2:" + p + ": connect: connection refused");
  EXPECT_THAT(rec_.logs(), ElementsAre("RBN: dial 127.0.0.1:" + p + " failed: dial tcp 127.0.0.1:" + p +
                                           ": connect: connection refused",
                                       "RBN: dial 127.0.0.2:" + p + " failed: dial tcp 127.0.0.2:" + p +
                                           ": connect: connection refused"));
  EXPECT_EQ(rec_.statuses().back(), "- Connecting...");
  EXPECT_TRUE(tasks_.names().empty());
}

TEST_F(ConnectionTest, IPv6FirstAndALoginFailureTriesNoFurtherAddress) {
  // Two feeds on one port: 127.0.0.1 refuses the call, 127.0.0.2 would take it.
  FeedSession refuses;
  refuses.expectCall = "SOMEONE";
  TelnetFeed bad({refuses});
  TelnetFeed good({FeedSession{}}, "127.0.0.2", bad.port());
  Options o = opts(bad);
  o.address.host = "feed.example";
  o.promptTimeout = 200ms;
  o.resolve = [](const std::string&) {
    // The mapped address counts as IPv4 and keeps its place among them.
    return util::Result<std::vector<ip::address>>(
        std::vector{ip::make_address("::ffff:127.0.0.1"), ip::make_address("::1"), ip::make_address("127.0.0.2")});
  };
  auto st = make("QX1ABC", o)->Connect();
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), HasSubstr("authentication failed: waiting for prompt: "));
  const auto logs = rec_.logs();
  ASSERT_FALSE(logs.empty());
  // ::1 has no feed on this port (or no IPv6 at all): it was tried first.
  EXPECT_THAT(logs[0], HasSubstr("RBN: dial [::1]:" + std::to_string(bad.port()) + " failed: dial tcp [::1]:"));
  EXPECT_EQ(logs.size(), 1u);
  EXPECT_EQ(bad.connections(), 1u);
  EXPECT_EQ(good.connections(), 0u);
}

// Calls Dial directly to get at the link itself, then reads the options back from the kernel. Idle
// time and probe interval are both 300 seconds, five minutes.
TEST_F(ConnectionTest, TheSystemResolverAndTheKeepAliveOptions) {
  TelnetFeed feed;
  Options o = opts(feed);
  o.address.host = "localhost";
  auto c = make("QX1ABC", o);
  auto link = c->Dial();
  ASSERT_TRUE(link) << link.error().message();
  EXPECT_EQ((*link)->addr(), "127.0.0.1:" + std::to_string(feed.port()));
  // Where the machine has ::1, it was tried (and refused) before 127.0.0.1.
  for (const auto& l : rec_.logs()) EXPECT_THAT(l, HasSubstr("RBN: dial [::1]:"));
  int fd = (*link)->nativeHandle();
  int on = 0, idle = 0, intvl = 0;
  socklen_t len = sizeof(int);
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len), 0);
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, &len), 0);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(idle, 300);
  EXPECT_EQ(intvl, 300);
  (*link)->Close();
}

TEST(FeedAddressTest, TelnetURLs) {
  struct Case {
    const char* url;
    const char* host;  // nullptr: refused
    int port;
  };
  // A URL without a port gets 7000, a bare trailing slash is accepted, and the brackets around an
  // IPv6 host are removed. Refused are another scheme or none, an empty host, a longer path and a
  // port outside 1 to 65535.
  const Case cases[] = {
      {"telnet://127.0.0.1:7300", "127.0.0.1", 7300},
      {"telnet://feed.example", "feed.example", 7000},
      {"telnet://[::1]:7001/", "::1", 7001},
      {"http://127.0.0.1:7000", nullptr, 0},
      {"telnet://127.0.0.1:0", nullptr, 0},
      {"telnet://127.0.0.1:70000", nullptr, 0},
      {"telnet://:7000", nullptr, 0},
      {"telnet://h:7000/path", nullptr, 0},
      {"127.0.0.1:7000", nullptr, 0},
  };
  for (const auto& c : cases) {
    auto a = ParseTelnetURL(c.url);
    if (c.host == nullptr) {
      EXPECT_FALSE(a) << c.url;
      continue;
    }
    ASSERT_TRUE(a) << c.url << ": " << a.error().message();
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
  }
  ::unsetenv(kFeedURLEnv);
  // With the variable unset the built-in host and port apply; clearing it first keeps the
  // environment of the test run out of the result.
  auto d = FeedAddressFromEnv();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->host, kFeedHost);
  EXPECT_EQ(d->port, 7000);
  ::setenv(kFeedURLEnv, "telnet://127.0.0.1:7555", 1);
  d = FeedAddressFromEnv();
  ::unsetenv(kFeedURLEnv);
  // The variable is cleared before the checks, because a failing ASSERT returns at once and would
  // leave it set for later tests.
  ASSERT_TRUE(d);
  EXPECT_EQ(d->host, "127.0.0.1");
  EXPECT_EQ(d->port, 7555);
}

}  // namespace
}  // namespace vorq::rbn
