#include "app/app_startup.hpp"


#include "app/app.hpp"
#include "app/shell/api.hpp"
#include "app/radio/api.hpp"
#include "logger/logger.hpp"

namespace vorq::app {

std::optional<config::RadioConfig> ChooseAutoConnectProfile(const config::Config& cfg, bool e2e) {
  return ChooseStartupProfile(cfg, e2e);
}

BootstrapValues App::bootstrapValues(const std::string& windowId) const {
  auto cfg = LoadConfig();
  BootstrapValues v;
  v.dark = cfg->darkMode;
  if (auto it = cfg->windows.find(windowId); it != cfg->windows.end()) v.zoom = it->second.cssZoom;
  v.fontSize = cfg->fontSize;
  v.fontBold = cfg->fontBold;
  v.diag = logger::Enabled();
  return v;
}

}  // namespace vorq::app
