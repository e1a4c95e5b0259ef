// Real sessions through the relay's stand-in, over TLS on loopback.
#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fetch/fetch.hpp"
#include "relay_standin.hpp"
#include "test_ca.hpp"
#include "teams/session.hpp"
#include "util/testing.hpp"

namespace vorq::teams {
namespace {

using namespace std::chrono_literals;
using testing::RelayStandIn;

// One operator's program: a session and what its callbacks saw.
struct Station {
  // Guards chat, dms, closed and own, which the session's threads touch through the callbacks
  // while the test thread reads them.
  std::mutex mu;
  std::vector<std::string> chat;
  std::vector<DM> dms;
  // The outer optional says whether onClosed has run, the inner one whether it brought an error; a
  // deliberate end brings none.
  std::optional<std::optional<util::Error>> closed;
  // What resyncQSOs hands back when the session sends its own contacts again; a test fills it in
  // before the resend it is meant for.
  std::vector<OutgoingQSO> own;
  // Declared last so that it is destroyed first: the session's destructor joins its threads, and
  // until then the callbacks may still use the members above.
  std::unique_ptr<Session> s;

  Station(const RelayStandIn& relay, const std::string& call, std::shared_ptr<TokenStore> tokens = nullptr,
          std::string app = "VORQLogger 2.0.0", Duration pingIdle = {}) {
    // No eventCalendar is set, so maybeActivate returns at once and an event session starts only
    // when a test calls Activate.
    Config cfg;
    cfg.relayURL = relay.wsURL();
    cfg.app = std::move(app);
    cfg.identity = {call, 1, "Op"};
    cfg.now = [] { return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now()); };
    // Without a store, NewSession creates a private one in memory, so two stations with the same
    // callsign do not find each other's token.
    cfg.tokens = std::move(tokens);
    cfg.reconnectDelay = 20ms;  // reconnects at once; the spacing is proven in virtual time
    cfg.pingIdle = pingIdle;
    // A zero pingIdle leaves both values at zero, and NewSession then puts in its defaults of 30 s
    // and 10 s. With 300 ms the wait for a pong is 100 ms.
    cfg.pongWait = pingIdle / 3;
    cfg.onChat = [this](const ChatLine& l) {
      std::lock_guard g(mu);
      chat.push_back(l.call + ": " + l.text);
    };
    cfg.onDM = [this](const DM& d) {
      std::lock_guard g(mu);
      dms.push_back(d);
    };
    cfg.onClosed = [this](const std::optional<util::Error>& e) {
      std::lock_guard g(mu);
      closed = e;
    };
    cfg.resyncQSOs = [this](const EventWindow&) {
      std::lock_guard g(mu);
      return own;
    };
    // Dereferenced unchecked: NewSession fails only when cfg.now is missing, and it is set above.
    s = std::move(*NewSession(cfg));
  }
  // Returns nothing while the session is still running, "none" after a deliberate end, and
  // otherwise the text of the error that ended it.
  std::optional<std::string> closedWith() {
    std::lock_guard g(mu);
    if (!closed) return std::nullopt;
    return *closed ? (*closed)->message() : std::string("none");
  }
  // The live (not deleted) contacts of the replica, by id.
  std::map<std::string, std::string> contacts() {
    std::map<std::string, std::string> out;
    // ReplicatedAll still lists deleted contacts, marked as such, so they are filtered out here.
    for (const auto& q : s->ReplicatedAll()) {
      if (!q.deleted) out[q.id] = q.adif;
    }
    return out;
  }
};

// Gives each test its own relay with three seats, and its state file in a temporary directory.
class RelaySessionTest : public util::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    relay_ = std::make_unique<RelayStandIn>(RelayStandIn::Options{.stateFile = dir_ / "relay.json", .seats = 3});
    // The relay has to exist first, since it supplies the CA file that clients are to trust in
    // place of the system's.
    setenv("SSL_CERT_FILE", relay_->caFile().c_str(), 1);
  }
  void TearDown() override {
    // The environment belongs to the whole process; left set, it would point later tests at this
    // test's CA.
    unsetenv("SSL_CERT_FILE");
    TempDirTest::TearDown();
  }
  // The predicates often take Station::mu themselves, so the caller must not hold it while
  // waiting.
  bool until(const std::function<bool()>& pred) { return relay_->waitUntil(pred); }

  // An event that began an hour ago and ends in an hour, so it is running whenever the test
  // happens to run.
  static EventWindow window() {
    auto now = std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
    return {"Field Day", std::chrono::floor<std::chrono::seconds>(now) - 1h,
            std::chrono::floor<std::chrono::seconds>(now) + 1h};
  }

  // Stations are locals of a test's body, so their sessions have ended and been joined before the
  // relay goes.
  std::unique_ptr<RelayStandIn> relay_;
};

// The phases build on one another: the sequence numbers and contact counts expected later depend
// on the exact records added earlier.
TEST_F(RelaySessionTest, TwoStationsShareContactsThroughDropsRestartsAndANewEpoch) {
  auto tokensA = NewMemoryTokenStore();
  // The first station gets a store the test holds on to, so the saved token can be looked at from
  // outside.
  Station a(*relay_, "W1AW", tokensA), b(*relay_, "K1AB");
  // The lower-case station callsign is put in capitals before it is sent, hence the K1T expected
  // below.
  ASSERT_TRUE(a.s->StartCreate("Hill", "k1t"));
  ASSERT_TRUE(until([&] { return a.s->Snapshot().connected; }));
  const auto code = a.s->Snapshot().code;
  EXPECT_EQ(code, relay_->lastCode());
  EXPECT_EQ(a.s->Snapshot().station, "K1T");
  EXPECT_FALSE(tokensA->Token(code, "W1AW").empty());

  // With no token given and none stored, this is a request to join as a new member.
  ASSERT_TRUE(b.s->StartJoin(code, ""));
  ASSERT_TRUE(until([&] { return b.s->Snapshot().connected && a.s->Snapshot().members.size() == 2; }));

  // Chat and direct messages outside an event session are live.
  ASSERT_TRUE(a.s->SendChat("hello <team> & all"));
  ASSERT_TRUE(a.s->SendDM("k1ab", "psst"));
  ASSERT_TRUE(until([&] {
    std::lock_guard g(b.mu);
    return !b.chat.empty() && !b.dms.empty();
  }));
  {
    std::lock_guard g(b.mu);
    EXPECT_EQ(b.chat[0], "W1AW: hello <team> & all");
    EXPECT_TRUE(b.dms[0].live);
    // Outside an event session the message carries no record number, which reads as 0.
    EXPECT_EQ(b.dms[0].seq, 0);
  }
  EXPECT_EQ(a.s->QSOAdd("W1AW-1", "<call:4>K2XX<eor>").error().message(), "teams: no active event session");

  // An event session: records both ways, each applied once everywhere.
  ASSERT_TRUE(a.s->Activate(window()));
  // Both must be synced before contacts are added; QSOAdd was refused just above for want of an
  // event session.
  ASSERT_TRUE(until([&] { return a.s->Snapshot().synced && b.s->Snapshot().synced; }));
  ASSERT_TRUE(a.s->QSOAdd("W1AW-1", "<call:4>K2XX<eor>"));
  ASSERT_TRUE(b.s->QSOAdd("K1AB-1", "<call:4>K3YY<eor>"));
  ASSERT_TRUE(until([&] { return a.contacts().size() == 2 && b.contacts().size() == 2; }));
  EXPECT_EQ(a.s->ReplicatedAll(), b.s->ReplicatedAll());

  // A dropped connection is replayed from where it stopped, without duplicates.
  relay_->keepOut("K1AB", true);
  relay_->drop("K1AB");
  ASSERT_TRUE(until([&] { return !b.s->Snapshot().connected; }));
  ASSERT_TRUE(a.s->QSOEdit("W1AW-1", "<call:4>K2XZ<eor>"));
  ASSERT_TRUE(a.s->QSOAdd("W1AW-2", "<call:4>K4ZZ<eor>"));
  ASSERT_TRUE(a.s->QSODelete("W1AW-2"));
  // Three ids are known but two are live, because W1AW-2 was added and then deleted.
  ASSERT_TRUE(until([&] { return a.s->ReplicatedAll().size() == 3 && a.contacts().size() == 2; }));
  EXPECT_TRUE(b.s->Snapshot().unavailable);
  relay_->keepOut("K1AB", false);
  ASSERT_TRUE(until([&] { return b.s->Snapshot().synced; }));
  EXPECT_EQ(b.s->ReplicatedAll(), a.s->ReplicatedAll());
  auto syncs = relay_->received("K1AB");
  std::erase_if(syncs, [](const std::string& f) { return !f.starts_with(R"({"t":"sync")"); });
  ASSERT_GE(syncs.size(), 2u);
  // The station had applied records 1 and 2, the two first contacts, when it was cut off, so it
  // asks for what follows 2 and gets the edit, add and delete as 3 to 5.
  EXPECT_EQ(syncs.back(), fmt::format(R"({{"t":"sync","after":2,"epoch":"{}"}})", relay_->epoch(code)));

  // A restarted relay carries on: the same team, epoch and numbering.
  const auto epoch = relay_->epoch(code);
  // Counted before the restart: two more connections prove that both stations came back, whereas
  // synced alone could still describe the old links.
  const auto accepted = relay_->connections();
  relay_->restart();
  ASSERT_TRUE(until([&] {
    return relay_->connections() >= accepted + 2 && a.s->Snapshot().synced && b.s->Snapshot().synced;
  }));
  ASSERT_TRUE(b.s->QSOAdd("K1AB-2", "<call:4>K5AA<eor>"));
  ASSERT_TRUE(until([&] { return a.contacts().contains("K1AB-2"); }));
  EXPECT_EQ(relay_->epoch(code), epoch);
  // Five records came before the restart, so the next one is number 6; a relay that had lost its
  // numbering would start lower.
  EXPECT_EQ(a.s->ReplicatedAll().back().seq, 6);

  // A new epoch: the replica starts empty and each station sends its own again.
  {
    // The lists are filled before the new session starts, because adopting it is what triggers the
    // resend.
    std::lock_guard g(a.mu);
    a.own = {{"W1AW-1", "<call:4>K2XZ<eor>"}};
  }
  {
    std::lock_guard g(b.mu);
    b.own = {{"K1AB-1", "<call:4>K3YY<eor>"}, {"K1AB-2", "<call:4>K5AA<eor>"}};
  }
  relay_->endSession(code);
  ASSERT_TRUE(until([&] { return !a.s->Snapshot().session && !b.s->Snapshot().session; }));
  EXPECT_TRUE(a.s->ReplicatedAll().empty());
  ASSERT_TRUE(b.s->Activate(window()));
  // One contact from W1AW and two from K1AB. W1AW-2 is in neither list, so it does not come back.
  ASSERT_TRUE(until([&] { return a.contacts().size() == 3 && b.contacts().size() == 3; }));
  EXPECT_NE(relay_->epoch(code), epoch);
  // Three records in all: each contact was sent once, and nothing of the old epoch was carried
  // over.
  EXPECT_EQ(relay_->records(code), 3u);

  // Leaving removes the member and its stored token; the other sees it go.
  a.s->Leave();
  // No waiting is needed: Leave joins the connection task, which calls onClosed before it ends.
  EXPECT_EQ(a.closedWith(), "none");
  EXPECT_TRUE(tokensA->Token(code, "W1AW").empty());
  ASSERT_TRUE(until([&] { return b.s->Snapshot().members.size() == 1; }));
}

TEST_F(RelaySessionTest, RefusalsEndTheSessionWithTheRelaysCode) {
  Station owner(*relay_, "W1AW");
  ASSERT_TRUE(owner.s->StartCreate("Hill", "K1T"));
  ASSERT_TRUE(until([&] { return owner.s->Snapshot().connected; }));
  const auto code = owner.s->Snapshot().code;

  // The second case claims a callsign in use without any token, the third with an invalid one, and
  // the relay answers them with different codes.
  struct Case {
    std::string call, code, token, want;
  } cases[] = {
      {"K1AB", "ZZZZZZ", "", "teams: relay error bad-code: no team has this code"},
      {"W1AW", code, "", "teams: relay error call-taken: this callsign is already in the team"},
      {"W1AW", code, "forged", "teams: relay error bad-token: the membership token is not valid"},
  };
  for (const auto& c : cases) {
    Station st(*relay_, c.call);
    // Starting succeeds even when the join will be refused, since it only launches the connection
    // task; the refusal arrives through onClosed.
    ASSERT_TRUE(st.s->StartJoin(c.code, c.token));
    ASSERT_TRUE(until([&] { return st.closedWith().has_value(); })) << c.want;
    EXPECT_EQ(st.closedWith(), c.want);
  }

  // The third seat is the last.
  Station b(*relay_, "K1AB"), c(*relay_, "K1AC"), d(*relay_, "K1AD");
  ASSERT_TRUE(b.s->StartJoin(code, ""));
  ASSERT_TRUE(c.s->StartJoin(code, ""));
  // Both must be seated before the fourth station tries, or it could take the last seat itself.
  // The owner holds the first.
  ASSERT_TRUE(until([&] { return b.s->Snapshot().connected && c.s->Snapshot().connected; }));
  ASSERT_TRUE(d.s->StartJoin(code, ""));
  ASSERT_TRUE(until([&] { return d.closedWith().has_value(); }));
  EXPECT_EQ(d.closedWith(), "teams: relay error team-full: the team has no free seat");

  // The same member from another computer displaces the first connection.
  auto [bcode, btoken] = b.s->Membership();
  Station b2(*relay_, "K1AB");
  ASSERT_TRUE(b2.s->StartJoin(bcode, btoken));
  ASSERT_TRUE(until([&] { return b.closedWith().has_value() && b2.s->Snapshot().connected; }));
  // The code is terminal, so the displaced session stays away; if it reconnected, the two would
  // keep pushing each other out.
  EXPECT_EQ(b.closedWith(), "teams: relay error superseded: connected from another computer");

  // Evicted: the member's client is told so and forgets its token.
  ASSERT_TRUE(owner.s->Evict("k1ac"));
  ASSERT_TRUE(until([&] { return c.closedWith().has_value(); }));
  EXPECT_EQ(c.closedWith(), "teams: relay error evicted: removed by W1AW");
  // The second half of the membership is the token; the session has dropped it.
  EXPECT_TRUE(c.s->Membership().second.empty());

  // A program below the relay's minimum version.
  RelayStandIn strict({.stateFile = dir_ / "strict.json", .minVersion = "2.1"});
  // The variable names a single file, so this takes trust away from the first relay; it therefore
  // comes at the end of the test.
  setenv("SSL_CERT_FILE", strict.caFile().c_str(), 1);
  // 2.0.9 is below 2.1 because the second number decides: 0 is less than 1.
  Station old(strict, "W1AW", nullptr, "VORQLogger 2.0.9");
  ASSERT_TRUE(old.s->StartCreate("Hill", "K1T"));
  ASSERT_TRUE(until([&] { return old.closedWith().has_value(); }));
  EXPECT_EQ(old.closedWith(), "teams: relay error version-unsupported: please update the program");
}

TEST_F(RelaySessionTest, HostileFramesAreSkippedAndAnOversizedOneEndsTheConnection) {
  Station a(*relay_, "W1AW");
  ASSERT_TRUE(a.s->StartCreate("Hill", "K1T"));
  ASSERT_TRUE(until([&] { return a.s->Snapshot().connected; }));
  const auto code = a.s->Snapshot().code;
  ASSERT_TRUE(a.s->Activate(window()));
  ASSERT_TRUE(until([&] { return a.s->Snapshot().synced; }));
  const auto epoch = relay_->epoch(code);

  // These first four messages fail to decode, and the session's reader goes on to the next message
  // without ending the connection.
  relay_->sendRaw("W1AW", "not json");
  relay_->sendRaw("W1AW", "[1,2]");
  relay_->sendRaw("W1AW", R"({"t":"chat","seq":"1","from":{"call":"K1AB"}})");
  relay_->sendRaw("W1AW", R"({"t":"roster","members":[{"call":"K1AB","online":"yes"}]})");
  // A valid frame apart from a key nobody knows. It ends the event session for the client alone;
  // the relay still has its own running.
  relay_->sendRaw("W1AW", R"({"t":"session","session":null,"bogus":1})", /*binary=*/true);
  EXPECT_TRUE(until([&] { return !a.s->Snapshot().session; })) << "a binary message is read as any other";
  // Ends it on the relay too, so that the next activation opens a new epoch and the one saved
  // above becomes old.
  relay_->endSession(code);
  ASSERT_TRUE(a.s->Activate(window()));
  ASSERT_TRUE(until([&] { return a.s->Snapshot().synced; }));
  relay_->sendRaw("W1AW", fmt::format(R"({{"t":"qso-add","seq":1,"epoch":"{}","from":{{"call":"K1AB"}},"id":"K1AB-1","adif":"x"}})",
                                      epoch));
  // Sent after the stale record and applied in arrival order, so once this reject shows, the
  // record has already been dealt with and the empty replica means something.
  relay_->sendRaw("W1AW", R"({"t":"error","code":"rate-limited","msg":"slow"})");
  ASSERT_TRUE(until([&] { return a.s->Snapshot().lastReject.has_value(); }));
  EXPECT_TRUE(a.s->ReplicatedAll().empty()) << "a record of an old epoch";
  EXPECT_TRUE(a.s->Snapshot().connected);

  // Over 1 MiB: the connection ends and comes back.
  const auto before = relay_->connections();
  // One byte past 1 MiB, that is 1,048,577 bytes.
  relay_->sendRaw("W1AW", std::string((1 << 20) + 1, ' '));
  ASSERT_TRUE(until([&] { return relay_->connections() > before && a.s->Snapshot().synced; }));
  // Losing a connection is not fatal: the session dials again and onClosed is not called.
  EXPECT_FALSE(a.closedWith().has_value());

  // A rate limit on demand is kept as the connection's reject.
  relay_->rateLimitNext("W1AW");
  ASSERT_TRUE(a.s->SendChat("x"));
  ASSERT_TRUE(until([&] {
    auto r = a.s->Snapshot().lastReject;
    // The earlier reject said "slow" and was cleared on reconnecting, so this text can only come
    // from the new refusal.
    return r && r->code == "rate-limited" && r->msg == "slow down";
  }));
}

TEST_F(RelaySessionTest, ARelayThatStopsReadingCostsAWriteItsLimitAndTheConnection) {
  Station a(*relay_, "W1AW");
  ASSERT_TRUE(a.s->StartCreate("Hill", "K1T"));
  ASSERT_TRUE(until([&] { return a.s->Snapshot().connected; }));
  const auto before = relay_->connections();
  // With nobody reading, the buffers between the two ends fill up until a write can no longer
  // finish.
  relay_->stopReading("W1AW", true);
  std::string text;
  for (int i = 0; i < 512; ++i) text += "\u20ac";  // 1.5 KB a frame
  util::Status st;
  // Stops at the first failed send, so st keeps that error; a later send could fail for another
  // reason. The count merely keeps the loop finite.
  for (int i = 0; i < 1'000'000 && (st = a.s->SendChat(text)); ++i) {
  }
  ASSERT_FALSE(st) << "the window filled";
  EXPECT_EQ(st.error().message(), "teams: write: context deadline exceeded");
  // The connection count has to rise as well, since connected alone could still describe the
  // stalled link.
  ASSERT_TRUE(until([&] { return relay_->connections() > before && a.s->Snapshot().connected; }))
      << "the connection was given up and made again";
  EXPECT_TRUE(a.s->SendChat("back"));
}

// A link that carries frames one way only, either way, on every connection
// for a while (the keep-alive made short): the member says it cannot share
// while it lasts, and afterwards both members hold every contact, each
// added once on the relay.
TEST_F(RelaySessionTest, AOneWayLinkLeavesTheMemberUnavailableUntilItHealsAndThenEverythingArrivesOnce) {
  Station a(*relay_, "W1AW", nullptr, "VORQLogger 2.0.0", 300ms), b(*relay_, "K1AB", nullptr, "VORQLogger 2.0.0", 300ms);
  ASSERT_TRUE(a.s->StartCreate("Hill", "K1T"));
  ASSERT_TRUE(until([&] { return a.s->Snapshot().connected; }));
  const auto code = a.s->Snapshot().code;
  ASSERT_TRUE(b.s->StartJoin(code, ""));
  ASSERT_TRUE(a.s->Activate(window()));
  ASSERT_TRUE(until([&] { return a.s->Snapshot().synced && b.s->Snapshot().synced; }));

  int n = 0;
  for (auto way : {RelayStandIn::OneWay::kFromMember, RelayStandIn::OneWay::kToMember}) {
    SCOPED_TRACE(way == RelayStandIn::OneWay::kFromMember ? "from the member" : "to the member");
    relay_->oneWay("K1AB", way, 3s);
    // With a ping interval of 300 ms and checks every 100 ms, the silence should show long before
    // these 3 seconds are over.
    const auto healed = std::chrono::steady_clock::now() + 3s;
    ++n;
    const std::string mine = fmt::format("K1AB-{}", n), theirs = fmt::format("W1AW-{}", n);
    {
      // Listed before it is added, so a resend after the link heals includes it even if the first
      // attempt never reached the relay.
      std::lock_guard g(b.mu);
      b.own.push_back({mine, "<call:4>K2XX<eor>"});  // the application's resend list
    }
    // Succeeds even on a link that loses what the member sends: the write is accepted locally and
    // nothing reports the loss.
    ASSERT_TRUE(b.s->QSOAdd(mine, "<call:4>K2XX<eor>"));
    ASSERT_TRUE(a.s->QSOAdd(theirs, "<call:4>K3YY<eor>"));
    ASSERT_TRUE(until([&] {
      // One snapshot for all the conditions, so that they describe the same moment.
      const auto snap = b.s->Snapshot();
      return !snap.connected && snap.unavailable && snap.interruption && snap.interruption->is(kRelayNotAnswering);
    }));
    EXPECT_LT(std::chrono::steady_clock::now(), healed) << "noticed only after the link healed";
    // Each side must hold the contact made by the other, which shows that both directions work
    // again.
    ASSERT_TRUE(until([&] {
      return a.contacts().contains(mine) && b.contacts().contains(theirs) && b.s->Snapshot().connected;
    }));
    EXPECT_FALSE(b.s->Snapshot().unavailable);
  }
  // Counts the add records per contact in the relay's history. A replica holds one entry per id
  // and would hide a contact that was added twice.
  std::map<std::string, int> adds;
  for (const auto& r : relay_->history(code)) {
    auto v = boost::json::parse(r).as_object();
    if (v.at("t").as_string() == "qso-add") ++adds[std::string(v.at("id").as_string())];
  }
  // By the second round the resend list also holds K1AB-1, already on the relay, and it must not
  // be added again.
  EXPECT_EQ(adds, (std::map<std::string, int>{{"K1AB-1", 1}, {"K1AB-2", 1}, {"W1AW-1", 1}, {"W1AW-2", 1}}));
}

TEST_F(RelaySessionTest, HealthAnswersOverTheSameTrustStore) {
  auto ok = fetch::Get(fetch::Context::WithTimeout(20s), {.url = relay_->healthURL()});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->status, 200);
  relay_->setHealthy(false);
  auto down = fetch::Get(fetch::Context::WithTimeout(20s), {.url = relay_->healthURL()});
  // A 503 is still an answer, so the fetch itself succeeds and the status tells the relay is
  // unwell.
  ASSERT_TRUE(down) << down.error().message();
  EXPECT_EQ(down->status, 503);

  // Another CA's file: the certificate is refused, never waved through.
  testing::TestCA other;
  auto otherFile = dir_ / "other-ca.pem";
  util::testing::spit(otherFile, other.certPEM());
  // The same relay and certificate as before; only the trusted CA differs, so a refusal can have
  // no other cause.
  setenv("SSL_CERT_FILE", otherFile.c_str(), 1);
  auto refused = fetch::Get(fetch::Context::WithTimeout(20s), {.url = relay_->healthURL()});
  ASSERT_FALSE(refused);
  // Only the beginning is compared, because the reason that follows is worded by the TLS library.
  EXPECT_TRUE(refused.error().message().starts_with("the server's certificate was refused: "))
      << refused.error().message();
}

}  // namespace
}  // namespace vorq::teams
