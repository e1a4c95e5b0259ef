#include "teams/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace vorq::teams {
namespace {

using namespace std::chrono_literals;

util::SysTime at(std::string_view text) { return *util::ParseRFC3339(text); }
const util::SysTime kT0 = at("2026-03-14T18:00:00Z");
// The welcome of a connection after the first, in the event session e1.
const std::string kWelcomeE1 =
    R"({"t":"welcome","code":"ABC123","session":{"event":{"label":"FD","start":"2026-03-14T00:00:00Z","end":"2026-03-15T00:00:00Z"},"epoch":"e1"}})";

// Waits until `pred` holds; the cap only turns a hang into a failure.
template <class Pred>
bool eventually(Pred pred) {
  auto cap = std::chrono::steady_clock::now() + 60s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > cap) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Virtual time: it moves only when the test moves it. Knows which waits of
// the session are under way, so the test can run time to the next deadline.
class VirtualClock final : public Waits {
 public:
  util::SysTime now() const { return util::SysTime(Duration(ns_.load())); }
  void advanceTo(util::SysTime t) {
    auto v = t.time_since_epoch().count();
    auto cur = ns_.load();
    while (cur < v && !ns_.compare_exchange_weak(cur, v)) {
    }
  }
  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, util::SysTime until,
                 std::stop_token stop, const std::function<bool()>& ready) override {
    {
      std::lock_guard g(mu_);
      active_.insert(until);
      ++begun_;
    }
    // The short real wait only notices virtual time moving; nothing depends
    // on its length.
    while (!ready() && now() < until && !stop.stop_requested()) cv.wait_for(lock, stop, 1ms, ready);
    {
      std::lock_guard g(mu_);
      active_.erase(active_.find(until));
    }
    return ready();
  }
  std::size_t active() {
    std::lock_guard g(mu_);
    return active_.size();
  }
  uint64_t begun() {
    std::lock_guard g(mu_);
    return begun_;
  }
  // The deadline of the one wait under way, if exactly one is.
  std::optional<util::SysTime> soleDeadline() {
    std::lock_guard g(mu_);
    if (active_.size() != 1) return std::nullopt;
    return *active_.begin();
  }
  // The earliest deadline of a wait begun after the first `after` waits.
  util::SysTime nextDeadline(uint64_t after) {
    util::SysTime d{};
    EXPECT_TRUE(eventually([&] {
      std::lock_guard g(mu_);
      if (begun_ <= after || active_.empty()) return false;
      d = *active_.begin();
      return true;
    }));
    return d;
  }
  // Runs time to the next deadline and waits until the session waits again.
  util::SysTime step() {
    auto n = begun();
    auto d = nextDeadline(n - 1);
    advanceTo(d);
    EXPECT_TRUE(eventually([&] { return begun() > n; }));
    return d;
  }

 private:
  std::atomic<Duration::rep> ns_{kT0.time_since_epoch().count()};
  std::mutex mu_;
  std::multiset<util::SysTime> active_;
  uint64_t begun_ = 0;
};

// One connection whose relay side the test plays.
class ScriptedConn final : public FrameConn {
 public:
  explicit ScriptedConn(VirtualClock& clock) : clock_(clock) {}
  util::Status Close() override {
    std::lock_guard l(mu_);
    closed_ = true;
    closedAt_ = clock_.now();
    cv_.notify_all();
    return {};
  }
  util::Result<std::string> ReadFrame(const Context& ctx) override {
    std::unique_lock l(mu_);
    cv_.wait(l, ctx.stop, [&] { return closed_ || !in_.empty(); });
    if (!in_.empty()) {
      auto m = std::move(in_.front());
      in_.pop_front();
      return m;
    }
    return util::fail("teams: read: connection closed");
  }
  util::Status WriteFrame(const Context&, std::string_view frame) override {
    std::function<void(std::string_view)> hook;
    {
      std::lock_guard l(mu_);
      tried_.emplace_back(frame);
      if (closed_ || failWrites_) return util::fail("teams: write: broken pipe");
      out_.emplace_back(frame);
      outAt_.push_back(clock_.now());
      hook = onWrite_;
    }
    // The relay's side acting before the write returns.
    if (hook) hook(frame);
    return {};
  }
  // Runs inside each later write, once the frame is out.
  void onWrite(std::function<void(std::string_view)> hook) {
    std::lock_guard l(mu_);
    onWrite_ = std::move(hook);
  }
  // Answers each ping written since the last call with a pong.
  void answerPings() {
    std::size_t pings;
    {
      std::lock_guard l(mu_);
      pings = std::count(out_.begin(), out_.end(), std::string(R"({"t":"ping"})"));
    }
    for (; pongs_ < pings; ++pongs_) push(R"({"t":"pong"})");
  }
  void push(std::string msg) {
    std::lock_guard l(mu_);
    in_.push_back(std::move(msg));
    cv_.notify_all();
  }
  void failWrites() {
    std::lock_guard l(mu_);
    failWrites_ = true;
  }
  std::vector<std::string> written() {
    std::lock_guard l(mu_);
    return out_;
  }
  // When `frame` was written (its n-th time, from 0), or none.
  std::optional<util::SysTime> writtenAt(std::string_view frame, std::size_t n = 0) {
    std::lock_guard l(mu_);
    for (std::size_t i = 0; i < out_.size(); ++i) {
      if (out_[i] == frame && n-- == 0) return outAt_[i];
    }
    return std::nullopt;
  }
  // Frames written that begin with `prefix`; with `tried`, failed writes too.
  std::size_t count(std::string_view prefix, bool tried = false) {
    std::lock_guard l(mu_);
    const auto& v = tried ? tried_ : out_;
    return std::count_if(v.begin(), v.end(), [&](const auto& f) { return f.starts_with(prefix); });
  }
  bool closed() {
    std::lock_guard l(mu_);
    return closed_;
  }
  util::SysTime closedAt() {
    std::lock_guard l(mu_);
    return closedAt_;
  }

 private:
  VirtualClock& clock_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::string> in_;
  std::vector<std::string> out_, tried_;
  std::vector<util::SysTime> outAt_;
  std::function<void(std::string_view)> onWrite_;
  std::size_t pongs_ = 0;
  bool closed_ = false, failWrites_ = false;
  util::SysTime closedAt_{};
};

// Hands out scripted connections while `up`, else fails like a relay that is down.
class ScriptedDialer final : public Dialer {
 public:
  explicit ScriptedDialer(VirtualClock& clock) : clock_(clock) {}
  util::Result<std::unique_ptr<FrameConn>> Dial(const Context&, const std::string& url) override {
    std::lock_guard l(mu_);
    urls_.push_back(url);
    if (!up_) return util::fail("teams: dial: connection refused");
    auto c = std::make_shared<ScriptedConn>(clock_);
    conns_.push_back(c);
    struct Shared final : FrameConn {
      std::shared_ptr<ScriptedConn> c;
      util::Status Close() override { return c->Close(); }
      util::Result<std::string> ReadFrame(const Context& ctx) override { return c->ReadFrame(ctx); }
      util::Status WriteFrame(const Context& ctx, std::string_view f) override { return c->WriteFrame(ctx, f); }
    };
    auto s = std::make_unique<Shared>();
    s->c = c;
    return std::unique_ptr<FrameConn>(std::move(s));
  }
  void setUp(bool up) {
    std::lock_guard l(mu_);
    up_ = up;
  }
  std::size_t dials() {
    std::lock_guard l(mu_);
    return urls_.size();
  }
  std::vector<std::string> urls() {
    std::lock_guard l(mu_);
    return urls_;
  }
  // The n-th connection (from 0), once dialled.
  std::shared_ptr<ScriptedConn> conn(std::size_t n) {
    std::shared_ptr<ScriptedConn> c;
    EXPECT_TRUE(eventually([&] {
      std::lock_guard l(mu_);
      if (conns_.size() > n) c = conns_[n];
      return c != nullptr;
    }));
    return c;
  }

 private:
  VirtualClock& clock_;
  std::mutex mu_;
  bool up_ = true;
  std::vector<std::string> urls_;
  std::vector<std::shared_ptr<ScriptedConn>> conns_;
};

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    cfg_.relayURL = "wss://relay.test/v1/ws";
    cfg_.app = "VORQLogger 1.0";
    cfg_.identity = {"W1AW", 7, "Hiram"};
    cfg_.now = [this] { return clock_->now(); };
    cfg_.waits = clock_;
    cfg_.dialer = dialer_;
    cfg_.tokens = tokens_;
    cfg_.onUpdate = [this] { ++updates_; };
    cfg_.onChat = [this](const ChatLine& l) {
      std::lock_guard g(mu_);
      announced_.push_back(l);
    };
    cfg_.onDM = [this](const DM& d) {
      std::lock_guard g(mu_);
      dms_.push_back(d);
    };
    cfg_.onDMFailed = [this](const std::string& to, const std::string& msg) {
      std::lock_guard g(mu_);
      dmFailed_.push_back(to + ": " + msg);
    };
    cfg_.onClosed = [this](const std::optional<util::Error>& e) {
      std::lock_guard g(mu_);
      ++closedCalls_;
      closedWith_ = e;
    };
  }

  std::unique_ptr<Session> make() {
    auto s = NewSession(cfg_);
    EXPECT_TRUE(s) << s.error().message();
    return std::move(*s);
  }
  // A session joined to team ABC123 whose welcome carries `session`; returns
  // its connection once the sync went out.
  std::shared_ptr<ScriptedConn> joined(Session& s, std::string_view session = R"({"event":{"label":"FD","start":"2026-03-14T00:00:00Z","end":"2026-03-15T00:00:00Z"},"epoch":"e1","seq":0})") {
    EXPECT_TRUE(s.StartJoin("abc123", "tok-1"));
    auto c = dialer_->conn(0);
    c->push(fmt::format(R"({{"t":"welcome","team":"Hill","station":"K1T","code":"ABC123","token":"tok-2",)"
                        R"("members":[{{"call":"W1AW","nr":7}},{{"call":"K1AB","nr":9,"online":true}}],"session":{}}})",
                        session.empty() ? "null" : session));
    EXPECT_TRUE(eventually([&] { return s.Snapshot().connected && (session.empty() || c->count(R"({"t":"sync")") > 0); }));
    return c;
  }
  static std::string rec(std::string_view t, int64_t seq, std::string_view from, std::string_view extra,
                         std::string_view epoch = "e1") {
    return fmt::format(R"({{"t":"{}","seq":{},"epoch":"{}","from":{{"call":"{}","nr":1}},"ts":"t{}"{}}})", t, seq,
                       epoch, from, seq, extra);
  }
  // Waits until every message pushed so far has been applied: a refused
  // direct message to a marker call is reported after them.
  void drain(Session&, ScriptedConn& c) {
    auto marker = fmt::format("DRAIN{}", ++drains_);
    c.push(fmt::format(R"({{"t":"error","code":"x","msg":"m","to":"{}"}})", marker));
    ASSERT_TRUE(eventually([&] {
      std::lock_guard g(mu_);
      return std::find(dmFailed_.begin(), dmFailed_.end(), marker + ": m") != dmFailed_.end();
    }));
  }

  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<ScriptedDialer> dialer_ = std::make_shared<ScriptedDialer>(*clock_);
  std::shared_ptr<MemoryTokenStore> tokens_ = NewMemoryTokenStore();
  Config cfg_;
  std::atomic<int> updates_{0};
  int drains_ = 0;
  std::mutex mu_;
  std::vector<ChatLine> announced_;
  std::vector<DM> dms_;
  std::vector<std::string> dmFailed_;
  int closedCalls_ = 0;
  std::optional<util::Error> closedWith_;
};

TEST_F(SessionTest, StartChecks) {
  auto cfg = cfg_;
  cfg.now = nullptr;
  EXPECT_EQ(NewSession(cfg).error().message(), "teams: Config.Now is required");

  struct Case {
    std::string team, station, want;
  } cases[] = {
      {"", "K1T", "teams: team name must be 1 to 32 characters"},
      {"   ", "K1T", "teams: team name must be 1 to 32 characters"},
      {std::string(33, 'x'), "K1T", "teams: team name must be 1 to 32 characters"},
      {"Hill", "K1", "teams: station callsign must be 3 to 12 characters"},
      {"Hill", "K1ABCDEFGHIJK", "teams: station callsign must be 3 to 12 characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(make()->StartCreate(c.team, c.station).error().message(), c.want) << c.team;
  EXPECT_EQ(make()->StartJoin("  ", "").error().message(), "teams: join code required");

  auto s = make();
  ASSERT_TRUE(s->StartCreate(" " + std::string(32, 'x') + " ", " k1team "));
  EXPECT_EQ(s->StartJoin("ABC123", "").error().message(), "teams: session already started");
  auto c = dialer_->conn(0);
  ASSERT_TRUE(eventually([&] { return c->written().size() == 2; }));
  EXPECT_EQ(c->written()[0], R"({"t":"hello","app":"VORQLogger 1.0","call":"W1AW","nr":7,"name":"Hiram"})");
  EXPECT_EQ(c->written()[1], R"({"t":"create","team":")" + std::string(32, 'x') + R"(","station":"K1TEAM"})");
  EXPECT_EQ(dialer_->urls()[0], "wss://relay.test/v1/ws");
}

TEST_F(SessionTest, BackoffDoublesToSixtyFourAndResetsOnlyAfterAWelcome) {
  dialer_->setUp(false);
  auto s = make();
  ASSERT_TRUE(s->StartJoin("ABC123", ""));
  for (Duration base : {2s, 4s, 8s, 16s, 32s, 64s, 64s, 64s}) {
    auto n = clock_->begun();
    auto d = clock_->nextDeadline(n ? n - 1 : 0) - clock_->now();
    EXPECT_GE(d, base);
    EXPECT_LT(d, base + base / 2);
    EXPECT_TRUE(s->Snapshot().unavailable);
    clock_->step();
  }
  // A connection that never got a welcome leaves the spacing as it is.
  dialer_->setUp(true);
  auto n = clock_->begun();
  clock_->advanceTo(clock_->nextDeadline(n - 1));
  auto c = dialer_->conn(0);
  ASSERT_TRUE(eventually([&] { return c->written().size() == 2; }));
  EXPECT_EQ(c->written()[1], R"({"t":"join","code":"ABC123"})") << "no token stored, none sent";
  dialer_->setUp(false);
  n = clock_->begun();
  (void)c->Close();
  // The session notices the close on its own tasks, whose waits may still
  // begin and end meanwhile: the back-off's wait is the one left.
  auto backoffLeft = [&] {
    const auto d = clock_->soleDeadline();
    return clock_->begun() > n && d ? std::optional(*d - clock_->now()) : std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return backoffLeft() >= 64s; })) << "the spacing stays at 64 s";

  // After a welcome the next wait is the first one again.
  dialer_->setUp(true);
  clock_->advanceTo(clock_->nextDeadline(n));
  c = dialer_->conn(1);
  c->push(R"({"t":"welcome","code":"ABC123","token":"tok-9"})");
  // After the failures the welcome alone is not enough: the relay answers
  // the ping that follows it.
  ASSERT_TRUE(eventually([&] { return c->count(R"({"t":"ping"})") == 1; }));
  EXPECT_FALSE(s->Snapshot().connected);
  EXPECT_TRUE(s->Snapshot().unavailable);
  c->answerPings();
  ASSERT_TRUE(eventually([&] { return s->Snapshot().connected; }));
  EXPECT_FALSE(s->Snapshot().unavailable);
  EXPECT_FALSE(s->Snapshot().interruption);
  // The token is stored after the state shows the welcome, outside its lock.
  EXPECT_TRUE(eventually([&] { return tokens_->Token("ABC123", "W1AW") == "tok-9"; }));
  dialer_->setUp(false);
  n = clock_->begun();
  (void)c->Close();
  ASSERT_TRUE(eventually([&] { return s->Snapshot().unavailable; }));
  ASSERT_TRUE(eventually([&] {
    const auto d = backoffLeft();
    return d && *d >= 2s && *d < 3s;
  })) << "the first spacing again";

  // Stop during the wait ends the task at once; twice is harmless.
  s->Stop();
  s->Stop();
  std::lock_guard g(mu_);
  EXPECT_EQ(closedCalls_, 1);
  EXPECT_FALSE(closedWith_.has_value());
  EXPECT_FALSE(s->Err().has_value());
  EXPECT_FALSE(s->Snapshot().unavailable);
}

TEST_F(SessionTest, KeepAlivePingsASilentRelayThenGivesUp) {
  auto s = make();
  auto c = joined(*s, "");
  const auto welcomeAt = clock_->now();
  while (!c->writtenAt(R"({"t":"ping"})")) clock_->step();
  auto pingAt = *c->writtenAt(R"({"t":"ping"})");
  EXPECT_GT(pingAt - welcomeAt, 30s);
  EXPECT_LE(pingAt - welcomeAt, 40s);
  while (!c->closed()) clock_->step();
  EXPECT_GT(c->closedAt() - pingAt, 10s);
  EXPECT_LE(c->closedAt() - pingAt, 20s);
  ASSERT_TRUE(eventually([&] { return s->Snapshot().unavailable; }));

  {
    const auto snap = s->Snapshot();
    ASSERT_TRUE(snap.interruption);
    EXPECT_EQ(snap.interruption->message(), "teams: ping timeout");
    EXPECT_TRUE(snap.interruption->is(kRelayNotAnswering));
  }

  // A pong answers the ping; receiving answers but never writing still
  // pings.
  clock_->advanceTo(clock_->nextDeadline(clock_->begun() - 1));
  auto c2 = dialer_->conn(1);
  ASSERT_TRUE(eventually([&] { return c2->written().size() == 2; }));
  EXPECT_EQ(c2->written().at(1), R"({"t":"join","code":"ABC123","token":"tok-2"})");
  c2->push(R"({"t":"welcome","code":"ABC123"})");
  ASSERT_TRUE(eventually([&] { return c2->count(R"({"t":"ping"})") == 1; }));
  const auto t1 = clock_->now();
  c2->answerPings();
  ASSERT_TRUE(eventually([&] { return s->Snapshot().connected; }));
  for (int i = 0; i < 5; ++i) {
    clock_->step();
    drain(*s, *c2);
  }
  auto ping = c2->writtenAt(R"({"t":"ping"})", 1);
  ASSERT_TRUE(ping);
  EXPECT_GT(*ping - t1, 30s);
  EXPECT_LE(*ping - t1, 40s);
  c2->answerPings();
  drain(*s, *c2);
  for (int i = 0; i < 2; ++i) clock_->step();
  EXPECT_FALSE(c2->closed()) << "the pong ended the wait for it";
}

TEST_F(SessionTest, TerminalErrorsEndTheSession) {
  struct Case {
    std::string frame, want;
    bool tokenKept;
  } cases[] = {
      {R"({"t":"error","code":"bad-code","msg":"no such team"})", "teams: relay error bad-code: no such team", true},
      {R"({"t":"error","code":"superseded","msg":"elsewhere","to":"K1AB"})", "teams: relay error superseded: elsewhere",
       true},
      {R"({"t":"error","code":"evicted","msg":"bye"})", "teams: relay error evicted: bye", false},
  };
  for (const auto& c : cases) {
    dialer_ = std::make_shared<ScriptedDialer>(*clock_);
    cfg_.dialer = dialer_;
    tokens_->SetToken("ABC123", "W1AW", "tok-1");
    closedCalls_ = 0;
    auto s = make();
    ASSERT_TRUE(s->StartJoin("abc123", ""));
    auto conn = dialer_->conn(0);
    ASSERT_TRUE(eventually([&] { return conn->written().size() == 2; }));
    EXPECT_EQ(conn->written()[1], R"({"t":"join","code":"ABC123","token":"tok-1"})") << "the stored token";
    conn->push(c.frame);
    ASSERT_TRUE(eventually([&] {
      std::lock_guard g(mu_);
      return closedCalls_ == 1;
    }));
    ASSERT_TRUE(s->Err());
    EXPECT_EQ(s->Err()->message(), c.want);
    EXPECT_TRUE(s->Err()->is(kFatal));
    {
      std::lock_guard g(mu_);
      EXPECT_EQ(closedWith_->message(), c.want);
    }
    EXPECT_EQ(dialer_->dials(), 1u) << "no retry";
    EXPECT_FALSE(s->Snapshot().unavailable);
    EXPECT_EQ(tokens_->Token("ABC123", "W1AW").empty(), !c.tokenKept) << c.want;
    s->Stop();
    EXPECT_EQ(s->Err()->message(), c.want) << "a later stop keeps the reason";
  }

  // A relay URL the parser refuses ends the session the same way.
  cfg_.relayURL = "wss://relay.test/%zz";
  auto s = make();
  ASSERT_TRUE(s->StartJoin("ABC123", ""));
  ASSERT_TRUE(eventually([&] { return s->Err().has_value(); }));
  EXPECT_TRUE(s->Err()->message().starts_with("teams: relay error bad-payload: ")) << s->Err()->message();
}

TEST_F(SessionTest, LeaveBeforeAnyConnectionDeletesTheTokenAndSendsNothing) {
  dialer_->setUp(false);
  tokens_->SetToken("ABC123", "W1AW", "tok-1");
  auto s = make();
  ASSERT_TRUE(s->StartJoin("ABC123", ""));
  clock_->nextDeadline(0);
  s->Leave();
  EXPECT_EQ(tokens_->Token("ABC123", "W1AW"), "");
  std::lock_guard g(mu_);
  EXPECT_EQ(closedCalls_, 1);
  EXPECT_FALSE(closedWith_.has_value());
}

TEST_F(SessionTest, LeaveWhileConnectedSendsLeave) {
  auto s = make();
  auto c = joined(*s);
  EXPECT_EQ(tokens_->Token("ABC123", "W1AW"), "tok-2");
  EXPECT_EQ(s->Membership(), std::make_pair(std::string("ABC123"), std::string("tok-2")));
  s->Leave();
  EXPECT_EQ(c->count(R"({"t":"leave"})"), 1u);
  EXPECT_EQ(tokens_->Token("ABC123", "W1AW"), "");
  EXPECT_EQ(s->SendChat("hi").error().message(), "teams: not connected");
}

TEST_F(SessionTest, RecordsAreAppliedOncePerEpochAndOnlyFromTheirOwner) {
  auto s = make();
  auto c = joined(*s);
  EXPECT_EQ(c->written().back(), R"({"t":"sync","after":0,"epoch":"e1"})");
  const char* msgs[] = {
      // applied
      R"({"t":"qso-add","seq":3,"epoch":"e1","from":{"call":"K1AB","nr":9},"id":"K1AB-1","adif":"a1"})",
      // the same number again, as in a replay: dropped
      R"({"t":"qso-edit","seq":3,"epoch":"e1","from":{"call":"K1AB","nr":9},"id":"K1AB-1","adif":"zz"})",
      // another epoch: dropped
      R"({"t":"qso-add","seq":4,"epoch":"e0","from":{"call":"K1AB","nr":9},"id":"K1AB-2","adif":"old"})",
      // a delete, then an older add cannot bring it back
      R"({"t":"qso-delete","seq":6,"epoch":"e1","from":{"call":"K1AB","nr":9},"id":"K1AB-2"})",
      R"({"t":"qso-add","seq":5,"epoch":"e1","from":{"call":"K1AB","nr":9},"id":"K1AB-2","adif":"b"})",
      // another member's id: counted as seen, changes nothing
      R"({"t":"qso-delete","seq":7,"epoch":"e1","from":{"call":"N0BAD","nr":2},"id":"K1AB-1"})",
      // hostile messages are skipped and reading goes on
      "not json", "[1,2]", R"({"t":"qso-add","seq":"8"})", R"({"t":"chat","from":"K1AB","seq":9})",
      R"({"t":"session","session":null,"seq":-1,"members":[{"call":"X","online":"yes"}]})",
      // edits with a higher number win, own ids in lower-case calls too
      R"({"t":"qso-edit","seq":10,"epoch":"e1","from":{"call":"k1ab","nr":9},"id":"K1AB-1","adif":"a2"})",
      R"({"t":"qso-add","seq":2,"epoch":"e1","from":{"call":"W1AW","nr":7},"id":"W1AW-1","adif":"mine"})",
      R"({"t":"qso-add","seq":9223372036854775807,"epoch":"e1","from":{"call":"W1AW","nr":7},"id":"W1AW-2","adif":"m2"})",
  };
  for (const char* m : msgs) c->push(m);
  drain(*s, *c);
  auto all = s->ReplicatedAll();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], (ReplicatedQSO{"W1AW-1", {"W1AW", 7}, 2, "mine", false}));
  EXPECT_EQ(all[1], (ReplicatedQSO{"K1AB-2", {"K1AB", 9}, 6, "", true}));
  EXPECT_EQ(all[2], (ReplicatedQSO{"K1AB-1", {"k1ab", 9}, 10, "a2", false}));
  EXPECT_EQ(all[3].id, "W1AW-2");
  auto snap = s->Snapshot();
  EXPECT_EQ(snap.session->seq, 9223372036854775807);

  // "synced" of another epoch changes nothing; of this one it raises the
  // point the next "sync" asks from, which the records before it did not.
  c->push(R"({"t":"synced","epoch":"e1","seq":12})");
  drain(*s, *c);
  EXPECT_TRUE(s->Snapshot().synced);

  // A new epoch empties the map; the same epoch again keeps it.
  c->push(R"({"t":"session","session":{"epoch":"e1","seq":3}})");
  drain(*s, *c);
  EXPECT_EQ(s->ReplicatedAll().size(), 4u);
  EXPECT_EQ(c->written().back(), R"({"t":"sync","after":12,"epoch":"e1"})");
  c->push(rec("chat", 13, "K1AB", R"(,"text":"after the replay")"));
  c->push(R"({"t":"session","session":{"epoch":"e1","seq":3}})");
  drain(*s, *c);
  EXPECT_EQ(c->written().back(), R"({"t":"sync","after":13,"epoch":"e1"})");
  c->push(R"({"t":"session","session":{"epoch":"e2"}})");
  drain(*s, *c);
  EXPECT_TRUE(s->ReplicatedAll().empty());
  EXPECT_EQ(c->written().back(), R"({"t":"sync","after":0,"epoch":"e2"})");
  c->push(R"({"t":"session"})");
  c->push(rec("qso-add", 1, "K1AB", R"(,"id":"K1AB-5","adif":"x")", "e2"));
  drain(*s, *c);
  EXPECT_FALSE(s->Snapshot().session.has_value());
  EXPECT_TRUE(s->ReplicatedAll().empty()) << "no event session: records are dropped";
}

TEST_F(SessionTest, HistoryLiveChatPresenceAndReset) {
  auto s = make();
  auto c = joined(*s);
  c->push(rec("chat", 1, "K1AB", R"(,"text":"history")"));
  c->push(rec("dm", 2, "K1AB", R"(,"to":"W1AW","text":"old dm")"));
  c->push(rec("joined", 3, "N0NEW", ""));
  c->push(R"({"t":"synced","epoch":"e1","seq":3})");
  c->push(rec("chat", 4, "K1AB", R"(,"text":"after")"));
  c->push(R"({"t":"chat","from":{"call":"K1AB","nr":9},"text":"live","ts":"x"})");
  c->push(R"({"t":"chat","text":"no sender"})");
  c->push(R"({"t":"dm","from":{"call":"K1AB","nr":9},"to":"W1AW","text":"live dm"})");
  c->push(R"({"t":"error","code":"rate-limited","msg":"slow"})");
  c->push(R"({"t":"error","code":"session-full","msg":"full"})");
  c->push(R"({"t":"error","code":"whatever","msg":"to","to":"N0NE"})");
  // K1AB goes offline, W1AW (own) too, N0NEW appears: one line only.
  c->push(R"({"t":"roster","station":"K1NEW","members":[{"call":"W1AW","online":false},{"call":"K1AB","nr":9,"online":true},{"call":"K1AB","nr":9,"online":false},{"call":"N0NEW"}]})");
  drain(*s, *c);

  auto snap = s->Snapshot();
  std::vector<std::string> texts;
  for (const auto& l : snap.chat) texts.push_back(l.text + "/" + std::to_string(l.seq));
  EXPECT_EQ(texts, (std::vector<std::string>{"history/1", "joined the team/3", "after/4", "live/0", "went offline/0"}));
  EXPECT_EQ(snap.chat.back().ts, "2026-03-14T18:00:00Z");
  EXPECT_TRUE(snap.chat.back().system);
  EXPECT_EQ(snap.station, "K1NEW");
  ASSERT_EQ(snap.members.size(), 3u);
  EXPECT_EQ(snap.members[0].call, "K1AB");
  EXPECT_FALSE(snap.members[0].online);
  EXPECT_EQ(snap.lastReject, (Reject{"rate-limited", "slow"}));
  {
    std::lock_guard g(mu_);
    ASSERT_EQ(announced_.size(), 2u) << "history lines are not announced";
    EXPECT_EQ(announced_[0].text, "after");
    ASSERT_EQ(dms_.size(), 2u);
    EXPECT_EQ(dms_[0], (DM{{"K1AB", 1}, "W1AW", "old dm", "t2", 2, false}));
    EXPECT_EQ(dms_[1], (DM{{"K1AB", 9}, "W1AW", "live dm", "", 0, true}));
    EXPECT_EQ(dmFailed_.at(0), "N0NE: to");
  }

  // A new epoch drops the record lines and keeps the live and presence ones.
  c->push(R"({"t":"session","session":{"epoch":"e2"}})");
  drain(*s, *c);
  texts.clear();
  for (const auto& l : s->Snapshot().chat) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"live", "went offline"}));

  // The buffer keeps the newest 500 lines.
  for (int i = 0; i < 505; ++i) c->push(fmt::format(R"({{"t":"chat","from":{{"call":"K1AB"}},"text":"{}"}})", i));
  drain(*s, *c);
  auto chat = s->Snapshot().chat;
  ASSERT_EQ(chat.size(), 500u);
  EXPECT_EQ(chat.front().text, "5");
}

// A replay arrives in bursts that are applied in runs; a record that calls
// out is still reported with the state as of that record, in order.
TEST_F(SessionTest, ABurstOfRecordsReportsEachCallbackWithTheStateOfItsRecord) {
  Session* sp = nullptr;
  std::vector<std::pair<std::string, int64_t>> told;  // what, and the session's number then
  auto note = [&](std::string what) {
    auto snap = sp->Snapshot();
    std::lock_guard g(mu_);
    told.emplace_back(std::move(what), snap.session ? snap.session->seq : -1);
  };
  // A live message held in its callback until everything is pushed, so
  // that the records behind it are read ahead and handed over together.
  std::promise<void> pushed;
  auto gate = pushed.get_future().share();
  cfg_.onDM = [&, gate](const DM& d) {
    if (d.text == "gate") return gate.wait();
    note("dm " + d.text);
  };
  cfg_.onChat = [&](const ChatLine& l) { note("chat " + l.text); };
  auto s = make();
  sp = s.get();
  auto c = joined(*s);
  auto add = [&](int64_t seq) { c->push(rec("qso-add", seq, "K1AB", fmt::format(R"(,"id":"K1AB-{}","adif":"a")", seq))); };
  c->push(R"({"t":"dm","from":{"call":"K1AB","nr":9},"to":"W1AW","text":"gate"})");
  for (int64_t seq = 1; seq <= 600; ++seq) {
    if (seq == 200) {
      c->push(rec("dm", seq, "K1AB", R"(,"to":"W1AW","text":"old")"));
    } else if (seq == 300) {
      c->push(rec("chat", seq, "K1AB", R"(,"text":"history")"));  // before "synced": not announced
    } else if (seq == 450) {
      c->push(rec("chat", seq, "K1AB", R"(,"text":"new")"));
    } else {
      add(seq);
    }
    if (seq == 400) c->push(R"({"t":"synced","epoch":"e1","seq":400})");
  }
  pushed.set_value();
  drain(*s, *c);
  EXPECT_EQ(s->ReplicatedAll().size(), 597u);
  EXPECT_EQ(s->Snapshot().session->seq, 600);
  std::lock_guard g(mu_);
  EXPECT_EQ(told, (std::vector<std::pair<std::string, int64_t>>{{"dm old", 200}, {"chat new", 450}}));
}

TEST_F(SessionTest, StatusScoresAndPositionChanges) {
  auto s = make();
  s->SetStatus({"40m", 7030.04, "run", 1, 2, 3});  // not connected: kept pending
  auto c = joined(*s);
  EXPECT_TRUE(eventually([&] { return c->count(R"({"t":"status","band":"40m","freq":7030.04,"op":"run","qsos":1)") == 1; }))
      << "the pending status goes out after the welcome";
  s->SetStatus({"40m", 7030.0, "run", 9, 9, 9});  // same 0.1 kHz, counts changed: not sent
  s->SetStatus({"40m", 7030.05, "run", 9, 9, 9});  // 70300.5 rounds away from zero: moved
  s->SetStatus({"40m", 7030.05, "sp", 9, 9, 9});
  EXPECT_EQ(c->count(R"({"t":"status")"), 3u);
  EXPECT_FALSE(positionChanged({std::nullopt, std::nullopt, std::nullopt}, {}));
  EXPECT_TRUE(positionChanged({"40m", std::nullopt, std::nullopt}, {}));
  EXPECT_TRUE(positionChanged({std::nullopt, 1.0, std::nullopt}, {}));

  c->push(rec("status", 1, "K1AB", R"(,"band":"20m","freq":14025.5,"op":"sp","qsos":4,"score":40)"));
  c->push(rec("status", 2, "W1AW", R"(,"score":2)"));
  c->push(rec("status", 3, "N0GONE", R"(,"score":1000)"));
  drain(*s, *c);
  auto snap = s->Snapshot();
  EXPECT_EQ(snap.teamScore, 42) << "members of the roster only";
  EXPECT_TRUE(snap.members[0].hasStatus);
  EXPECT_EQ(snap.members[0].freq, 14025.5);
  EXPECT_EQ(snap.members[0].rate30, 0);
  EXPECT_FALSE(snap.members[1].band.has_value());
}

TEST_F(SessionTest, SendChecks) {
  auto s = make();
  EXPECT_EQ(s->SendChat("hi").error().message(), "teams: not connected");
  EXPECT_EQ(s->QSOAdd("W1AW-1", "x").error().message(), "teams: not connected");
  EXPECT_EQ(s->Activate({}).error().message(), "teams: not connected");
  auto c = joined(*s, "");
  const std::string idErr = R"(teams: qso id must be "W1AW-" plus a unique suffix, at most 64 characters)";
  const std::string adifErr = "teams: adif record required, at most 3500 bytes (truncate free-text fields first)";
  const std::string chatErr = "teams: chat must be 1 to 512 characters";
  const std::string dmErr = "teams: dm needs a callsign and text of 1 to 512 characters";
  std::string umlauts;
  for (int i = 0; i < 512; ++i) umlauts += "ü";
  struct Case {
    const char* name;
    std::function<util::Status()> send;
    std::string want;  // empty: sent
  } cases[] = {
      {"id is the prefix", [&] { return s->QSOAdd("W1AW-", "x"); }, idErr},
      {"id in lower case", [&] { return s->QSOAdd("w1aw-1", "x"); }, idErr},
      {"id of 65 bytes", [&] { return s->QSOAdd("W1AW-" + std::string(60, '1'), "x"); }, idErr},
      {"id before adif", [&] { return s->QSOEdit("K1AB-1", ""); }, idErr},
      {"empty adif", [&] { return s->QSOAdd("W1AW-1", ""); }, adifErr},
      {"adif of 3501", [&] { return s->QSOEdit("W1AW-1", std::string(3501, 'a')); }, adifErr},
      {"no event session", [&] { return s->QSOAdd("W1AW-" + std::string(59, '1'), std::string(3500, 'a')); },
       "teams: no active event session"},
      {"delete without session", [&] { return s->QSODelete("W1AW-1"); }, "teams: no active event session"},
      {"chat blank", [&] { return s->SendChat("  "); }, chatErr},
      {"chat 513", [&] { return s->SendChat(umlauts + "x"); }, chatErr},
      {"chat 512 umlauts", [&] { return s->SendChat(umlauts); }, ""},
      {"dm no call", [&] { return s->SendDM(" ", "hi"); }, dmErr},
      {"dm no text", [&] { return s->SendDM("K1AB", ""); }, dmErr},
      {"dm to self", [&] { return s->SendDM(" w1aw ", " hi "); }, ""},
      {"evict blank", [&] { return s->Evict(" "); }, "teams: callsign required"},
      {"evict self", [&] { return s->Evict("w1aw"); }, "teams: use Leave to quit the team yourself"},
      {"evict", [&] { return s->Evict(" k1ab"); }, ""},
      {"frame over the limit", [&] { return s->SendDM(std::string(4100, 'K'), "hi"); },
       "teams: frame is 4130 bytes, over the 4096-byte limit"},
  };
  for (auto& c : cases) {
    auto st = c.send();
    EXPECT_EQ(st ? std::string() : st.error().message(), c.want) << c.name;
  }
  (void)c;
}

TEST_F(SessionTest, ResendSendsOwnContactsInABurstThenPaced) {
  std::vector<OutgoingQSO> own;
  for (int i = 0; i < 200; ++i) own.push_back({fmt::format("W1AW-{:03}", i), "a"});
  cfg_.resyncQSOs = [&](const EventWindow& w) {
    EXPECT_EQ(w.label, "FD");
    return own;
  };
  auto s = make();
  auto c = joined(*s);
  c->push(R"({"t":"synced","epoch":"e1","seq":0})");
  ASSERT_TRUE(eventually([&] { return c->count(R"({"t":"qso-add")") == 150; }));
  const auto t0 = clock_->now();
  // Step through the pauses; the connection's own ticks come between them.
  while (c->count(R"({"t":"qso-add")") < 180) clock_->step();
  auto first = c->writtenAt(R"({"t":"qso-add","id":"W1AW-150","adif":"a"})");
  auto second = c->writtenAt(R"({"t":"qso-add","id":"W1AW-151","adif":"a"})");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first - t0, 400ms);
  EXPECT_EQ(*second - *first, 400ms);
  // Cutting the connection stops the resend.
  c->failWrites();
  auto sent = c->count(R"({"t":"qso-add")");
  clock_->advanceTo(clock_->nextDeadline(clock_->begun() - 1));
  ASSERT_TRUE(eventually([&] { return c->count(R"({"t":"qso-add")", true) == sent + 1 && clock_->active() == 1; }))
      << "the resend gave up; only the connection's own check waits";
  for (int i = 0; i < 3; ++i) clock_->step();
  EXPECT_EQ(c->count(R"({"t":"qso-add")", true), sent + 1) << "the first failed write ends the resend";
  s->Stop();
}

TEST_F(SessionTest, AnOwnContactNotEchoedGivesTheConnectionUpThoughTeammatesFramesArrive) {
  auto s = make();
  auto c = joined(*s);
  c->push(R"({"t":"synced","epoch":"e1","seq":0})");
  int64_t seq = 0;
  // The teammates' frames keep coming, one every check. (Waited for by
  // their text: the relay's answers to this member, such as drain()'s
  // refusal, would show it processes this connection's frames.)
  auto teammate = [&] {
    const std::string text = fmt::format("cq {}", ++seq);
    c->push(rec("chat", seq, "K1AB", fmt::format(R"(,"text":"{}")", text)));
    ASSERT_TRUE(eventually([&] {
      const auto chat = s->Snapshot().chat;
      return !chat.empty() && chat.back().text == text;
    }));
  };
  // Echoed, and the pings answered: the connection stays.
  ASSERT_TRUE(s->QSOAdd("W1AW-1", "a"));
  c->push(rec("qso-add", ++seq, "W1AW", R"(,"id":"W1AW-1","adif":"a")"));
  for (int i = 0; i < 8; ++i) {
    clock_->step();
    c->answerPings();
    teammate();
  }
  EXPECT_FALSE(c->closed());

  // The relay stops processing this connection's frames but still sends the
  // team's: the own contact is not echoed, the ping not answered, and the
  // connection ends within the keep-alive's bound (30 s of silence and 10 s
  // for the answer, checked every 10 s).
  ASSERT_TRUE(s->QSOAdd("W1AW-2", "b"));
  const auto sentAt = *c->writtenAt(R"({"t":"qso-add","id":"W1AW-2","adif":"b"})");
  for (int i = 0; i < 10; ++i) {  // well past the bound
    clock_->step();
    if (c->closed()) break;
    teammate();
  }
  ASSERT_TRUE(c->closed());
  EXPECT_LE(c->closedAt() - sentAt, 50s);
  ASSERT_TRUE(eventually([&] { return s->Snapshot().unavailable; }));
  EXPECT_TRUE(s->Snapshot().interruption->is(kRelayNotAnswering));
  // The next connection starts with nothing awaited.
  clock_->advanceTo(clock_->nextDeadline(clock_->begun() - 1));
  auto c2 = dialer_->conn(1);
  c2->push(R"({"t":"welcome","code":"ABC123"})");
  ASSERT_TRUE(eventually([&] { return c2->count(R"({"t":"ping"})") == 1; }));
  c2->answerPings();
  ASSERT_TRUE(eventually([&] { return s->Snapshot().connected; }));
  for (int i = 0; i < 6; ++i) {
    clock_->step();
    c2->answerPings();
    drain(*s, *c2);
  }
  EXPECT_FALSE(c2->closed()) << "no own contact awaited on it";
  s->Stop();
}

TEST_F(SessionTest, AnEchoAppliedBeforeItsWriteReturnsLeavesNothingAwaited) {
  auto s = make();
  auto c = joined(*s);
  c->push(R"({"t":"synced","epoch":"e1","seq":0})");
  drain(*s, *c);
  // The relay's echo arrives, and is applied, while the write that carried
  // the contact has not yet returned.
  int64_t seq = 0;
  c->onWrite([&](std::string_view f) {
    if (!f.starts_with(R"({"t":"qso-add")")) return;
    const auto at = f.find(R"("id":")") + 6;
    const std::string id(f.substr(at, f.find('"', at) - at));
    c->push(rec("qso-add", ++seq, "W1AW", fmt::format(R"(,"id":"{}","adif":"a")", id)));
    ASSERT_TRUE(eventually([&] {
      const auto all = s->ReplicatedAll();
      return std::any_of(all.begin(), all.end(), [&](const ReplicatedQSO& q) { return q.id == id; });
    }));
  });
  ASSERT_TRUE(s->QSOAdd("W1AW-1", "a"));
  ASSERT_TRUE(s->QSOAdd("W1AW-2", "a"));
  // Several keep-alive periods, the pings answered: nothing is awaited, so
  // nothing ends the connection.
  const auto t0 = clock_->now();
  while (clock_->now() - t0 < 2min) {
    clock_->step();
    c->answerPings();
    drain(*s, *c);
  }
  EXPECT_FALSE(c->closed());
  EXPECT_TRUE(s->Snapshot().connected);
  s->Stop();
}

// After a failure the session says it cannot share until the relay has
// answered on a new connection; a catch-up the relay never ends gives the
// connection up, though pings are answered and teammates' frames arrive.
TEST_F(SessionTest, AfterAFailureTheSessionIsUnavailableUntilTheRelayAnswersAndAnUnendedCatchUpGivesUp) {
  auto s = make();
  auto c = joined(*s);
  c->push(R"({"t":"synced","epoch":"e1","seq":0})");
  ASSERT_TRUE(eventually([&] { return s->Snapshot().synced; }));
  (void)c->Close();
  ASSERT_TRUE(eventually([&] { return s->Snapshot().unavailable; }));
  EXPECT_FALSE(s->Snapshot().interruption->is(kRelayNotAnswering)) << "a connection that broke";

  clock_->advanceTo(clock_->nextDeadline(clock_->begun() - 1));
  auto c2 = dialer_->conn(1);
  c2->push(kWelcomeE1);
  ASSERT_TRUE(eventually([&] { return c2->count(R"({"t":"sync")") == 1; }));
  const auto syncAt = *c2->writtenAt(R"({"t":"sync","after":0,"epoch":"e1"})");
  int64_t seq = 0;
  for (int i = 0; i < 10 && !c2->closed(); ++i) {
    auto snap = s->Snapshot();
    EXPECT_FALSE(snap.connected);
    EXPECT_TRUE(snap.unavailable);
    clock_->step();
    c2->answerPings();
    c2->push(rec("chat", ++seq, "K1AB", R"(,"text":"cq")"));
  }
  ASSERT_TRUE(c2->closed());
  EXPECT_GT(c2->closedAt() - syncAt, 40s);
  EXPECT_LE(c2->closedAt() - syncAt, 50s);
  ASSERT_TRUE(eventually([&] {
    const auto snap = s->Snapshot();
    return snap.unavailable && snap.interruption && snap.interruption->message() != "teams: read: connection closed";
  }));
  EXPECT_EQ(s->Snapshot().interruption->message(), "teams: catch-up not answered within 40s");
  EXPECT_TRUE(s->Snapshot().interruption->is(kRelayNotAnswering));

  // A connection whose catch-up ends makes the session usable again.
  clock_->advanceTo(clock_->nextDeadline(clock_->begun() - 1));
  auto c3 = dialer_->conn(2);
  c3->push(kWelcomeE1);
  ASSERT_TRUE(eventually([&] { return c3->count(R"({"t":"sync")") == 1; }));
  EXPECT_TRUE(s->Snapshot().unavailable);
  c3->push(fmt::format(R"({{"t":"synced","epoch":"e1","seq":{}}})", seq));
  ASSERT_TRUE(eventually([&] { return s->Snapshot().connected; }));
  EXPECT_FALSE(s->Snapshot().unavailable);
  EXPECT_FALSE(s->Snapshot().interruption);
  s->Stop();
}

// Records that come on a connection whose replay never ended (its "sync"
// refused or lost) may lie above a hole: the next "sync" asks from below
// it, the replay fills it, and what came twice is applied once. Until then
// the session does not read as caught up.
TEST_F(SessionTest, TheNextSyncAsksFromBelowEveryHoleAndTheReplayFillsIt) {
  auto add = [](int64_t seq, std::string_view id, std::string_view adif) {
    return rec("qso-add", seq, "K1AB", fmt::format(R"(,"id":"{}","adif":"{}")", id, adif));
  };
  auto edit = [](int64_t seq, std::string_view id, std::string_view adif) {
    return rec("qso-edit", seq, "K1AB", fmt::format(R"(,"id":"{}","adif":"{}")", id, adif));
  };
  auto del = [](int64_t seq, std::string_view id) {
    return rec("qso-delete", seq, "K1AB", fmt::format(R"(,"id":"{}")", id));
  };
  auto reconnect = [&](std::size_t n) {
    clock_->advanceTo(clock_->nextDeadline(clock_->begun() - 1));
    auto c = dialer_->conn(n);
    c->push(kWelcomeE1);
    EXPECT_TRUE(eventually([&] { return c->count(R"({"t":"sync")") == 1; }));
    return c;
  };

  auto s = make();
  auto c = joined(*s);
  c->push(add(1, "K1AB-1", "a"));
  c->push(add(2, "K1AB-2", "b"));
  c->push(R"({"t":"synced","epoch":"e1","seq":2})");
  c->push(add(3, "K1AB-3", "c"));  // live on a connection that caught up
  drain(*s, *c);
  (void)c->Close();
  ASSERT_TRUE(eventually([&] { return s->Snapshot().unavailable; }));

  // Records 4 and 5 go by while the member is away. The relay writes the
  // team's new records live, then refuses the next "sync".
  auto c2 = reconnect(1);
  EXPECT_EQ(c2->written().back(), R"({"t":"sync","after":3,"epoch":"e1"})");
  c2->push(edit(6, "K1AB-1", "a2"));
  c2->push(add(7, "K1AB-7", "g"));
  c2->push(del(8, "K1AB-4"));
  drain(*s, *c2);
  c2->push(R"({"t":"error","code":"rate-limited","msg":"slow down"})");
  ASSERT_TRUE(eventually([&] { return c2->closed(); })) << "the refused catch-up gives the connection up at once";
  {
    const auto snap = s->Snapshot();
    EXPECT_FALSE(snap.synced) << "records 4 and 5 are missing";
    EXPECT_FALSE(snap.connected);
    EXPECT_TRUE(snap.unavailable);
  }
  ASSERT_TRUE(eventually([&] { return !s->Snapshot().connected && s->Snapshot().unavailable; }));

  // The next "sync" asks from below the hole, not from record 8.
  auto c3 = reconnect(2);
  EXPECT_EQ(c3->written().back(), R"({"t":"sync","after":3,"epoch":"e1"})");
  c3->push(add(4, "K1AB-4", "d"));  // deleted since: stays deleted
  c3->push(del(5, "K1AB-2"));
  drain(*s, *c3);
  EXPECT_FALSE(s->Snapshot().synced);
  // The rest of the replay came before: applied once, nothing changes.
  const auto version = s->ReplicaVersion();
  c3->push(edit(6, "K1AB-1", "a2"));
  c3->push(add(7, "K1AB-7", "g"));
  c3->push(del(8, "K1AB-4"));
  c3->push(R"({"t":"synced","epoch":"e1","seq":8})");
  ASSERT_TRUE(eventually([&] { return s->Snapshot().synced; }));
  EXPECT_EQ(s->ReplicaVersion(), version);
  EXPECT_TRUE(s->Snapshot().connected);
  EXPECT_EQ(s->ReplicatedAll(), (std::vector<ReplicatedQSO>{
                                    {"K1AB-3", {"K1AB", 1}, 3, "c", false},
                                    {"K1AB-2", {"K1AB", 1}, 5, "", true},
                                    {"K1AB-1", {"K1AB", 1}, 6, "a2", false},
                                    {"K1AB-7", {"K1AB", 1}, 7, "g", false},
                                    {"K1AB-4", {"K1AB", 1}, 8, "", true},
                                }));
  s->Stop();
}

// The lines of this process's memory map and its threads.
std::size_t mapsLines() {
  std::ifstream in("/proc/self/maps");
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}
std::size_t taskCount() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{}));
}

// Each connection's adoption starts a resend; the one before is reaped, so
// reconnecting again and again leaves no thread or stack behind.
TEST_F(SessionTest, EveryReconnectionsResendIsReaped) {
  std::atomic<int> resyncs{0};
  cfg_.resyncQSOs = [&](const EventWindow&) {
    ++resyncs;
    return std::vector<OutgoingQSO>{{"W1AW-1", "a"}};
  };
  auto s = make();
  ASSERT_TRUE(s->StartJoin("ABC123", "tok-1"));
  std::size_t maps = 0, tasks = 0;
  constexpr int kWarm = 5, kCuts = 30;
  for (int i = 0; i < kWarm + kCuts; ++i) {
    if (i == kWarm) {
      maps = mapsLines();
      tasks = taskCount();
    }
    auto c = dialer_->conn(i);
    c->push(kWelcomeE1);
    ASSERT_TRUE(eventually([&] { return c->count(R"({"t":"sync")") == 1; }));
    c->push(R"({"t":"synced","epoch":"e1","seq":0})");
    ASSERT_TRUE(eventually([&] { return resyncs == i + 1 && c->count(R"({"t":"qso-add")") == 1; }));
    (void)c->Close();
    ASSERT_TRUE(eventually([&] { return s->Snapshot().unavailable; }));
    // The back-off's wait, once the resend (waiting for its echoes) has
    // seen the connection end.
    std::optional<util::SysTime> backoff;
    ASSERT_TRUE(eventually([&] {
      backoff = clock_->soleDeadline();
      return backoff && *backoff - clock_->now() < 10s;
    }));
    clock_->advanceTo(*backoff);
  }
  // The allocator (the sanitizers' own, on a busy machine) adds and merges
  // a few mappings of its own; a leaked resend left two a reconnection, so
  // anything near one a reconnection is a leak.
  EXPECT_LE(mapsLines(), maps + kCuts / 2) << "from " << maps;
  EXPECT_LE(taskCount(), tasks + 1) << "from " << tasks;
  s->Stop();
}

// A second adoption on the same connection starts a resend that waits for
// the one before, which, superseded, sends nothing more: one resend works
// at a time, and each contact goes once.
TEST_F(SessionTest, ALaterAdoptionsResendSupersedesTheOneBefore) {
  std::promise<void> go;
  auto held = go.get_future().share();
  std::atomic<int> calls{0};
  cfg_.resyncQSOs = [&](const EventWindow&) {
    if (++calls == 1) held.wait();  // the first is still reading the log
    return std::vector<OutgoingQSO>{{"W1AW-1", "a"}, {"W1AW-2", "b"}};
  };
  auto s = make();
  auto c = joined(*s);
  c->push(R"({"t":"synced","epoch":"e1","seq":0})");
  ASSERT_TRUE(eventually([&] { return calls == 1; }));
  c->push(R"({"t":"session","session":{"event":{"label":"FD","start":"2026-03-14T00:00:00Z","end":"2026-03-15T00:00:00Z"},"epoch":"e1"}})");
  ASSERT_TRUE(eventually([&] { return c->count(R"({"t":"sync")") == 2; }));
  drain(*s, *c);
  EXPECT_EQ(calls, 1) << "the second resend waits for the first to end";
  go.set_value();
  ASSERT_TRUE(eventually([&] { return calls == 2 && c->count(R"({"t":"qso-add")") == 2; }));
  drain(*s, *c);
  EXPECT_EQ(c->count(R"({"t":"qso-add","id":"W1AW-1")"), 1u);
  EXPECT_EQ(c->count(R"({"t":"qso-add","id":"W1AW-2")"), 1u);
  s->Stop();
}

// A program started again asks for the whole epoch; its own contacts that
// the replay brings are not sent again.
// The relay refuses an own change ("slow down") without processing it: the
// change is counted as waiting until the relay takes it, the application
// hears which connection's writes to send again, and no own change is
// written until the pause asked for is over; it doubles with each refusal
// in a row. A full history is a refusal for good.
TEST_F(SessionTest, AnOwnChangeTheRelayRefusesWaitsOutThePauseAndCountsUntilTaken) {
  std::vector<std::string> refusedOn;
  cfg_.onOwnRefused = [&](uint64_t connection, bool forGood) {
    std::lock_guard g(mu_);
    refusedOn.push_back(fmt::format("{}{}", connection, forGood ? " for good" : ""));
  };
  auto s = make();
  auto c = joined(*s);
  c->push(R"({"t":"synced","epoch":"e1","seq":0})");
  drain(*s, *c);
  auto on = s->QSOSend(frame::kQSOAdd, "W1AW-1", "a");
  ASSERT_TRUE(on);
  // A refused direct message or activation is no refusal of a contact.
  c->push(R"({"t":"error","code":"rate-limited","msg":"slow","to":"K1AB"})");
  c->push(R"({"t":"error","code":"session-active","msg":"running"})");
  drain(*s, *c);
  EXPECT_EQ(s->Snapshot().ownRefused, 0u);

  const auto pauseAfterRefusal = [&](std::size_t refusals) {
    c->push(R"({"t":"error","code":"rate-limited","msg":"slow down"})");
    EXPECT_TRUE(eventually([&] {
      std::lock_guard g(mu_);
      return refusedOn.size() == refusals;
    }));
    const auto refusedAt = clock_->now();
    auto held = s->QSOSend(frame::kQSOAdd, "W1AW-1", "a");
    EXPECT_FALSE(held);
    EXPECT_TRUE(held.error().is(kHeldOff));
    // Time runs on until a write goes through again.
    while (!s->QSOSend(frame::kQSOAdd, "W1AW-1", "a")) clock_->advanceTo(clock_->now() + 100ms);
    return clock_->now() - refusedAt;
  };
  const auto first = pauseAfterRefusal(1);
  EXPECT_GE(first, 2s);
  EXPECT_LT(first, 2s + 200ms);
  auto snap = s->Snapshot();
  EXPECT_EQ(snap.ownRefused, 1u);
  EXPECT_EQ(snap.ownRefusal, (Reject{"rate-limited", "slow down"}));
  EXPECT_TRUE(snap.connected);
  const auto second = pauseAfterRefusal(2);
  EXPECT_GE(second, 4s);
  EXPECT_LT(second, 4s + 200ms);
  {
    std::lock_guard g(mu_);
    EXPECT_EQ(refusedOn, (std::vector<std::string>{std::to_string(*on), std::to_string(*on)}));
  }
  EXPECT_FALSE(c->closed()) << "a refusal keeps the connection";

  // Taken: no longer waiting, and the next refusal pauses for 2 s again.
  c->push(rec("qso-add", 1, "W1AW", R"(,"id":"W1AW-1","adif":"a")"));
  ASSERT_TRUE(eventually([&] { return s->Snapshot().ownRefused == 0; }));
  EXPECT_FALSE(s->Snapshot().ownRefusal);
  ASSERT_TRUE(s->QSOSend(frame::kQSOEdit, "W1AW-1", "b"));
  const auto third = pauseAfterRefusal(3);
  EXPECT_LT(third, 2s + 200ms);

  // The event's history is full: said, and the application tries again on
  // a later connection only.
  c->push(R"({"t":"error","code":"session-full","msg":"full"})");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard g(mu_);
    return refusedOn.size() == 4;
  }));
  {
    std::lock_guard g(mu_);
    EXPECT_EQ(refusedOn.back(), std::to_string(*on) + " for good");
  }
  EXPECT_TRUE(s->Snapshot().historyFull);
  // A new event session starts with nothing refused.
  c->push(R"({"t":"session","session":{"event":{"label":"FD","start":"2026-03-14T00:00:00Z","end":"2026-03-15T00:00:00Z"},"epoch":"e2"}})");
  ASSERT_TRUE(eventually([&] { return !s->Snapshot().historyFull; }));
  EXPECT_EQ(s->Snapshot().ownRefused, 0u);
  s->Stop();
}

// A welcome followed by a refused catch-up is no working link: the spacing
// of the tries grows on; a catch-up answered starts it again.
TEST_F(SessionTest, ARefusedCatchUpDoesNotStartTheSpacingAgain) {
  auto s = make();
  auto c = joined(*s);
  c->push(R"({"t":"synced","epoch":"e1","seq":0})");
  drain(*s, *c);
  auto spacing = [&](std::shared_ptr<ScriptedConn> conn, bool refuse) {
    if (refuse) {
      conn->push(R"({"t":"error","code":"rate-limited","msg":"slow down"})");
    } else {
      (void)conn->Close();
    }
    // Once the connection has ended (the session closes a refused one
    // itself), the back-off's is the one wait left.
    std::optional<Duration> d;
    EXPECT_TRUE(eventually([&] {
      const auto dl = clock_->soleDeadline();
      if (!dl || !(refuse ? conn->closed() : s->Snapshot().unavailable)) return false;
      d = *dl - clock_->now();
      return true;
    }));
    return d.value_or(Duration{});
  };
  auto reconnect = [&](std::size_t i) {
    clock_->advanceTo(*clock_->soleDeadline());
    auto next = dialer_->conn(i);
    next->push(kWelcomeE1);
    EXPECT_TRUE(eventually([&] { return next->count(R"({"t":"sync")") == 1; }));
    return next;
  };
  EXPECT_LT(spacing(c, false), 3s) << "after a working link, the first spacing";
  auto c2 = reconnect(1);
  EXPECT_GE(spacing(c2, true), 4s) << "the refused catch-up leaves the spacing growing";
  auto c3 = reconnect(2);
  EXPECT_GE(spacing(c3, true), 8s);
  auto c4 = reconnect(3);
  c4->push(R"({"t":"synced","epoch":"e1","seq":0})");
  c4->answerPings();
  ASSERT_TRUE(eventually([&] { return s->Snapshot().connected; }));
  EXPECT_LT(spacing(c4, false), 3s) << "a catch-up answered starts the spacing again";
  s->Stop();
}

// The resend to an event session sends the operator's deletes too, and
// writes again, after the relay's pause, what the relay refused of it.
TEST_F(SessionTest, TheResendSendsDeletesAndWritesWhatTheRelayRefusedAgain) {
  cfg_.resyncQSOs = [](const EventWindow&) {
    return std::vector<OutgoingQSO>{{"W1AW-1", "a"}, {"W1AW-2", "b"}, {"W1AW-3", "", true}, {"W1AW-4", "", true}};
  };
  auto s = make();
  auto c = joined(*s);
  // The relay holds the deletion of the last already.
  c->push(rec("qso-delete", 1, "W1AW", R"(,"id":"W1AW-4")"));
  c->push(R"({"t":"synced","epoch":"e1","seq":1})");
  ASSERT_TRUE(eventually([&] { return c->count(R"({"t":"qso-delete")") == 1; }));
  EXPECT_EQ(c->written().back(), R"({"t":"qso-delete","id":"W1AW-3"})");
  EXPECT_EQ(c->count(R"({"t":"qso-add")"), 2u);
  // The relay takes the first, refuses the second, takes the deletion.
  c->push(rec("qso-add", 2, "W1AW", R"(,"id":"W1AW-1","adif":"a")"));
  c->push(R"({"t":"error","code":"rate-limited","msg":"slow down"})");
  c->push(rec("qso-delete", 3, "W1AW", R"(,"id":"W1AW-3")"));
  drain(*s, *c);
  EXPECT_EQ(s->Snapshot().ownRefused, 1u);
  const auto refusedAt = clock_->now();
  while (c->count(R"({"t":"qso-add","id":"W1AW-2")") < 2) clock_->step();
  EXPECT_GE(*c->writtenAt(R"({"t":"qso-add","id":"W1AW-2","adif":"b"})", 1) - refusedAt, 2s);
  EXPECT_EQ(c->count(R"({"t":"qso-add")"), 3u) << "only the refused one goes again";
  EXPECT_EQ(c->count(R"({"t":"qso-delete")"), 1u);
  c->push(rec("qso-add", 4, "W1AW", R"(,"id":"W1AW-2","adif":"b")"));
  ASSERT_TRUE(eventually([&] { return s->Snapshot().ownRefused == 0; }));
  for (int i = 0; i < 3; ++i) {
    clock_->step();
    c->answerPings();
  }
  EXPECT_EQ(c->count(R"({"t":"qso-add")"), 3u);
  s->Stop();
}

// A relay that restarts without its last records keeps the event session
// but numbers new records with their numbers: its "synced" comes below
// records already applied. The session asks for all it holds from record 1
// and sends again the own contacts it lacks, or holds in an older version.
TEST_F(SessionTest, ARelayThatLostItsLastRecordsIsAskedForAllItHoldsAndGetsTheOwnContactsAgain) {
  cfg_.resyncQSOs = [](const EventWindow&) {
    return std::vector<OutgoingQSO>{{"W1AW-1", "a"}, {"W1AW-2", "b2"}, {"W1AW-3", "c"}};
  };
  auto s = make();
  auto c = joined(*s);
  c->push(rec("qso-add", 1, "W1AW", R"(,"id":"W1AW-1","adif":"a")"));
  c->push(rec("qso-add", 2, "W1AW", R"(,"id":"W1AW-2","adif":"b")"));
  c->push(rec("qso-add", 3, "K1AB", R"(,"id":"K1AB-1","adif":"k")"));
  c->push(rec("qso-edit", 4, "W1AW", R"(,"id":"W1AW-2","adif":"b2")"));
  c->push(rec("qso-add", 5, "W1AW", R"(,"id":"W1AW-3","adif":"c")"));
  c->push(R"({"t":"synced","epoch":"e1","seq":5})");
  drain(*s, *c);
  const auto resets = s->ReplicaResets();
  EXPECT_EQ(c->count(R"({"t":"qso-)"), 0u) << "the relay holds every own contact";
  (void)c->Close();
  ASSERT_TRUE(eventually([&] { return s->Snapshot().unavailable; }));

  // The relay comes back with records 1 to 3 only.
  clock_->advanceTo(clock_->nextDeadline(clock_->begun() - 1));
  auto c2 = dialer_->conn(1);
  c2->push(kWelcomeE1);
  ASSERT_TRUE(eventually([&] { return c2->count(R"({"t":"sync")") == 1; }));
  EXPECT_EQ(c2->written().back(), R"({"t":"sync","after":5,"epoch":"e1"})");
  c2->push(R"({"t":"synced","epoch":"e1","seq":3})");
  ASSERT_TRUE(eventually([&] { return c2->count(R"({"t":"sync")") == 2; }));
  EXPECT_EQ(c2->written().back(), R"({"t":"sync","after":0,"epoch":"e1"})");
  EXPECT_TRUE(s->ReplicatedAll().empty());
  EXPECT_GT(s->ReplicaResets(), resets);
  EXPECT_FALSE(s->Snapshot().synced);
  // Its replay; then what it lacks goes again: the edit of W1AW-2, W1AW-3.
  c2->push(rec("qso-add", 1, "W1AW", R"(,"id":"W1AW-1","adif":"a")"));
  c2->push(rec("qso-add", 2, "W1AW", R"(,"id":"W1AW-2","adif":"b")"));
  c2->push(rec("qso-add", 3, "K1AB", R"(,"id":"K1AB-1","adif":"k")"));
  c2->push(R"({"t":"synced","epoch":"e1","seq":3})");
  ASSERT_TRUE(eventually([&] { return c2->count(R"({"t":"qso-add")") == 2; }));
  EXPECT_EQ(c2->count(R"({"t":"qso-add","id":"W1AW-2","adif":"b2"})"), 1u);
  EXPECT_EQ(c2->count(R"({"t":"qso-add","id":"W1AW-3","adif":"c"})"), 1u);
  EXPECT_EQ(c2->count(R"({"t":"sync")"), 2u) << "asked once";
  EXPECT_TRUE(s->Snapshot().synced);
  // New records at the lost numbers are applied.
  c2->push(rec("qso-add", 4, "K1AB", R"(,"id":"K1AB-2","adif":"n")"));
  ASSERT_TRUE(eventually([&] {
    const auto all = s->ReplicatedAll();
    return std::any_of(all.begin(), all.end(), [](const ReplicatedQSO& q) { return q.id == "K1AB-2"; });
  }));
  s->Stop();
}

TEST_F(SessionTest, TheResendWaitsForTheReplayAndSendsOnlyWhatTheRelayLacks) {
  cfg_.resyncQSOs = [](const EventWindow&) {
    return std::vector<OutgoingQSO>{{"W1AW-1", "a"}, {"W1AW-2", "b"}, {"W1AW-3", "c"}};
  };
  auto s = make();
  auto c = joined(*s);
  c->push(rec("chat", 1, "K1AB", R"(,"text":"cq")"));
  drain(*s, *c);
  EXPECT_EQ(c->count(R"({"t":"qso-add")"), 0u) << "nothing before the replay has ended";
  c->push(rec("qso-add", 2, "W1AW", R"(,"id":"W1AW-1","adif":"a")"));
  c->push(rec("qso-delete", 3, "W1AW", R"(,"id":"W1AW-2")"));
  c->push(R"({"t":"synced","epoch":"e1","seq":3})");
  ASSERT_TRUE(eventually([&] { return c->count(R"({"t":"qso-add")") == 1; }));
  drain(*s, *c);
  EXPECT_EQ(c->count(R"({"t":"qso-add")"), 1u);
  EXPECT_EQ(c->written().back(), R"({"t":"qso-add","id":"W1AW-3","adif":"c"})");
  s->Stop();
}

TEST_F(SessionTest, TheResendLeavesOutWhatTheRelayHoldsOrAnOwnChangeSendsAndWritesOnlyOnTheConnectionAsked) {
  std::promise<void> go;
  auto held = go.get_future().share();
  cfg_.resyncQSOs = [&](const EventWindow&) {
    held.wait();  // until the replay is in
    return std::vector<OutgoingQSO>{{"W1AW-1", "a"}, {"W1AW-2", "b"}, {"W1AW-3", "c"}};
  };
  std::vector<std::string> asked;
  cfg_.ownChangeQueued = [&](const std::string& id, const std::string& epoch, uint64_t) {
    std::lock_guard g(mu_);
    asked.push_back(id + "@" + epoch);
    return id == "W1AW-2";  // waits in the application's outbox
  };
  auto s = make();
  auto c = joined(*s);
  // The replay brings the first: the relay holds it.
  c->push(rec("qso-add", 1, "W1AW", R"(,"id":"W1AW-1","adif":"a")"));
  c->push(R"({"t":"synced","epoch":"e1","seq":1})");
  drain(*s, *c);
  go.set_value();
  ASSERT_TRUE(eventually([&] { return c->count(R"({"t":"qso-add")") == 1; }));
  {
    std::lock_guard g(mu_);
    EXPECT_EQ(asked, (std::vector<std::string>{"W1AW-2@e1", "W1AW-3@e1"}));
  }
  EXPECT_EQ(c->written().back(), R"({"t":"qso-add","id":"W1AW-3","adif":"c"})");

  // A change meant for the connection that caught up is not written on a
  // later one.
  auto first = s->QSOSend(frame::kQSOEdit, "W1AW-3", "d");
  ASSERT_TRUE(first);
  auto other = s->QSOSend(frame::kQSOEdit, "W1AW-3", "e", *first + 1);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "teams: not connected");
  EXPECT_EQ(c->count(R"({"t":"qso-edit")"), 1u);
  EXPECT_TRUE(s->QSOSend(frame::kQSOEdit, "W1AW-3", "f", *first));
  s->Stop();
}

}  // namespace
}  // namespace vorq::teams
