/*
 * Runs named background tasks on their own threads and provides the signals and sleeps they wait
 * on. TaskSet::start creates a TaskState shared by the set and the Task handles, and its thread
 * goes through RunTask, which records the thread's id, runs the body, reports an escaping
 * exception and then sets finished. Handles wait on that flag, whereas the set joins the thread
 * itself. Failure lines go to the installed sink, or to stderr when there is none.
 */
#include "util/task.hpp"

#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <mutex>

#include "util/fmt_text.hpp"

namespace vorq::util {

bool QuitSignal::Raise() {
  {
    // The flag changes under the lock so that a waiter cannot find it unset and then fall asleep
    // after the notification has passed.
    MutexLock lk(mu_);
    if (raised_.load(std::memory_order_relaxed)) return false;
    raised_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
  return true;
}

void QuitSignal::Wait() const {
  MutexLock lk(mu_);
  cv_.wait(mu_, [&] { return raised_.load(std::memory_order_relaxed); });
}

bool QuitSignal::WaitFor(std::chrono::steady_clock::duration d) const {
  MutexLock lk(mu_);
  return cv_.wait_for(mu_, d, [&] { return raised_.load(std::memory_order_relaxed); });
}

void OneSlotSignal::Send() {
  {
    MutexLock lk(mu_);
    // Three sends before a receive leave one signal, and only the first of them notifies.
    if (pending_) return;
    pending_ = true;
  }
  cv_.notify_one();
}

bool OneSlotSignal::TryReceive() {
  MutexLock lk(mu_);
  bool had = pending_;
  pending_ = false;
  return had;
}

// A signal pending when the stop or the time limit comes is still taken and answered with true,
// because wait_for returns the predicate's final value.
bool OneSlotSignal::WaitFor(std::chrono::steady_clock::duration d, std::stop_token stop) {
  MutexLock lk(mu_);
  // The stop token's callback wakes this wait; the predicate runs with mu_ held.
  if (!cv_.wait_for(mu_, stop, d, [&]() NO_THREAD_SAFETY_ANALYSIS { return pending_; })) return false;
  pending_ = false;
  return true;
}

bool SleepUnlessStopped(std::stop_token stop, std::chrono::steady_clock::duration d) {
  Mutex mu;
  std::condition_variable_any cv;
  MutexLock lk(mu);
  // Nobody notifies this local variable and the predicate stays false, so a spurious wake-up goes
  // back to waiting; only the stop or the time limit ends it.
  cv.wait_for(mu, stop, d, [] { return false; });
  return stop.stop_requested();
}

void RunPeriodic(std::stop_token stop, std::chrono::steady_clock::duration period, const std::function<void()>& work) {
  while (!stop.stop_requested()) {
    work();
    // The pause starts when work returns: 2 s of work with a 10 s period starts a run every 12 s.
    if (SleepUnlessStopped(stop, period)) return;
  }
}

std::string CurrentStack() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::string out;
  char** syms = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    out += "  ";
    // backtrace_symbols returns null when it cannot allocate; each frame then shows as "?".
    out += syms ? syms[i] : "?";
    out += '\n';
  }
  std::free(syms);
  return out;
}

TracedError::TracedError(const std::string& what) : std::runtime_error(what), stack_(CurrentStack()) {}

// The view points into the exception, so it must be used while `e` is alive.
std::string_view ThrowStack(const std::exception& e) {
  if (const auto* t = dynamic_cast<const TracedError*>(&e)) return t->stack();
  return {};
}

namespace {
std::atomic<TaskFailureSink> g_sink{nullptr};

void WriteTaskLine(const std::string& line) {
  // Loaded once, so the pointer tested is the one called even if the sink is replaced meanwhile.
  if (auto sink = g_sink.load()) {
    sink(line);
    return;
  }
  std::string out = line + "\n";
  (void)!::write(2, out.data(), out.size());
}
}  // namespace

void SetTaskFailureSink(TaskFailureSink sink) { g_sink.store(sink); }

std::string TaskFailureLine(std::string_view name, std::string_view what, std::string_view stack) {
  // An exception may carry what a peer sent: it stays on this one line, so
  // the line breaks that follow are the stack's alone.
  std::string line = "task " + Quote(name) + " failed: " + CutForLog(what);
  if (!stack.empty()) {
    line += "\n";
    line += stack;
    // The stack ends in a newline, and WriteTaskLine adds its own on stderr.
    if (line.back() == '\n') line.pop_back();
  }
  return line;
}

// ---- tasks ----

namespace detail {
// `name` needs no lock: it is set before the thread starts and only read afterwards.
struct TaskState {
  std::string name;
  std::jthread thread;  // written once by TaskSet::start under the set's lock
  Mutex mu;
  std::condition_variable_any cv;
  bool finished GUARDED_BY(mu) = false;
  std::thread::id id GUARDED_BY(mu);  // the task's own thread, set as it starts
};
}  // namespace detail

namespace {

void RunTask(detail::TaskState& s, const TaskSet::Body& body, std::stop_token stop) {
  {
    MutexLock lk(s.mu);
    s.id = std::this_thread::get_id();
  }
  // Thread names are limited to 15 bytes; the full name is in the log line.
  ::pthread_setname_np(::pthread_self(), s.name.substr(0, 15).c_str());
  // An exception leaving a thread's function would terminate the whole process.
  try {
    body(std::move(stop));
  } catch (const std::exception& e) {
    WriteTaskLine(TaskFailureLine(s.name, e.what(), ThrowStack(e)));
  } catch (...) {
    WriteTaskLine(TaskFailureLine(s.name, "unknown exception", {}));
  }
  {
    // Set after the failure line is written, so whoever sees finished knows that the line has gone
    // out.
    MutexLock lk(s.mu);
    s.finished = true;
  }
  s.cv.notify_all();
}

// Until RunTask stores it, the id is the default value, which matches no running thread.
bool OnOwnThread(detail::TaskState& s) {
  MutexLock lk(s.mu);
  return s.id == std::this_thread::get_id();
}

}  // namespace

void Task::requestStop() {
  if (state_) state_->thread.request_stop();
}

bool Task::stop(std::chrono::steady_clock::duration limit) {
  if (!state_) return true;
  requestStop();
  // Waiting here would never succeed, since finished is set only after the body returns.
  if (OnOwnThread(*state_)) return false;
  MutexLock lk(state_->mu);
  return state_->cv.wait_for(state_->mu, limit, [&]() NO_THREAD_SAFETY_ANALYSIS { return state_->finished; });
}

void Task::stop() {
  if (!state_) return;
  requestStop();
  if (OnOwnThread(*state_)) return;
  MutexLock lk(state_->mu);
  state_->cv.wait(state_->mu, [&]() NO_THREAD_SAFETY_ANALYSIS { return state_->finished; });
}

bool Task::finished() const {
  if (!state_) return true;
  MutexLock lk(state_->mu);
  return state_->finished;
}

TaskSet::~TaskSet() { stopAll(); }

Task TaskSet::start(std::string name, Body body) {
  auto state = std::make_shared<detail::TaskState>();
  state->name = std::move(name);
  std::vector<std::shared_ptr<detail::TaskState>> ended;
  {
    MutexLock lk(mu_);
    if (stopping_) {
      WriteTaskLine("task " + Quote(state->name) + " not started: shutting down");
      return Task();
    }
    // Tasks that have ended leave the list; their threads are joined below,
    // outside the lock.
    std::erase_if(tasks_, [&](const std::shared_ptr<detail::TaskState>& t) {
      // Takes the task's lock while holding the set's; keep to that order, set first.
      if (!Task(t).finished()) return false;
      ended.push_back(t);
      return true;
    });
    // Captures a plain pointer: with a shared_ptr the task's thread could drop the last reference
    // and destroy its own jthread.
    state->thread = std::jthread([s = state.get(), body = std::move(body)](std::stop_token st) {
      RunTask(*s, body, std::move(st));
    });
    tasks_.push_back(state);
  }
  // A task that calls start never joins itself here, as its own finished flag is still false.
  for (auto& t : ended) t->thread.join();
  return Task(std::move(state));
}

void TaskSet::stopAll() {
  std::vector<std::shared_ptr<detail::TaskState>> tasks;
  {
    // One lock covers the flag and the swap, so a concurrent start is either in this list or
    // refused.
    MutexLock lk(mu_);
    stopping_ = true;
    tasks.swap(tasks_);
  }
  // Joins without mu_, so a task that is ending can still call start or names. Each stop request
  // is sent only once the later tasks are joined.
  for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
    auto& t = **it;
    t.thread.request_stop();
    if (OnOwnThread(t)) {
      t.thread.detach();  // misuse: a task cannot join itself; it is ending anyway
      continue;
    }
    t.thread.join();
  }
}

// Empty once stopAll has taken the list, even while it is still joining.
std::vector<std::string> TaskSet::names() const {
  MutexLock lk(mu_);
  std::vector<std::string> out;
  for (const auto& t : tasks_) out.push_back(t->name);
  return out;
}

}  // namespace vorq::util
