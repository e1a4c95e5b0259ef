#pragma once
// Coalescer: one run of a job at a time, and at most one more behind it.
// Asking while a run is under way only marks that the job is due again; when
// the run ends the job runs once more, reading the state of that moment, so
// the newest values are used however many requests came meanwhile. A burst
// of requests (a radius dragged through its range, a log reloaded contact by
// contact) costs one task and the resources of one run, never one of each
// per request, even when a run waits long on a slow peer.
#include <functional>
#include <stop_token>
#include <utility>

#include "util/mutex.hpp"
#include "util/task.hpp"

namespace vorq::util {

class Coalescer {
 public:
  using Job = std::function<void(std::stop_token)>;
  // Starts a task with the given body; answers whether it started.
  using Start = std::function<bool(TaskSet::Body)>;

  explicit Coalescer(Job job) : job_(std::move(job)) {}
  Coalescer(const Coalescer&) = delete;
  Coalescer& operator=(const Coalescer&) = delete;

  // Asks for a run. With none under way `start` starts the task that runs
  // the job (and runs it again while asked meanwhile) and the call answers
  // true; otherwise the run under way is told to run once more, and the
  // answer is false.
  bool request(const Start& start) EXCLUDES(mu_) {
    {
      MutexLock lk(mu_);
      if (running_) {
        again_ = true;
        return false;
      }
      running_ = true;
      again_ = false;
    }
    if (start([this](std::stop_token stop) { loop(stop); })) return true;
    // Not started (the process is stopping): the next request tries again.
    MutexLock lk(mu_);
    running_ = false;
    again_ = false;
    return false;
  }

  // A task runs the job now or is about to.
  bool running() const EXCLUDES(mu_) {
    MutexLock lk(mu_);
    return running_;
  }

 private:
  void loop(std::stop_token stop) EXCLUDES(mu_) {
    // A job that throws ends the task (the task set logs it); the runner is
    // idle again afterwards, or no request would ever start a task again.
    struct IdleOnThrow {
      Coalescer& c;
      bool done = false;
      ~IdleOnThrow() {
        if (done) return;
        MutexLock lk(c.mu_);
        c.running_ = false;
        c.again_ = false;
      }
    } guard{*this};
    while (true) {
      if (!stop.stop_requested()) job_(stop);
      MutexLock lk(mu_);
      if (!again_ || stop.stop_requested()) {
        // In the same hold as the test: a request from now on starts a task.
        running_ = false;
        again_ = false;
        guard.done = true;
        return;
      }
      again_ = false;
    }
  }

  const Job job_;
  mutable Mutex mu_;
  bool running_ GUARDED_BY(mu_) = false;
  bool again_ GUARDED_BY(mu_) = false;
};

}  // namespace vorq::util
