#pragma once
// The byte channel between a CAT command set and a radio.
//
// Read returns as soon as at least one byte is there or when the read
// time-out passes; how a time-out shows differs (the serial port answers 0
// bytes and no error, TCP an error of kind kTimeout), so command sets loop on
// their own overall deadline and stop early when a read reports an error.
// Transports do not serialise callers; the radio's I/O lock does.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace vorq::radio {

using Bytes = std::vector<std::uint8_t>;

// The kind of a network read that passed its deadline.
inline constexpr util::Sentinel kTimeout{"i/o timeout"};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual util::Status Close() = 0;
  virtual util::Status Open() = 0;
  virtual util::Result<std::size_t> Read(std::span<std::uint8_t> buf) = 0;
  virtual util::Status SetReadTimeout(std::chrono::milliseconds d) = 0;
  virtual util::Result<std::size_t> Write(std::span<const std::uint8_t> data) = 0;
};

// A transport that can wait until its written bytes have left (the serial
// port); the backend drains it before closing.
class Drainer {
 public:
  virtual ~Drainer() = default;
  virtual util::Status Drain() = 0;
};

// Bytes as two upper-case hexadecimal digits each, separated by blanks
// ("FE FE 94 E0 03 FD"); empty for no bytes.
std::string HexText(std::span<const std::uint8_t> bytes);

// The bytes of a text.
inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace vorq::radio
