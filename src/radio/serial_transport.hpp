#pragma once
// A radio on a serial port.
//
// The open runs on a task of its own with a limit (5 s): a port that hangs
// (a vanished Bluetooth port, a stuck driver) cannot hold the caller, and a
// port that opens after the limit is closed again by that task. While open,
// DTR and RTS are held at the profile's levels; both drop before the port
// closes, since many interfaces key the transmitter from them.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial.hpp"
#include "radio/models.hpp"
#include "radio/transport.hpp"
#include "util/mutex.hpp"

namespace vorq::radio {

struct SerialSettings {
  std::string portName;
  platform::serial::Mode mode;
  bool dtrOn = false;
  bool rtsOn = false;
};

// The settings a profile gives for `model`: baud > 0 wins over the model's
// default; a known parity ("none", "even", "odd") or stop-bit text ("1",
// "1.5", "2") wins over the model's; a text known to neither leaves no parity
// and one stop bit. Eight data bits; DTR and RTS start at the given levels.
SerialSettings MakeSerialSettings(std::string portName, const RadioModel& model, int baud, std::string_view parity,
                                  std::string_view stopBits, bool dtr, bool rts);

class SerialTransport final : public Transport, public Drainer {
 public:
  explicit SerialTransport(SerialSettings settings,
                           platform::serial::Library& lib = platform::serial::SystemLibrary(),
                           std::chrono::milliseconds openLimit = std::chrono::seconds(5));
  ~SerialTransport() override;

  util::Status Close() override;
  util::Status Open() override;
  util::Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
  util::Status SetReadTimeout(std::chrono::milliseconds d) override;
  util::Result<std::size_t> Write(std::span<const std::uint8_t> data) override;
  util::Status Drain() override;

  const SerialSettings& settings() const { return settings_; }

 private:
  std::shared_ptr<platform::serial::Port> port();

  const SerialSettings settings_;
  platform::serial::Library& lib_;
  const std::chrono::milliseconds openLimit_;
  util::Mutex mu_;
  std::shared_ptr<platform::serial::Port> port_ GUARDED_BY(mu_);
};

// "NewSerialTransport" of the profile factory.
std::unique_ptr<SerialTransport> NewSerialTransport(std::string portName, const RadioModel& model, int baud,
                                                    std::string_view parity, std::string_view stopBits, bool dtr,
                                                    bool rts);

// The serial port names of this machine; "enumerate serial ports: <err>"
// when they cannot be listed.
util::Result<std::vector<std::string>> ListSerialPorts(platform::serial::Library& lib = platform::serial::SystemLibrary());

// What a probe of a port found.
enum class ProbeCode { Opened = 0, PermissionDenied = 1, Busy = 2, NotFound = 3, Other = 4 };

struct ProbeResult {
  ProbeCode code = ProbeCode::Opened;
  std::optional<util::Error> error;  // the failed open's error (codes 1 to 4)
};

// Opens the port at 9600 baud, 8 data bits, no parity, one stop bit and
// closes it at once. DTR and RTS are held at the given levels (low unless a
// profile says otherwise), so the probe never keys a transmitter wired to
// them. Runs on the calling thread.
ProbeResult ProbeSerialPort(const std::string& name, bool dtr = false, bool rts = false,
                            platform::serial::Library& lib = platform::serial::SystemLibrary());

}  // namespace vorq::radio
