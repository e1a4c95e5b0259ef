#pragma once
// The byte-coded command sets of older radios: the Yaesu legacy five-byte
// set, the FT-1000MP's, and the Ten-Tec Eagle and Pegasus sets. None keeps
// state between calls, and none reads an answer to a set command.
#include <cstdint>
#include <string>

#include "radio/protocol.hpp"

namespace vorq::radio {

class YaesuLegacyProtocol final : public Protocol {
 public:
  std::string Name() const override { return "yaesu_legacy"; }
  FreqRead ReadFrequency(Transport& t) override;
  FreqWrite WriteFrequency(Transport& t, std::int64_t hz) override;
  std::int64_t MaxFrequencyHz() const override { return 999999999; }  // tens of hertz in eight BCD digits
};

class YaesuMP1Protocol final : public Protocol {
 public:
  std::string Name() const override { return "yaesu_mp1"; }
  FreqRead ReadFrequency(Transport& t) override;
  FreqWrite WriteFrequency(Transport& t, std::int64_t hz) override;
  std::int64_t MaxFrequencyHz() const override { return 999999999; }  // tens of hertz in eight BCD digits
};

class TentecEagleProtocol final : public Protocol {
 public:
  std::string Name() const override { return "tentec_eagle"; }
  FreqRead ReadFrequency(Transport& t) override;
  FreqWrite WriteFrequency(Transport& t, std::int64_t hz) override;
  std::int64_t MaxFrequencyHz() const override { return 99999999; }  // eight decimal digits, as the radio answers
};

class TentecPegasusProtocol final : public Protocol {
 public:
  std::string Name() const override { return "tentec_pegasus"; }
  FreqRead ReadFrequency(Transport& t) override;
  FreqWrite WriteFrequency(Transport& t, std::int64_t hz) override;
  std::int64_t MaxFrequencyHz() const override { return 4294967295; }  // a 32-bit unsigned count of hertz
};

}  // namespace vorq::radio
