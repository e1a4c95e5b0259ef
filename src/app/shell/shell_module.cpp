// The module of the desktop shell: identity and clock, child windows and
// their placement, file and folder dialogs, links, the client and diagnostic
// logs, the exit and the release check.
#include "app/shell/shell_modules.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "app/app.hpp"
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
  ShellModule(Kernel kernel, App& app, ShellLinks links) : kernel_(kernel), app_(app), links_(std::move(links)) {
    if (!links_.logs || !links_.openLog) throw std::invalid_argument("shell module: every link must be wired (a Null one where the room is absent)");
  }
  std::string_view name() const override { return "shell"; }

  void addRoutes(web::RouteTable& t) override {
    App& app = app_;
    t.add({"POST", "/files/directory-dialog", "handleDirectoryDialog", handleDirectoryDialog(app)});
    t.add({"POST", "/debug/logs/open-folder", "handleViewDebugLogs", handleViewDebugLogs(app)});
    t.add({"POST", "/files/dialog", "handleFileDialog", handleFileDialog(app, links_.logs)});
    t.add({"POST", "/files/browse", "handleFileBrowse", handleFileBrowse(links_.logs)});
    t.add({"POST", "/files/mkdir", "handleFileMkdir", handleFileMkdir()});
    t.add({"POST", "/window/open", "handleOpenWindow", handleOpenWindow(app)});
    t.add({"POST", "/window/open-url", "handleOpenExternalURL", handleOpenExternalURL(app)});
    t.add({"GET", "/update/status", "handleGetUpdateStatus", handleGetUpdateStatus(app)});
    t.add({"POST", "/update/check", "handleCheckForUpdate", handleCheckForUpdate(app)});
    t.add({"GET", "/zoom", "handleGetZoom", handleGetZoom(app)});
    t.add({"PATCH", "/zoom", "handlePatchZoom", handlePatchZoom(app)});
    t.add({"POST", "/window/geometry", "handleSaveWindowGeometry", handleSaveWindowGeometry(app)});
    t.add({"POST", "/window/geometry/reset", "handleResetWindowGeometry", handleResetWindowGeometry(app)});
    t.add({"GET", "/window/defaults", "handleGetWindowDefaults", handleGetWindowDefaults(app)});
    t.add({"POST", "/window/factory-reset", "handleWindowFactoryReset", handleWindowFactoryReset(app)});
    t.add({"GET", "/version", "handleGetVersion", handleGetVersion(app, links_.openLog)});
    t.add({"GET", "/constants", "handleGetConstants", handleGetConstants(links_.mapTilesURL)});
    t.add({"POST", "/debug/client-log", "handleClientLog", handleClientLog()});
    t.add({"GET", "/debug/logging", "handleDiagnosticLoggingStatus", handleDiagnosticLoggingStatus()});
    t.add({"POST", "/debug/logging", "handleSetDiagnosticLogging", handleSetDiagnosticLogging(app)});
    t.add({"GET", "/time/current", "handleGetCurrentTime", handleGetCurrentTime(app)});
    t.add({"GET", "/time/current-date", "handleGetCurrentDate", handleGetCurrentDate(app)});
    t.add({"POST", "/exit", "handleExit", handleExit(app)});
  }

  void addWindowMessages(web::WindowMessages& table) override {
    // The main window's "show all": every child window raised, on a task of
    // its own (finding and raising windows may take a while).
    table.on("focus-all-windows", {"main"}, [this](const web::WSClientPtr&, const web::WSMessage&) {
      kernel_.tasks.start("focus-all-windows", [this](std::stop_token) { app_.bringAllChildrenToFront(); });
    });
  }

  void addTasks(util::TaskSet& tasks) override {
    if (app_.shell.options.e2e || !kernel_.settings.LoadConfig()->checkForUpdates) return;
    tasks.start("update-check", [this](std::stop_token stop) {
      util::RunPeriodic(stop, 30min, [this] { app_.checkForAppUpdate(); });
    });
  }

  void shutdown(std::chrono::steady_clock::time_point) override { app_.killChildWindows(); }

 private:
  Kernel kernel_;
  App& app_;
  ShellLinks links_;
};

}  // namespace

std::unique_ptr<Module> MakeShellModule(Kernel kernel, App& app, ShellLinks links) {
  return std::make_unique<ShellModule>(kernel, app, std::move(links));
}

}  // namespace vorq::app
