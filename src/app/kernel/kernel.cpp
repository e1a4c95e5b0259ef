/*
 * Connects the settings store to its file path and the log, then loads it; a failed load is
 * logged, not thrown.
 */
#include "app/kernel/kernel.hpp"

#include <filesystem>

#include "logger/logger.hpp"

namespace vorq::app {

void LoadSettings(config::Store& store, const DataPaths& paths) {
  // The path is looked up at each call, so paths must outlive the store's use of it.
  store.Configure({
      .configPath = [&paths] { return std::filesystem::path(paths.configPath()); },
      .log = [](const std::string& line) { logger::Line(line); },
  });
  if (auto st = store.Init(store.IsFirstRun()); !st) {
    logger::Printf("ERROR: settings file at {} could not be parsed: {}", paths.configPath(), st.error().message());
    logger::Line("ERROR: refusing to overwrite the existing file. Restore from a backup and restart.");
  }
}

}  // namespace vorq::app
