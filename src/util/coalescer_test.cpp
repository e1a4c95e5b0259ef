#include "util/coalescer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vorq::util {
namespace {

using namespace std::chrono_literals;

// Polls (without a time limit of its own: ctest's guards the run).
template <class Pred>
void awaitTrue(Pred pred) {
  while (!pred()) std::this_thread::sleep_for(1ms);
}

TEST(Coalescer, ABurstDuringARunCostsOneTaskAndOneMoreRunWithTheNewestValue) {
  TaskSet tasks;
  std::atomic<int> started{0};
  auto start = [&](TaskSet::Body body) {
    ++started;
    return static_cast<bool>(tasks.start("coalesced", std::move(body)));
  };
  std::atomic<int> value{0};
  std::vector<int> seen;  // written by the one task only
  std::atomic<int> runs{0};
  std::latch firstMayEnd(1);
  Coalescer c([&](std::stop_token) {
    seen.push_back(value.load());
    if (runs.fetch_add(1) == 0) firstMayEnd.wait();  // a peer that does not answer
  });

  value = 1;
  EXPECT_TRUE(c.request(start));
  awaitTrue([&] { return runs.load() == 1; });
  for (int i = 2; i <= 300; ++i) {
    value = i;
    EXPECT_FALSE(c.request(start));
  }
  EXPECT_TRUE(c.running());
  firstMayEnd.count_down();
  awaitTrue([&] { return !c.running(); });
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(seen, (std::vector<int>{1, 300}));

  // Idle again: the next request starts a task of its own and runs once.
  value = 7;
  EXPECT_TRUE(c.request(start));
  awaitTrue([&] { return !c.running(); });
  EXPECT_EQ(started.load(), 2);
  EXPECT_EQ(seen.back(), 7);
  EXPECT_EQ(runs.load(), 3);
}

TEST(Coalescer, AThrowingJobOrATaskNotStartedLeavesTheRunnerIdle) {
  TaskSet tasks;
  std::atomic<int> runs{0};
  Coalescer c([&](std::stop_token) {
    if (runs.fetch_add(1) == 0) throw std::runtime_error("broken peer");
  });
  auto start = [&](TaskSet::Body body) { return static_cast<bool>(tasks.start("coalesced", std::move(body))); };
  EXPECT_TRUE(c.request(start));
  awaitTrue([&] { return !c.running(); });
  EXPECT_TRUE(c.request(start));
  awaitTrue([&] { return !c.running(); });
  EXPECT_EQ(runs.load(), 2);

  // A set that is stopping starts nothing; the request after it still can.
  EXPECT_FALSE(c.request([](TaskSet::Body) { return false; }));
  EXPECT_FALSE(c.running());
  EXPECT_TRUE(c.request(start));
  awaitTrue([&] { return !c.running(); });
  EXPECT_EQ(runs.load(), 3);
}

TEST(Coalescer, AStoppedTaskDoesNotRunTheJobAgain) {
  TaskSet tasks;
  std::atomic<int> runs{0};
  std::latch entered(1);
  Coalescer c([&](std::stop_token stop) {
    ++runs;
    entered.count_down();
    SleepUnlessStopped(stop, 10min);  // a fetch that ends with the stop
  });
  EXPECT_TRUE(c.request([&](TaskSet::Body body) { return static_cast<bool>(tasks.start("coalesced", std::move(body))); }));
  entered.wait();
  EXPECT_FALSE(c.request([](TaskSet::Body) { return true; }));
  tasks.stopAll();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE(c.running());
}

}  // namespace
}  // namespace vorq::util
