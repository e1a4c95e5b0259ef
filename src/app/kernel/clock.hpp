#pragma once
// The application clock: every schedule decision reads now(), the UTC wall
// clock plus a skew that --time-anchor and the development route set.
#include <atomic>
#include <cstdint>
#include <string>

#include "util/timefmt.hpp"

namespace vorq::app {

class Clock {
 public:
  util::SysTime now() const;
  // The zero instant clears the skew; any other instant makes now() read it
  // at this moment.
  void setAnchor(util::SysTime anchor);
  std::int64_t skewNs() const { return skewNs_.load(); }
  std::int64_t skewMs() const { return skewNs() / 1'000'000; }
  // "app time = ..." for the log.
  std::string formatNowForLog() const;

 private:
  std::atomic<std::int64_t> skewNs_{0};
};

}  // namespace vorq::app
