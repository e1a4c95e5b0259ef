#pragma once
// The desktop shell's service: the main browser and the child windows, their
// placement and zoom, opening files and links, the desktop entry, the release
// check, the diagnostic and crash logs, and the single-instance lock's
// release. No HTTP here; the routes are thin handlers over these methods.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/kernel/kernel.hpp"
#include "app/shell/api.hpp"
#include "app/shell/browser.hpp"
#include "app/shell/child_windows.hpp"
#include "app/shell/diag_log.hpp"
#include "platform/desktop.hpp"
#include "platform/windows.hpp"
#include "update/update.hpp"
#include "util/error.hpp"
#include "util/mutex.hpp"
#include "util/single_flight.hpp"
#include "util/task.hpp"
#include "web/launch_codes.hpp"

namespace vorq::platform {
class Process;
}

namespace vorq::app {

// How long a request waits for the release check, and how many wait at once:
// the wait ends before the check's own deadline (the checker's time-out), so
// a silent release site is told in the program's words.
inline constexpr std::chrono::seconds kReleaseWait{10};
inline constexpr std::size_t kReleaseWaiters = 16;

class ShellService {
 public:
  // `quit` is raised by the exit route.
  ShellService(Kernel kernel, util::QuitSignal& quit);
  ~ShellService();
  ShellService(const ShellService&) = delete;
  ShellService& operator=(const ShellService&) = delete;

  Kernel kernel() const { return k_; }
  util::QuitSignal& quit() const { return quit_; }

  // ---- set once by start-up before the server runs ----
  // The end-to-end test mode: no release check.
  bool e2e = false;
  // The server's port.
  int port = 0;
  // Arguments every app-mode window's browser gets in addition (the end-to-
  // end test mode's DevTools port); empty otherwise.
  std::vector<std::string> testBrowserArgs;
  // The one-time codes that hand each window the session (the server
  // trades them); locked inside.
  std::shared_ptr<web::LaunchCodes> launchCodes = std::make_shared<web::LaunchCodes>();
  // Hands over the single-instance lock's release (start-up, a move of the
  // data folder; the shutdown takes it with an empty one) and answers the
  // one held before.
  std::function<void()> swapSingleInstanceRelease(std::function<void()> release);
  // The main window's browser. Hands the browser to the child windows while
  // held (their table's lock comes after this one).
  mutable util::Mutex browserMu;
  std::shared_ptr<platform::Process> mainBrowser GUARDED_BY(browserMu);  // null when none was started
  std::string browserPath GUARDED_BY(browserMu);
  std::vector<std::string> browserArgs GUARDED_BY(browserMu);
  // The main window's browser program; empty when none was started.
  std::string mainBrowserPath() const {
    util::MutexLock lk(browserMu);
    return browserPath;
  }

  // ---- set by the wiring before the server runs ----
  // Asked when a skimmer window is launched.
  std::shared_ptr<SkedCacheWarmer> skedWarmer = std::make_shared<NullSkedCacheWarmer>();
  // A child window's browser process ended after its start-up (the spot
  // feed's consumer-exit backstop).
  std::function<void(const std::string& windowType)> consumerExited;
  // Run once the main window has opened (the radio's start-up connect).
  std::vector<std::function<void()>> afterMainWindow;

  // ---- desktop: child windows, opening files and links, dialogs, window
  // identity, release check ----
  std::shared_ptr<platform::WindowSystem> windowSystem;
  platform::SystemOpener opener;
  platform::Dialogs dialogs;
  update::Checker checker;

  // The child-window table, made on first use.
  ChildWindows& childWindows();
  util::Result<std::string> launchChildWindow(const std::string& path, int width, int height, bool switchLayout);
  bool bringChildToFront(const std::string& windowID);
  // Raises every child window (the main window's "show all").
  void bringAllChildrenToFront();
  void killChildWindows();
  // Opens a file, folder or URL with the desktop's default application.
  util::Status openFileWithSystem(const std::string& target);
  // Opens a link in the user's own browser (the system's handler when the
  // program found no browser).
  util::Status openExternalURL(const std::string& url);
  // Writes the desktop launcher entry and its icon; answers the entry's path.
  util::Result<std::string> writeLauncherEntry();
  // Writes the launcher entry, logging where (or why not).
  void installStartMenuShortcut();
  // After the main browser started: hands the browser to the child windows
  // and starts the window identity task.
  void setAppWindowIcon();
  // A window registered: the window icon task looks for windows to stamp.
  void windowRegistered();
  // Runs the Edge warm-up of a profile folder and logs its outcome.
  void warmEdgeProfile(const std::string& browserPath, const std::string& folder);
  // The start-up query parameters of a window from the settings.
  BootstrapValues bootstrapValues(const std::string& windowId) const;

  // One release check: stores the result, announces a newly available one,
  // and answers it. Asked for while a check runs, it waits for that check
  // and answers its result. The periodic check's task waits as long as the
  // check takes (its transfer's own deadline).
  update::CheckResult checkForAppUpdate();
  // The release check a request asks for (Help > Check for Updates): the
  // check runs as a task of its own, shared with the requests that come while
  // it runs; a request waits for it kReleaseWait at most, and beyond
  // kReleaseWaiters waiting it is answered at once, `pending` with the
  // program's words.
  update::CheckResult requestAppUpdateCheck();
  // Ends a release check under way and waits until none runs (shutdown).
  void stopReleaseChecks();
  // The last check's result; an empty one before the first check.
  update::CheckResult getUpdateResult() const;
  // The last check's result; none before the first check.
  std::optional<update::CheckResult> lastUpdateCheck() const;

  // ---- window geometry and zoom ----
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
  // The settings' values the banner shows.
  DiagBannerInfo diagBannerInfo() const;
  // The setting diagnosticLogging.
  bool diagnosticLoggingSetting() const;
  // The data folder moved: the diagnostic log reopens in the new logs folder
  // when it was on, and crash capture moves there.
  void followDataFolder();

 private:
  update::CheckResult checkReleaseNow();

  Kernel k_;
  util::QuitSignal& quit_;

  std::unique_ptr<ChildWindows> children_;  // made once by childWindows(); its own lock inside
  std::once_flag childrenOnce_;
  // Set once the window icon task runs (children_ is made by then).
  std::atomic<bool> iconTaskStarted_{false};

  mutable util::SharedMutex updateMu_;
  std::optional<update::CheckResult> updateResult_ GUARDED_BY(updateMu_);  // none before the first check
  util::SingleFlight<update::CheckResult> updateCheck_;
  std::stop_source updateStop_;  // ends a release check under way

  util::Mutex singleInstanceMu_;
  std::function<void()> singleInstanceRelease_ GUARDED_BY(singleInstanceMu_);

  util::Mutex launchedAtMu_;
  struct LaunchPos {
    std::int64_t x = 0;
    std::int64_t y = 0;
  };
  std::map<std::string, LaunchPos> launchedAt_ GUARDED_BY(launchedAtMu_);
};

}  // namespace vorq::app
