#pragma once
// App: the one application object. It lives from NewApp to the end of the
// process and holds what every room shares: the kernel's parts (the clock,
// the settings store, the pushes to the windows, the tasks, the folders),
// the windows' message table, the quit signal and the journal folder.
// Everything else lives in a room.
//
// Adding an area: give it a room, src/app/<area>/ (a CMake library with
// <area>_service, <area>_routes.cpp, <area>_module.cpp, api.hpp for other
// rooms and the wiring, tests beside them); its module registers its routes,
// window messages and tasks. Wire it in src/app/wiring/: one file
// wiring/<area>.cpp for the adapters it is handed, and one line in wire.cpp
// that makes its service and module. Rooms reach each other through api.hpp
// only (scripts/check-layers).
#include <memory>
#include <string>

#include "app/kernel/kernel.hpp"
#include "config/config.hpp"
#include "util/error.hpp"
#include "util/task.hpp"
#include "util/timefmt.hpp"
#include "web/window_messages.hpp"

namespace vorq::app {

// What the data directory search found (before anything is loaded).
struct DataDirChoice {
  std::string configPath;
  bool isFirstRun = false;
};

class App : public KernelParts {
 public:
  App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // The table of the windows' messages, which every module fills before the
  // server runs.
  web::WindowMessages windows{push};

  // The quit signal: raised once, by the exit route, the main window's
  // closing message, Enter on the console or a signal.
  util::QuitSignal quit;

  // The journal folder (the home state folder); set once by start-up.
  std::string journalDir;

  // Shorthands over the kernel's parts.
  util::SysTime now() const { return clock.now(); }
  std::shared_ptr<const config::Config> LoadConfig() const { return settings.LoadConfig(); }
  std::shared_ptr<const PathState> Paths() const { return paths.load(); }
  std::string DataDir() const { return paths.dataDir(); }
  std::string ConfigPath() const { return paths.configPath(); }
};

// Searches the data directory: the VORQLOGGER_DATA_DIR override, the data
// folder beside the executable, the one in the home folder, the redirect
// files; otherwise a first run in the home data folder. An unusable override
// is an error whose text is the line to print before exiting with status 2.
util::Result<DataDirChoice> FindDataDir(const std::string& execDir, const std::string& homeDir);

// Builds the application object: paths, the settings loaded. Exits the
// process with status 2 when the data directory override is unusable.
std::unique_ptr<App> NewApp();

}  // namespace vorq::app
