#pragma once
// One way of reaching a radio: the radio manager holds one Backend while
// connected and asks it to read and set the frequency. The traffic text is
// what went over the wire, as the backend renders it for the traffic log.
#include <cstdint>
#include <optional>
#include <string>

#include "util/error.hpp"
#include "util/number.hpp"

namespace vorq::radio {

struct BackendRead {
  std::int64_t hz = 0;
  std::string traffic;
  std::optional<util::Error> error;
};

struct BackendWrite {
  std::string traffic;
  std::optional<util::Error> error;
};

// A frequency in hertz written as a signed decimal integer, as rig-control
// daemons answer it.
inline util::Result<std::int64_t> ParseHzText(std::string_view text) {
  if (auto v = util::ParseInt64(text)) return *v;
  return util::fail("not a decimal integer within the 64-bit range");
}

// The highest frequency a floating-point number carries to the hertz: the
// limit of the programs that take the frequency as one (rig-control
// daemons, the FlexRadio API).
inline constexpr std::int64_t kMaxFloatExactHz = std::int64_t{1} << 53;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual util::Status Close() = 0;
  virtual util::Status Connect() = 0;
  virtual std::string Name() const = 0;
  virtual BackendRead ReadFrequency() = 0;
  virtual BackendWrite WriteFrequency(std::int64_t hz) = 0;
  // The highest frequency the backend's commands can carry whole; a higher
  // one would reach the radio cut or wrapped.
  virtual std::int64_t MaxFrequencyHz() const { return kMaxFloatExactHz; }
};

}  // namespace vorq::radio
