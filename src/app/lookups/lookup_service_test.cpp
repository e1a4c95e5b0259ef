/*
 * Tests the lookup cache, its shared flights and the display helpers without any network: lookup
 * functions are local lambdas, and the credential store is null. Time for cache expiry comes from
 * a clock the tests move by hand, while cancellation and waiting run on real threads. The
 * concurrent tests hold a first request at a gate, let others join it, then open the gate and
 * count how many requests were started.
 */
#include "app/lookups/lookup_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "config/config.hpp"
#include "config/store.hpp"
#include "util/mutex.hpp"

namespace vorq::app {
namespace {

using namespace std::chrono_literals;

qrz::LookupResult station(std::string call, std::string grid = "FN31") {
  qrz::LookupResult r;
  r.Call = std::move(call);
  r.Grid = std::move(grid);
  r.Source = std::string(qrz::kSourceQRZ);
  return r;
}

// Each make() replaces the service, so a reference from an earlier call is dead afterwards. calls_
// counts how often a lookup function from counting() really ran, which means cache misses.
class LookupServiceTest : public ::testing::Test {
 protected:
  LookupService& make(std::size_t limit = 10'000) {
    svc_ = std::make_unique<LookupService>(LookupEnv{
        .settings = store_,
        .credStore = [] { return nullptr; },
        .qrzAgent = "VORQLogger-test",
        .callookUserAgent = "VORQLogger/test",
        .cacheLimit = limit,
        .now = [this] { return now_.load(); },
    });
    return *svc_;
  }
  LookupService::LookupFn counting(LookupAnswer answer) {
    return [this, answer](const fetch::Context&, const std::string&) -> util::Result<LookupAnswer> {
      ++calls_;
      return answer;
    };
  }

  // The service keeps a reference to store_ and its clock reads now_, so both are declared before
  // svc_ and outlive it.
  config::Store store_;
  // Atomic because the service may read the clock from several threads.
  std::atomic<std::chrono::steady_clock::time_point> now_{std::chrono::steady_clock::time_point{} + 1000h};
  std::atomic<int> calls_{0};
  std::unique_ptr<LookupService> svc_;
};

TEST_F(LookupServiceTest, AnswersAndUnknownCallsAreKeptAnHourErrorsNever) {
  auto& s = make();
  const fetch::Context ctx;
  EXPECT_EQ(s.cachedLookup(ctx, "W1AW", "W1AW", counting(station("W1AW")))->value().Call, "W1AW");
  EXPECT_EQ(s.cachedLookup(ctx, "W1AW", "W1AW", counting(station("W1AW")))->value().Call, "W1AW");
  // Here value-less means the service does not know the call; the Result itself is a success and
  // is cached.
  EXPECT_FALSE(s.cachedLookup(ctx, "N0NE", "N0NE", counting(std::nullopt))->has_value());
  EXPECT_FALSE(s.cachedLookup(ctx, "N0NE", "N0NE", counting(std::nullopt))->has_value());
  // Four lookups, two keys, one miss for each key.
  EXPECT_EQ(calls_, 2);

  int failures = 0;
  auto failing = [&](const fetch::Context&, const std::string&) -> util::Result<LookupAnswer> {
    ++failures;
    return util::fail("qrz: boom");
  };
  EXPECT_FALSE(s.cachedLookup(ctx, "K1ABC", "K1ABC", failing));
  EXPECT_FALSE(s.cachedLookup(ctx, "K1ABC", "K1ABC", failing));
  // Both attempts ran, since an error leaves nothing in the cache.
  EXPECT_EQ(failures, 2);

  // Never served after its hour.
  now_ = now_.load() + 1h;
  // The entry was stored at 1000h and expires at 1001h, exactly where the clock now stands. Expiry
  // includes that instant, so this is a miss and the third call.
  EXPECT_TRUE(s.cachedLookup(ctx, "W1AW", "W1AW", counting(station("W1AW"))));
  EXPECT_EQ(calls_, 3);
}

TEST_F(LookupServiceTest, ConcurrentAskersShareOneRequest) {
  auto& s = make();
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> started{0};
  auto slow = [&](const fetch::Context&, const std::string& k) -> util::Result<LookupAnswer> {
    ++started;
    gate.wait();
    return LookupAnswer{station(k)};
  };
  constexpr int kAskers = 16;
  std::vector<std::future<util::Result<LookupAnswer>>> answers;
  for (int i = 0; i < kAskers; ++i) {
    answers.push_back(std::async(std::launch::async, [&] { return s.cachedLookup({}, "W1AW", "W1AW", slow); }));
  }
  while (started == 0) std::this_thread::sleep_for(1ms);
  // Gives the other askers time to join the flight. One that comes later finds the cached answer
  // instead, so the count of one holds either way.
  std::this_thread::sleep_for(50ms);
  release.set_value();
  for (auto& a : answers) EXPECT_EQ(a.get()->value().Call, "W1AW");
  EXPECT_EQ(started, 1);
}

TEST_F(LookupServiceTest, WaitersNeverInheritTheFirstAskersCancellation) {
  auto& s = make();
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> started{0};
  auto fn = [&](const fetch::Context& ctx, const std::string& k) -> util::Result<LookupAnswer> {
    // Only the first request waits at the gate and looks at its context; the repeat by the waiter
    // answers straight away.
    if (++started == 1) {
      gate.wait();
      if (auto e = contextEnded(ctx)) return util::fail(*e);
    }
    return LookupAnswer{station(k)};
  };
  std::stop_source firstStop;
  auto first = std::async(std::launch::async, [&] {
    return s.cachedLookup(fetch::Context{.stop = firstStop.get_token()}, "W1AW", "W1AW", fn);
  });
  while (started == 0) std::this_thread::sleep_for(1ms);
  auto waiter = std::async(std::launch::async, [&] { return s.cachedLookup({}, "W1AW", "W1AW", fn); });
  // A waiter whose own context ends gets its own error at once.
  std::stop_source ownStop;
  auto impatient = std::async(std::launch::async, [&] {
    return s.cachedLookup(fetch::Context{.stop = ownStop.get_token()}, "W1AW", "W1AW", fn);
  });
  std::this_thread::sleep_for(20ms);
  // Whether the impatient asker is already waiting or only about to join, it ends with its own
  // cancellation, while the first request is still held at the gate.
  ownStop.request_stop();
  auto own = impatient.get();
  ASSERT_FALSE(own);
  EXPECT_TRUE(own.error().is(fetch::ErrCanceled));

  // The stop has to come before the release, because the first request checks its context as soon
  // as the gate opens.
  firstStop.request_stop();
  release.set_value();
  EXPECT_FALSE(first.get());
  auto w = waiter.get();
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->value().Call, "W1AW");
  // One request by the cancelled asker and one by the waiter, which started over instead of taking
  // the error.
  EXPECT_EQ(started, 2);
}

// An asker whose context has already ended when it joins a request under
// way gets its error at once (it used to wait on itself for ever).
TEST_F(LookupServiceTest, AnAskerAlreadyCancelledJoiningARequestReturnsAtOnce) {
  auto& s = make();
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> started{0};
  auto fn = [&](const fetch::Context&, const std::string& k) -> util::Result<LookupAnswer> {
    ++started;
    gate.wait();
    return LookupAnswer{station(k)};
  };
  auto first = std::async(std::launch::async, [&] { return s.cachedLookup({}, "W1AW", "W1AW", fn); });
  while (started == 0) std::this_thread::sleep_for(1ms);
  std::stop_source stopped;
  stopped.request_stop();
  auto done = std::make_shared<std::promise<bool>>();
  auto answered = done->get_future();
  // A detached thread with a shared promise lets the test fail after the time limit; a future from
  // std::async would block in its destructor if the asker never returned.
  std::thread([&s, &fn, done, token = stopped.get_token()] {
    auto r = s.cachedLookup(fetch::Context{.stop = token}, "W1AW", "W1AW", fn);
    done->set_value(!r && r.error().is(fetch::ErrCanceled));
  }).detach();
  const bool inTime = answered.wait_for(60s) == std::future_status::ready;
  // Opened before the assertion: a failing ASSERT returns at once, and the destructor of first
  // would then wait on a closed gate.
  release.set_value();
  ASSERT_TRUE(inTime) << "the cancelled asker never returned";
  EXPECT_TRUE(answered.get());
  EXPECT_TRUE(first.get());
  EXPECT_EQ(started, 1);
}

// The invalidation is called from inside the lookup function, which works because cachedLookup
// holds no lock while that function runs.
TEST_F(LookupServiceTest, AnInvalidationDropsTheLateAnswerAndTheAskerRepeats) {
  auto& s = make();
  std::atomic<int> n{0};
  bool invalidatedListener = false;
  s.onInvalidate([&] { invalidatedListener = true; });
  auto fn = [&](const fetch::Context&, const std::string& k) -> util::Result<LookupAnswer> {
    // The settings change while the first request is under way.
    if (++n == 1) s.invalidateQRZClient();
    return LookupAnswer{station(k, n == 1 ? "AA00" : "FN31")};
  };
  auto r = s.cachedLookup({}, "W1AW", "W1AW", fn);
  EXPECT_EQ(r->value().Grid, "FN31");
  // The first answer, "AA00", began under the old epoch and is dropped; the same asker loops and
  // gets "FN31" from the second run.
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(invalidatedListener);
  // Had the lookup function run here, it would have given no station, so the grid proves that the
  // second answer was cached.
  EXPECT_EQ(s.cachedLookup({}, "W1AW", "W1AW", counting(std::nullopt))->value().Grid, "FN31");
}

TEST_F(LookupServiceTest, TheCacheIsBoundedLeastRecentlyUsedOutFirst) {
  auto& s = make(3);
  // Most recent first, the order is now C1, B1, A1. Using A1 again makes it A1, C1, B1, so storing
  // D1 removes B1.
  for (const char* c : {"A1", "B1", "C1"}) (void)s.cachedLookup({}, c, c, counting(station(c)));
  (void)s.cachedLookup({}, "A1", "A1", counting(station("A1")));  // A1 used again
  (void)s.cachedLookup({}, "D1", "D1", counting(station("D1")));  // B1 goes
  EXPECT_EQ(s.cachedCount(), 3u);
  // Counts from here on show only whether the three survivors are still cached.
  calls_ = 0;
  for (const char* c : {"A1", "C1", "D1"}) (void)s.cachedLookup({}, c, c, counting(station(c)));
  EXPECT_EQ(calls_, 0);
  (void)s.cachedLookup({}, "B1", "B1", counting(station("B1")));
  // B1 was pushed out, so it had to be asked for again.
  EXPECT_EQ(calls_, 1);
}

TEST_F(LookupServiceTest, QRZNotConfiguredWithoutSwitchUserOrStore) {
  auto& s = make();
  EXPECT_EQ(s.getQRZClient(), nullptr);
  auto r = s.QRZLookupCached({}, "w1aw");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(qrz::ErrNotConfigured));
  // A blank call is answered before any client is sought, so it succeeds even with QRZ not
  // configured.
  EXPECT_FALSE(s.QRZLookupCached({}, "  ")->has_value());
}

TEST(LookupDisplay, CountryAndSPCOfAnAnswer) {
  struct Case {
    std::string country, dxcc, state, wantCountry, wantSPC;
  };
  // The cases cover a code with spaces around it, an empty and an unreadable code, an entity whose
  // club code fills an empty state (230 gives GER), and one without a club code, where the
  // answer's own state stays (1 keeps ON).
  const Case cases[] = {
      {"United States", "6", "AK", "Alaska", "AK"},
      {"united states", " 110 ", "HI", "Hawaii", "HI"},
      {"United States", "291", "CT", "United States", "CT"},
      {"United States", "", "CT", "United States", "CT"},
      {"Germany", "230", "", "Germany", "GER"},
      {"Canada", "1", "ON", "Canada", "ON"},
      {"United States", "x6", "CT", "United States", "CT"},
  };
  for (const auto& c : cases) {
    qrz::LookupResult r;
    r.Country = c.country;
    r.DXCC = c.dxcc;
    r.SPC = c.state;
    EXPECT_EQ(qrzCountryName(c.country, c.dxcc), c.wantCountry) << c.country << " " << c.dxcc;
    EXPECT_EQ(lookupSPC(r), c.wantSPC) << c.dxcc;
  }
}

}  // namespace
}  // namespace vorq::app
