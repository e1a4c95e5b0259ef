#pragma once
// The desktop's top-level windows, as far as the program needs them: which
// windows a process shows, raising one, and stamping the program's identity
// on the windows of its browser processes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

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
  // False when the session has no window system the program can reach
  // (no X display): every lookup then finds nothing.
  virtual bool available() const { return true; }
  // The top-level windows in the desktop's order.
  virtual std::vector<TopWindow> topLevelWindows() = 0;
  virtual bool isMinimized(std::uint64_t window) = 0;
  virtual void restore(std::uint64_t window) = 0;
  virtual void activate(std::uint64_t window) = 0;
  // The window that has the focus, 0 when none.
  virtual std::uint64_t activeWindow() = 0;
  // Puts the program's icons on the window unless they are there already
  // (cheap; asked on every pass).
  virtual void setIcons(std::uint64_t window) = 0;
  // Writes the program's window class (and the launcher entry it belongs
  // to) onto the window; true when written.
  virtual bool applyIdentity(std::uint64_t window) = 0;
};

// One image of the program's window icon: width x height pixels, row by row,
// each 0xAARRGGBB.
struct IconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> argb;
};

// Decodes a PNG file's bytes (at most 1024 x 1024 pixels).
util::Result<IconImage> decodePNG(std::string_view bytes);

// The desktop of this session: X11 when $DISPLAY names a display that can be
// opened, else a desktop without windows (every lookup finds nothing; a
// session with only a Wayland display is such a desktop). The icons are what
// setIcons writes.
std::unique_ptr<WindowSystem> openWindowSystem(std::vector<IconImage> icons = {});

// The X11 desktop of the named display ("" for $DISPLAY).
util::Result<std::unique_ptr<WindowSystem>> openX11WindowSystem(const std::string& display,
                                                                std::vector<IconImage> icons);

// Brings a window to the front: restores it when minimised, activates it and
// answers whether it became the active window (checked 10 times, 20 ms apart).
bool raiseWindow(WindowSystem& ws, std::uint64_t window);

// The first visible top-level window of the process that no other window
// owns, or 0.
std::uint64_t findVisibleTopWindow(WindowSystem& ws, std::uint32_t pid);

}  // namespace vorq::platform
