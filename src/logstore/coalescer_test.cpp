#include "logstore/coalescer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vorq::logstore {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Harness {
  util::OneSlotSignal signal;
  util::QuitSignal quit;
  std::atomic<int> pushes{0};
  std::atomic<bool> slowPush{false};
  std::mutex mu;
  std::vector<Clock::time_point> at;
  std::thread task;

  explicit Harness(std::chrono::milliseconds window) {
    task = std::thread([this, window] {
      RunCoalescer(signal, quit, window, [this] {
        {
          std::lock_guard lock(mu);
          at.push_back(Clock::now());
        }
        ++pushes;
        if (slowPush) std::this_thread::sleep_for(100ms);
      });
    });
  }
  ~Harness() {
    quit.Raise();
    signal.Notify();
    task.join();
  }
};

TEST(Coalescer, BurstGivesOnePushAfterItsFirstSignal) {
  Harness h(150ms);
  auto first = Clock::now();
  for (int i = 0; i < 10; ++i) {
    h.signal.Send();
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(400ms);
  ASSERT_EQ(h.pushes.load(), 1);
  std::lock_guard lock(h.mu);
  EXPECT_GE(h.at[0] - first, 150ms);
}

TEST(Coalescer, SeparateSignalsGiveSeparatePushes) {
  Harness h(50ms);
  h.signal.Send();
  std::this_thread::sleep_for(150ms);
  h.signal.Send();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(h.pushes.load(), 2);
}

TEST(Coalescer, SignalDuringPushCausesOneMorePass) {
  Harness h(30ms);
  h.slowPush = true;
  h.signal.Send();
  std::this_thread::sleep_for(60ms);  // inside the slow push
  h.signal.Send();
  h.signal.Send();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(h.pushes.load(), 2);
}

TEST(Coalescer, QuitDuringWindowEndsWithoutPush) {
  util::OneSlotSignal signal;
  util::QuitSignal quit;
  std::atomic<int> pushes{0};
  std::thread t([&] { RunCoalescer(signal, quit, 10s, [&] { ++pushes; }); });
  signal.Send();
  std::this_thread::sleep_for(50ms);
  auto start = Clock::now();
  quit.Raise();
  signal.Notify();
  t.join();
  EXPECT_EQ(pushes.load(), 0);
  EXPECT_LT(Clock::now() - start, 1s);
}

}  // namespace
}  // namespace vorq::logstore
