// The module of the desktop shell: identity and clock, child windows and
// their placement, file and folder dialogs, links, the client and diagnostic
// logs, the exit and the release check.
#include "app/shell/shell_modules.hpp"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "app/shell/shell_service.hpp"
#include "app/shell/debug_routes.hpp"
#include "app/shell/exit_routes.hpp"
#include "app/shell/shell_routes.hpp"
#include "logger/logger.hpp"
#include "web/route_table.hpp"
#include "web/window_messages.hpp"

namespace vorq::app {

namespace {

using namespace std::chrono_literals;

class ShellModule final : public Module {
 public:
  ShellModule(std::shared_ptr<ShellService> shell, ShellLinks links) : shell_(std::move(shell)), links_(std::move(links)) {
    if (!shell_ || !links_.logs) throw std::invalid_argument("shell module: every link must be wired (a Null one where the room is absent)");
  }
  std::string_view name() const override { return "shell"; }

  void addRoutes(web::RouteTable& t) override {
    ShellService& shell = *shell_;
    t.add({"POST", "/files/directory-dialog", "handleDirectoryDialog", handleDirectoryDialog(shell)});
    t.add({"POST", "/debug/logs/open-folder", "handleViewDebugLogs", handleViewDebugLogs(shell)});
    t.add({"POST", "/files/dialog", "handleFileDialog", handleFileDialog(shell, links_.logs)});
    t.add({"POST", "/files/browse", "handleFileBrowse", handleFileBrowse(links_.logs)});
    t.add({"POST", "/files/mkdir", "handleFileMkdir", handleFileMkdir()});
    t.add({"POST", "/window/open", "handleOpenWindow", handleOpenWindow(shell)});
    t.add({"POST", "/window/open-url", "handleOpenExternalURL", handleOpenExternalURL(shell)});
    t.add({"GET", "/update/status", "handleGetUpdateStatus", handleGetUpdateStatus(shell)});
    t.add({"POST", "/update/check", "handleCheckForUpdate", handleCheckForUpdate(shell)});
    t.add({"GET", "/zoom", "handleGetZoom", handleGetZoom(shell)});
    t.add({"PATCH", "/zoom", "handlePatchZoom", handlePatchZoom(shell)});
    t.add({"POST", "/window/geometry", "handleSaveWindowGeometry", handleSaveWindowGeometry(shell), kMaxGeometryBody,
           "Geometry payload too large"});
    t.add({"POST", "/window/geometry/reset", "handleResetWindowGeometry", handleResetWindowGeometry(shell)});
    t.add({"GET", "/window/defaults", "handleGetWindowDefaults", handleGetWindowDefaults(shell)});
    t.add({"POST", "/window/factory-reset", "handleWindowFactoryReset", handleWindowFactoryReset(shell)});
    t.add({"GET", "/version", "handleGetVersion", handleGetVersion(shell, links_.logs)});
    t.add({"GET", "/constants", "handleGetConstants", handleGetConstants(links_.mapTilesURL)});
    t.add({"POST", "/debug/client-log", "handleClientLog", handleClientLog()});
    t.add({"GET", "/debug/logging", "handleDiagnosticLoggingStatus", handleDiagnosticLoggingStatus()});
    t.add({"POST", "/debug/logging", "handleSetDiagnosticLogging", handleSetDiagnosticLogging(shell)});
    t.add({"GET", "/time/current", "handleGetCurrentTime", handleGetCurrentTime(shell)});
    t.add({"GET", "/time/current-date", "handleGetCurrentDate", handleGetCurrentDate(shell)});
    t.add({"POST", "/exit", "handleExit", handleExit(shell)});
  }

  void addWindowMessages(web::WindowMessages& table) override {
    // The main window's "show all": every child window raised, on a task of
    // its own (finding and raising windows may take a while).
    table.on("focus-all-windows", {"main"}, [this](const web::WSClientPtr&, const web::WSMessage&) {
      shell_->kernel().tasks.start("focus-all-windows", [this](std::stop_token) { shell_->bringAllChildrenToFront(); });
    });
    addFocusWindow(table);
    // A window that registers may not carry the program's icon yet.
    table.onRegistered(std::string(web::WindowMessages::kEveryWindow),
                       [shell = shell_](const web::WSClientPtr&) { shell->windowRegistered(); });
  }

  void addTasks(util::TaskSet& tasks) override {
    if (shell_->e2e || !shell_->kernel().settings.LoadConfig()->checkForUpdates) return;
    tasks.start("update-check", [this](std::stop_token stop) {
      util::RunPeriodic(stop, 30min, [this] { shell_->checkForAppUpdate(); });
    });
  }

  void shutdown(std::chrono::steady_clock::time_point) override {
    shell_->killChildWindows();
    shell_->stopReleaseChecks();
  }

 private:
  // A window asks to be brought forward: the page focuses itself, and the
  // desktop's window of that type is raised as well, as a page cannot bring
  // its own window in front of another (a dialog of the main window would
  // wait behind the Team window). Finding and raising windows may take a
  // while: on a task of its own, one at a time (a burst of requests starts
  // no pile of tasks).
  void addFocusWindow(web::WindowMessages& table) {
    web::WSHub& hub = table.hub();
    auto raising = std::make_shared<std::atomic<bool>>(false);
    table.on("focus-window", {}, [shell = shell_, &hub, raising](const web::WSClientPtr&, const web::WSMessage& m) {
      const boost::json::value* id = web::messageField(m.data, "windowId");
      if (!id || !id->is_string() || id->get_string().empty()) return;
      std::string type(id->get_string());
      hub.SendToWindow(type, "focus-window", boost::json::value{{"windowId", type}});
      if (raising->exchange(true)) return;
      shell->kernel().tasks.start("focus-window", [shell, type, raising](std::stop_token) {
        struct Done {
          std::atomic<bool>& flag;
          ~Done() { flag.store(false); }
        } done{*raising};
        shell->bringChildToFront(type);
      });
    });
  }

  std::shared_ptr<ShellService> shell_;
  ShellLinks links_;
};

}  // namespace

std::unique_ptr<Module> MakeShellModule(std::shared_ptr<ShellService> shell, ShellLinks links) {
  return std::make_unique<ShellModule>(std::move(shell), std::move(links));
}

}  // namespace vorq::app
