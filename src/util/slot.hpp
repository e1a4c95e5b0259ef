#pragma once
// A place for one result that a worker delivers whether or not anybody still
// waits for it; the waiter gives up at a time limit.
#include <chrono>
#include <condition_variable>
#include <optional>

#include "util/mutex.hpp"

namespace vorq::util {

template <class T>
class Slot {
 public:
  void put(T v) {
    MutexLock lk(mu_);
    value_ = std::move(v);
    cv_.notify_all();
  }
  std::optional<T> waitUntil(std::chrono::steady_clock::time_point until) {
    MutexLock lk(mu_);
    cv_.wait_until(mu_, until, [this]() REQUIRES(mu_) { return value_.has_value(); });
    return value_;
  }
  std::optional<T> waitFor(std::chrono::milliseconds d) { return waitUntil(std::chrono::steady_clock::now() + d); }

 private:
  Mutex mu_;
  std::condition_variable_any cv_;
  std::optional<T> value_ GUARDED_BY(mu_);
};

}  // namespace vorq::util
