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
  Mutex mu;
  std::condition_variable_any cv;
  std::size_t done = 0;
  std::exception_ptr failure;

  // Claims and runs one job; false when none is left to claim.
  bool runOne() {
    const std::size_t i = next.fetch_add(1);
    if (i >= n) return false;
    std::exception_ptr err;
    try {
      (*job)(i);
    } catch (...) {
      err = std::current_exception();
    }
    MutexLock lock(mu);
    if (err && !failure) failure = err;
    if (++done == n) cv.notify_all();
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
    if (!b->runOne()) {
      MutexLock lock(mu_);
      if (!queue_.empty() && queue_.front() == b) queue_.pop_front();
    }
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
    cv_.notify_all();
  }
  while (b->runOne()) {
  }
  {
    MutexLock lock(b->mu);
    b->cv.wait(b->mu, [&] { return b->done == b->n; });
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
