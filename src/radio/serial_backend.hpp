#pragma once
// The backend of every radio the program drives with its own CAT command
// sets: a radio on a serial port, the Elecraft K4 over TCP, an Icom radio
// over the network. It joins a model row, a transport and a command set.
//
// Right after each connect the manager runs IcomSafety (a CI-V radio is told
// to stop transmitting and to stop streaming its scope, both of which a
// previous program may have left on) and Probe (one frequency read).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "radio/backend.hpp"
#include "radio/models.hpp"
#include "radio/protocol.hpp"
#include "radio/transport.hpp"

namespace vorq::radio {

struct SentFrame {
  Bytes frame;  // empty when nothing was sent
  std::string label;
  std::optional<util::Error> error;
};

struct SafetyResult {
  SentFrame pttOff;
  SentFrame scopeOff;
};

struct ProbeOutcome {
  std::int64_t hz = 0;
  Bytes raw;
  std::string text;  // "Probe OK: VFO A 14.060000 MHz" or the no-response text
  std::optional<util::Error> error;
};

class SerialBackend final : public Backend {
 public:
  SerialBackend(RadioModel model, std::shared_ptr<Transport> transport, std::unique_ptr<Protocol> protocol,
                std::chrono::milliseconds drainLimit = std::chrono::milliseconds(500));
  ~SerialBackend() override;

  util::Status Close() override;
  util::Status Connect() override;
  std::string Name() const override { return model_.Name; }
  BackendRead ReadFrequency() override;
  BackendWrite WriteFrequency(std::int64_t hz) override;
  std::int64_t MaxFrequencyHz() const override { return protocol_->MaxFrequencyHz(); }

  SafetyResult IcomSafety();
  ProbeOutcome Probe();

  // The VFO the reads follow: "VFO " and the Kenwood-style set's letter;
  // empty for every other command set.
  std::string VFOLabel() const;

  const RadioModel& model() const { return model_; }
  Transport& transport() { return *transport_; }
  Protocol& protocol() { return *protocol_; }

 private:
  const RadioModel model_;
  const std::shared_ptr<Transport> transport_;
  const std::unique_ptr<Protocol> protocol_;
  const std::chrono::milliseconds drainLimit_;
};

// The probe's text for a read that failed.
inline constexpr std::string_view kProbeNoResponse = "Probe (no response — radio may be off)";

}  // namespace vorq::radio
