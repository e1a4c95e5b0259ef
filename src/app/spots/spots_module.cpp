// The module of the spots room: the feed's routes, the skimmer window's
// registration and messages, the two coalescers, the settings follow-ups
// and, at shutdown, the end of the feed.
#include "app/spots/spots_modules.hpp"

#include <boost/json.hpp>

#include "app/spots/spots_routes.hpp"
#include "app/spots/spots_service.hpp"
#include "app/spots/skimmer_import.hpp"
#include "web/route_table.hpp"
#include "web/window_messages.hpp"

namespace vorq::app {

namespace {

// A thin adapter between the kernel's module hooks and SpotsService, which does the work. It
// shares ownership of the service but only refers to the season and the settings store, so both
// must outlive it.
class SpotsModule final : public Module {
 public:
  SpotsModule(std::shared_ptr<SpotsService> spots, const TGMSeason& season, config::Store& settings)
      : spots_(std::move(spots)), season_(season), settings_(settings) {}
  std::string_view name() const override { return "spots"; }

  void addRoutes(web::RouteTable& t) override {
    addSpotsRoutes(t, *spots_, season_, spots_->push());
    addSkedRoutes(t, spots_->sked());
    // The older skimmer program's settings file, carried over into the settings.
    t.add({"GET", "/skimmer/detect-cfg", "handleDetectSkimmerCfg", handleDetectSkimmerCfg()});
    // The handler keeps a reference to the store, so the store must also outlive the route table.
    t.add({"POST", "/skimmer/import-cfg", "handleImportSkimmerCfg", handleImportSkimmerCfg(settings_)});
  }

  void addWindowMessages(web::WindowMessages& table) override {
    web::WSHub& hub = table.hub();
    // The hub may outlive the room at exit: its callbacks hold it weakly.
    std::weak_ptr<SpotsService> weak = spots_;
    // Brings a newly registered skimmer window up to date at once; everything sent here goes to
    // that client, not to the other windows.
    table.onRegistered("skimmer", [weak, &hub](const web::WSClientPtr& c) {
      auto spots = weak.lock();
      // A failed lock means the service is already gone, and the registration is then ignored.
      if (!spots || c->windowType() != "skimmer") return;
      spots->sked().Start();
      spots->sked().SendCachedTo(c);
      spots->seedSprintLockTo(c);
      hub.SendToClient(c, "skimmer-notice", spots->skimmerRosterNoticePayload());
      // A window that opens while the feed is down gets neither message. When connected, the
      // status goes out ahead of the spotter list.
      if (spots->IsRBNConnected()) {
        hub.SendToClient(c, "rbn-status", boost::json::value{{"connected", true}, {"message", "Connected to RBN"}});
        hub.SendToClient(c, "rbn-nearby-spotters", spots->nearbySpottersPayload());
      }
    });
    table.on("skimmer-spots-cleared", {"skimmer"}, [weak](const web::WSClientPtr&, const web::WSMessage&) {
      if (auto spots = weak.lock()) spots->spotsCleared();
    });
    // The window type is passed on unfiltered; choosing which windows matter is left to the
    // service.
    hub.SetChildGoneCallback([weak](const std::string& windowType, bool clean) {
      if (auto spots = weak.lock()) spots->childGone(windowType, clean);
    });
  }

  // The offered task set stays unused: the service starts its coalescers itself.
  void addTasks(util::TaskSet&) override { spots_->startCoalescers(); }

  void diagnostics(DiagnosticChecks& out) const override {
    // The check holds its own share of the service, so it can run even after the module is gone.
    // The probes arrive with each run's context.
    out.add(DiagSlot::kRBNSpotters, [spots = spots_](const DiagContext& ctx) { return spots->diagRBNSpotters(ctx.probes); });
  }

  void settingsChanged(const config::Config& before, const config::Config& after) override {
    spots_->settingsChanged(before, after);
  }

  // The deadline is a fixed point in time, so whatever earlier shutdown steps used up is already
  // counted.
  void shutdown(std::chrono::steady_clock::time_point deadline) override { spots_->shutdown(deadline); }

 private:
  std::shared_ptr<SpotsService> spots_;
  const TGMSeason& season_;
  config::Store& settings_;
};

}  // namespace

std::unique_ptr<Module> MakeSpotsModule(std::shared_ptr<SpotsService> spots, const TGMSeason& season,
                                        config::Store& settings) {
  return std::make_unique<SpotsModule>(std::move(spots), season, settings);
}

}  // namespace vorq::app
