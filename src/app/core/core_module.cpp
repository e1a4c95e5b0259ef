// The module of the core: the windows' socket and their start data, the
// settings, the data-folder move and the sprint settings.
#include "app/core/core_modules.hpp"

#include <stdexcept>

#include "app/core/core_messages.hpp"
#include "app/core/core_routes.hpp"
#include "app/core/core_service.hpp"
#include "credstore/credstore.hpp"
#include "web/route_table.hpp"
#include "web/window_messages.hpp"

namespace vorq::app {

namespace {

// Ties the core's service to the route table, the window messages and the data-folder move. The
// handlers built here hold the service by plain reference, so core_ helps keep it alive while they
// can run.
class CoreModule final : public Module {
 public:
  CoreModule(Kernel kernel, std::shared_ptr<CoreService> core, web::WindowMessages& windows, CoreLinks links)
      : kernel_(kernel), core_(std::move(core)), windows_(windows), links_(std::move(links)) {
    // Tests the members, since the moves above have already emptied the parameters. Handlers later
    // dereference the links unchecked, so a null one has to stop construction here.
    if (!core_ || !links_.openLog || !links_.sprint || !links_.members || !links_.sprintBonus)
      throw std::invalid_argument("core module: every link must be wired (a Null one where the room is absent)");
  }
  std::string_view name() const override { return "core"; }

  void addRoutes(web::RouteTable& t) override {
    CoreService& core = *core_;
    t.add({"GET", "/ws", "handleWebSocket", windows_.handler()});
    t.add({"GET", "/settings", "handleGetSettings", handleGetSettings(core)});
    // readSettingsBody answers its 413 with this same text; keep the two alike so that a client
    // sees one message.
    t.add({"POST", "/settings", "handleSaveSettings", handleSaveSettings(core), web::kSmallBodyBytes,
           "Settings payload too large"});
    t.add({"PATCH", "/settings", "handlePatchSettings", handlePatchSettings(core), web::kSmallBodyBytes,
           "Settings payload too large"});
    t.add({"GET", "/settings/status", "handleGetSettingsStatus", handleGetSettingsStatus(core)});
    t.add({"POST", "/settings/relocate", "handleRelocateSettings", handleRelocateSettings(core)});
    // Both sprint routes share one bonus object, but this handler receives it as pointer to const
    // and can only read it.
    t.add({"GET", "/sprint/settings", "handleGetSprintSettings", handleGetSprintSettings(core, links_.sprintBonus)});
    t.add({"POST", "/sprint/settings", "handleSaveSprintSettings", handleSaveSprintSettings(core, links_.sprintBonus)});
    t.add({"GET", "/sprint/active", "handleGetActiveSprint", handleGetActiveSprint(links_.sprint)});
  }

  // The QRZ credential lives beside the settings, which save its password,
  // until the lookups room owns it: moved, never lost to a failed copy.
  void dataFolderFiles(DataFolderFiles& out) const override {
    // The name comes from the same QRZKind that NewQRZCredStore opens, so the moved file is found
    // under the new folder. Mode 0600 lets only the owner read and write it.
    out.add({.relativePath = credstore::QRZKind().filename,
             .what = "QRZ credential",
             .how = DataFolderFile::How::kMove,
             .mode = 0600,
             .replace = true});
  }

  // Messages go into the table passed in, while /ws serves windows_; the socket reaches them only
  // if both are the same table.
  void addWindowMessages(web::WindowMessages& table) override {
    addCoreWindowMessages(table, kernel_, *core_, links_);
    addWindowRelays(table);
  }

 private:
  Kernel kernel_;
  std::shared_ptr<CoreService> core_;
  // Not owned: the table must outlive this module.
  web::WindowMessages& windows_;
  CoreLinks links_;
};

}  // namespace

std::unique_ptr<Module> MakeCoreModule(Kernel kernel, std::shared_ptr<CoreService> core,
                                       web::WindowMessages& windows, CoreLinks links) {
  return std::make_unique<CoreModule>(kernel, std::move(core), windows, std::move(links));
}

}  // namespace vorq::app
