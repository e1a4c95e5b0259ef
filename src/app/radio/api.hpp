#pragma once
// What other rooms may use of the radio room: the radio's current status
// (read by teams and the diagnostics report).
#include "radio/manager.hpp"

namespace vorq::app {

class RadioStatusSource {
 public:
  virtual ~RadioStatusSource() = default;
  virtual radio::RadioStatus status() const = 0;
};

class NullRadioStatusSource final : public RadioStatusSource {
 public:
  radio::RadioStatus status() const override { return {}; }
};

}  // namespace vorq::app
