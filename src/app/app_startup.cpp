#include "app/app_startup.hpp"


#include "app/app.hpp"
#include "app/app_browser.hpp"
#include "logger/logger.hpp"

namespace vorq::app {

std::optional<config::RadioConfig> ChooseAutoConnectProfile(const config::Config& cfg, bool e2e) {
  const auto& profiles = cfg.radioConfigs;
  const config::RadioConfig* firstAuto = nullptr;
  for (const auto& p : profiles) {
    if (p.autoConnect) {
      firstAuto = &p;
      break;
    }
  }
  if (!e2e && firstAuto) {
    for (const auto& p : profiles) {
      if (p.id == cfg.activeRadioConfig && !p.model.empty()) return p;
    }
    return *firstAuto;
  }
  if (!cfg.lastConnectedConfigId.empty()) {
    for (const auto& p : profiles) {
      if (p.id == cfg.lastConnectedConfigId && !p.model.empty()) return p;
    }
  }
  return std::nullopt;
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
