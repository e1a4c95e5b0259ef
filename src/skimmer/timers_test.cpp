#include "skimmer/timers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace vorq::skimmer {
namespace {

using namespace std::chrono_literals;

TEST(SpotTimers, OneThreadRunsDueTimersAndSkipsCancelledOnes) {
  ThreadTimerService timers;
  std::atomic<int> cancelledRan{0};
  std::promise<std::thread::id> first, last;
  // The timer thread is held in a first timer while the others are set and
  // one is cancelled, so the cancel always comes before that one is due.
  std::promise<void> holding, release;
  timers.after(0ms, [&, released = release.get_future().share()] {
    holding.set_value();
    released.wait();
  });
  holding.get_future().wait();
  auto id = timers.after(1ms, [&] { ++cancelledRan; });
  timers.after(1ms, [&] { first.set_value(std::this_thread::get_id()); });
  timers.cancel(id);
  release.set_value();
  // The later timer runs after the cancelled one's time has passed.
  timers.after(30ms, [&] { last.set_value(std::this_thread::get_id()); });
  auto a = first.get_future().get();
  auto b = last.get_future().get();
  EXPECT_EQ(a, b);
  EXPECT_NE(a, std::this_thread::get_id());
  EXPECT_EQ(cancelledRan, 0);
  EXPECT_EQ(timers.pending(), 0u);
}

TEST(SpotTimers, ManualTimersRunInDeadlineOrder) {
  ManualTimerService timers;
  std::vector<int> ran;
  timers.after(3s, [&] { ran.push_back(3); });
  timers.after(1s, [&] { ran.push_back(1); });
  auto two = timers.after(2s, [&] { ran.push_back(2); });
  timers.cancel(two);
  timers.advance(999ms);
  EXPECT_TRUE(ran.empty());
  timers.advance(5s);
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  EXPECT_EQ(timers.pending(), 0u);
}

}  // namespace
}  // namespace vorq::skimmer
