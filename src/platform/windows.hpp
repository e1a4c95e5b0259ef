#pragma once
// The desktop's top-level windows, as far as the program needs them: which
// windows a process shows, raising one, and stamping the program's identity
// on the windows of its browser processes.
#include <cstdint>
#include <memory>
#include <vector>

namespace vorq::platform {

struct TopWindow {
  std::uint64_t id = 0;
  std::uint32_t pid = 0;  // 0 when the window names no process
  bool visible = false;
  bool owned = false;     // a dialog or other window that belongs to another
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // The top-level windows in the desktop's order.
  virtual std::vector<TopWindow> topLevelWindows() = 0;
  virtual bool isMinimized(std::uint64_t window) = 0;
  virtual void restore(std::uint64_t window) = 0;
  virtual void activate(std::uint64_t window) = 0;
  // The window that has the focus, 0 when none.
  virtual std::uint64_t activeWindow() = 0;
  // Sends the program's icons to the window (cheap; done on every pass).
  virtual void setIcons(std::uint64_t window) = 0;
  // Writes the program's window class onto the window; true when written.
  virtual bool applyIdentity(std::uint64_t window) = 0;
};

// The desktop of this session: X11 when a display can be opened, else a
// desktop without windows (every lookup finds nothing).
std::unique_ptr<WindowSystem> openWindowSystem();

// The first visible top-level window of the process that no other window
// owns, or 0.
std::uint64_t findVisibleTopWindow(WindowSystem& ws, std::uint32_t pid);

}  // namespace vorq::platform
