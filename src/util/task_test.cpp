#include "util/task.hpp"

#include <gtest/gtest.h>

#include <atomic>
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
  QuitSignal q;
  q.Raise();
  EXPECT_FALSE(s.WaitFor(10s, &q));  // returns at once when quitting
}

std::vector<std::string>* g_lines = nullptr;
std::mutex g_mu;
void Collect(std::string_view line) {
  std::lock_guard lk(g_mu);
  g_lines->emplace_back(line);
}

TEST(GoWithRecoverTest, FailingTaskLogsNameAndStackAndOthersGoOn) {
  std::vector<std::string> lines;
  g_lines = &lines;
  SetTaskFailureSink(&Collect);
  QuitSignal done;
  GoWithRecover("stats-coalescer", [] { throw std::runtime_error("boom"); });
  GoWithRecover("second", [&] { done.Raise(); });
  ASSERT_TRUE(done.WaitFor(5s));
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lk(g_mu);
      if (!lines.empty()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  SetTaskFailureSink(nullptr);
  std::lock_guard lk(g_mu);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("task \"stats-coalescer\" failed: boom\n", 0), 0u) << lines[0];
  EXPECT_GT(std::count(lines[0].begin(), lines[0].end(), '\n'), 1);  // stack frames follow
}

TEST(RunPeriodicTest, RunsAtOnceThenStopsOnQuit) {
  QuitSignal q;
  std::atomic<int> runs{0};
  std::thread t([&] { RunPeriodic(q, 10min, [&] { ++runs; }); });
  while (runs.load() == 0) std::this_thread::sleep_for(1ms);
  q.Raise();
  t.join();
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace vorq::util
