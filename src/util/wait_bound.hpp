#pragma once
// WaitBound: at most a number of callers inside at once. A request that
// waits on an outside service enters before it asks and leaves when its
// answer is in; one that finds every place taken is answered at once, so a
// service that accepts and never answers holds a bounded number of requests
// (and the connections they came on), never all of them.
#include <atomic>
#include <cstddef>
#include <optional>

namespace vorq::util {

class WaitBound {
 public:
  explicit WaitBound(std::size_t limit) : limit_(limit) {}
  WaitBound(const WaitBound&) = delete;
  WaitBound& operator=(const WaitBound&) = delete;

  // A place inside, given back when the pass goes.
  class Pass {
   public:
    Pass(Pass&& o) noexcept : bound_(o.bound_) { o.bound_ = nullptr; }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    Pass& operator=(Pass&&) = delete;
    ~Pass() {
      if (bound_) bound_->inside_.fetch_sub(1, std::memory_order_release);
    }

   private:
    friend class WaitBound;
    explicit Pass(WaitBound* bound) : bound_(bound) {}
    WaitBound* bound_;
  };

  // A pass, or none when `limit` callers are inside already.
  std::optional<Pass> enter() {
    std::size_t n = inside_.load(std::memory_order_relaxed);
    do {
      if (n >= limit_) return std::nullopt;
    } while (!inside_.compare_exchange_weak(n, n + 1, std::memory_order_acquire, std::memory_order_relaxed));
    return Pass(this);
  }

  std::size_t inside() const { return inside_.load(std::memory_order_relaxed); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> inside_{0};
};

}  // namespace vorq::util
