// The module of the award rosters.
#include "app/members/members_modules.hpp"

#include "app/members/roster_routes.hpp"
#include "app/members/roster_service.hpp"
#include "util/task.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

namespace {

class RosterModule final : public Module {
 public:
  explicit RosterModule(std::shared_ptr<RosterService> rosters) : rosters_(std::move(rosters)) {}
  std::string_view name() const override { return "rosters"; }

  void addRoutes(web::RouteTable& t) override {
    RosterService& r = *rosters_;
    t.add({"GET", "/roster/status", "handleGetRosterStatus", handleGetRosterStatus(r)});
    t.add({"POST", "/roster/refresh", "handleRefreshRosters", handleRefreshRosters(r)});
  }

  // The set is read from its cache on first use; the task keeps it fresh.
  void addTasks(util::TaskSet& tasks) override {
    if (rosters_->env().refresh) {
      tasks.start("roster-refresh", [r = rosters_](std::stop_token stop) { r->refreshTask(stop); });
    }
  }

  void shutdown(std::chrono::steady_clock::time_point) override { rosters_->stop(); }

 private:
  std::shared_ptr<RosterService> rosters_;
};

}  // namespace

std::unique_ptr<Module> MakeRosterModule(std::shared_ptr<RosterService> rosters) {
  return std::make_unique<RosterModule>(std::move(rosters));
}

}  // namespace vorq::app
