#include "util/task_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vorq::util {
namespace {

TEST(TaskPool, RunsEveryJobOnceOnABoundedSetOfThreads) {
  for (std::size_t workers : {0u, 1u, 3u}) {
    TaskPool pool(workers);
    std::vector<std::atomic<int>> runs(100);
    Mutex mu;
    std::vector<std::thread::id> threads;
    pool.run(runs.size(), [&](std::size_t i) {
      runs[i]++;
      MutexLock lock(mu);
      if (std::find(threads.begin(), threads.end(), std::this_thread::get_id()) == threads.end())
        threads.push_back(std::this_thread::get_id());
    });
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_LE(threads.size(), workers + 1);
    pool.run(0, [](std::size_t) { FAIL(); });
  }
}

TEST(TaskPool, NestedRunsFinishEvenWithOneWorker) {
  // Three groups of twelve, each group a job of the outer run: the callers
  // work on their own jobs, so no thread waits for a job nobody started.
  TaskPool pool(1);
  std::atomic<int> total{0};
  pool.run(3, [&](std::size_t) { pool.run(12, [&](std::size_t) { total++; }); });
  EXPECT_EQ(total.load(), 36);
}

TEST(TaskPool, AFailedJobIsThrownAfterTheOthersEnded) {
  TaskPool pool(2);
  std::atomic<int> ran{0};
  EXPECT_THROW(pool.run(20,
                        [&](std::size_t i) {
                          ran++;
                          if (i == 5) throw std::runtime_error("job 5");
                        }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 20);
  // The pool still works afterwards.
  std::atomic<int> again{0};
  pool.run(4, [&](std::size_t) { again++; });
  EXPECT_EQ(again.load(), 4);
}

}  // namespace
}  // namespace vorq::util
