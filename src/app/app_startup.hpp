#pragma once
// Start-up decisions that depend only on the settings.
#include <optional>

#include "config/config.hpp"

namespace vorq::app {

// The radio profile to connect after the main window opens: outside e2e mode
// with a profile set to auto-connect, the active profile (when it has a
// model) or else the first auto-connect profile; otherwise the profile last
// connected, when it still exists. Only a serial profile needs a model; a
// network radio is restored whatever its kind.
std::optional<config::RadioConfig> ChooseAutoConnectProfile(const config::Config& cfg, bool e2e);

}  // namespace vorq::app
