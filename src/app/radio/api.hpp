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

// For start-up and the wiring (VORQ_APP_WIRING): the room's services and
// the modules that serve them. Other rooms never read them through here.
#ifdef VORQ_APP_WIRING
#include "app/radio/radio_service.hpp"
#include "app/radio/icomlan_password.hpp"
#include "app/radio/radio_modules.hpp"
#endif
