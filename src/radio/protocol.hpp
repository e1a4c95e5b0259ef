#pragma once
// A CAT command set: the bytes one family of radios speaks to read and set
// the operating frequency. It holds no connection; each call is given the
// transport to use. The raw bytes come back with errors too, so the traffic
// log can show what went over the wire.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "radio/models.hpp"
#include "radio/transport.hpp"
#include "util/error.hpp"

namespace vorq::radio {

struct FreqRead {
  std::int64_t hz = 0;
  Bytes raw;  // the answer bytes collected, or the command when it could not be written
  std::optional<util::Error> error;
};

struct FreqWrite {
  Bytes raw;  // the command built, also on failure
  std::optional<util::Error> error;
};

class Protocol {
 public:
  virtual ~Protocol() = default;
  virtual std::string Name() const = 0;
  virtual FreqRead ReadFrequency(Transport& t) = 0;
  virtual FreqWrite WriteFrequency(Transport& t, std::int64_t hz) = 0;
  // The highest frequency the set command carries whole (by its digit or
  // byte count).
  virtual std::int64_t MaxFrequencyHz() const = 0;
};

// The largest number of `digits` decimal digits (at most 18).
constexpr std::int64_t MaxOfDigits(int digits) {
  std::int64_t v = 1;
  for (int i = 0; i < digits && i < 18; ++i) v *= 10;
  return v - 1;
}

// The optional capability of naming the VFO that is read ("VFO A").
class VFOLabeler {
 public:
  virtual ~VFOLabeler() = default;
  virtual std::string VFOLabel() const = 0;
};

// Discards input already waiting: 1 ms reads into 64 bytes, at most 100 of
// them and for at most 50 ms, stopping at the first read that brings nothing.
void DrainPending(Transport& t);

// Discards everything that arrives during `window`, reading with `readTimeout`.
void DrainPendingAggressive(Transport& t, std::chrono::milliseconds window, std::chrono::milliseconds readTimeout);

// The command set a model row names: "kenwood" with the row's digit count
// and the profile's VFO choice ("A", "B", else automatic), "icom_civ" with
// the row's address and byte count, and the four byte-coded sets. Any other
// text fails with "unsupported protocol: <text>".
util::Result<std::unique_ptr<Protocol>> NewProtocol(const RadioModel& model, std::string_view vfo);

}  // namespace vorq::radio
