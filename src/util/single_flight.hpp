#pragma once
// SingleFlight: one run of a job at a time. A caller that asks while a run
// is under way waits for that run and takes its result (or its exception)
// instead of starting another, so any number of requests for the same slow
// work (a download that waits on the network) costs one run and the threads
// of one run.
//
// `run` does the job on the caller's thread and waits as long as it takes.
// `join` does it on a thread of its own and waits a bounded time, with a
// bounded number of callers: a request that waits on an outside service
// then holds its thread (and its connection) for a known time at most, and
// requests piling up beyond the bound are answered at once.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "util/mutex.hpp"

namespace vorq::util {

// How a bounded wait for a run (`SingleFlight::join`) ended.
enum class Waited {
  kDone,        // the run ended: the result is there
  kWaitEnded,   // the wait ran out first; the run goes on
  kCrowded,     // the most callers allowed wait already: answered at once
  kNotStarted,  // no thread could be had for the run (shutting down)
};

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
      finish(flight, std::move(result), failure);
    } else {
      MutexLock lock(mu_);
      done_.wait(mu_, [&]() REQUIRES(mu_) { return flight->done; });
    }
    // The flight is finished and no longer written: its fields are read
    // without the lock.
    if (flight->failure) std::rethrow_exception(flight->failure);
    if (!flight->result) throw std::runtime_error("the run could not be started");
    return *flight->result;
  }

  struct Joined {
    Waited how = Waited::kDone;
    std::optional<T> result;
    // How long the run had been under way when the wait ended.
    std::chrono::steady_clock::duration running{};
  };

  // Joins the run under way, or begins one when none is, and waits up to
  // `wait` for its result. The job never runs on the caller's thread:
  // `start(body)` hands `body` to a thread of its own (a task) and answers
  // whether it could. A caller whose wait ends first leaves the run going,
  // and a later caller joins it. At most `maxWaiting` callers wait for one
  // run at a time; one beyond them answers kCrowded at once. A run's
  // exception reaches the callers waiting for it, and then the thread that
  // ran it (whose task logs it).
  template <class Job, class Start>
  Joined join(Job job, Start&& start, std::chrono::steady_clock::duration wait, std::size_t maxWaiting) {
    const auto now = std::chrono::steady_clock::now();
    std::shared_ptr<Flight> flight;
    bool mine = false;
    {
      MutexLock lock(mu_);
      if (!current_) {
        current_ = std::make_shared<Flight>();
        current_->started = now;
        mine = true;
      }
      flight = current_;
      if (!mine && flight->waiting >= maxWaiting) return {Waited::kCrowded, std::nullopt, now - flight->started};
      ++flight->waiting;
      ++flight->callers;
    }
    if (mine) {
      auto body = [this, flight, job = std::move(job)]() mutable {
        std::optional<T> result;
        std::exception_ptr failure;
        try {
          result.emplace(job());
        } catch (...) {
          failure = std::current_exception();
        }
        finish(flight, std::move(result), failure);
        if (failure) std::rethrow_exception(failure);
      };
      if (!start(std::move(body))) finish(flight, std::nullopt, nullptr);
    }
    MutexLock lock(mu_);
    const bool done = done_.wait_until(mu_, now + wait, [&]() REQUIRES(mu_) { return flight->done; });
    --flight->waiting;
    if (!done) return {Waited::kWaitEnded, std::nullopt, std::chrono::steady_clock::now() - flight->started};
    if (flight->failure) std::rethrow_exception(flight->failure);
    if (!flight->result) return {Waited::kNotStarted, std::nullopt, {}};
    return {Waited::kDone, flight->result, {}};
  }

  // Waits until no run is under way (an owner about to go away, after it
  // asked its job to stop).
  void awaitIdle() {
    MutexLock lock(mu_);
    done_.wait(mu_, [&]() REQUIRES(mu_) { return current_ == nullptr; });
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
    std::size_t waiting = 0;  // callers of `join` waiting now
    std::chrono::steady_clock::time_point started;
    bool done = false;
    std::optional<T> result;
    std::exception_ptr failure;
  };

  // Ends a run: its callers take the result, and a request from now on
  // starts a new run.
  void finish(const std::shared_ptr<Flight>& flight, std::optional<T> result, std::exception_ptr failure) {
    MutexLock lock(mu_);
    flight->result = std::move(result);
    flight->failure = failure;
    flight->done = true;
    current_.reset();
    done_.notify_all();
  }

  mutable Mutex mu_;
  std::condition_variable_any done_;
  std::shared_ptr<Flight> current_ GUARDED_BY(mu_);
};

}  // namespace vorq::util
