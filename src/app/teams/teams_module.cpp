/*
 * Plugs the teams service into the application's module interface and builds the memberships
 * store. The module shares ownership of both and passes on routes, the diagnostics check, window
 * messages, the data folder entry and the background task, while the work itself is done in the
 * service. Window messages reach the service through weak pointers and do nothing once it is gone.
 */
#include "app/teams/api.hpp"

#include <cmath>

#include "app/kernel/module.hpp"
#include "app/teams/teams_diag.hpp"
#include "app/teams/teams_routes.hpp"
#include "logger/logger.hpp"
#include "web/window_messages.hpp"

namespace vorq::app::teams {

namespace {

// A number of a message as a whole number; 0 when it is no number.
int64_t wholeNumber(const boost::json::value* v) {
  if (v == nullptr) return 0;
  if (v->is_int64()) return v->as_int64();
  // An unsigned value above INT64_MAX is capped, since the cast would turn it negative.
  if (v->is_uint64()) return v->as_uint64() > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v->as_uint64());
  if (v->is_double()) {
    // Fractions are cut toward zero: 12.9 gives 12 and -0.5 gives 0. NaN and infinity end as 0.
    const double d = std::trunc(v->as_double());
    if (!std::isfinite(d)) return 0;
    // 9.2e18 lies a little below INT64_MAX (about 9.223e18), so what passes both limits fits the
    // cast; casting a double that is out of range is undefined.
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(d);
  }
  return 0;
}

class TeamsModule final : public Module {
 public:
  TeamsModule(std::shared_ptr<MembershipsStore> store, std::shared_ptr<TeamsService> teams)
      : store_(std::move(store)), teams_(std::move(teams)) {}
  std::string_view name() const override { return "teams"; }
  // The handlers keep a plain reference, so the service must live as long as the table may call
  // them.
  void addRoutes(web::RouteTable& t) override { addTeamsRoutes(t, *teams_); }

  void diagnostics(DiagnosticChecks& out) const override {
    out.add(DiagSlot::kTeams, [teams = teams_](const DiagContext&) { return teams->diagTeams(ProbeRelayHealth); });
  }

  void addWindowMessages(web::WindowMessages& table) override {
    // The hub may outlive the room at exit: its callbacks hold it weakly.
    std::weak_ptr<TeamsService> weak = teams_;
    table.on("teams-focus", {"teams"}, [weak](const web::WSClientPtr&, const web::WSMessage& m) {
      auto teams = weak.lock();
      if (!teams || !m.data || !m.data->is_object()) return;
      const boost::json::value* front = web::messageField(m.data, "front");
      // A missing front, or one that is not a boolean, counts as not in front.
      teams->TeamsWindowFocus(front != nullptr && front->is_bool() && front->as_bool());
    });
    table.on("teams-dm-seen", {"teams"}, [weak](const web::WSClientPtr&, const web::WSMessage& m) {
      if (auto teams = weak.lock()) {
        // A missing or non-numeric id becomes 0, which TeamsDMSeen ignores.
        teams->TeamsDMSeen(web::messageText(m.data, "call"), wholeNumber(web::messageField(m.data, "id")));
      }
    });
    table.onClosing("teams", [weak](const web::WSClientPtr&) {
      // A closed window sends no focus message of its own, so closing counts as losing the front.
      if (auto teams = weak.lock()) teams->TeamsWindowFocus(false);
    });
  }

  void dataFolderFiles(DataFolderFiles& out) const override {
    // The memberships go along only when the new folder keeps none of its own.
    out.add({.relativePath = std::string(kTeamsFolderName) + "/" + std::string(kMembershipsFileName),
             .what = "team memberships",
             .mode = 0600});
  }

  void addTasks(util::TaskSet& tasks) override {
    tasks.start("teams-coalescer", [teams = teams_](std::stop_token stop) { teams->RunTeamsCoalescer(stop); });
  }

  void shutdown(std::chrono::steady_clock::time_point) override { teams_->teamsShutdown(); }

 private:
  std::shared_ptr<MembershipsStore> store_;
  std::shared_ptr<TeamsService> teams_;
};

}  // namespace

std::shared_ptr<MembershipsStore> MakeMembershipsStore(std::function<std::string()> dataDir,
                                                       std::function<util::SysTime()> now) {
  std::shared_ptr<credstore::TextSealer> sealer;
  // Without a key the store is still made, with a null sealer, and the reason goes to the log.
  if (auto s = credstore::TextSealer::New(std::string(kTokenSealLabel)); s) {
    sealer = std::move(*s);
  } else {
    logger::Printf("teams: token store has no key, memberships are not kept: {}", s.error().message());
  }
  return std::make_shared<MembershipsStore>(
      MembershipsStore::Deps{.dataDir = std::move(dataDir), .now = std::move(now), .sealer = std::move(sealer)});
}

std::unique_ptr<Module> MakeTeamsModule(std::shared_ptr<MembershipsStore> store, std::shared_ptr<TeamsService> teams) {
  return std::make_unique<TeamsModule>(std::move(store), std::move(teams));
}

}  // namespace vorq::app::teams
