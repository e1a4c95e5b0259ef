/*
 * Runs the radio manager against backends whose answers a test writes in advance, and checks the
 * returned errors, the pushed statuses and the traffic log. The fixture switches the poll task off
 * and supplies the clock, so the tests built on it call PollOnce and MaybeReconnect themselves and
 * can expect exact counts of reads, log lines and connects. Status pushes land in a list under a
 * lock, because a connect may run on another thread. The closing test turns the real poll task on
 * and waits for its push instead of stepping it.
 */
#include "radio/manager.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <deque>
#include <limits>
#include <future>
#include <thread>

#include "util/mutex.hpp"

namespace vorq::radio {
namespace {

using namespace std::chrono_literals;

// A backend whose answers the test sets: each read takes the next scripted
// answer (the last one repeats); Connect may be held until released.
class FakeBackend final : public Backend {
 public:
  explicit FakeBackend(std::string name = "Fake Rig") : name_(std::move(name)) {}
  util::Status Close() override {
    ++closes;
    return {};
  }
  // The count goes up before the wait on the gate, so a test can watch `connects` to learn that
  // the attempt is inside the backend. The wait is done without mu_. A promise hands out its
  // future once, so a gated backend can be connected a single time. With no scripted error left
  // the connect succeeds.
  util::Status Connect() override {
    ++connects;
    if (gate) gate->get_future().wait();
    util::MutexLock lk(mu_);
    if (!connectErrors.empty()) {
      auto e = connectErrors.front();
      connectErrors.pop_front();
      // An empty optional in the queue stands for a connect that succeeds, so successes can be
      // placed between failures.
      if (e) return util::fail(*e);
    }
    return {};
  }
  std::string Name() const override { return name_; }
  // The last answer is never popped, so a script of one entry answers every later read. front()
  // needs at least one entry, so a script must not be empty.
  BackendRead ReadFrequency() override {
    util::MutexLock lk(mu_);
    BackendRead r = reads.front();
    if (reads.size() > 1) reads.pop_front();
    return r;
  }
  // Only records the value: the scripted reads stay as they are, so a test that tunes must also
  // script the new frequency if later reads are to show it.
  BackendWrite WriteFrequency(std::int64_t hz) override {
    written = hz;
    return {"SET " + std::to_string(hz), std::nullopt};
  }
  // Replaces whatever is left of the former script, including an answer that was repeating.
  void Script(std::deque<BackendRead> r) {
    util::MutexLock lk(mu_);
    reads = std::move(r);
  }
  void ConnectErrors(std::deque<std::optional<util::Error>> e) {
    util::MutexLock lk(mu_);
    connectErrors = std::move(e);
  }

  // Atomic because Connect may run on a test's second thread and Close on a task of the manager's,
  // while the test reads the counts without a lock.
  std::atomic<int> closes{0}, connects{0};
  std::atomic<std::int64_t> written{0};
  // Must be set before Connect is called, since it is read without a lock; set_value on it lets
  // the held attempt go on.
  std::shared_ptr<std::promise<void>> gate;

 private:
  std::string name_;
  util::Mutex mu_;
  std::deque<BackendRead> reads GUARDED_BY(mu_){{14025000, "FA00014025000;", std::nullopt}};
  std::deque<std::optional<util::Error>> connectErrors GUARDED_BY(mu_);
};

// The traffic text is made from the frequency, so two answers for one frequency are identical and
// those for two frequencies differ in both fields. The summary tests rest on this.
BackendRead Ok(std::int64_t hz) { return {hz, "A" + std::to_string(hz), std::nullopt}; }
BackendRead Bad(std::string text, std::string traffic = "") { return {0, std::move(traffic), util::Error(text)}; }

// A manager whose poll steps the test drives by hand, on a clock it sets.
class ManagerTest : public ::testing::Test {
 protected:
  // The hooks capture the fixture, so a manager made from these options must not outlive it; the
  // tests keep theirs as a local of the test body.
  Manager::Options Opts() {
    Manager::Options o;
    o.runPollTask = false;
    o.onStatus = [this](const RadioStatus& s) {
      util::MutexLock lk(mu);
      pushes.push_back(s);
    };
    o.now = [this] { return now; };
    return o;
  }
  // Hands out a copy, so that a test can compare at leisure without holding the lock the status
  // hook needs.
  std::vector<RadioStatus> Pushes() {
    util::MutexLock lk(mu);
    return pushes;
  }
  void ClearPushes() {
    util::MutexLock lk(mu);
    pushes.clear();
  }
  util::Mutex mu;
  std::vector<RadioStatus> pushes GUARDED_BY(mu);
  // Moves only when a test adds to it, which lets the reconnect waits be checked to the
  // millisecond without sleeping.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point() + 1000h;
};

TEST(RadioBands, TableEndsAndGaps) {
  // The upper ends include the whole last kilohertz: 29700999 Hz is still 10m, 29701000 Hz is in
  // no band. Zero and negative values give an empty name, not an error.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, ""},           {-7000000, ""},       {1799999, ""},       {1800000, "160m"}, {2000999, "160m"},
      {5330000, "60m"},  {5410999, "60m"},     {5411000, ""},       {14025000, "20m"}, {29700999, "10m"},
      {29701000, ""},    {144000000, "2m"},    {450000999, "70cm"}, {902000000, ""},   {10150000, "30m"},
  };
  for (auto [hz, band] : cases) EXPECT_EQ(BandFromFreqHz(hz), band) << hz;
}

TEST(RadioReconnect, BackOffTable) {
  const util::Error busy(kRadioBusy), silent(kRadioNoAnswer), other("connection refused");
  // Indexed by n - 1. The busy wait doubles from 1 s and is capped at 10 s (the fifth would be 16
  // s); the silent wait doubles from 5 s and is capped at 30 s (the fourth would be 40 s).
  const int secsBusy[] = {1, 2, 4, 8, 10, 10};
  const int secsSilent[] = {5, 10, 20, 30, 30, 30};
  for (int n = 1; n <= 6; ++n) {
    EXPECT_EQ(ReconnectDelay(busy, n), std::chrono::seconds(secsBusy[n - 1])) << n;
    EXPECT_EQ(ReconnectDelay(silent, n), std::chrono::seconds(secsSilent[n - 1])) << n;
    EXPECT_EQ(ReconnectDelay(other, n), 30s) << n;
  }
  // A count of zero is treated like the first failure.
  EXPECT_EQ(ReconnectDelay(busy, 0), 1s);
  // The text differs from the sentinel's, but the error points to it, so the match by identity
  // still finds a busy radio and gives the second busy wait.
  EXPECT_EQ(ReconnectDelay(util::Error("wrapped: x", &kRadioBusy), 2), 2s);
  EXPECT_TRUE(Retryable(util::Error(kRadioNoAnswer)));
  EXPECT_FALSE(Retryable(util::Error(kRadioRefusedLogin)));
}

TEST(RadioLogTime, RFC3339DropsTrailingZeros) {
  // The expected texts end in Z, so the local zone has to be UTC; the setting holds for the whole
  // process from here on.
  setenv("TZ", "UTC", 1);
  tzset();
  // The 250 ms become .25, and the whole second checked after it loses the decimal point as well.
  auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)) + 250ms;
  EXPECT_EQ(RFC3339Local(t), "2023-11-14T22:13:20.25Z");
  EXPECT_EQ(RFC3339Local(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))),
            "2023-11-14T22:13:20Z");
}

TEST_F(ManagerTest, ConnectStatesAndRefusals) {
  Manager m(Opts());
  // Idle disconnect: nothing to do, nothing pushed.
  EXPECT_TRUE(m.Disconnect());
  EXPECT_TRUE(Pushes().empty());
  EXPECT_EQ(m.SetFrequency(14000000).error().message(), "not connected");
  EXPECT_TRUE(m.SetFrequency(14000000).error().is(kNotConnected));
  EXPECT_TRUE(m.Log().empty());

  // An attempt that is still connecting refuses a second one by name.
  auto slow = std::make_shared<FakeBackend>("Slow Rig");
  slow->gate = std::make_shared<std::promise<void>>();
  auto first = std::async(std::launch::async, [&] { return m.Connect(slow, 0); });
  while (slow->connects == 0) std::this_thread::sleep_for(1ms);
  // The loop before this has seen the slow backend's Connect begin, so the manager must already
  // know the name of the attempt in progress.
  EXPECT_EQ(m.Connect(std::make_shared<FakeBackend>(), 0).error().message(),
            "connection already in progress to Slow Rig");
  // A disconnect during the attempt makes the manager idle at once; the late
  // connect closes its own backend and reports that it was cancelled, never
  // a success.
  EXPECT_TRUE(m.Disconnect());
  EXPECT_FALSE(m.Status().connected);
  EXPECT_EQ(m.Status().model, "");
  // Released only after the disconnect, so the connect returns into a manager that has moved on
  // and must find its attempt stale.
  slow->gate->set_value();
  auto late = first.get();
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is(kConnectCancelled));
  // Exactly one close: the cancelled attempt closes its backend and the disconnect does not do it
  // a second time.
  EXPECT_EQ(slow->closes, 1);
  EXPECT_FALSE(m.Connected());

  auto b = std::make_shared<FakeBackend>();
  ASSERT_TRUE(m.Connect(b, 200));
  EXPECT_EQ(m.Connect(std::make_shared<FakeBackend>(), 0).error().message(), "already connected to Fake Rig");
  RadioStatus s = m.Status();
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.model, "Fake Rig");
  ASSERT_TRUE(m.SetFrequency(7030000));
  EXPECT_EQ(b->written, 7030000);
  // No read has been made on this connection, so the band can only come from the tune itself.
  EXPECT_EQ(m.Status().band, "40m");
  ASSERT_FALSE(m.Log().empty());
  EXPECT_EQ(m.Log().back().decoded, "Set VFO A 7.030000 MHz");
  EXPECT_EQ(m.Log().back().direction, "tx");

  m.Shutdown();
  // Shutdown is final: a connect is refused from then on, while a disconnect still succeeds as an
  // idle one.
  EXPECT_EQ(m.Connect(b, 0).error().message(), "radio control is shut down");
  EXPECT_FALSE(Pushes().back().connected);
  EXPECT_TRUE(m.Disconnect());
}

TEST_F(ManagerTest, TrafficLogKeepsTheNewestHalfAndAConnectEmptiesIt) {
  Manager m(Opts());
  auto b = std::make_shared<FakeBackend>();
  ASSERT_TRUE(m.Connect(b, 0));
  // Each read a new frequency: one line each.
  for (int i = 0; i < 501; ++i) {
    b->Script({Ok(14000000 + i)});
    m.PollOnce();
  }
  auto log = m.Log();
  ASSERT_EQ(log.size(), 251u);
  EXPECT_EQ(log.front().decoded, "VFO A 14.000250 MHz");
  EXPECT_EQ(log.back().decoded, "VFO A 14.000500 MHz");
  ASSERT_TRUE(m.Disconnect());
  ASSERT_TRUE(m.Connect(b, 0));
  EXPECT_TRUE(m.Log().empty());
}

TEST_F(ManagerTest, ErrorsShowFromTheThirdAndWithdrawAfterTwoSuccesses) {
  Manager m(Opts());
  auto b = std::make_shared<FakeBackend>();
  ASSERT_TRUE(m.Connect(b, 0));
  b->Script({Ok(14025000)});
  m.PollOnce();
  // Drops the pushes of the connect and of the first frequency, so that the counts below start
  // from zero.
  ClearPushes();

  // Two failures and a success: nothing shown, nothing pushed.
  b->Script({Bad("timeout"), Bad("timeout"), Ok(14025000)});
  for (int i = 0; i < 3; ++i) m.PollOnce();
  EXPECT_TRUE(Pushes().empty());
  EXPECT_EQ(m.Status().lastError, "");

  // The success before this ended the earlier run of two failures, so three fresh ones are needed
  // before the error shows.
  b->Script({Bad("timeout"), Bad("timeout"), Bad("timeout"), Bad("garbled")});
  m.PollOnce();
  m.PollOnce();
  EXPECT_TRUE(Pushes().empty());
  m.PollOnce();
  ASSERT_EQ(Pushes().size(), 1u);
  EXPECT_EQ(Pushes().back().lastError, "timeout");
  // Once errors are shown, a different text is pushed at once, without a new run of three.
  m.PollOnce();
  ASSERT_EQ(Pushes().size(), 2u);
  EXPECT_EQ(Pushes().back().lastError, "garbled");

  // First success keeps it (same frequency: no push); the second clears it.
  b->Script({Ok(14025000)});
  m.PollOnce();
  EXPECT_EQ(Pushes().size(), 2u);
  EXPECT_EQ(m.Status().lastError, "garbled");
  m.PollOnce();
  ASSERT_EQ(Pushes().size(), 3u);
  EXPECT_EQ(Pushes().back().lastError, "");
}

TEST_F(ManagerTest, IdenticalReadsAndErrorsAreSummarised) {
  Manager m(Opts());
  auto b = std::make_shared<FakeBackend>();
  ASSERT_TRUE(m.Connect(b, 0));
  b->Script({Ok(14025000)});
  // The first read is logged and the other ten are only counted; their summary is written when a
  // read differs.
  for (int i = 0; i < 11; ++i) m.PollOnce();
  ASSERT_EQ(m.Log().size(), 1u);
  b->Script({Ok(14030000)});
  m.PollOnce();
  auto log = m.Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].suppressedCount, 10);
  EXPECT_EQ(log[1].decoded, "VFO A 14.025000 MHz");
  EXPECT_EQ(log[2].decoded, "VFO A 14.030000 MHz");
  EXPECT_EQ(log[2].suppressedCount, 0);

  // Same error text, same traffic: counted; another traffic text: a new line
  // after the summary of the held-back ones.
  b->Script({Bad("timeout", "FA;"), Bad("timeout", "FA;"), Bad("timeout", "FA;"), Bad("timeout", "FB;")});
  for (int i = 0; i < 4; ++i) m.PollOnce();
  log = m.Log();
  // The first timeout gets a line, the second and third are held back, and the changed traffic
  // brings their summary and a line of its own. The single read at 14.030 MHz left nothing to
  // summarise.
  ASSERT_EQ(log.size(), 3u + 3u);
  EXPECT_EQ(log[3].error, "timeout");
  EXPECT_EQ(log[3].decoded, "Read VFO A");
  EXPECT_EQ(log[4].suppressedCount, 2);
  EXPECT_EQ(log[4].hex, "FA;");
  EXPECT_EQ(log[5].hex, "FB;");
  EXPECT_EQ(log[5].suppressedCount, 0);
}

// Reads held back before a tune are the old frequency's: their summary comes
// before the set, and reads at the new frequency are summarised on their own.
TEST_F(ManagerTest, ATuneWritesOutTheHeldBackReadsFirst) {
  Manager m(Opts());
  auto b = std::make_shared<FakeBackend>();
  ASSERT_TRUE(m.Connect(b, 0));
  b->Script({Ok(14025000)});
  for (int i = 0; i < 4; ++i) m.PollOnce();  // one line, three held back
  ASSERT_TRUE(m.SetFrequency(7030000));
  auto log = m.Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].suppressedCount, 3);
  EXPECT_EQ(log[1].decoded, "VFO A 14.025000 MHz");
  EXPECT_EQ(log[2].decoded, "Set VFO A 7.030000 MHz");

  b->Script({Ok(7030000), Ok(7030000), Ok(3550000)});
  for (int i = 0; i < 3; ++i) m.PollOnce();
  log = m.Log();
  ASSERT_EQ(log.size(), 5u);
  // Both reads at 7.030 MHz are counted and neither gets a line of its own, because the set has
  // already put that frequency in the log.
  EXPECT_EQ(log[3].suppressedCount, 2);
  EXPECT_EQ(log[3].decoded, "VFO A 7.030000 MHz");
  EXPECT_EQ(log[4].decoded, "VFO A 3.550000 MHz");
}

// A frequency the backend's commands cannot carry is refused before anything
// is sent or logged.
TEST_F(ManagerTest, AFrequencyBeyondTheCommandsIsRefusedUnsent) {
  Manager m(Opts());
  auto b = std::make_shared<FakeBackend>();
  ASSERT_TRUE(m.Connect(b, 0));
  const std::size_t lines = m.Log().size();
  // One hertz above the limit and the largest value of the type; the limit itself is accepted
  // below.
  for (std::int64_t hz : {kMaxFloatExactHz + 1, std::numeric_limits<std::int64_t>::max()}) {
    auto st = m.SetFrequency(hz);
    ASSERT_FALSE(st) << hz;
    EXPECT_TRUE(st.error().is(kFrequencyOutOfRange));
    EXPECT_EQ(st.error().message(), fmt::format("{} Hz is beyond what Fake Rig can be tuned to (at most {} Hz)", hz,
                                                kMaxFloatExactHz));
  }
  EXPECT_EQ(b->written, 0);
  EXPECT_EQ(m.Log().size(), lines);
  EXPECT_EQ(m.Status().lastError, "");
  ASSERT_TRUE(m.SetFrequency(kMaxFloatExactHz));
  EXPECT_EQ(b->written, kMaxFloatExactHz);
}

// A radio that answers with megabytes cannot fill the traffic log, the
// windows or the diagnostic log: each field is cut, visibly.
TEST_F(ManagerTest, LongTrafficIsCutWithAMark) {
  std::vector<LogEntry> hooked;
  Manager::Options o = Opts();
  o.onLog = [&hooked](const LogEntry& e) { hooked.push_back(e); };
  Manager m(std::move(o));
  auto b = std::make_shared<FakeBackend>();
  ASSERT_TRUE(m.Connect(b, 0));
  const std::string huge(1 << 20, 'A');
  b->Script({{14025000, huge, std::nullopt}, {0, huge, util::Error("garbled " + huge)}});
  m.PollOnce();
  m.PollOnce();
  auto log = m.Log();
  ASSERT_EQ(log.size(), 2u);
  ASSERT_EQ(hooked.size(), 2u);
  const std::string mark = " … [cut: 1048576 bytes in all]";
  EXPECT_EQ(log[0].hex, std::string(kMaxTrafficText, 'A') + mark);
  EXPECT_EQ(hooked[0].hex, log[0].hex);
  // The prefix "garbled " takes 8 of the 4096 bytes, leaving 4088 for the letters, and the mark
  // counts the full 1048576 + 8 bytes.
  EXPECT_EQ(log[1].error, "garbled " + std::string(kMaxTrafficText - 8, 'A') + " … [cut: 1048584 bytes in all]");
  // A cut never splits a character.
  EXPECT_EQ(CutTrafficText(std::string(kMaxTrafficText - 2, 'x') + "é"), std::string(kMaxTrafficText - 2, 'x') + "é");
  // The accented letter takes two bytes, so 4095 + 2 = 4097 is one too many. Cutting at 4096 would
  // halve it, so the whole letter goes and 4095 bytes stay. One letter less, as above, fits
  // exactly.
  EXPECT_EQ(CutTrafficText(std::string(kMaxTrafficText - 1, 'x') + "é"),
            std::string(kMaxTrafficText - 1, 'x') + " … [cut: 4097 bytes in all]");
}

TEST_F(ManagerTest, ReconnectWaitsBacksOffAndStopsOnARefusedLogin) {
  Manager m(Opts());
  auto b = std::make_shared<FakeBackend>("Net Rig");
  ASSERT_TRUE(m.Connect(b, 0));
  b->Script({Bad("no answer")});
  // Queued after the first connect, so these answer the second, third and fourth.
  b->ConnectErrors({util::Error(kRadioBusy), util::Error(kRadioBusy), util::Error(kRadioRefusedLogin)});
  for (int i = 0; i < 5; ++i) {
    m.PollOnce();
    m.MaybeReconnect();
  }
  EXPECT_EQ(b->connects, 1);  // only the first connect so far
  m.PollOnce();
  m.MaybeReconnect();  // the sixth failed read
  EXPECT_EQ(b->connects, 2);
  EXPECT_EQ(m.Status().lastError, "reconnect failed: " + std::string(kRadioBusy.text));
  // A failed reconnect does not end the connection: the manager still counts as connected and goes
  // on trying.
  EXPECT_TRUE(m.Status().connected);

  // Six more failed reads, but the 1 s wait has not passed.
  for (int i = 0; i < 6; ++i) {
    m.PollOnce();
    m.MaybeReconnect();
  }
  EXPECT_EQ(b->connects, 2);
  now += 1s;
  m.MaybeReconnect();
  EXPECT_EQ(b->connects, 3);
  // The second busy failure waits 2 s.
  for (int i = 0; i < 6; ++i) m.PollOnce();
  // One millisecond short of the 2 s wait must not reconnect; the next millisecond must, so the
  // due time itself counts as reached.
  now += 1999ms;
  m.MaybeReconnect();
  EXPECT_EQ(b->connects, 3);
  now += 1ms;
  m.MaybeReconnect();
  EXPECT_EQ(b->connects, 4);
  EXPECT_EQ(m.Status().lastError, "reconnect stopped: " + std::string(kRadioRefusedLogin.text));
  EXPECT_EQ(m.Log().back().decoded,
            "Automatic reconnect stopped: fix the network user name or password in Radio Setup, then connect");
  for (int i = 0; i < 6; ++i) m.PollOnce();
  now += 1h;
  m.MaybeReconnect();
  EXPECT_EQ(b->connects, 4);

  // A successful read ends the stop; a later run of failures reconnects.
  b->Script({Ok(14025000), Bad("x"), Bad("x"), Bad("x"), Bad("x"), Bad("x"), Bad("x")});
  // One good read and then six failures, which is again the run that starts a reconnect; the error
  // queue is empty by now, so it succeeds.
  for (int i = 0; i < 7; ++i) m.PollOnce();
  m.MaybeReconnect();
  EXPECT_EQ(b->connects, 5);
  EXPECT_EQ(m.Log().back().decoded, "Reconnected to Net Rig");
  EXPECT_EQ(m.Status().lastError, "");
}

TEST_F(ManagerTest, RetryingMarkWhileIdle) {
  Manager m(Opts());
  m.SetRetrying(util::Error(kRadioBusy));
  RadioStatus s = m.Status();
  EXPECT_TRUE(s.retrying);
  EXPECT_EQ(s.lastError, kRadioBusy.text);
  ASSERT_EQ(Pushes().size(), 1u);
  // Unlike the idle disconnect that pushes nothing, this one has a mark to clear and so pushes
  // once.
  EXPECT_TRUE(m.Disconnect());  // clears the mark and pushes
  ASSERT_EQ(Pushes().size(), 2u);
  EXPECT_FALSE(Pushes().back().retrying);
}

// A backend whose Close never returns within the limit.
class StuckClose final : public Backend {
 public:
  // Sleeps well past the 50 ms limit the test sets, yet does return, so the task that runs it
  // comes to an end.
  util::Status Close() override {
    std::this_thread::sleep_for(300ms);
    return {};
  }
  util::Status Connect() override { return {}; }
  std::string Name() const override { return "Stuck"; }
  BackendRead ReadFrequency() override { return Ok(7000000); }
  BackendWrite WriteFrequency(std::int64_t) override { return {}; }
};

TEST_F(ManagerTest, CloseTimeOutLeavesTheManagerIdle) {
  auto o = Opts();
  o.closeLimit = 50ms;
  Manager m(o);
  ASSERT_TRUE(m.Connect(std::make_shared<StuckClose>(), 0));
  auto st = m.Disconnect();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(kErrCloseTimedOut));
  EXPECT_EQ(st.error().message(), "backend.Close timed out");
  EXPECT_FALSE(m.Connected());
  // rfind from position 0 tests for a prefix, so whatever follows the limit in the line is left
  // open.
  EXPECT_EQ(m.Log().back().decoded.rfind("Disconnect: backend.Close timed out after 50ms", 0), 0u);
}

TEST(ManagerPollTask, ThePollTaskFollowsTheRadioAndStopsOnDisconnect) {
  util::Mutex mu;
  std::condition_variable_any cv;
  std::vector<std::int64_t> seen;
  Manager::Options o;
  o.onStatus = [&](const RadioStatus& s) {
    util::MutexLock lk(mu);
    seen.push_back(s.freqHz);
    cv.notify_all();
  };
  // Declared after the mutex, the condition variable and the list, so it is destroyed before them
  // and its hook never meets a dead reference.
  Manager m(o);
  auto b = std::make_shared<FakeBackend>();
  b->Script({Ok(21030000)});
  ASSERT_TRUE(m.Connect(b, 10));
  {
    util::MutexLock lk(mu);
    // The wait releases mu while it sleeps, which lets the hook add its entry. The enclosing block
    // must end before the disconnect, whose push takes the same lock.
    ASSERT_TRUE(cv.wait_for(mu, 10s, [&] { return !seen.empty() && seen.back() == 21030000; }));
  }
  EXPECT_EQ(m.Status().band, "15m");
  ASSERT_TRUE(m.Disconnect());
  EXPECT_EQ(b->closes, 1);
  // The log says nothing of an abandoned poll task.
  for (const auto& e : m.Log()) EXPECT_EQ(e.decoded.find("poll task"), std::string::npos);
}

}  // namespace
}  // namespace vorq::radio
