// The module of the core: the windows' socket and their start data, the
// settings, the data-folder move and the sprint settings.
#include "app/core/core_modules.hpp"

#include <stdexcept>

#include "app/core/core_messages.hpp"
#include "credstore/credstore.hpp"

#include "app/app.hpp"
#include "app/core/core_routes.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

namespace {

class CoreModule final : public Module {
 public:
  CoreModule(Kernel kernel, App& app, CoreLinks links) : kernel_(kernel), app_(app), links_(std::move(links)) {
    if (!links_.openLog || !links_.sprint || !links_.members || !links_.sprintBonus)
      throw std::invalid_argument("core module: every link must be wired (a Null one where the room is absent)");
  }
  std::string_view name() const override { return "core"; }

  void addRoutes(web::RouteTable& t) override {
    App& app = app_;
    t.add({"GET", "/ws", "handleWebSocket", app.windows.handler()});
    t.add({"GET", "/settings", "handleGetSettings", handleGetSettings(app)});
    t.add({"POST", "/settings", "handleSaveSettings", handleSaveSettings(app)});
    t.add({"PATCH", "/settings", "handlePatchSettings", handlePatchSettings(app)});
    t.add({"GET", "/settings/status", "handleGetSettingsStatus", handleGetSettingsStatus(app)});
    t.add({"POST", "/settings/relocate", "handleRelocateSettings", handleRelocateSettings(app)});
    t.add({"GET", "/sprint/settings", "handleGetSprintSettings", handleGetSprintSettings(app, links_.sprintBonus)});
    t.add({"POST", "/sprint/settings", "handleSaveSprintSettings", handleSaveSprintSettings(app, links_.sprintBonus)});
    t.add({"GET", "/sprint/active", "handleGetActiveSprint", handleGetActiveSprint(links_.sprint)});
  }

  // The QRZ credential lives beside the settings, which save its password,
  // until the lookups room owns it: moved, never lost to a failed copy.
  void dataFolderFiles(DataFolderFiles& out) const override {
    out.add({.relativePath = credstore::QRZKind().filename,
             .what = "QRZ credential",
             .how = DataFolderFile::How::kMove,
             .mode = 0600,
             .replace = true});
  }

  void addWindowMessages(web::WindowMessages& table) override {
    addCoreWindowMessages(table, kernel_, app_, links_);
    addWindowRelays(table);
  }

 private:
  Kernel kernel_;
  App& app_;
  CoreLinks links_;
};

}  // namespace

std::unique_ptr<Module> MakeCoreModule(Kernel kernel, App& app, CoreLinks links) {
  return std::make_unique<CoreModule>(kernel, app, std::move(links));
}

}  // namespace vorq::app
