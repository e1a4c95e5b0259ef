// Settings area of App: loading the settings file at start-up and the one
// way to change the settings.
#include "app/app.hpp"
#include "logger/logger.hpp"

namespace vorq::app {

void App::loadSettings() {
  settings.store.Configure({
      .configPath = [this] { return std::filesystem::path(ConfigPath()); },
      .log = [](const std::string& line) { logger::Line(line); },
  });
  if (auto st = settings.store.Init(settings.store.IsFirstRun()); !st) {
    logger::Printf("ERROR: settings file at {} could not be parsed: {}", ConfigPath(), st.error().message());
    logger::Line("ERROR: refusing to overwrite the existing file. Restore from a backup and restart.");
  }
}

bool App::checkForUpdatesSetting() const { return LoadConfig()->checkForUpdates; }

bool App::diagnosticLoggingSetting() const { return LoadConfig()->diagnosticLogging; }

config::Config App::GetConfig() const { return settings.store.GetConfig(); }

util::Status App::UpdateConfig(const config::Store::ChangeFn& change) { return settings.store.UpdateConfig(change); }

}  // namespace vorq::app
