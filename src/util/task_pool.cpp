#include "util/task_pool.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

namespace vorq::util {

struct TaskPool::Batch {
  const std::function<void(std::size_t)>* job;
  std::size_t n;
  std::atomic<std::size_t> next{0};
  // Counted without the lock: only the last job takes it, to wake the
  // caller, so the threads of a batch of many short jobs never queue on it.
  std::atomic<std::size_t> done{0};
  Mutex mu;
  std::condition_variable_any cv;
  std::exception_ptr failure;

  // Claims and runs one job; false when none is left to claim.
  bool runOne() {
    const std::size_t i = next.fetch_add(1);
    if (i >= n) return false;
    try {
      (*job)(i);
    } catch (...) {
      MutexLock lock(mu);
      if (!failure) failure = std::current_exception();
    }
    if (done.fetch_add(1) + 1 == n) {
      MutexLock lock(mu);
      cv.notify_all();
    }
    return true;
  }
};

TaskPool::TaskPool(std::size_t workers) {
  workers_.reserve(workers);
  for (std::size_t w = 0; w < workers; ++w) {
    try {
      workers_.emplace_back([this](std::stop_token stop) { work(stop); });
    } catch (const std::system_error&) {
      break;  // fewer workers: the callers do more of the work
    }
  }
}

TaskPool::~TaskPool() {
  for (auto& w : workers_) w.request_stop();
  {
    MutexLock lock(mu_);
    cv_.notify_all();
  }
  workers_.clear();  // joins
}

void TaskPool::work(std::stop_token stop) {
  while (true) {
    std::shared_ptr<Batch> b;
    {
      MutexLock lock(mu_);
      cv_.wait(mu_, stop, [this] { return !queue_.empty(); });
      if (stop.stop_requested()) return;
      b = queue_.front();
    }
    // The batch's jobs one after another, without the pool's lock.
    while (b->runOne()) {
    }
    MutexLock lock(mu_);
    if (!queue_.empty() && queue_.front() == b) queue_.pop_front();
  }
}

void TaskPool::run(std::size_t n, const std::function<void(std::size_t)>& job) {
  if (n == 0) return;
  auto b = std::make_shared<Batch>();
  b->job = &job;
  b->n = n;
  if (!workers_.empty() && n > 1) {
    MutexLock lock(mu_);
    queue_.push_back(b);
    // As many workers as there are jobs besides the caller's first: the
    // others would wake only to find nothing left.
    if (n - 1 >= workers_.size()) {
      cv_.notify_all();
    } else {
      for (std::size_t k = 1; k < n; ++k) cv_.notify_one();
    }
  }
  while (b->runOne()) {
  }
  {
    MutexLock lock(b->mu);
    b->cv.wait(b->mu, [&] { return b->done.load() == b->n; });
  }
  {
    MutexLock lock(mu_);
    std::erase(queue_, b);
  }
  if (b->failure) std::rethrow_exception(b->failure);
}

TaskPool& TaskPool::shared() {
  static TaskPool pool(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8) - 1);
  return pool;
}

}  // namespace vorq::util
