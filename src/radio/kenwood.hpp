#pragma once
// The Kenwood-style text command set ("FA;" asks VFO A, "FA00014060000;"
// answers), spoken by Kenwood, Elecraft, QRP Labs and the newer Yaesu radios.
//
// With the VFO choice left automatic, each read asks both VFOs and follows
// the one the operator tunes: the VFO whose frequency alone changed since the
// previous read becomes the active one.
#include <cstdint>
#include <string>

#include "radio/protocol.hpp"
#include "util/mutex.hpp"

namespace vorq::radio {

class KenwoodProtocol final : public Protocol, public VFOLabeler {
 public:
  // `vfo` "A" or "B" fixes the VFO; anything else follows the tuned one.
  KenwoodProtocol(int digits, std::string vfo) : Digits(digits), VFO(std::move(vfo)) {}

  std::string Name() const override;
  FreqRead ReadFrequency(Transport& t) override;
  FreqWrite WriteFrequency(Transport& t, std::int64_t hz) override;
  std::int64_t MaxFrequencyHz() const override { return MaxOfDigits(Digits); }
  std::string VFOLabel() const override { return "VFO " + vfoLetter(); }

  // "A" or "B": the fixed choice, else the VFO believed active.
  std::string vfoLetter() const;

  const int Digits;
  const std::string VFO;

 private:
  FreqRead readVFO(Transport& t, char letter);

  mutable util::SharedMutex stateMu_;
  std::string activeVFO_ GUARDED_BY(stateMu_);
  std::int64_t lastFreqA_ GUARDED_BY(stateMu_) = 0;
  std::int64_t lastFreqB_ GUARDED_BY(stateMu_) = 0;
  bool haveBaseline_ GUARDED_BY(stateMu_) = false;
};

}  // namespace vorq::radio
