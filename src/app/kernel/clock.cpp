/*
 * Keeps application time as the wall clock plus one atomic skew in nanoseconds, which setAnchor
 * writes and the other methods read.
 */
#include "app/kernel/clock.hpp"

#include <chrono>

#include "util/fmt_text.hpp"

namespace vorq::app {

using namespace std::chrono;

util::SysTime Clock::now() const {
  auto wall = time_point_cast<nanoseconds>(system_clock::now());
  return wall + nanoseconds(skewNs_.load(std::memory_order_relaxed));
}

void Clock::setAnchor(util::SysTime anchor) {
  if (anchor.time_since_epoch().count() == 0) {
    skewNs_.store(0);
  } else {
    auto wall = time_point_cast<nanoseconds>(system_clock::now());
    // An anchor one hour ahead stores 3,600,000,000,000; now() then runs on from the anchor
    // instead of standing still.
    skewNs_.store((anchor - wall).count());
  }
}

std::string Clock::formatNowForLog() const {
  std::int64_t skew = skewNs_.load();
  std::string t = util::FormatRFC3339(now());
  if (skew == 0) return "app time = wall time (" + t + ")";
  return "app time = " + t + " (skew " + util::FormatDuration(nanoseconds(skew)) + " from wall)";
}

}  // namespace vorq::app
