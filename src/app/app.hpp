#pragma once
// App: the one application object. It lives from NewApp to the end of the
// process and holds the state of every area, each area in its own member
// (a struct with its own lock where it needs one). Handlers and tasks work
// through it.
//
// Adding an area: put its state in one struct member below, next to the
// others, with a comment naming the lock that guards it; put its methods in
// app_<area>.cpp (and handlers in handlers_<area>.cpp). Until an area exists,
// start-up calls the "feature absent" seams in app_seams.cpp; the area
// replaces its seam there when it lands.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "app/child_windows.hpp"
#include "platform/desktop.hpp"
#include "platform/windows.hpp"
#include "update/update.hpp"
#include "app/ws_endpoint.hpp"
#include "app/ws_hub.hpp"
#include "config/store.hpp"
#include "util/error.hpp"
#include "util/task.hpp"
#include "util/timefmt.hpp"

namespace vorq::credstore {
class Store;
}
namespace vorq::platform {
class Process;
}

namespace vorq::app {

struct DiagBannerInfo;
struct BootstrapValues;

// File and folder names of the data directory search.
inline constexpr std::string_view kSettingsFileName = "vorqlogger-settings.json";
inline constexpr std::string_view kDataFolderName = "vorqlogger-data";
inline constexpr std::string_view kHomeStateFolderName = ".vorqlogger";
inline constexpr std::string_view kRedirectFileName = ".vorqlogger-redirect.json";
inline constexpr std::string_view kDataDirEnv = "VORQLOGGER_DATA_DIR";
// The member list cache in the data directory.
inline constexpr std::string_view kMemberCacheFileName = "membership.cache";

// The values that move together when the data directory moves; published
// whole through App::paths and never changed in place.
struct PathState {
  std::string configPath;                       // full path of the settings file
  std::string dataDir;                          // the folder that holds it
  std::shared_ptr<credstore::Store> qrzCred;    // QRZ credential store; null when unavailable
};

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

class App {
 public:
  App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // ---- settings (app_settings.cpp): the snapshot is read without locks;
  // writers serialise on the store's configWriteMu inside UpdateConfig ----
  struct SettingsArea {
    // The published record, configWriteMu, the first-run and failed-load
    // states.
    config::Store store;
    std::atomic<bool> forceInit{false};
  } settings;
  // The current settings snapshot, shared and read-only (never null).
  std::shared_ptr<const config::Config> LoadConfig() const { return settings.store.LoadConfig(); }
  // A private deep copy of the snapshot.
  config::Config GetConfig() const;
  // The only way to change the settings: copy, change, validate, save with a
  // backup (not in a first run), publish. Answers the change's own error
  // unchanged, a save error or the failed-load error.
  util::Status UpdateConfig(const config::Store::ChangeFn& change);

  // ---- data paths (relocateMu for a relocation; execDir/homeDir set once) ----
  std::atomic<std::shared_ptr<const PathState>> paths;
  std::mutex relocateMu;
  std::string execDir;
  std::string homeDir;
  std::shared_ptr<const PathState> Paths() const { return paths.load(); }
  std::string DataDir() const;
  std::string ConfigPath() const;

  // ---- application clock: UTC wall clock plus an atomic skew ----
  util::SysTime now() const;
  // The zero instant clears the skew; any other instant makes now() read it
  // at this moment. Announces the new skew to every window.
  void SetTimeAnchor(util::SysTime anchor);
  std::int64_t TimeSkewNs() const { return timeSkewNs_.load(); }
  // "app time = ..." for the log.
  std::string FormatNowForLog() const;
  // Sends "time-anchor" {skewMs} to every window.
  void broadcastTimeAnchor();

  // ---- the windows' WebSocket connections (the hub's own locks) and the
  // dispatch of their messages; start-up fills `windows.seams()` ----
  WSHub wsHub;
  WindowMessages windows{wsHub, WindowSeams{}};

  // ---- the quit signal: raised once, by the exit route, the main window's
  // closing message, Enter on the console or a signal ----
  util::QuitSignal quit;

  // ---- process shell (set once by start-up before the server runs, except
  // the lock's release function, which singleInstanceMu guards) ----
  struct ShellArea {
    std::mutex singleInstanceMu;
    std::function<void()> singleInstanceCleanup;
    int port = 0;
    std::string browserPath;
    std::vector<std::string> browserArgs;
    std::mutex browserMu;                             // guards mainBrowser
    std::shared_ptr<platform::Process> mainBrowser;   // null when none was started
    bool noRecents = false;
    std::string sprintTest;
    std::string teamsRelayURL;
    StartOptions options;
  } shell;

  // ---- desktop shell (app_shell.cpp): child windows, opening files and
  // links, dialogs, window identity, release check ----
  struct DesktopArea {
    std::shared_ptr<platform::WindowSystem> windowSystem;
    std::unique_ptr<ChildWindows> children;  // made once by childWindows(); childMu inside
    std::once_flag childrenOnce;
    platform::SystemOpener opener;
    platform::Dialogs dialogs;
    // The release manifest's address (a setting; the published one by default).
    std::string manifestURL{update::kDefaultManifestURL};
    update::Checker checker;
    mutable std::shared_mutex updateMu;
    std::optional<update::CheckResult> updateResult;  // updateMu; none before the first check
    // The window identity task: stopped and awaited when App goes away, so it
    // never outlives what it reads.
    util::QuitSignal identityStop;
    std::future<void> identityDone;
    ~DesktopArea() {
      identityStop.Raise();
      if (identityDone.valid()) identityDone.wait_for(std::chrono::seconds(5));
    }
  } desktop;
  // The child-window table, made on first use.
  ChildWindows& childWindows();
  util::Result<std::string> launchChildWindow(const std::string& path, int width, int height, bool switchLayout);
  bool bringChildToFront(const std::string& windowID);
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

  // ---- seams of the log store, awards and teams (app_seams.cpp) ----
  // The open log's path, empty when none or never saved.
  std::string GetFilePath() const;
  // The recent-log list, most recent first, without paths that are gone.
  std::vector<std::string> loadRecentFiles() const;
  // The skimmer's standalone watch-log path, else empty.
  std::string wantWatchLogPath() const;
  // The absolute award applications folder; the Teams folder.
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
  // The settings' values the banner shows (settings area).
  struct DiagBannerInfo diagBannerInfo() const;
  // The setting diagnosticLogging.
  bool diagnosticLoggingSetting() const;

  // ---- background tasks ----
  using TaskBody = std::function<void(const util::QuitSignal&)>;
  // Starts the named background tasks of every area that is built, each
  // through GoWithRecover, in their fixed order.
  void startBackgroundTasks();

  // Loads the settings file into the snapshot (settings area).
  void loadSettings();
  // The setting checkForUpdates of the current snapshot.
  bool checkForUpdatesSetting() const;

  // ---- seams of areas not built yet (app_seams.cpp): "feature absent" ----
  TaskBody updateCheckTask();
  TaskBody membershipRefreshTask();
  TaskBody rosterRefreshTask();
  TaskBody sprintSchedulerTask();
  TaskBody sprintNoticeSchedulerTask();
  TaskBody rbnTickCoalescerTask();
  TaskBody rbnRawCoalescerTask();
  TaskBody statsCoalescerTask();
  TaskBody teamsCoalescerTask();
  // Installs the cached member list; answers the member count, or nothing
  // when no list was installed.
  std::optional<int> loadCachedMemberList();
  // Makes the QRZ credential store for a data directory (null when absent).
  std::shared_ptr<credstore::Store> newQRZCredStore(const std::string& dataDir);
  void loadThemeRegistry();
  void pruneJournalSessions();
  void migrateLegacyQRZPasswordFile();
  // Shutdown steps of other areas.
  void teamsShutdown();
  void stopFileWatcherTimeout(std::chrono::milliseconds limit);
  void radioShutdown();
  void killChildWindows();
  // Radio auto-connect from the stored profiles (start-up step after the
  // main window opens): picks the profile and connects it on a plain thread.
  void startRadioAutoConnect();
  void autoConnectRadio(const config::RadioConfig& profile);
  // Teams: the relay override as the relay client wants it.
  std::string normalizeRelayURL(const std::string& url);
  // Window geometry: where a window was launched.
  void RecordLaunchedPosition(const std::string& windowType, std::int64_t x, std::int64_t y);
  // Desktop shell (app_shell.cpp), after the main browser started: hands the
  // browser to the child windows and starts the window identity task.
  void setAppWindowIcon();
  // Writes the launcher entry, logging where (or why not).
  void installStartMenuShortcut();
  // Runs the Edge warm-up of a profile folder and logs its outcome.
  void warmEdgeProfile(const std::string& browserPath, const std::string& folder);
  // A child window's connection ended (spots: the sked poller and the map).
  void childGone(const std::string& windowType, bool closedCleanly);

  // The start-up query parameters of a window from the settings.
  struct BootstrapValues bootstrapValues(const std::string& windowId) const;

  // ---- journal folder (home state folder) ----
  std::string journalDir;

 private:
  std::atomic<std::int64_t> timeSkewNs_{0};

  std::mutex startupNoticesMu_;
  std::vector<std::string> startupNotices_;

  mutable std::shared_mutex lastUsedMu_;
  std::string lastUsedFreq_;
  std::string lastUsedBand_;
};

// Searches the data directory: the VORQLOGGER_DATA_DIR override, the data
// folder beside the executable, the one in the home folder, the redirect
// files; otherwise a first run in the home data folder. An unusable override
// is an error whose text is the line to print before exiting with status 2.
util::Result<DataDirChoice> FindDataDir(const std::string& execDir, const std::string& homeDir);

// Builds the application object: paths, settings, the areas' state. Exits
// the process with status 2 when the data directory override is unusable.
std::unique_ptr<App> NewApp();

}  // namespace vorq::app
