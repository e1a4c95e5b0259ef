// The desktop shell's service: child windows, opening files and links, the
// Edge warm-up log lines, the window identity task, the launcher entry, the
// release check and the windows' start-up parameters.
#include <cstdlib>
#include <filesystem>

#include "app/shell/shell_service.hpp"

#include "web/assets.hpp"
#include "app/core/api.hpp"
#include "app/kernel/outside_wait.hpp"
#include "config/config.hpp"
#include "logger/logger.hpp"
#include "platform/process.hpp"
#include "platform/profile.hpp"
#include "platform/runtime_dir.hpp"
#include "platform/window_identity.hpp"
#include "util/fileio.hpp"
#include "util/fmt_text.hpp"
#include "util/json.hpp"

namespace vorq::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// The embedded icon written beside the launcher entry.
constexpr std::string_view kIconAsset = "/icon-512.png";

// The program's icon in the sizes the windows carry: a small one for title
// bars and task bars, a large one for switchers.
std::vector<platform::IconImage> windowIcons() {
  // The list may end up with one icon or none: an asset that is absent is skipped silently, one
  // that cannot be decoded is skipped with a log line.
  std::vector<platform::IconImage> icons;
  for (std::string_view path : {"/favicon-48.png", "/icon-192.png"}) {
    const auto* a = web::assets::find(path);
    if (!a) continue;
    if (auto img = platform::decodePNG(a->data)) {
      icons.push_back(std::move(*img));
    } else {
      logger::Printf("window icon {} not usable: {}", path, img.error().message());
    }
  }
  return icons;
}
}  // namespace

ShellService::ShellService(Kernel kernel, util::QuitSignal& quit) : k_(kernel), quit_(quit) {}

// A release check's task refers to this service.
ShellService::~ShellService() { stopReleaseChecks(); }

// Builds the child windows on first use, exactly once even if several threads arrive together. The
// hooks capture this service, so the child windows must not outlive it.
ChildWindows& ShellService::childWindows() {
  std::call_once(childrenOnce_, [this] {
    // A window system set before the first call is kept; one set later would not reach the child
    // windows.
    if (!windowSystem) {
      windowSystem = platform::openWindowSystem(windowIcons());
      if (!windowSystem->available()) {
        logger::Line("window system: no X display; program windows cannot be raised or given the program's icon");
      }
    }
    ChildWindowHooks hooks;
    hooks.hubHasWindow = [this](const std::string& id) { return k_.push.HasWindowType(id); };
    // Nothing is returned when there are no settings or no row for the window, which leaves the
    // size to the caller's defaults.
    hooks.storedGeometry = [this](const std::string& id) -> std::optional<StoredGeometry> {
      auto cfg = k_.settings.LoadConfig();
      if (!cfg) return std::nullopt;
      auto it = cfg->windows.find(id);
      if (it == cfg->windows.end()) return std::nullopt;
      const auto& g = it->second;
      return StoredGeometry{static_cast<int>(g.x), static_cast<int>(g.y), static_cast<int>(g.width),
                            static_cast<int>(g.height)};
    };
    hooks.bootstrap = [this](const std::string& url, const std::string& id) {
      return AppendBootstrapParams(url, bootstrapValues(id));
    };
    // launchCodes is read when a window is launched, not here, so it must be set by then. The same
    // holds for skedWarmer below, while consumerExited may stay empty.
    hooks.launchAddress = [this](const std::string& dir, int port, const std::string& target) {
      return web::browserLaunchAddress(*launchCodes, dir, port, target);
    };
    hooks.recordLaunchedPosition = [this](const std::string& id, int x, int y) { RecordLaunchedPosition(id, x, y); };
    hooks.consumerExited = [this](const std::string& id) {
      if (consumerExited) consumerExited(id);
    };
    hooks.warmSkedCache = [this] { skedWarmer->WarmSkedCache(); };
    hooks.warmEdgeProfile = [this](const std::string& browser, const std::string& folder) {
      warmEdgeProfile(browser, folder);
    };
    children_ = std::make_unique<ChildWindows>(std::move(hooks), windowSystem);
  });
  return *children_;
}

// Puts the new function in and hands the old one back without calling it, so the caller can run it
// outside the lock. Passing an empty function takes the release away, and no second caller can get
// it.
std::function<void()> ShellService::swapSingleInstanceRelease(std::function<void()> release) {
  util::MutexLock lk(singleInstanceMu_);
  std::swap(release, singleInstanceRelease_);
  return release;
}

util::Result<std::string> ShellService::launchChildWindow(const std::string& path, int width, int height, bool switchLayout) {
  return childWindows().launch(path, width, height, switchLayout);
}

bool ShellService::bringChildToFront(const std::string& windowID) { return childWindows().bringToFront(windowID); }

void ShellService::bringAllChildrenToFront() {
  auto& children = childWindows();
  // The result is ignored, so a window that cannot be raised does not keep the others from being
  // tried.
  for (const auto& id : children.windowIDs()) children.bringToFront(id);
}

void ShellService::killChildWindows() {
  // Looks at the pointer instead of calling childWindows(), which would open a window system
  // merely to find nothing to end.
  if (children_) children_->killAll();
}

util::Status ShellService::openFileWithSystem(const std::string& target) { return opener.open(target); }

util::Status ShellService::openExternalURL(const std::string& url) {
  const auto b = childWindows().browser();
  // The path is empty until setAppWindowIcon has passed on a browser, or when none was found; the
  // system's opener then takes the link.
  if (b.path.empty()) return openFileWithSystem(url);
  return platform::openURLInBrowser(b.path, b.leadingArgs, url);
}

void ShellService::warmEdgeProfile(const std::string& browserPath, const std::string& folder) {
  auto w = platform::warmEdgeProfile(browserPath, folder);
  if (!w.ran) return;
  const auto elapsed = util::FormatDuration(std::chrono::duration_cast<std::chrono::milliseconds>(w.elapsed));
  if (!w.killed.empty()) {
    std::string ids;
    // Joins the ids with spaces, so 12 and 34 are logged as [12 34].
    for (auto id : w.killed) ids += (ids.empty() ? "" : " ") + std::to_string(id);
    logger::Printf("edge warmup: killed lingering Edge PIDs [{}] still holding {} at deadline", ids, folder);
  }
  // An error is reported ahead of the initialized flag. None of the outcomes stops the program,
  // since a failed warm-up costs no more than a banner.
  if (!w.error.empty()) {
    logger::Printf("edge warmup: headless init of {} failed after {}: {} (proceeding; banner may show once)", folder,
                   elapsed, w.error);
  } else if (w.initialized) {
    logger::Printf("edge warmup: initialized {} in {}", folder, elapsed);
  } else {
    logger::Printf("edge warmup: headless run left {} uninitialized after {} (proceeding; banner may show once)",
                   folder, elapsed);
  }
}

// Hands the browser settings to the child windows and then starts the task that gives windows the
// program's identity. The browser fields must be filled in before this is called.
void ShellService::setAppWindowIcon() {
  auto& children = childWindows();
  std::string runtimeDir;
  if (auto dir = platform::PrivateRuntimeDir()) runtimeDir = *dir;
  std::shared_ptr<platform::Process> mainProcess;
  {
    // The lock covers only the reading of the browser fields. The copied pointer keeps the process
    // object alive for the task, even if mainBrowser is replaced later.
    util::MutexLock lk(browserMu);
    mainProcess = mainBrowser;
    children.setBrowser({browserPath, browserArgs, port, runtimeDir, testBrowserArgs});
  }
  if (platform::ExecutablePath().empty()) return;
  platform::WindowIdentity::Options opts;
  // The task asks for this list while it runs, so windows opened after this point are included.
  opts.processList = [mainProcess, &children] {
    std::vector<std::uint32_t> ids;
    if (mainProcess) ids.push_back(static_cast<std::uint32_t>(mainProcess->pid()));
    for (auto id : children.pids()) ids.push_back(id);
    return ids;
  };
  opts.browserExe = fs::path(children.browser().path).filename().string();
  // Together with the suffix this picks out the profiles of this instance: with runtime folder /r
  // and port 8555 they start with "/r/vorqlogger-" and end in "-8555".
  opts.profilePrefix = (fs::path(runtimeDir) / "vorqlogger-").string();
  opts.portSuffix = "-" + std::to_string(port);
  // The task shares ownership of the window system but holds the child windows by reference, so it
  // has to end before this service is destroyed.
  auto ws = windowSystem;
  k_.tasks.start("window-icons", [ws, opts = std::move(opts), &children](std::stop_token stop) {
    platform::WindowIdentity identity(*ws, opts);
    identity.run(stop, children.iconRefresh(), {});
  });
  // Set last, with release order: a thread that reads true in windowRegistered is then sure to see
  // children_ fully built.
  iconTaskStarted_.store(true, std::memory_order_release);
}

// Wakes the identity task so that a new window gets its icon soon. Before the task has started
// there is nothing to wake, and children_ may not exist yet.
void ShellService::windowRegistered() {
  if (iconTaskStarted_.load(std::memory_order_acquire)) children_->iconRefresh().Send();
}

void ShellService::installStartMenuShortcut() {
  if (auto path = writeLauncherEntry()) {
    logger::Printf("Start Menu shortcut: {}", *path);
  } else {
    logger::Printf("Start Menu shortcut not written (taskbar may show a generic icon): {}", path.error().message());
  }
}

util::Result<std::string> ShellService::writeLauncherEntry() {
  const std::string exe = platform::ExecutablePath();
  if (exe.empty()) return util::fail("cannot determine the program's executable path");
  auto dir = platform::desktopApplicationsDir();
  if (!dir) return util::fail(dir.error());
  // Stays empty when the asset is missing or cannot be written; the launcher entry is still
  // installed, just without this icon.
  std::string icon;
  if (const auto* a = web::assets::find(kIconAsset)) {
    // Icons live beside the applications folder: for /home/op/.local/share/applications the file
    // goes under /home/op/.local/share/icons/hicolor/512x512/apps.
    const fs::path iconPath =
        fs::path(*dir).parent_path() / "icons" / "hicolor" / "512x512" / "apps" /
        (std::string(platform::kWindowClass) + ".png");
    if (util::MakeOwnFolder(iconPath.parent_path(), 0755) &&
        platform::writeFileIfChanged(iconPath.string(), std::string(a->data))) {
      icon = iconPath.string();
    }
  }
  return platform::installDesktopEntryIn(*dir, exe, icon);
}

update::CheckResult ShellService::checkForAppUpdate() {
  return updateCheck_.run([this] { return checkReleaseNow(); });
}

update::CheckResult ShellService::requestAppUpdateCheck() {
  // Goes through the same updateCheck_ as checkForAppUpdate, so stopReleaseChecks can wait for
  // either kind of check.
  return awaitOutsideTransfer(updateCheck_, [this] { return checkReleaseNow(); },
                              OutsideWait{.tasks = k_.tasks,
                                          .task = "update-check-now",
                                          .wait = kReleaseWait,
                                          .waiters = kReleaseWaiters,
                                          .site = "the release site",
                                          .what = "release check",
                                          .after = "the windows are told if it finds a new release"});
}

void ShellService::stopReleaseChecks() {
  // The stop comes first so that a running transfer can give up early; waiting first would last as
  // long as the transfer. The stop is never withdrawn, so later checks start with a stopped token.
  updateStop_.request_stop();
  updateCheck_.awaitIdle();
}

update::CheckResult ShellService::checkReleaseNow() {
  // Read at each check, so a changed address takes effect without a restart;
  // VORQLOGGER_UPDATE_URL (a stand-in) comes before the setting.
  const char* env = std::getenv("VORQLOGGER_UPDATE_URL");
  // A variable that is set but empty counts as not set.
  const std::string url = env && *env ? std::string(env) : k_.settings.LoadConfig()->UpdateManifestURL();
  // The transfer runs before the lock is taken, so readers of the last result are not held up by a
  // slow site.
  auto result = checker.checkURL(url, update::kCommitDate, updateStop_.get_token());
  bool announce = false;
  {
    util::WriteLock lock(updateMu_);
    // Only a change from "none" to "available" is announced. Two successful checks in a row give
    // one broadcast, but a failed check in between overwrites the result, so the next success is
    // announced again.
    const bool wasAvailable = updateResult_ && updateResult_->available;
    updateResult_ = result;
    announce = result.available && !wasAvailable;
  }
  if (announce) {
    // Logging and broadcasting happen after the lock is released. The version text comes from the
    // manifest, so it is cut before it goes into the log.
    logger::Printf("Update available: {} (current: {})", util::CutForLog(result.latestVersion), kVersion);
    k_.push.Broadcast("update-available", util::json::toValue(result));
  }
  return result;
}

update::CheckResult ShellService::getUpdateResult() const { return lastUpdateCheck().value_or(update::CheckResult{}); }

// Empty until a check has finished, which lets a caller tell "not checked yet" from "nothing new";
// getUpdateResult merges the two.
std::optional<update::CheckResult> ShellService::lastUpdateCheck() const {
  util::ReadLock lock(updateMu_);
  return updateResult_;
}

BootstrapValues ShellService::bootstrapValues(const std::string& windowId) const {
  // All settings come from one snapshot, so a save in between cannot mix old and new values.
  auto cfg = k_.settings.LoadConfig();
  BootstrapValues v;
  v.dark = cfg->darkMode;
  // A window without a row keeps the default zoom.
  if (auto it = cfg->windows.find(windowId); it != cfg->windows.end()) v.zoom = it->second.cssZoom;
  v.fontSize = cfg->fontSize;
  v.fontBold = cfg->fontBold;
  v.diag = logger::Enabled();
  return v;
}

}  // namespace vorq::app
