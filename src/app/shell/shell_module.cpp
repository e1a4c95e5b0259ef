// The module of the desktop shell: file and folder dialogs, child windows, links and the release check.
#include "app/shell/shell_modules.hpp"

#include "app/app.hpp"
#include "app/handlers_debug.hpp"
#include "app/handlers_settings.hpp"
#include "app/handlers_shell.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

namespace {

class ShellModule final : public Module {
 public:
  explicit ShellModule(App& app) : app_(app) {}
  std::string_view name() const override { return "shell"; }

  void addRoutes(web::RouteTable& t) override {
    App& app = app_;
    t.add({"POST", "/files/directory-dialog", "handleDirectoryDialog", handleDirectoryDialog(app)});
    t.add({"POST", "/debug/logs/open-folder", "handleViewDebugLogs", handleViewDebugLogs(app)});
    t.add({"POST", "/files/dialog", "handleFileDialog", handleFileDialog(app)});
    t.add({"POST", "/files/browse", "handleFileBrowse", handleFileBrowse(app)});
    t.add({"POST", "/files/mkdir", "handleFileMkdir", handleFileMkdir()});
    t.add({"POST", "/window/open", "handleOpenWindow", handleOpenWindow(app)});
    t.add({"POST", "/window/open-url", "handleOpenExternalURL", handleOpenExternalURL(app)});
    t.add({"GET", "/update/status", "handleGetUpdateStatus", handleGetUpdateStatus(app)});
    t.add({"POST", "/update/check", "handleCheckForUpdate", handleCheckForUpdate(app)});
  }

 private:
  App& app_;
};

}  // namespace

std::unique_ptr<Module> MakeShellModule(App& app) { return std::make_unique<ShellModule>(app); }

}  // namespace vorq::app
