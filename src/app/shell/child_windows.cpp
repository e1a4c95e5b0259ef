#include "app/shell/child_windows.hpp"

#include <algorithm>
#include <filesystem>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "logger/logger.hpp"
#include "platform/browser.hpp"
#include "platform/profile.hpp"
#include "platform/proctable.hpp"

namespace vorq::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string windowIDFromPath(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  auto slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  auto dot = path.rfind('.');
  if (dot != std::string_view::npos) path = path.substr(0, dot);
  return std::string(path);
}

std::string alternateLayout(std::string_view id) {
  if (id == "logentry") return "logentry-compact";
  if (id == "logentry-compact") return "logentry";
  return {};
}

std::pair<int, int> firstWindowPlace(const std::optional<StoredGeometry>& main, int openChildren) {
  constexpr int kRight = 48, kDown = 96, kStep = 32, kSteps = 8;
  const int baseX = main ? main->x : 0;
  const int baseY = main ? main->y : 0;
  const int step = kStep * (std::max(openChildren, 0) % kSteps);
  return {baseX + kRight + step, baseY + kDown + step};
}

ChildWindows::ChildWindows(ChildWindowHooks hooks, std::shared_ptr<platform::WindowSystem> ws)
    : hooks_(std::move(hooks)), ws_(std::move(ws)) {}

ChildWindows::~ChildWindows() {
  killAll();  // each waiter's browser ends, so its wait returns
  exitWaiters_.stopAll();
}

void ChildWindows::setBrowser(BrowserSetup setup) {
  util::MutexLock lock(childMu_);
  browser_ = std::move(setup);
}

BrowserSetup ChildWindows::browser() const {
  util::MutexLock lock(childMu_);
  return browser_;
}

std::string ChildWindows::childDataDir(const std::string& id) const {
  auto b = browser();
  return platform::ChildDataDir(b.profileRoot, id, b.port);
}

std::string ChildWindows::openIDLocked(const std::string& id, bool switchLayout) const {
  std::vector<std::string> candidates = {id};
  if (auto alt = alternateLayout(id); !alt.empty() && !switchLayout) candidates.push_back(alt);
  for (const auto& c : candidates) {
    if (procs_.contains(c)) return c;
    if (hooks_.hubHasWindow && hooks_.hubHasWindow(c)) return c;
  }
  return {};
}

util::Result<std::string> ChildWindows::launch(const std::string& path, int width, int height, bool switchLayout) {
  const BrowserSetup b = browser();
  if (b.path.empty()) return util::fail(platform::NoBrowserMessage());

  const std::string id = windowIDFromPath(path);
  int x = 0, y = 0;
  if (hooks_.storedGeometry) {
    if (auto g = hooks_.storedGeometry(id)) {
      if (g->width > 0) width = g->width;
      if (g->height > 0) height = g->height;
      x = g->x;
      y = g->y;
    }
  }

  int openChildren = 0;
  {
    util::MutexLock lock(childMu_);
    if (auto open = openIDLocked(id, switchLayout); !open.empty()) return open;
    openChildren = static_cast<int>(procs_.size());
    procs_[id] = nullptr;  // reserved: a second request finds it
  }
  // Never left to the desktop's placement the first time: a window manager
  // may put it on the main window's menu bar in the screen's corner.
  if (x == 0 && y == 0) {
    std::tie(x, y) = firstWindowPlace(hooks_.storedGeometry ? hooks_.storedGeometry("main") : std::nullopt, openChildren);
  }

  if (id == "skimmer" && hooks_.warmSkedCache) hooks_.warmSkedCache();

  const std::string target = hooks_.bootstrap ? hooks_.bootstrap(path, id) : path;

  const std::string dataDir = childDataDir(id);
  platform::cleanChromeProfile(dataDir);
  if (hooks_.warmEdgeProfile) hooks_.warmEdgeProfile(b.path, dataDir);

  auto fail = [&](const util::Error& e) -> util::Result<std::string> {
    util::MutexLock lock(childMu_);
    procs_.erase(id);
    return util::fail(e.wrap("failed to launch child window"));
  };
  std::string url = fmt::format("http://127.0.0.1:{}{}", b.port, target);
  if (hooks_.launchAddress) {
    auto addr = hooks_.launchAddress(b.profileRoot, b.port, target);
    if (!addr) return fail(addr.error());
    url = std::move(*addr);
  }

  std::vector<std::string> argv = {b.path};
  argv.insert(argv.end(), b.leadingArgs.begin(), b.leadingArgs.end());
  for (auto& a : platform::AppModeArgs(url, dataDir, true, width, height, x, y)) argv.push_back(std::move(a));
  argv.insert(argv.end(), b.extraArgs.begin(), b.extraArgs.end());
  if ((x != 0 || y != 0) && hooks_.recordLaunchedPosition) hooks_.recordLaunchedPosition(id, x, y);

  platform::SpawnOptions spawn{.newProcessGroup = true, .discardOutput = true};
  // The window of a layout switch opens while the user types on in the old
  // one: it takes the keyboard only when it asks for it, once it holds the
  // contact, so that no key goes to a page still loading.
  if (switchLayout) spawn.env = platform::KeyboardKeepingLaunchEnv();
  auto proc = platform::startProcess(argv, spawn);
  if (!proc) return fail(proc.error());
  const auto p = *proc;
  const auto pid = static_cast<std::uint32_t>(p->pid());
  {
    util::MutexLock lock(childMu_);
    procs_[id] = p;
    live_[pid] = p;
  }
  iconRefresh_.Send();

  const auto started = std::chrono::steady_clock::now();
  exitWaiters_.start("child-window-exit-" + id, [this, p, pid, id, started](std::stop_token stop) {
    // Asleep until the browser ends (shutdown ends it too); a stop asked
    // before that leaves the tables to their owner, which is going away.
    if (!p->wait(stop)) return;
    const auto ran = std::chrono::steady_clock::now() - started;
    if (ran < delegationWindow) {
      logger::Printf(
          "child window {}: launched browser PID {} exited {:.1f}s after start (window likely delegated to another "
          "browser process)",
          id, pid, std::chrono::duration<double>(ran).count());
    }
    {
      util::MutexLock lock(childMu_);
      if (auto it = procs_.find(id); it != procs_.end() && it->second == p) procs_.erase(it);
      live_.erase(pid);
    }
    if (ran >= delegationWindow && hooks_.consumerExited) hooks_.consumerExited(id);
  });
  return std::string();
}

bool ChildWindows::raise(const std::string& id) {
  if (!ws_) return false;
  std::shared_ptr<platform::Process> proc;
  {
    util::MutexLock lock(childMu_);
    if (auto it = procs_.find(id); it != procs_.end()) proc = it->second;
  }
  std::uint64_t win = 0;
  if (proc) win = platform::findVisibleTopWindow(*ws_, static_cast<std::uint32_t>(proc->pid()));
  if (win == 0) {
    const auto b = browser();
    const std::string exe = fs::path(b.path).filename().string();
    // The main window is no child: its browser runs on the main profile.
    const std::string dir = id == "main" ? platform::ChromeProfileDir(b.profileRoot, b.port) : childDataDir(id);
    for (auto pid : platform::browserPIDsForDataDir(exe, dir)) {
      if ((win = platform::findVisibleTopWindow(*ws_, pid)) != 0) break;
    }
  }
  return win != 0 && platform::raiseWindow(*ws_, win);
}

bool ChildWindows::bringToFront(const std::string& id) {
  const bool ok = raise(id);
  if (ok) logger::Printf("window focus: raised {}", id);
  return ok;
}

std::vector<std::uint32_t> ChildWindows::pids() const {
  util::MutexLock lock(childMu_);
  std::vector<std::uint32_t> out;
  for (const auto& [pid, p] : live_) out.push_back(pid);
  return out;
}

std::vector<std::string> ChildWindows::windowIDs() const {
  util::MutexLock lock(childMu_);
  std::vector<std::string> ids;
  for (const auto& [id, p] : procs_) ids.push_back(id);
  return ids;
}

void ChildWindows::killAll() {
  // Every browser still waited for, including one whose window was opened
  // again meanwhile; each is ended through its own process handle, never by
  // a bare id that may have been given to another program since.
  std::vector<std::shared_ptr<platform::Process>> procs;
  {
    util::MutexLock lock(childMu_);
    for (const auto& [pid, p] : live_) procs.push_back(p);
    live_.clear();
  }
  for (const auto& p : procs) p->terminate(500ms);
}

}  // namespace vorq::app
