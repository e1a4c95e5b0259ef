#pragma once
// App: the one application object. It lives from NewApp to the end of the
// process and holds what every room shares: the clock, the settings store,
// the windows' hub and message table, the tasks, the folders (kernel()
// hands them to a room) and the quit signal. The core's and the shell's
// state still sit here too, until they move into their rooms' services.
//
// Adding an area: give it a room, src/app/<area>/ (a CMake library with
// <area>_service, <area>_routes.cpp, <area>_module.cpp, api.hpp for other
// rooms and the wiring, tests beside them); its module registers its routes,
// window messages and tasks. Wire it in src/app/wiring/: one file
// wiring/<area>.cpp for the adapters it is handed, and one line in wire.cpp
// that makes its module. Rooms reach each other through api.hpp only
// (scripts/check-layers).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "app/shell/api.hpp"
#include "web/launch_codes.hpp"
#include "platform/desktop.hpp"
#include "platform/windows.hpp"
#include "update/update.hpp"
#include "web/window_messages.hpp"
#include "web/ws_hub.hpp"
#include "config/store.hpp"
#include <boost/json.hpp>
#include "util/error.hpp"
#include "util/mutex.hpp"
#include "util/task.hpp"
#include "util/timefmt.hpp"
#include "app/kernel/kernel.hpp"
#include "app/kernel/module.hpp"
#include "app/core/api.hpp"

namespace vorq::credstore {
class Store;
}
namespace vorq::platform {
class Process;
}

namespace vorq::app {

class ModuleSet;
struct DiagBannerInfo;
struct BootstrapValues;

// What the data directory search found (before anything is loaded).
struct DataDirChoice {
  std::string configPath;
  bool isFirstRun = false;
};

// The command-line values that App keeps (set once by start-up before the
// server runs).
struct StartOptions {
  bool e2e = false;
  bool testNoBrowser = false;
};

// The sprint scoring settings of the sprint settings routes.
struct SprintSettings {
  std::string bonusStationCallsign;
  std::int64_t additionalBonusPoints = 0;
  std::int64_t dovranePtsPerBand = 0;
  std::int64_t halvertPtsPerBand = 0;
  std::int64_t jorvathPtsPerBand = 0;
  std::int64_t bonusStationPtsPerBand = 0;
};
BOOST_DESCRIBE_STRUCT(SprintSettings, (),
                      (bonusStationCallsign, additionalBonusPoints, dovranePtsPerBand, halvertPtsPerBand,
                       jorvathPtsPerBand, bonusStationPtsPerBand))

class App {
 public:
  App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // ---- settings (core/core_service.cpp): the snapshot is read without locks;
  // writers serialise on the store's configWriteMu inside UpdateConfig ----
  struct SettingsArea {
    // The published record, configWriteMu, the first-run and failed-load
    // states.
    config::Store store;
    std::atomic<bool> forceInit{false};
    // Serialises every change of the credential files; taken before the
    // store's write lock when both are held.
    util::Mutex qrzCredMu ACQUIRED_BEFORE(store.WriteMu());
  } settings;
  // The current settings snapshot, shared and read-only (never null).
  std::shared_ptr<const config::Config> LoadConfig() const { return settings.store.LoadConfig(); }
  // A private deep copy of the snapshot.
  config::Config GetConfig() const;
  // The only way to change the settings: copy, change, validate, save with a
  // backup (not in a first run), publish. Answers the change's own error
  // unchanged, a save error or the failed-load error.
  util::Status UpdateConfig(const config::Store::ChangeFn& change);

  // The answer of a settings operation to its route: a JSON value (status
  // 200) or a plain-text error.
  struct SettingsAnswer {
    unsigned status = 200;
    std::string error;
    boost::json::value body;
  };
  // GET /settings: a settings copy with qrzPasswordSet and the queued
  // start-up notices (handed out once).
  boost::json::value buildSettingsResponse();
  // POST /settings (full save with the QRZ password) and PATCH /settings
  // (a few keys), with the body as received.
  SettingsAnswer SaveSettings(std::string_view body, bool bodyTooLarge);
  SettingsAnswer PatchSettings(std::string_view body, bool bodyTooLarge);
  // GET /settings/status.
  boost::json::value SettingsStatus() const;
  // POST /settings/relocate (core/relocation.cpp).
  struct RelocationRequest {
    std::string location;
    std::string customDir;
    bool copyExec = false;
    bool copyMembership = false;
  };
  SettingsAnswer RelocateSettings(const RelocationRequest& req);
  // What every room takes along when the data folder moves (the wiring
  // gathers it from the modules once, before serving).
  DataFolderFiles dataFolderFiles;
  // The checks of the diagnostics report, gathered the same way.
  DiagnosticChecks diagnosticChecks;

  // GET and POST /sprint/settings: the open log's bonus station and extra
  // points with the four points-per-band settings (0 answered as default).
  SprintSettings GetSprintSettings(const LogSprintBonus& bonus);
  util::Status SaveSprintSettings(LogSprintBonus& bonus, const SprintSettings& s);

  // ---- window geometry and zoom (launchedAtMu) ----
  void RecordLaunchedPosition(const std::string& windowType, std::int64_t x, std::int64_t y);
  void SaveWindowGeometry(const std::string& windowType, std::int64_t x, std::int64_t y, std::int64_t width,
                          std::int64_t height);
  // Answers the update's error so the reset route can report a failure (in a
  // first run or after a failed load nothing is stored and nothing fails).
  util::Status ResetWindowGeometry(std::int64_t availWidth, std::int64_t availHeight);
  // PATCH /zoom: the window's own zoom (an empty type is the main window);
  // answers the zoom stored after validation.
  util::Result<double> SetWindowZoom(const std::string& windowType, double zoom);
  // POST /window/factory-reset: the window back to 0, 0 at the given size.
  util::Status FactoryResetWindow(const std::string& windowType, std::int64_t width, std::int64_t height);

  // ---- data paths (relocateMu for a relocation; execDir/homeDir set once) ----
  DataPaths paths;
  util::Mutex relocateMu ACQUIRED_BEFORE(settings.qrzCredMu);
  // Told of credential changes and asked before a move; the wiring replaces
  // the Null before the server runs.
  std::shared_ptr<QRZCredentialUsers> qrzUsers = std::make_shared<NullQRZCredentialUsers>();
  // Asked when a skimmer window is launched; the wiring replaces the Null.
  std::shared_ptr<SkedCacheWarmer> skedWarmer = std::make_shared<NullSkedCacheWarmer>();
  // Run once the main window has opened (the radio's start-up connect).
  std::vector<std::function<void()>> afterMainWindow;
  // A child window's browser process ended after its start-up (the spot
  // feed's consumer-exit backstop); set by the wiring.
  std::function<void(const std::string& windowType)> consumerExited;
  std::shared_ptr<const PathState> Paths() const { return paths.load(); }
  std::string DataDir() const { return paths.dataDir(); }
  std::string ConfigPath() const { return paths.configPath(); }

  // ---- application clock: UTC wall clock plus an atomic skew ----
  Clock clock;
  util::SysTime now() const { return clock.now(); }
  // Sets the clock's anchor (see Clock) and announces the new skew to every
  // window ("time-anchor" {skewMs}).
  void SetTimeAnchor(util::SysTime anchor);
  std::int64_t TimeSkewNs() const { return clock.skewNs(); }
  std::string FormatNowForLog() const { return clock.formatNowForLog(); }
  void broadcastTimeAnchor();

  // ---- the windows' WebSocket connections (the hub's own locks) and the
  // table of their messages, which every module fills before the server
  // runs ----
  web::WSHub wsHub;
  web::WindowMessages windows{wsHub};

  // ---- the quit signal: raised once, by the exit route, the main window's
  // closing message, Enter on the console or a signal ----
  util::QuitSignal quit;

  // ---- the program's background tasks: stopped and joined, the last
  // started first, by the shutdown (and at the latest when App goes away,
  // before any of its areas) ----
  util::TaskSet tasks;

  // What every room gets: the clock, the settings, the pushes, the tasks and
  // the folders.
  Kernel kernel() { return Kernel{clock, settings.store, wsHub, tasks, paths}; }

  // ---- process shell (set once by start-up before the server runs, except
  // the lock's release function, which singleInstanceMu guards) ----
  struct ShellArea {
    util::Mutex singleInstanceMu;
    std::function<void()> singleInstanceCleanup GUARDED_BY(singleInstanceMu);
    int port = 0;
    std::string browserPath;
    std::vector<std::string> browserArgs;
    // Hands the browser to the child windows while held (their table's lock
    // comes after this one).
    util::Mutex browserMu;
    std::shared_ptr<platform::Process> mainBrowser GUARDED_BY(browserMu);  // null when none was started
    bool noRecents = false;
    std::string sprintTest;
    std::string teamsRelayURL;
    StartOptions options;
    // The one-time codes that hand each window the session (the server
    // trades them); made with App, locked inside.
    std::shared_ptr<web::LaunchCodes> launchCodes = std::make_shared<web::LaunchCodes>();
    // Arguments every app-mode window's browser gets in addition (the end-to-
    // end test mode's DevTools port); empty otherwise.
    std::vector<std::string> testBrowserArgs;
  } shell;

  // ---- desktop shell (shell/shell_service.cpp): child windows, opening files and
  // links, dialogs, window identity, release check ----
  struct DesktopArea {
    std::shared_ptr<platform::WindowSystem> windowSystem;
    std::unique_ptr<ChildWindows> children;  // made once by childWindows(); childMu inside
    std::once_flag childrenOnce;
    platform::SystemOpener opener;
    platform::Dialogs dialogs;
    update::Checker checker;
    mutable util::SharedMutex updateMu;
    std::optional<update::CheckResult> updateResult GUARDED_BY(updateMu);  // none before the first check
  } desktop;
  // The child-window table, made on first use.
  ChildWindows& childWindows();
  util::Result<std::string> launchChildWindow(const std::string& path, int width, int height, bool switchLayout);
  bool bringChildToFront(const std::string& windowID);
  // Raises every child window (the main window's "show all").
  void bringAllChildrenToFront();
  // Opens a file, folder or URL with the desktop's default application.
  util::Status openFileWithSystem(const std::string& target);
  // Opens a link in the user's own browser (the system's handler when the
  // program found no browser).
  util::Status openExternalURL(const std::string& url);
  // Writes the desktop launcher entry and its icon; answers the entry's path.
  util::Result<std::string> writeLauncherEntry();
  // One release check: stores the result, announces a newly available one.
  void checkForAppUpdate();
  update::CheckResult getUpdateResult() const;

  // ---- folders of the data directory ----
  // The folders "AwardApplications" and "Teams" of the data directory,
  // absolute (app.cpp); empty while there is no data directory.
  std::string awardApplicationsPath() const;
  std::string teamsDir() const;

  // ---- start-up notices (startupNoticesMu only) ----
  void appendStartupNotice(std::string text);
  std::vector<std::string> drainStartupNotices();

  // ---- last used frequency and band (lastUsedMu) ----
  void setLastUsed(const std::string& freq, const std::string& band);
  std::string getLastUsedFreq() const;
  std::string getLastUsedBand() const;

  // ---- member cache paths ----
  std::string membershipDBPath() const;
  std::string membershipDBPathForLoad() const;

  // ---- diagnostic and crash logs ----
  // The "logs" folder of the data directory; empty without one.
  std::string diagLogDir() const;
  void initDiagnosticLogging();
  void initCrashCapture();
  void logDiagBanner(std::string_view reason);
  // The Help menu's switch: opens or closes the log file, then stores the
  // choice in the settings. Enabling fails without touching the settings
  // when the file cannot be opened.
  util::Status SetDiagnosticLogging(bool enabled);
  // The settings' values the banner shows (settings area).
  struct DiagBannerInfo diagBannerInfo() const;
  // The setting diagnosticLogging.
  bool diagnosticLoggingSetting() const;

  using TaskBody = util::TaskSet::Body;

  // Loads the settings file into the snapshot (settings area).
  void loadSettings();
  // The setting checkForUpdates of the current snapshot.
  bool checkForUpdatesSetting() const;

  // ---- start-up and shutdown steps of the core and the shell ----
  // Makes the QRZ credential store for a data directory (null when absent).
  std::shared_ptr<credstore::Store> newQRZCredStore(const std::string& dataDir);
  // Shutdown steps of other areas.
  void killChildWindows();
  // Desktop shell (shell/shell_service.cpp), after the main browser started: hands the
  // browser to the child windows and starts the window identity task.
  void setAppWindowIcon();
  // Writes the launcher entry, logging where (or why not).
  void installStartMenuShortcut();
  // Runs the Edge warm-up of a profile folder and logs its outcome.
  void warmEdgeProfile(const std::string& browserPath, const std::string& folder);

  // The start-up query parameters of a window from the settings.
  struct BootstrapValues bootstrapValues(const std::string& windowId) const;

  // ---- journal folder (home state folder) ----
  std::string journalDir;

  // The modules told of a settings change (run.cpp sets it once wired),
  // until the settings store tells its observers itself.
  const ModuleSet* modules = nullptr;

 private:
  util::Mutex launchedAtMu_;
  struct LaunchPos {
    std::int64_t x = 0;
    std::int64_t y = 0;
  };
  std::map<std::string, LaunchPos> launchedAt_ GUARDED_BY(launchedAtMu_);

  util::Mutex startupNoticesMu_;
  std::vector<std::string> startupNotices_ GUARDED_BY(startupNoticesMu_);

  mutable util::SharedMutex lastUsedMu_;
  std::string lastUsedFreq_ GUARDED_BY(lastUsedMu_);
  std::string lastUsedBand_ GUARDED_BY(lastUsedMu_);
};

// Searches the data directory: the VORQLOGGER_DATA_DIR override, the data
// folder beside the executable, the one in the home folder, the redirect
// files; otherwise a first run in the home data folder. An unusable override
// is an error whose text is the line to print before exiting with status 2.
util::Result<DataDirChoice> FindDataDir(const std::string& execDir, const std::string& homeDir);

// The notes folder of the program's first edition in the home folder, when
// it is a folder; otherwise empty.
std::string v1NotesDir(const std::string& homeDir);

// Removes a data directory that a first run made by itself, only when it
// holds nothing of the user's (logs and cache files); answers whether it did
// and, when not, why.
std::pair<bool, std::string> removeAutoCreatedDefaultDir(const std::string& dir);

// Builds the application object: paths, settings, the areas' state. Exits
// the process with status 2 when the data directory override is unusable.
std::unique_ptr<App> NewApp();

}  // namespace vorq::app
