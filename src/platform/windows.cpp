#include "platform/windows.hpp"

namespace vorq::platform {

namespace {

// A session without a graphical desktop.
class NoWindows final : public WindowSystem {
 public:
  std::vector<TopWindow> topLevelWindows() override { return {}; }
  bool isMinimized(std::uint64_t) override { return false; }
  void restore(std::uint64_t) override {}
  void activate(std::uint64_t) override {}
  std::uint64_t activeWindow() override { return 0; }
  void setIcons(std::uint64_t) override {}
  bool applyIdentity(std::uint64_t) override { return false; }
};

}  // namespace

std::unique_ptr<WindowSystem> openWindowSystem() { return std::make_unique<NoWindows>(); }

std::uint64_t findVisibleTopWindow(WindowSystem& ws, std::uint32_t pid) {
  for (const auto& w : ws.topLevelWindows()) {
    if (w.pid == pid && w.visible && !w.owned) return w.id;
  }
  return 0;
}

}  // namespace vorq::platform
