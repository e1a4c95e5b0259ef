#include "util/task.hpp"

#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <thread>

#include "util/fmt_text.hpp"

namespace vorq::util {

bool QuitSignal::Raise() {
  {
    std::lock_guard lk(mu_);
    if (raised_.load(std::memory_order_relaxed)) return false;
    raised_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
  return true;
}

void QuitSignal::Wait() const {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return raised_.load(std::memory_order_relaxed); });
}

bool QuitSignal::WaitFor(std::chrono::steady_clock::duration d) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, d, [&] { return raised_.load(std::memory_order_relaxed); });
}

void OneSlotSignal::Send() {
  {
    std::lock_guard lk(mu_);
    if (pending_) return;
    pending_ = true;
  }
  cv_.notify_one();
}

bool OneSlotSignal::TryReceive() {
  std::lock_guard lk(mu_);
  bool had = pending_;
  pending_ = false;
  return had;
}

bool OneSlotSignal::WaitFor(std::chrono::steady_clock::duration d, const QuitSignal* quit) {
  std::unique_lock lk(mu_);
  // A quit signal cannot notify this condition variable, so wait in short
  // slices while one is given.
  const auto deadline = std::chrono::steady_clock::now() + d;
  while (!pending_) {
    if (quit && quit->Raised()) return false;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    auto slice = deadline - now;
    if (quit && slice > std::chrono::milliseconds(50)) slice = std::chrono::milliseconds(50);
    cv_.wait_for(lk, slice);
  }
  pending_ = false;
  return true;
}

namespace {
std::atomic<TaskFailureSink> g_sink{nullptr};

void WriteFailure(const std::string& line) {
  if (auto sink = g_sink.load()) {
    sink(line);
    return;
  }
  std::string out = line + "\n";
  (void)!::write(2, out.data(), out.size());
}
}  // namespace

void SetTaskFailureSink(TaskFailureSink sink) { g_sink.store(sink); }

std::string CurrentStack() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::string out;
  char** syms = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    out += "  ";
    out += syms ? syms[i] : "?";
    out += '\n';
  }
  std::free(syms);
  return out;
}

std::string TaskFailureLine(std::string_view name, std::string_view what, std::string_view stack) {
  std::string line = "task " + Quote(name) + " failed: " + std::string(what);
  if (!stack.empty()) {
    line += "\n";
    line += stack;
    if (line.back() == '\n') line.pop_back();
  }
  return line;
}

void GoWithRecover(std::string name, std::function<void()> fn) {
  std::thread([name = std::move(name), fn = std::move(fn)] {
    // Thread names are limited to 15 bytes; the full name is in the log line.
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    try {
      fn();
    } catch (const std::exception& e) {
      WriteFailure(TaskFailureLine(name, e.what(), CurrentStack()));
    } catch (...) {
      WriteFailure(TaskFailureLine(name, "unknown exception", CurrentStack()));
    }
  }).detach();
}

void RunPeriodic(const QuitSignal& quit, std::chrono::steady_clock::duration period,
                 const std::function<void()>& work) {
  while (!quit.Raised()) {
    work();
    if (quit.WaitFor(period)) return;
  }
}

}  // namespace vorq::util
