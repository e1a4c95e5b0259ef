#pragma once
// The Icom CI-V command set (also spoken by Xiegu radios and two Ten-Tec
// radios). A frame is FE FE, receiver, sender, command, data, FD; the
// computer's address is E0. Frequencies travel as packed BCD, the lowest
// digit pair first.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "radio/protocol.hpp"

namespace vorq::radio {

inline constexpr std::uint8_t kControllerAddr = 0xE0;

// A frequency answer from an address other than the configured one.
inline constexpr util::Sentinel kCIVAddressMismatch{"CI-V address mismatch"};

// The frequency as `n` BCD bytes, lowest digit pair first; a number longer
// than 2n digits keeps its lowest 2n digits.
Bytes FreqToBCD(std::int64_t hz, int n);
// The reverse, from the last byte to the first; a nibble above 9 counts at
// face value.
std::int64_t BCDToFreq(std::span<const std::uint8_t> bcd);

// Finds the first frequency answer to E0 in `buf`. An answer from another
// address fails with the mismatch text; without an answer, "no valid CI-V
// response frame found in <n> bytes".
util::Result<std::int64_t> ParseCIVResponse(std::span<const std::uint8_t> buf, std::uint8_t addr, int freqBytes);

class IcomProtocol final : public Protocol {
 public:
  IcomProtocol(std::uint8_t civAddr, int freqBytes) : CIVAddr(civAddr), FreqBytes(freqBytes) {}

  std::string Name() const override;
  FreqRead ReadFrequency(Transport& t) override;
  FreqWrite WriteFrequency(Transport& t, std::int64_t hz) override;
  // Two BCD digits per frequency byte.
  std::int64_t MaxFrequencyHz() const override { return MaxOfDigits(2 * FreqBytes); }

  // The safety commands sent after every connect: transmit off and scope
  // waveform output off. Each returns the frame it sent; only a failed write
  // is an error (the answer is read and dropped).
  FreqWrite SendPTTOff(Transport& t);
  FreqWrite SendScopeDataOff(Transport& t);

  const std::uint8_t CIVAddr;
  const int FreqBytes;

 private:
  Bytes Frame(std::initializer_list<std::uint8_t> body) const;
  FreqWrite SendAndDrop(Transport& t, Bytes cmd, std::string_view what, std::chrono::milliseconds wait,
                        std::size_t answerRoom);
};

}  // namespace vorq::radio
