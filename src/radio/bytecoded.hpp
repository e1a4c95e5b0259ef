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
};

class YaesuMP1Protocol final : public Protocol {
 public:
  std::string Name() const override { return "yaesu_mp1"; }
  FreqRead ReadFrequency(Transport& t) override;
  FreqWrite WriteFrequency(Transport& t, std::int64_t hz) override;
};

class TentecEagleProtocol final : public Protocol {
 public:
  std::string Name() const override { return "tentec_eagle"; }
  FreqRead ReadFrequency(Transport& t) override;
  FreqWrite WriteFrequency(Transport& t, std::int64_t hz) override;
};

class TentecPegasusProtocol final : public Protocol {
 public:
  std::string Name() const override { return "tentec_pegasus"; }
  FreqRead ReadFrequency(Transport& t) override;
  FreqWrite WriteFrequency(Transport& t, std::int64_t hz) override;
};

}  // namespace vorq::radio
