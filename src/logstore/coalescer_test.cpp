/*
 * Runs RunCoalescer on a thread of its own with real time and counts the calls of push. The waits
 * after the expected pushes are several windows long, so that a surplus push would still be
 * counted. Tests end by requesting a stop and joining, which returns only if the loop notices the
 * stop.
 */
#include "logstore/coalescer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vorq::logstore {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Holds one coalescer thread and all it touches. The thread starts in the constructor body, when
// every member exists, and is joined in the destructor before any of them goes away.
struct Harness {
  util::OneSlotSignal signal;
  std::atomic<int> pushes{0};
  std::mutex mu;
  std::vector<Clock::time_point> at;
  std::jthread task;

  explicit Harness(std::chrono::milliseconds window) {
    task = std::jthread([this, window](std::stop_token stop) {
      RunCoalescer(signal, stop, window, [this] {
        {
          std::lock_guard lock(mu);
          at.push_back(Clock::now());
        }
        // Counted after the time is stored, so a test that sees a count of 1 finds at[0] filled.
        ++pushes;
      });
    });
  }
  ~Harness() {
    task.request_stop();
    task.join();
  }
};

TEST(Coalescer, BurstGivesOnePushAfterItsFirstSignal) {
  Harness h(150ms);
  auto first = Clock::now();
  for (int i = 0; i < 10; ++i) h.signal.Send();
  std::this_thread::sleep_for(600ms);
  ASSERT_EQ(h.pushes.load(), 1);
  std::lock_guard lock(h.mu);
  EXPECT_GE(h.at[0] - first, 150ms);
}

TEST(Coalescer, SeparateSignalsGiveSeparatePushes) {
  Harness h(50ms);
  h.signal.Send();
  // Polls for up to 3 seconds. The second signal must wait for the first push, or both could fall
  // into one window and give a single push.
  for (int i = 0; i < 300 && h.pushes.load() < 1; ++i) std::this_thread::sleep_for(10ms);
  h.signal.Send();
  for (int i = 0; i < 300 && h.pushes.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(h.pushes.load(), 2);
}

TEST(Coalescer, SignalDuringPushCausesOneMorePass) {
  util::OneSlotSignal signal;
  // inPush tells the test that the first push is running, and release holds it there until both
  // further signals are sent.
  util::QuitSignal inPush, release;
  std::atomic<int> pushes{0};
  std::jthread t([&](std::stop_token stop) {
    RunCoalescer(signal, stop, 20ms, [&] {
      if (++pushes == 1) {
        inPush.Raise();
        release.Wait();
      }
    });
  });
  signal.Send();
  inPush.Wait();  // the first push is under way
  signal.Send();
  // The slot holds one signal, so two sent during the push still add one pass: 2 pushes in all,
  // not 3.
  signal.Send();
  release.Raise();
  for (int i = 0; i < 200 && pushes.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(pushes.load(), 2);
  t.request_stop();
  t.join();
}

// A stop during the window (an hour here) ends the task without a push; the
// join returning at all shows the wait woke on the stop.
TEST(Coalescer, StopDuringWindowEndsWithoutPush) {
  util::OneSlotSignal signal;
  std::atomic<int> pushes{0};
  std::jthread t([&](std::stop_token stop) { RunCoalescer(signal, stop, 1h, [&] { ++pushes; }); });
  signal.Send();
  std::this_thread::sleep_for(50ms);  // most likely inside the window by now
  t.request_stop();
  t.join();
  EXPECT_EQ(pushes.load(), 0);
}

}  // namespace
}  // namespace vorq::logstore
