/*
 * Runs one-shot timers in two ways: on a thread driven by Asio, or on the thread of whoever calls
 * advance. Both keep waiting timers in a map under mu_ and let go of the lock before a callback
 * runs, so a callback may itself set or cancel timers.
 */
#include "skimmer/timers.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace vorq::skimmer {

struct ThreadTimerService::Entry {
  explicit Entry(boost::asio::io_context& io) : timer(io) {}
  boost::asio::steady_timer timer;
};

// The work guard keeps run() from returning while no timer is set. The thread holds its own
// reference to the context, and thread_ is declared last so that the mutex and map exist before it
// starts.
ThreadTimerService::ThreadTimerService() : work_(io_->get_executor()), thread_([io = io_] { io->run(); }) {}

ThreadTimerService::~ThreadTimerService() {
  work_.reset();
  // Timers still waiting are dropped, not run.
  io_->stop();
  // The last owner may let go of the service inside one of its own timers.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

TimerService::Id ThreadTimerService::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto entry = std::make_shared<Entry>(*io_);
  Id id;
  {
    util::MutexLock lock(mu_);
    id = ++next_;
    // Stored before the post, so a cancel right after the return finds it. The map also keeps the
    // Asio timer alive during the wait.
    timers_.emplace(id, entry);
  }
  // The timer object is touched only on the service's thread.
  boost::asio::post(*io_, [this, id, entry, delay, fn = std::move(fn)]() mutable {
    entry->timer.expires_after(delay);
    entry->timer.async_wait([this, id, fn = std::move(fn)](const boost::system::error_code& ec) {
      bool live;
      {
        util::MutexLock lock(mu_);
        // An expiry may already be queued when cancel comes, with no error set; the missing entry
        // is then what stops the callback.
        live = timers_.erase(id) > 0;
      }
      // Nothing may follow this call: `fn` can destroy the service.
      if (!ec && live) fn();
    });
  });
  return id;
}

void ThreadTimerService::cancel(Id id) {
  std::shared_ptr<Entry> entry;
  {
    util::MutexLock lock(mu_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    entry = std::move(it->second);
    timers_.erase(it);
  }
  boost::asio::post(*io_, [entry] { entry->timer.cancel(); });
}

std::size_t ThreadTimerService::pending() const {
  util::MutexLock lock(mu_);
  return timers_.size();
}

std::shared_ptr<TimerService> defaultTimerService() {
  static const std::shared_ptr<TimerService> service = std::make_shared<ThreadTimerService>();
  return service;
}

TimerService::Id ManualTimerService::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  util::MutexLock lock(mu_);
  Id id = ++next_;
  due_.emplace(now_ + delay, Entry{id, std::move(fn)});
  return id;
}

void ManualTimerService::cancel(Id id) {
  util::MutexLock lock(mu_);
  for (auto it = due_.begin(); it != due_.end(); ++it) {
    if (it->second.id != id) continue;
    if (runCancelled)
      it->second.cancelled = true;
    else
      due_.erase(it);
    return;
  }
}

void ManualTimerService::advance(std::chrono::milliseconds by) {
  std::chrono::milliseconds until;
  {
    util::MutexLock lock(mu_);
    until = now_ + by;
  }
  for (;;) {
    std::function<void()> fn;
    {
      util::MutexLock lock(mu_);
      auto it = due_.begin();
      if (it == due_.end() || it->first > until) {
        now_ = until;
        return;
      }
      // Time stops at each deadline, so a timer set by a callback counts from there: one due at 1
      // s that sets another for 2 s later makes it due at 3 s, within the same advance if that
      // reaches so far.
      now_ = it->first;
      fn = std::move(it->second.fn);
      due_.erase(it);
    }
    fn();
  }
}

std::size_t ManualTimerService::pending() const {
  util::MutexLock lock(mu_);
  std::size_t n = 0;
  for (const auto& [at, e] : due_)
    if (!e.cancelled) ++n;
  return n;
}

}  // namespace vorq::skimmer
