#pragma once
// Serial ports: list them, open one with its line settings and modem lines,
// and read, write, drain and close it.
//
// Failures carry a kind (one sentinel per kind) whose text begins the error
// ("Serial port busy: device or resource busy"), so callers can word their
// findings from the kind while the user still sees the system's text.
//
// A Port may be used from several threads: Close wakes a read or write that
// is waiting and makes it fail with kPortClosed; after Close every operation
// fails the same way.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace vorq::platform::serial {

inline constexpr util::Sentinel kPortBusy{"Serial port busy"};
inline constexpr util::Sentinel kPortNotFound{"Serial port not found"};
inline constexpr util::Sentinel kInvalidSerialPort{"Invalid serial port"};
inline constexpr util::Sentinel kPermissionDenied{"Permission denied"};
inline constexpr util::Sentinel kInvalidSpeed{"Port speed invalid or not supported"};
inline constexpr util::Sentinel kInvalidDataBits{"Port data bits invalid or not supported"};
inline constexpr util::Sentinel kInvalidParity{"Port parity invalid or not supported"};
inline constexpr util::Sentinel kInvalidStopBits{"Port stop bits invalid or not supported"};
inline constexpr util::Sentinel kInvalidTimeout{"Timeout value invalid or not supported"};
inline constexpr util::Sentinel kEnumerationFailed{"Could not enumerate serial ports"};
inline constexpr util::Sentinel kPortClosed{"Port has been closed"};
inline constexpr util::Sentinel kNotImplemented{"Function not implemented"};
inline constexpr util::Sentinel kOtherError{"Other error"};

// An error of `kind`; with a system error number its text follows the
// kind's after ": ".
util::Error PortError(const util::Sentinel& kind, int err = 0);

enum class Parity { None, Odd, Even };
enum class StopBits { One, OnePointFive, Two };

struct ModemBits {
  bool rts = false;
  bool dtr = false;
};

struct Mode {
  int baudRate = 9600;
  int dataBits = 8;
  Parity parity = Parity::None;
  StopBits stopBits = StopBits::One;
  // The levels DTR and RTS take as the port opens. Without them both lines
  // are raised, as the system does on open.
  std::optional<ModemBits> initialBits;
};

class Port {
 public:
  virtual ~Port() = default;
  virtual util::Status SetMode(const Mode& mode) = 0;
  virtual util::Status SetDTR(bool on) = 0;
  virtual util::Status SetRTS(bool on) = 0;
  // Discards input received and not yet read.
  virtual util::Status ResetInputBuffer() = 0;
  // Waits until every written byte has left the port (or the port closes).
  virtual util::Status Drain() = 0;
  // A negative time-out waits without limit (the default); otherwise a read
  // that sees no byte within it returns 0 bytes and no error.
  virtual util::Status SetReadTimeout(std::chrono::milliseconds timeout) = 0;
  // Returns as soon as at least one byte is there (at most buf.size()).
  virtual util::Result<std::size_t> Read(std::span<std::uint8_t> buf) = 0;
  virtual util::Result<std::size_t> Write(std::span<const std::uint8_t> data) = 0;
  virtual util::Status Close() = 0;
};

// The system's serial ports.
class Library {
 public:
  virtual ~Library() = default;
  virtual util::Result<std::vector<std::string>> List() = 0;
  virtual util::Result<std::shared_ptr<Port>> Open(const std::string& name, const Mode& mode) = 0;
};

// The real ports of this machine. The port holds an exclusive lock on the
// device while open, so a second open (by us or another well-behaved
// program) fails as busy.
Library& SystemLibrary();

// Port names found under `devRoot` (normally "/dev") with the serial core's
// attributes under `sysRoot` (normally "/sys/class/tty"): the links in
// serial/by-id, then ttyUSB*, ttyACM* and the ttyS* ports that have a UART
// behind them, each group in number order.
util::Result<std::vector<std::string>> ListPortsIn(const std::string& devRoot, const std::string& sysRoot);

}  // namespace vorq::platform::serial
