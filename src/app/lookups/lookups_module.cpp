// The module of station lookups and grid squares.
#include "app/lookups/lookups_modules.hpp"

#include "app/lookups/fill_service.hpp"
#include "app/lookups/grid_service.hpp"
#include "app/lookups/lookup_service.hpp"
#include "app/lookups/lookups_routes.hpp"
#include "config/config.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

namespace {

// Binds the lookup, grid and fill services to the module interface. The route handlers hold plain
// references to these services, so the shared pointers kept here are what the module contributes
// to keeping them alive.
class LookupsModule final : public Module {
 public:
  LookupsModule(std::shared_ptr<LookupService> lookups, std::shared_ptr<GridService> grids,
                std::shared_ptr<FillService> fill, LookupsLinks links)
      : lookups_(std::move(lookups)), grids_(std::move(grids)), fill_(std::move(fill)), links_(std::move(links)) {}
  std::string_view name() const override { return "lookups"; }

  // The pointers are dereferenced at registration, not at each request, so all three services and
  // links_.sprint must be set before this runs.
  void addRoutes(web::RouteTable& t) override {
    LookupService& lookups = *lookups_;
    GridService& grids = *grids_;
    t.add({"GET", "/qrz/lookup/{call}", "handleQRZLookup", handleQRZLookup(lookups)});
    t.add({"GET", "/qrz/status", "handleQRZStatus", handleQRZStatus(lookups)});
    t.add({"POST", "/qrz/authenticate", "handleQRZAuthenticate", handleQRZAuthenticate(lookups)});
    t.add({"POST", "/qrz/test", "handleQRZTestCredentials", handleQRZTestCredentials(lookups)});
    t.add({"GET", "/grid/{call}", "handleResolveGrid", handleResolveGrid(grids)});
    t.add({"GET", "/tools/gridsquares", "handleGetGridSquares", handleGetGridSquares(grids, *links_.sprint)});
    t.add({"GET", "/grid/bearing", "handleGetGridBearing", handleGetGridBearing(grids)});
    FillService& fill = *fill_;
    t.add({"POST", "/qrz/fill-grids/start", "handleQRZFillStart", handleQRZFillStart(fill)});
    t.add({"POST", "/qrz/fill-grids/cancel", "handleQRZFillCancel", handleQRZFillCancel(fill)});
    t.add({"GET", "/qrz/fill-grids/status", "handleQRZFillStatus", handleQRZFillStatus(fill)});
  }

  // A changed QRZ switch or user name makes a new client and forgets every
  // answer given under the old one.
  void settingsChanged(const config::Config& before, const config::Config& after) override {
    // Only these two fields are compared. A client already built keeps the password it was made
    // with, so replacing the stored password needs its own call to invalidateQRZClient.
    if (before.qrzEnabled != after.qrzEnabled || before.qrzUsername != after.qrzUsername) {
      lookups_->invalidateQRZClient();
    }
  }

  void shutdown(std::chrono::steady_clock::time_point) override {
    // Only the grid service is stopped here; the services themselves stay valid at least as long
    // as the module holds them.
    grids_->stop();
  }

 private:
  std::shared_ptr<LookupService> lookups_;
  std::shared_ptr<GridService> grids_;
  std::shared_ptr<FillService> fill_;
  LookupsLinks links_;
};

}  // namespace

// The class is local to this file, so callers reach it only through the Module interface.
std::unique_ptr<Module> MakeLookupsModule(std::shared_ptr<LookupService> lookups, std::shared_ptr<GridService> grids,
                                          std::shared_ptr<FillService> fill, LookupsLinks links) {
  return std::make_unique<LookupsModule>(std::move(lookups), std::move(grids), std::move(fill), std::move(links));
}

}  // namespace vorq::app
