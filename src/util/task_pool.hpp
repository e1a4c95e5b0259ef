#pragma once
// A fixed set of worker threads shared by the process, for short bursts of
// independent jobs (the per-band award counts). The caller of run() works
// on its own jobs too, so a job may itself call run() without starving the
// pool: no thread ever waits for a job nobody has started.
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "util/mutex.hpp"

namespace vorq::util {

class TaskPool {
 public:
  // `workers` threads besides the callers (0: the callers do all the work).
  explicit TaskPool(std::size_t workers);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs job(i) for every i in [0, n), each once, in no particular order,
  // and returns when all have ended. The first exception of a job is thrown
  // again here after the others have ended.
  void run(std::size_t n, const std::function<void(std::size_t)>& job);

  // The process's pool: one worker fewer than the processors, at most 7.
  static TaskPool& shared();

  struct Batch;

 private:
  void work(std::stop_token stop);

  Mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::shared_ptr<Batch>> queue_;
  std::vector<std::jthread> workers_;
};

}  // namespace vorq::util
