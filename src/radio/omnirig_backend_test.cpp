/*
 * Runs OmniRigBackend against a fake automation tree, with no real Omni-Rig behind the fixture's
 * tests. The options carry a factory for FakeAutomation; its Create yields a FakeMain, whose
 * "Rig1" property yields a FakeRig. These fakes share one World, in which a test sets property
 * values and hangs, and in which the calls made are journaled in order. The tests then compare
 * results, error texts, traffic text and the journal. Hangs are lifted with World::open(), after
 * which the worker's late progress is awaited by polling.
 */
#include "radio/omnirig_backend.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace vorq::radio {
namespace {

using namespace std::chrono_literals;
using platform::AutomationObject;
using platform::AutomationValue;

// What a fake Omni-Rig holds and what was done to it. A closed gate holds
// every property read until it opens, as a hung Omni-Rig would.
struct World {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, AutomationValue> props;  // of Rig 1
  // Entries such as "init", "get Freq" or "uninit", in the order they happened; the tests mostly
  // look at its tail.
  std::vector<std::string> journal;
  // Closed, it holds FakeRig::Get and also Create, since waitGate checks both flags; hangCreate
  // holds Create alone.
  bool gateOpen = true;
  bool hangCreate = false;
  bool rig1NotObject = false;
  int readsUntilFrequency = 0;  // reads of "Freq" answered 0 before the value is set

  // Takes mu itself, so it must not be called with mu held. Get and Create, which hold the lock,
  // append to the journal directly instead.
  void note(std::string s) {
    std::lock_guard lk(mu);
    journal.push_back(std::move(s));
  }
  // Ends both kinds of hang at once and wakes all waiters, because a worker may be waiting in
  // Create or in a property read.
  void open() {
    std::lock_guard lk(mu);
    gateOpen = true;
    hangCreate = false;
    cv.notify_all();
  }
  // The caller passes its lock on mu. The wait gives mu up while blocked, so the test thread can
  // still call seen() and open() during a hang.
  void waitGate(std::unique_lock<std::mutex>& lk) { cv.wait(lk, [this] { return gateOpen && !hangCreate; }); }
  std::vector<std::string> seen() {
    std::lock_guard lk(mu);
    return journal;
  }
};

class FakeRig final : public AutomationObject {
 public:
  explicit FakeRig(std::shared_ptr<World> w) : w_(std::move(w)) {}
  // Journals the moment the last reference goes, which makes the release order testable.
  ~FakeRig() override { w_->note("release rig1"); }
  util::Result<AutomationValue> Get(std::string_view p) override {
    std::unique_lock lk(w_->mu);
    w_->cv.wait(lk, [this] { return w_->gateOpen; });
    // Written after the gate, so a hung read leaves no trace in the journal until it is let go.
    w_->journal.push_back("get " + std::string(p));
    // Counts down on "Freq" alone; "FreqA" always shows its stored value. A test that wants no
    // frequency at first must therefore set FreqA to 0 as well.
    if (p == "Freq" && w_->readsUntilFrequency > 0) {
      --w_->readsUntilFrequency;
      return AutomationValue{std::int32_t{0}};
    }
    auto it = w_->props.find(std::string(p));
    if (it == w_->props.end()) return util::fail("unknown name");
    return it->second;
  }
  util::Status Put(std::string_view p, std::int32_t v) override {
    w_->note(fmt::format("put {} {}", p, v));
    return {};
  }
  util::Status Call(std::string_view m, std::int32_t v) override {
    w_->note(fmt::format("call {} {}", m, v));
    return {};
  }

 private:
  std::shared_ptr<World> w_;
};

class FakeMain final : public AutomationObject {
 public:
  explicit FakeMain(std::shared_ptr<World> w) : w_(std::move(w)) {}
  ~FakeMain() override { w_->note("release main"); }
  // Neither waits at the gate nor writes to the journal, so a hang can sit in Create or in a rig
  // property, but not between them.
  util::Result<AutomationValue> Get(std::string_view p) override {
    if (p != "Rig1") return util::fail("unknown name");
    if (w_->rig1NotObject) return AutomationValue{std::int32_t{1}};
    // Each read of "Rig1" makes a new FakeRig, and each of those journals its own release.
    return AutomationValue{std::shared_ptr<AutomationObject>(std::make_shared<FakeRig>(w_))};
  }
  util::Status Put(std::string_view, std::int32_t) override { return util::fail("no"); }
  util::Status Call(std::string_view, std::int32_t) override { return util::fail("no"); }

 private:
  std::shared_ptr<World> w_;
};

class FakeAutomation final : public platform::Automation {
 public:
  explicit FakeAutomation(std::shared_ptr<World> w) : w_(std::move(w)) {}
  util::Status Initialize() override {
    w_->note("init");
    return {};
  }
  void Uninitialize() override { w_->note("uninit"); }
  util::Result<std::shared_ptr<AutomationObject>> Create(std::string_view progID) override {
    std::unique_lock lk(w_->mu);
    w_->waitGate(lk);
    w_->journal.push_back("create " + std::string(progID));
    return std::shared_ptr<AutomationObject>(std::make_shared<FakeMain>(w_));
  }

 private:
  std::shared_ptr<World> w_;
};

class OmniRigTest : public ::testing::Test {
 protected:
  OmniRigOptions Options() {
    OmniRigOptions o;
    // The factory holds its own reference to the World, as do the fakes it makes. A worker that
    // returns late from a hang still finds the World alive, even if the fixture is gone.
    o.automation = [w = world] { return std::make_unique<FakeAutomation>(w); };
    // Short limits keep the hang tests quick, while the 10 ms retry leaves room for some thirty
    // attempts within the 300 ms wait for a frequency.
    o.startLimit = 300ms;
    o.callLimit = 200ms;
    o.noFrequencyWait = 300ms;
    o.noFrequencyRetry = 10ms;
    o.stuck = &stuck;
    return o;
  }
  // Waits generously for a state the worker reaches by itself.
  template <class F>
  static bool Eventually(F f) {
    // Polls for about 5 seconds at least before giving up. The closing call decides the result, so
    // f runs once more after a success and must be repeatable.
    for (int i = 0; i < 1000 && !f(); ++i) std::this_thread::sleep_for(5ms);
    return f();
  }
  std::shared_ptr<World> world = std::make_shared<World>();
  // Handed by address to each backend made from Options(), so backends in one test see each
  // other's hang.
  std::atomic<bool> stuck{false};
};

TEST(OmniRig, WithoutOmniRigTheConnectSaysItIsNotInstalled) {
  std::atomic<bool> stuck{false};
  // No automation factory is set here, unlike in Options(). The message is compared by its
  // beginning because the reason after the colon is not fixed by this test.
  OmniRigOptions o;
  o.stuck = &stuck;
  OmniRigBackend b(o);
  auto st = b.Connect();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("omni-rig connect: not installed or could not be started: "))
      << st.error().message();
  EXPECT_EQ(b.ReadFrequency().error->message(), "omni-rig not connected");
  EXPECT_EQ(b.Name(), "Omni-Rig (Rig 1)");
}

TEST_F(OmniRigTest, ReadsTheFrequencyFromFreqOrFreqA) {
  struct Case {
    std::int32_t freq, freqA;
    // A non-zero Freq wins over FreqA; a Freq of 0 makes the backend turn to FreqA. FreqA is
    // stored as an unsigned value below, so both integer types have to be understood.
    std::int64_t want;
  } cases[] = {{14'060'000, 7'000'000, 14'060'000}, {0, 7'030'000, 7'030'000}};
  for (const auto& c : cases) {
    world->props["Freq"] = AutomationValue{c.freq};
    world->props["FreqA"] = AutomationValue{std::uint32_t(c.freqA)};
    OmniRigBackend b(Options());
    ASSERT_TRUE(b.Connect());
    BackendRead r = b.ReadFrequency();
    ASSERT_FALSE(r.error) << r.error->message();
    EXPECT_EQ(r.hz, c.want);
    EXPECT_EQ(r.traffic, fmt::format("Freq → {}", c.want));
    ASSERT_TRUE(b.Close());
  }
  // Released in the reverse order of attaching, on the worker.
  auto j = world->seen();
  // Guards the j.end() - 3 below, which would be out of range on a shorter journal. The journal is
  // read without polling, so the release must be finished once the backend has been closed and
  // destroyed.
  ASSERT_GE(j.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(j.end() - 3, j.end()),
            (std::vector<std::string>{"release rig1", "release main", "uninit"}));
}

TEST_F(OmniRigTest, AConnectWaitsForAFirstFrequencyThenGivesUpWithTheStatus) {
  world->props["Freq"] = AutomationValue{std::int32_t{3'573'000}};
  world->props["FreqA"] = AutomationValue{std::int32_t{0}};
  world->props["StatusStr"] = AutomationValue{std::string("Rig is not responding")};
  // Three reads of Freq answer 0 and FreqA is 0 too, so Connect has to retry; the fourth read
  // brings 3573000, well within the 300 ms wait.
  world->readsUntilFrequency = 3;
  OmniRigBackend b(Options());
  ASSERT_TRUE(b.Connect());
  EXPECT_EQ(b.ReadFrequency().hz, 3'573'000);
  ASSERT_TRUE(b.Close());

  // Far more zeros than retries fit into the wait, so Connect gives up and puts the StatusStr text
  // in brackets.
  world->readsUntilFrequency = 1'000'000;
  OmniRigBackend never(Options());
  auto st = never.Connect();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "omni-rig connect: rig 1 reports no frequency (Rig is not responding)");
  EXPECT_TRUE(st.error().is(kRigNoFrequency));
  EXPECT_TRUE(Eventually([&] { return world->seen().back() == "uninit"; }));  // the session was closed

  // A wrong type, a missing property and a "Rig1" that is no object each fail with their own text.
  // The same backend is used for the three attempts, so a failed Connect must leave it ready for
  // another.
  world->readsUntilFrequency = 0;
  world->props["Freq"] = AutomationValue{std::string("fast")};
  OmniRigBackend odd(Options());
  EXPECT_EQ(odd.Connect().error().message(), "omni-rig connect: omni-rig Freq: unexpected type string");
  world->props.erase("Freq");
  EXPECT_EQ(odd.Connect().error().message(), "omni-rig connect: omni-rig Freq: unknown name");
  world->rig1NotObject = true;
  EXPECT_EQ(odd.Connect().error().message(), "omni-rig connect: rig 1: not an automation object");
}

TEST_F(OmniRigTest, TuningPicksTheWritableParameterAndRefusesImpossibleTargets) {
  world->props["Freq"] = AutomationValue{std::int32_t{14'000'000}};
  OmniRigBackend b(Options());
  ASSERT_TRUE(b.Connect());
  struct Case {
    std::int32_t writeable;
    // The value 6 offers both parameters and Freq is preferred; 4 leaves FreqA; 8 offers neither,
    // so the backend falls back to the SetSimplexMode call.
    std::string want;
  } cases[] = {{2 | 4, "put Freq 7030000"}, {4, "put FreqA 7030000"}, {8, "call SetSimplexMode 7030000"}};
  for (const auto& c : cases) {
    world->props["WriteableParams"] = AutomationValue{c.writeable};
    BackendWrite w = b.WriteFrequency(7'030'000);
    EXPECT_FALSE(w.error);
    EXPECT_EQ(w.traffic, "Freq ← 7030000 → OK");
    EXPECT_EQ(world->seen().back(), c.want);
  }
  const auto before = world->seen().size();
  // Put and Call take a 32-bit signed value, whose largest is 2147483647, so 3000000000 cannot be
  // passed on. The unchanged journal also shows that WriteableParams is not read first.
  for (std::int64_t hz : {std::int64_t{0}, std::int64_t{3'000'000'000}}) {
    BackendWrite w = b.WriteFrequency(hz);
    ASSERT_TRUE(w.error);
    EXPECT_EQ(w.error->message(), fmt::format("omni-rig cannot set {} Hz", hz));
    EXPECT_EQ(w.traffic, fmt::format("Freq ← {}", hz));
  }
  EXPECT_EQ(world->seen().size(), before) << "no call for an impossible target";
}

TEST_F(OmniRigTest, AHungCallMarksOmniRigStuckUntilItReturns) {
  world->props["Freq"] = AutomationValue{std::int32_t{14'000'000}};
  OmniRigBackend b(Options());
  ASSERT_TRUE(b.Connect());
  {
    std::lock_guard lk(world->mu);
    // Changed under mu because the worker's wait condition reads it under the same lock.
    world->gateOpen = false;
  }
  BackendRead r = b.ReadFrequency();
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message(), "omni-rig did not respond");
  EXPECT_TRUE(stuck.load());
  // The worker is still inside the hung call: nothing more is taken, and a
  // new connection is refused at once.
  EXPECT_TRUE(b.ReadFrequency().error->is(kOmniRigNotResponding));
  // This backend has made no call of its own; it is refused through the stuck flag it shares with
  // b.
  OmniRigBackend other(Options());
  EXPECT_TRUE(other.Connect().error().is(kOmniRigNotResponding));

  world->open();
  EXPECT_TRUE(Eventually([&] { return !stuck.load(); }));
  // No new Connect on b: the session survives the hung call and serves reads again.
  BackendRead again = b.ReadFrequency();
  EXPECT_FALSE(again.error) << again.error->message();
  EXPECT_TRUE(other.Connect());
}

TEST_F(OmniRigTest, AHungStartUpMarksOmniRigStuckUntilItReturns) {
  world->props["Freq"] = AutomationValue{std::int32_t{14'000'000}};
  {
    std::lock_guard lk(world->mu);
    // Start-up now blocks inside Create, after Initialize has already been journaled.
    world->hangCreate = true;
  }
  OmniRigBackend b(Options());
  auto st = b.Connect();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("omni-rig connect: omni-rig did not start within "))
      << st.error().message();
  EXPECT_TRUE(stuck.load());
  EXPECT_TRUE(b.Connect().error().is(kOmniRigNotResponding));
  world->open();
  EXPECT_TRUE(Eventually([&] { return !stuck.load(); }));
  // What the late start-up attached is released again.
  EXPECT_TRUE(Eventually([&] { return world->seen().back() == "uninit"; }));
  // The same backend can start afresh once the late start-up has been undone and the flag cleared.
  EXPECT_TRUE(b.Connect());
}

}  // namespace
}  // namespace vorq::radio
