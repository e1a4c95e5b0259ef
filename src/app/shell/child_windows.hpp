#pragma once
// Child windows: every program window but the main one is an app-mode
// browser process of its own, on its own profile folder. This keeps the
// table of those processes, refuses a second copy of an open window, notices
// when a child browser ends, raises open windows, and ends them at shutdown.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/spawn.hpp"
#include "platform/windows.hpp"
#include "util/error.hpp"
#include "util/mutex.hpp"
#include "util/task.hpp"

namespace vorq::app {

// "/logentry.html" -> "logentry"; "/skimmer-map.html?x=1" -> "skimmer-map".
std::string windowIDFromPath(std::string_view path);
// The other layout of the same window ("logentry" <-> "logentry-compact"), or "".
std::string alternateLayout(std::string_view id);

struct StoredGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Where a window opens when no place is stored for it: right of and below
// the main window's top-left corner (its stored place; the screen's corner
// when it has none), clear of the main window's title and menu bar, one
// step further for each child window already open, so that the operator
// sees the main window's menus and each new window apart from the others.
std::pair<int, int> firstWindowPlace(const std::optional<StoredGeometry>& main, int openChildren);

// What the child windows need of the rest of the program. Every hook may be
// left empty (the feature it stands for is absent).
struct ChildWindowHooks {
  // A window of this type is registered with the WebSocket hub.
  std::function<bool(const std::string& id)> hubHasWindow;
  // The stored geometry of a window type (settings map "windows").
  std::function<std::optional<StoredGeometry>(const std::string& id)> storedGeometry;
  // The start-up query parameters of a window's address.
  std::function<std::string(const std::string& url, const std::string& id)> bootstrap;
  // The address a window's browser is started on, for its target (path and
  // query on the server): a private launch page in the profile root that
  // hands the window its session. Empty: the plain server address.
  std::function<util::Result<std::string>(const std::string& profileRoot, int port, const std::string& target)>
      launchAddress;
  std::function<void(const std::string& id, int x, int y)> recordLaunchedPosition;
  // The spot subsystem: warm the sked cache; a consumer window went away.
  std::function<void()> warmSkedCache;
  std::function<void(const std::string& id)> consumerExited;
  // Edge warm-up of a profile folder for the browser.
  std::function<void(const std::string& browserPath, const std::string& folder)> warmEdgeProfile;
};

struct BrowserSetup {
  std::string path;                      // empty: no browser
  std::vector<std::string> leadingArgs;  // precede every switch
  int port = 0;                          // the server's bound port
  std::string profileRoot;               // private folder of the profile folders
  std::vector<std::string> extraArgs;    // after a window's own (test mode's DevTools port)
};

class ChildWindows {
 public:
  ChildWindows(ChildWindowHooks hooks, std::shared_ptr<platform::WindowSystem> ws);
  // Ends the child browsers still running and joins their exit waiters.
  ~ChildWindows();

  void setBrowser(BrowserSetup setup);
  BrowserSetup browser() const;

  // The profile folder of a child window: "<root>/vorqlogger-<id>-<port>".
  std::string childDataDir(const std::string& id) const;

  // Starts the window of a page path, or answers the id of the window (or
  // its other layout) that is already open. An empty id means a new window
  // was started.
  util::Result<std::string> launch(const std::string& path, int width, int height, bool switchLayout);

  // Raises an open window ("main" too); true when it is now in the
  // foreground.
  bool bringToFront(const std::string& id);

  // Ids of child browsers started and not yet seen to exit.
  std::vector<std::uint32_t> pids() const;
  // Window ids started or reserved.
  std::vector<std::string> windowIDs() const;
  // Ends every child browser (shutdown).
  void killAll();

  // Sent after each child browser start (the window identity task listens).
  util::OneSlotSignal& iconRefresh() { return iconRefresh_; }

  // A child browser that ends sooner than this after its start handed its
  // window to another browser process.
  std::chrono::milliseconds delegationWindow{2000};

 private:
  std::string openIDLocked(const std::string& id, bool switchLayout) const REQUIRES(childMu_);
  bool raise(const std::string& id);

  ChildWindowHooks hooks_;
  std::shared_ptr<platform::WindowSystem> ws_;

  // Asks the hub whether a window is open while held (openIDLocked).
  mutable util::Mutex childMu_;
  BrowserSetup browser_ GUARDED_BY(childMu_);
  std::map<std::string, std::shared_ptr<platform::Process>> procs_ GUARDED_BY(childMu_);  // null = reserved
  std::map<std::uint32_t, std::shared_ptr<platform::Process>> live_ GUARDED_BY(childMu_);

  util::OneSlotSignal iconRefresh_;

  // One exit waiter per child browser; declared last, so the waiters are
  // joined before the table they update goes away.
  util::TaskSet exitWaiters_;
};

}  // namespace vorq::app
