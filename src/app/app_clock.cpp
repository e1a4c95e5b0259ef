// The application clock: every schedule decision reads App::now(), the UTC
// wall clock plus a skew that --time-anchor and the development route set.
#include <chrono>

#include "app/app.hpp"
#include "util/fmt_text.hpp"

namespace vorq::app {

using namespace std::chrono;

util::SysTime App::now() const {
  auto wall = time_point_cast<nanoseconds>(system_clock::now());
  return wall + nanoseconds(timeSkewNs_.load(std::memory_order_relaxed));
}

void App::SetTimeAnchor(util::SysTime anchor) {
  if (anchor.time_since_epoch().count() == 0) {
    timeSkewNs_.store(0);
  } else {
    auto wall = time_point_cast<nanoseconds>(system_clock::now());
    timeSkewNs_.store((anchor - wall).count());
  }
  broadcastTimeAnchor();
}

std::string App::FormatNowForLog() const {
  std::int64_t skew = timeSkewNs_.load();
  std::string t = util::FormatRFC3339(now());
  if (skew == 0) return "app time = wall time (" + t + ")";
  return "app time = " + t + " (skew " + util::FormatDuration(nanoseconds(skew)) + " from wall)";
}

}  // namespace vorq::app
