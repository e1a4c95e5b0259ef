// The module of radio control: the radio routes and, at shutdown, the end
// of the connection.
#include "app/radio/radio_modules.hpp"

#include "app/radio/radio_diag.hpp"
#include "app/radio/radio_routes.hpp"
#include "app/radio/radio_service.hpp"
#include "credstore/credstore.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

namespace {

class RadioModule final : public Module {
 public:
  explicit RadioModule(std::shared_ptr<RadioService> radio) : radio_(std::move(radio)) {}
  std::string_view name() const override { return "radio"; }
  void addRoutes(web::RouteTable& t) override { addRadioRoutes(t, *radio_); }
  void shutdown(std::chrono::steady_clock::time_point) override { radio_->shutdown(); }
  void diagnostics(DiagnosticChecks& out) const override {
    out.add(DiagSlot::kRadioConfiguration, [this](const DiagContext& ctx) {
      const auto c = radio_->configs();
      return RadioConfigCheck(DiagRadioProfile(c.configs.value_or(std::vector<config::RadioConfig>{}), c.activeId), ctx.probes);
    });
    out.add(DiagSlot::kRadioConnection, [this](const DiagContext& ctx) {
      const auto c = radio_->configs();
      return RadioConnectionCheck(DiagRadioProfile(c.configs.value_or(std::vector<config::RadioConfig>{}), c.activeId), radio_->status(), ctx.probes,
                                  [](const std::string& port) { return radio::ProbeSerialPort(port); });
    });
  }
  void dataFolderFiles(DataFolderFiles& out) const override {
    // The Icom network password goes along byte for byte: the file opens
    // anywhere on this machine for this user.
    out.add({.relativePath = credstore::IcomLANKind().filename,
             .what = "Icom network password",
             .mode = 0600,
             .replace = true});
    // Radio Setup's unsaved edits wait for the window in the new folder.
    out.add({.relativePath = std::string(kRadioDraftFileName),
             .what = "unsaved Radio Setup edits",
             .how = DataFolderFile::How::kMove,
             .replace = true});
  }

 private:
  std::shared_ptr<RadioService> radio_;
};

}  // namespace

std::unique_ptr<Module> MakeRadioModule(std::shared_ptr<RadioService> radio) {
  return std::make_unique<RadioModule>(std::move(radio));
}

}  // namespace vorq::app
