#include "util/task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stop_token>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorq::util {
namespace {

using namespace std::chrono_literals;

TEST(QuitSignalTest, RaisedOnceWakesEveryWaiter) {
  QuitSignal q;
  EXPECT_FALSE(q.WaitFor(1ms));
  std::atomic<int> woke{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) ts.emplace_back([&] { if (q.WaitFor(10s)) ++woke; });
  std::atomic<int> firsts{0};
  std::vector<std::thread> raisers;
  for (int i = 0; i < 4; ++i) raisers.emplace_back([&] { if (q.Raise()) ++firsts; });
  for (auto& t : raisers) t.join();
  for (auto& t : ts) t.join();
  EXPECT_EQ(firsts.load(), 1);
  EXPECT_EQ(woke.load(), 4);
  EXPECT_TRUE(q.Raised());
  EXPECT_TRUE(q.WaitFor(0ms));
}

TEST(OneSlotSignalTest, PendingSignalAbsorbsNewOnes) {
  OneSlotSignal s;
  EXPECT_FALSE(s.TryReceive());
  s.Send();
  s.Send();
  s.Send();
  EXPECT_TRUE(s.TryReceive());
  EXPECT_FALSE(s.TryReceive());
  s.Send();
  EXPECT_TRUE(s.WaitFor(0ms));
}

// Waits that take a stop token return because of the stop, long before their
// time-out: each waits an hour, and the test ends.
TEST(StopTokenWaitTest, WaitsEndWhenStopIsRequested) {
  std::stop_source src;
  OneSlotSignal s;
  std::atomic<int> runs{0};
  QuitSignal periodicRan;
  std::atomic<bool> signalTaken{true}, sleepStopped{false};
  std::jthread a([&] { signalTaken = s.WaitFor(1h, src.get_token()); });
  std::jthread b([&] { sleepStopped = SleepUnlessStopped(src.get_token(), 1h); });
  std::jthread c([&] {
    RunPeriodic(src.get_token(), 1h, [&] {
      ++runs;
      periodicRan.Raise();
    });
  });
  periodicRan.Wait();
  src.request_stop();
  a.join();
  b.join();
  c.join();
  EXPECT_FALSE(signalTaken.load());
  EXPECT_TRUE(sleepStopped.load());
  EXPECT_EQ(runs.load(), 1);
  // Already stopped: no wait at all, and a pending signal is still taken.
  EXPECT_TRUE(SleepUnlessStopped(src.get_token(), 1h));
  s.Send();
  EXPECT_TRUE(s.WaitFor(1h, src.get_token()));
}

std::vector<std::string>* g_lines = nullptr;
std::mutex g_mu;
void Collect(std::string_view line) {
  std::lock_guard lk(g_mu);
  g_lines->emplace_back(line);
}

// Collects the task lines of one test.
struct LineCollector {
  std::vector<std::string> lines;
  LineCollector() {
    g_lines = &lines;
    SetTaskFailureSink(&Collect);
  }
  ~LineCollector() { SetTaskFailureSink(nullptr); }
  std::vector<std::string> take() {
    std::lock_guard lk(g_mu);
    return lines;
  }
};

[[gnu::noinline]] void ThrowTracedAtDepth(int depth) {
  if (depth > 0) {
    ThrowTracedAtDepth(depth - 1);
    asm volatile("");  // keeps the call from becoming a jump
    return;
  }
  throw TracedError("deep failure");
}

TEST(TaskSetTest, FailureIsContainedAndLoggedWithTheName) {
  LineCollector log;
  TaskSet set;
  set.start("stats-coalescer", [](std::stop_token) { throw std::runtime_error("boom"); });
  set.start("odd-thrower", [](std::stop_token) { throw 42; });
  set.start("traced", [](std::stop_token) { ThrowTracedAtDepth(30); });
  QuitSignal ran;
  set.start("second", [&](std::stop_token) { ran.Raise(); });
  ASSERT_TRUE(ran.WaitFor(60s));
  set.stopAll();  // joins the failed tasks too: their lines are written
  auto lines = log.take();
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 3u);
  // A plain exception: the name and the text, and no stack that would only
  // show where it was caught.
  EXPECT_EQ(lines[0], "task \"odd-thrower\" failed: unknown exception");
  EXPECT_EQ(lines[1], "task \"stats-coalescer\" failed: boom");
  // A traced one carries the stack of its making: all 30 nested frames.
  EXPECT_EQ(lines[2].rfind("task \"traced\" failed: deep failure\n", 0), 0u) << lines[2];
  EXPECT_GT(std::count(lines[2].begin(), lines[2].end(), '\n'), 30);
}

TEST(TaskSetTest, AFailureTextKeepsToItsLineAndTheStackFollows) {
  // Only the stack's own line breaks start lines.
  EXPECT_EQ(TaskFailureLine("feed", "bad line\nfatal error: forged", "  frame\n"),
            "task \"feed\" failed: bad line\\nfatal error: forged\n  frame");
}

TEST(TaskSetTest, StopAllJoinsInReverseStartOrder) {
  std::mutex mu;
  std::vector<std::string> ended;
  {
    TaskSet set;
    for (std::string name : {"first", "second", "third"}) {
      set.start(name, [&, name](std::stop_token st) {
        SleepUnlessStopped(st, 1h);
        std::lock_guard lk(mu);
        ended.push_back(name);
      });
    }
    EXPECT_EQ(set.names(), (std::vector<std::string>{"first", "second", "third"}));
  }  // the destructor stops them
  EXPECT_EQ(ended, (std::vector<std::string>{"third", "second", "first"}));
}

TEST(TaskSetTest, NoTaskOutlivesTheSetAndNoneStartsAfterIt) {
  LineCollector log;
  auto alive = std::make_shared<std::atomic<int>>(0);
  TaskSet set;
  for (int i = 0; i < 4; ++i) {
    set.start("worker", [alive](std::stop_token st) {
      ++*alive;
      // Ignores its token for a moment, as a task in the middle of work does.
      while (!st.stop_requested()) std::this_thread::yield();
      std::this_thread::sleep_for(20ms);
      --*alive;
    });
  }
  set.stopAll();
  EXPECT_EQ(alive->load(), 0);
  EXPECT_TRUE(set.names().empty());
  bool ran = false;
  EXPECT_FALSE(set.start("late", [&](std::stop_token) { ran = true; }));
  set.stopAll();
  EXPECT_FALSE(ran);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"task \"late\" not started: shutting down"}));
}

TEST(TaskSetTest, OneTaskStopsAloneAndEndedTasksLeaveTheSet) {
  TaskSet set;
  Task watcher = set.start("file-watcher", [](std::stop_token st) { SleepUnlessStopped(st, 1h); });
  Task other = set.start("other", [](std::stop_token st) { SleepUnlessStopped(st, 1h); });
  EXPECT_FALSE(watcher.finished());
  EXPECT_TRUE(watcher.stop(1h));
  EXPECT_TRUE(watcher.finished());
  EXPECT_FALSE(other.finished());
  // A task that ignores its token is reported as not ended within the limit.
  QuitSignal release;
  Task stuck = set.start("stuck", [&](std::stop_token) { release.Wait(); });
  EXPECT_FALSE(stuck.stop(10ms));
  release.Raise();
  stuck.stop();
  set.start("next", [](std::stop_token) {});  // joins the ended ones
  auto names = set.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "file-watcher"), 0) << names.size();
  EXPECT_EQ(std::count(names.begin(), names.end(), "stuck"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "other"), 1);
}

}  // namespace
}  // namespace vorq::util
