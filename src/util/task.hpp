#pragma once
// Background tasks and the signals they wait on.
//
// QuitSignal: raised once for the whole process; every task waits on it with
// a time-out so periodic work is a loop around `WaitFor(period)`.
// OneSlotSignal: a wake-up with room for one pending signal; sending never
// blocks and a pending signal absorbs new ones.
// GoWithRecover: starts a named task whose exception is caught, logged with
// the task name and its stack, and ends only that task.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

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
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::atomic<bool> raised_{false};
};

class OneSlotSignal {
 public:
  // Puts a signal into the slot without waiting; a pending one absorbs it.
  void Send();
  // Takes the pending signal, if any, without waiting.
  bool TryReceive();
  // Waits up to `d` for a signal (or until `quit` is raised, when given).
  // Answers true when a signal was taken.
  bool WaitFor(std::chrono::steady_clock::duration d, const QuitSignal* quit = nullptr);
  // Wakes waiters so they can look at a quit signal again.
  void Notify() { cv_.notify_all(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
};

// Where GoWithRecover writes the line about a task that failed. The logger
// installs itself here at start-up; until then the line goes to stderr.
using TaskFailureSink = void (*)(std::string_view line);
void SetTaskFailureSink(TaskFailureSink sink);

// Starts `fn` on a new thread named `name` and returns at once. An exception
// leaving `fn` is caught: one log line with the task name in double quotes,
// the exception text and the task's stack, and the task ends.
void GoWithRecover(std::string name, std::function<void()> fn);

// Runs `work` at once and then every `period` until `quit` is raised. A run
// already under way when quit comes finishes first.
void RunPeriodic(const QuitSignal& quit, std::chrono::steady_clock::duration period,
                 const std::function<void()>& work);

// The text of a failed task's log line (exposed for tests).
std::string TaskFailureLine(std::string_view name, std::string_view what, std::string_view stack);

// The current thread's stack as text, one frame per line.
std::string CurrentStack();

}  // namespace vorq::util
