// Window geometry of the shell: launch positions, reported places and sizes, the
// decoration offset, and resets.
#include "app/shell/shell_service.hpp"
#include "logger/logger.hpp"

namespace vorq::app {

namespace {

void ensureWindows(config::Config& c) {
  if (c.windows.empty()) c.windows["main"] = config::WindowGeometry{0, 0, 1200, 800, 0};
}

}  // namespace

void ShellService::RecordLaunchedPosition(const std::string& windowType, std::int64_t x, std::int64_t y) {
  util::MutexLock lock(launchedAtMu_);
  launchedAt_[windowType] = {x, y};
}

void ShellService::SaveWindowGeometry(const std::string& windowType, std::int64_t x, std::int64_t y, std::int64_t width,
                             std::int64_t height) {
  if (k_.settings.IsFirstRun() || k_.settings.LoadFailed()) return;
  std::optional<LaunchPos> launched;
  {
    util::MutexLock lock(launchedAtMu_);
    if (auto it = launchedAt_.find(windowType); it != launchedAt_.end()) launched = it->second;
  }
  // A failed update only loses this one report; the next one stores again.
  (void)k_.settings.UpdateConfig([&](config::Config& c) -> util::Status {
    if (launched && !c.decorationCalibrated) {
      const std::int64_t dx = x - launched->x;
      const std::int64_t dy = y - launched->y;
      if (dx >= 0 && dx <= 20 && dy >= 0 && dy <= 60) {
        c.decorationOffsetX = dx;
        c.decorationOffsetY = dy;
        c.decorationCalibrated = true;
        logger::Printf("Calibrated decoration offset: X={}, Y={}", dx, dy);
      }
    }
    ensureWindows(c);
    double zoom = 0;
    if (auto it = c.windows.find(windowType); it != c.windows.end()) zoom = it->second.cssZoom;
    c.windows[windowType] =
        config::WindowGeometry{x - c.decorationOffsetX, y - c.decorationOffsetY, width, height, zoom};
    return {};
  });
}

util::Status ShellService::ResetWindowGeometry(std::int64_t availWidth, std::int64_t availHeight) {
  {
    util::MutexLock lock(launchedAtMu_);
    launchedAt_.clear();
  }
  if (k_.settings.IsFirstRun() || k_.settings.LoadFailed()) return {};
  return k_.settings.UpdateConfig([&](config::Config& c) -> util::Status {
    if (availWidth > 0 && availHeight > 0) {
      c.windows = config::FittedWindows(availWidth, availHeight);
    } else {
      c.windows = {{"main", config::WindowGeometry{0, 0, 1200, 800, 0}}};
    }
    c.decorationOffsetX = 0;
    c.decorationOffsetY = 0;
    c.decorationCalibrated = false;
    return {};
  });
}

util::Result<double> ShellService::SetWindowZoom(const std::string& windowType, double zoom) {
  const std::string type = windowType.empty() ? "main" : windowType;
  double stored = zoom;
  auto st = k_.settings.UpdateConfig([&](config::Config& c) -> util::Status {
    ensureWindows(c);
    // A window zoomed before it was ever placed keeps the size it would
    // open at: a bare entry would be raised to the smallest size allowed.
    if (!c.windows.contains(type)) {
      const auto size = config::DefaultWindowSize(type);
      c.windows[type] = config::WindowGeometry{0, 0, size.width, size.height, 0};
    }
    c.windows[type].cssZoom = zoom;
    // What validation will keep (limited to 0.5 to 3.0; 0 clears it).
    config::Config probe;
    probe.windows[type] = c.windows[type];
    probe.Validate();
    stored = probe.windows[type].cssZoom;
    return {};
  });
  if (!st) return std::unexpected(st.error());
  return stored;
}

util::Status ShellService::FactoryResetWindow(const std::string& windowType, std::int64_t width, std::int64_t height) {
  return k_.settings.UpdateConfig([&](config::Config& c) -> util::Status {
    ensureWindows(c);
    c.windows[windowType] = config::WindowGeometry{0, 0, width, height, 0};
    return {};
  });
}

}  // namespace vorq::app
