/*
 * Passes the settings and the e2e flag straight to ChooseStartupProfile and returns its answer.
 */
#include "app/app_startup.hpp"

#include "app/radio/api.hpp"

namespace vorq::app {

std::optional<config::RadioConfig> ChooseAutoConnectProfile(const config::Config& cfg, bool e2e) {
  return ChooseStartupProfile(cfg, e2e);
}

}  // namespace vorq::app
