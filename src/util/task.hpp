#pragma once
// Background tasks and the signals they wait on.
//
// TaskSet: named tasks, each on its own std::jthread with a stop token. An
// exception leaving a task is caught and logged with the task's name, and
// ends only that task. Stopping the set stops and joins every task, the
// last started first.
// QuitSignal: raised once for the whole process (the exit route, the main
// window closing, a signal); start-up waits on it, tasks stop by their token.
// OneSlotSignal: a wake-up with room for one pending signal; sending never
// blocks and a pending signal absorbs new ones.
//
// Every wait here wakes at once when its stop token is asked to stop.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/mutex.hpp"

namespace vorq::util {

class QuitSignal {
 public:
  // Raises the signal. Only the first call has any effect; it answers true
  // for that call and false for every later one.
  bool Raise();
  bool Raised() const { return raised_.load(std::memory_order_acquire); }
  // Waits until the signal is raised.
  void Wait() const;
  // Waits up to `d`; answers true when the signal was raised (early return).
  bool WaitFor(std::chrono::steady_clock::duration d) const;

 private:
  mutable Mutex mu_;
  mutable std::condition_variable_any cv_;
  std::atomic<bool> raised_{false};
};

class OneSlotSignal {
 public:
  // Puts a signal into the slot without waiting; a pending one absorbs it.
  void Send();
  // Takes the pending signal, if any, without waiting.
  bool TryReceive();
  // Waits up to `d` for a signal, or until `stop` is asked to stop. Answers
  // true when a signal was taken.
  bool WaitFor(std::chrono::steady_clock::duration d, std::stop_token stop = {});

 private:
  Mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ GUARDED_BY(mu_) = false;
};

// Sleeps `d` or until `stop` is asked to stop; answers true in the latter case.
bool SleepUnlessStopped(std::stop_token stop, std::chrono::steady_clock::duration d);

// Runs `work` at once and then every `period` until `stop` is asked to stop.
// A run already under way when the stop comes finishes first.
void RunPeriodic(std::stop_token stop, std::chrono::steady_clock::duration period, const std::function<void()>& work);

// An error that keeps the stack of the place that made it, for the failure
// line of a task that it ends. Throw it (or a type derived from it) where the
// stack will explain the failure; other exceptions are logged without one.
class TracedError : public std::runtime_error {
 public:
  explicit TracedError(const std::string& what);
  // The stack where the error was made, one frame per line.
  const std::string& stack() const { return stack_; }

 private:
  std::string stack_;
};

// The stack of the throw when `e` carries one (a TracedError), else empty.
std::string_view ThrowStack(const std::exception& e);

// Where a task's failure line is written. The logger installs itself here at
// start-up; until then the line goes to stderr.
using TaskFailureSink = void (*)(std::string_view line);
void SetTaskFailureSink(TaskFailureSink sink);

// The text of a failed task's log line: the task name in double quotes and
// the exception text (shown as `CutForLog` shows a peer's text, so that it
// keeps to the first line), followed by the stack when one is given.
std::string TaskFailureLine(std::string_view name, std::string_view what, std::string_view stack);

// The current thread's stack as text, one frame per line.
std::string CurrentStack();

namespace detail {
struct TaskState;
}

// A handle on one task of a TaskSet; copies refer to the same task. Empty
// when the set refused to start it (it was stopping).
class Task {
 public:
  Task() = default;
  explicit operator bool() const { return state_ != nullptr; }
  // Asks the task to stop without waiting.
  void requestStop();
  // Asks the task to stop and waits up to `limit` for its body to return;
  // answers whether it did. A task that does not end in time is still
  // joined when its set stops. From the task's own thread this only asks.
  bool stop(std::chrono::steady_clock::duration limit);
  // Asks the task to stop and waits for its body to return.
  void stop();
  // The body has returned (or thrown).
  bool finished() const;

 private:
  friend class TaskSet;
  explicit Task(std::shared_ptr<detail::TaskState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::TaskState> state_;
};

class TaskSet {
 public:
  using Body = std::function<void(std::stop_token)>;

  TaskSet() = default;
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  // Stops and joins every task (stopAll).
  ~TaskSet();

  // Starts `body` on a new thread named `name` and returns at once. Tasks
  // that have ended are joined here, so short tasks do not pile up. Once the
  // set is stopping nothing starts: the line "task "<name>" not started:
  // shutting down" is logged and the handle is empty.
  Task start(std::string name, Body body);

  // Asks each task to stop and joins it, the last started first, so a task
  // never outlives one started before it. Not to be called from a task of
  // this set. Later calls find nothing to do.
  void stopAll();

  // Names of the tasks not yet joined, in start order.
  std::vector<std::string> names() const;

 private:
  mutable Mutex mu_;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::vector<std::shared_ptr<detail::TaskState>> tasks_ GUARDED_BY(mu_);
};

}  // namespace vorq::util
