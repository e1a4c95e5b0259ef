#pragma once
// One-shot timers shared by every spot window of a processor: one service
// runs them all, so a busy band does not start a thread per window. Tests
// give a manual service and move its time by hand.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "util/mutex.hpp"

namespace vorq::skimmer {

class TimerService {
 public:
  using Id = std::uint64_t;
  virtual ~TimerService() = default;
  // Runs `fn` once after `delay` on the service's thread.
  virtual Id after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // The timer will not run; a timer already running is not waited for.
  virtual void cancel(Id id) = 0;
};

// Timers on one thread of their own (Asio's timer queue).
class ThreadTimerService final : public TimerService {
 public:
  ThreadTimerService();
  ~ThreadTimerService() override;
  ThreadTimerService(const ThreadTimerService&) = delete;
  ThreadTimerService& operator=(const ThreadTimerService&) = delete;
  Id after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void cancel(Id id) override;
  // Timers waiting now.
  std::size_t pending() const;

 private:
  struct Entry;
  // Shared with the thread, which may outlive the service (see the destructor).
  std::shared_ptr<boost::asio::io_context> io_ = std::make_shared<boost::asio::io_context>();
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  mutable util::Mutex mu_;
  std::unordered_map<Id, std::shared_ptr<Entry>> timers_ GUARDED_BY(mu_);
  Id next_ GUARDED_BY(mu_) = 0;
  std::thread thread_;
};

// The service the processors share unless they are given one.
std::shared_ptr<TimerService> defaultTimerService();

// Timers that run only when the owner advances the time, on the caller's
// thread, in deadline order.
class ManualTimerService final : public TimerService {
 public:
  Id after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void cancel(Id id) override;
  // Moves the time on and runs every timer due by then.
  void advance(std::chrono::milliseconds by);
  std::size_t pending() const;
  // Cancelled timers still run when due: a timer that fires after its
  // cancel, as a real one may when the two race.
  bool runCancelled = false;

 private:
  struct Entry {
    Id id;
    std::function<void()> fn;
    bool cancelled = false;
  };
  mutable util::Mutex mu_;
  std::chrono::milliseconds now_ GUARDED_BY(mu_){0};
  Id next_ GUARDED_BY(mu_) = 0;
  std::multimap<std::chrono::milliseconds, Entry> due_ GUARDED_BY(mu_);
};

}  // namespace vorq::skimmer
