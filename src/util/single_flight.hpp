#pragma once
// SingleFlight: one run of a job at a time. A caller that asks while a run
// is under way waits for that run and takes its result (or its exception)
// instead of starting another, so any number of requests for the same slow
// work (a download that waits on the network) costs one run and the threads
// of one run.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "util/mutex.hpp"

namespace vorq::util {

template <class T>
class SingleFlight {
 public:
  // Runs `job` on this thread, or waits for the run under way. Every caller
  // of one run gets a copy of the same result.
  template <class Job>
  T run(Job&& job) {
    std::shared_ptr<Flight> flight;
    bool mine = false;
    {
      MutexLock lock(mu_);
      if (!current_) {
        current_ = std::make_shared<Flight>();
        mine = true;
      }
      ++current_->callers;
      flight = current_;
    }
    if (mine) {
      std::optional<T> result;
      std::exception_ptr failure;
      try {
        result.emplace(std::forward<Job>(job)());
      } catch (...) {
        failure = std::current_exception();
      }
      MutexLock lock(mu_);
      flight->result = std::move(result);
      flight->failure = failure;
      flight->done = true;
      current_.reset();  // a request from now on starts a new run
      done_.notify_all();
    } else {
      MutexLock lock(mu_);
      done_.wait(mu_, [&]() REQUIRES(mu_) { return flight->done; });
    }
    // The flight is finished and no longer written: its fields are read
    // without the lock.
    if (flight->failure) std::rethrow_exception(flight->failure);
    return *flight->result;
  }

  // The callers of the run under way (the one running it and those waiting
  // for it); 0 when none runs.
  std::size_t callers() const {
    MutexLock lock(mu_);
    return current_ ? current_->callers : 0;
  }

 private:
  struct Flight {
    std::size_t callers = 0;
    bool done = false;
    std::optional<T> result;
    std::exception_ptr failure;
  };

  mutable Mutex mu_;
  std::condition_variable_any done_;
  std::shared_ptr<Flight> current_ GUARDED_BY(mu_);
};

}  // namespace vorq::util
