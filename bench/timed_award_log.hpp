#pragma once
// A log as the award computations read it, behind a read-write lock like
// the log's, timing every hold from the moment the lock is granted to the
// moment the reader returns: what a save or an added contact waits for.
// The processor time of the holding thread is kept beside the wall time: on
// a busy machine the wall time also counts the time given to others.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <shared_mutex>
#include <string_view>

#include "app/awards/api.hpp"

namespace vorq::bench {

class TimedLog final : public app::AwardLogAccess {
 public:
  explicit TimedLog(model::LogFile log) : log_(std::move(log)) {}
  void readAwardLogs(const Reader& f) const override {
    std::shared_lock lock(mu_);
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = threadCpuMs();
    f(nullptr, log_);
    const double cpu = threadCpuMs() - cpu0;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    longest_ = std::max(longest_, ms);
    total_ += ms;
    longestCpu_ = std::max(longestCpu_, cpu);
    totalCpu_ += cpu;
    ++holds_;
  }
  void clearSkippedQSOs() const override {}
  void trackSkippedQSO(const model::QSO&, std::string_view) const override {}

  // The benchmark loop is single-threaded: the figures need no lock.
  double longestMs() const { return longest_; }
  double meanMs() const { return holds_ ? total_ / static_cast<double>(holds_) : 0; }
  double longestCpuMs() const { return longestCpu_; }
  double meanCpuMs() const { return holds_ ? totalCpu_ / static_cast<double>(holds_) : 0; }

 private:
  static double threadCpuMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  }

  mutable std::shared_mutex mu_;
  model::LogFile log_;
  mutable double longest_ = 0, total_ = 0, longestCpu_ = 0, totalCpu_ = 0;
  mutable std::int64_t holds_ = 0;
};

}  // namespace vorq::bench
