// The module of the member list.
#include "app/members/members_modules.hpp"

#include "app/members/members_diag.hpp"
#include "app/members/members_routes.hpp"
#include "app/members/members_service.hpp"
#include "config/store.hpp"
#include "util/task.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

namespace {

class MembersModule final : public Module {
 public:
  // The pointer is shared, not owned alone: the diagnostic check and the refresh task each take a
  // copy, so the service lives on until the last of them lets go.
  explicit MembersModule(std::shared_ptr<MemberService> members) : members_(std::move(members)) {}
  std::string_view name() const override { return "members"; }

  void addRoutes(web::RouteTable& t) override {
    // The handlers keep this plain reference and no shared pointer, so the module, through
    // members_, has to outlive every use of the routes it adds here.
    MemberService& m = *members_;
    t.add({"GET", "/membership/search", "handleSearchMembers", handleMembershipSearch(m)});
    t.add({"GET", "/membership/status", "handleGetMembershipStatus", handleMembershipStatus(m)});
    t.add({"POST", "/membership/load", "handleLoadMembership", handleMembershipLoad(m)});
    t.add({"GET", "/membership/lookup/call/{call}", "handleLookupMemberByCall", handleMemberLookupByCall(m)});
    t.add({"GET", "/membership/lookup/vorq/{vorq}", "handleLookupMemberByVORQ", handleMemberLookupByVORQ(m)});
    t.add({"GET", "/membership/file-status", "handleGetMembershipFileStatus", handleMembershipFileStatus(m)});
    t.add({"POST", "/membership/download", "handleDownloadMembership", handleMembershipDownload(m)});
    // The settings API's operator record, completed from the member list.
    t.add({"GET", "/operator", "handleGetOperatorInfo", handleGetOperatorInfo(m)});
  }

  void diagnostics(DiagnosticChecks& out) const override {
    out.add(DiagSlot::kMembershipRoster, [m = members_](const DiagContext&) {
      auto db = m->GetMemberDB();
      // Stays without a value when no list is installed, so the check can tell that case from an
      // installed list that counts 0.
      std::optional<std::size_t> count;
      if (db) count = db->Count();
      auto settings = m->env().settings.LoadConfig();
      std::optional<membership::FileStatus> cache;
      if (auto st = membership::GetFileStatus(m->env().cachePathForLoad(), 7)) cache = *st;
      return MembershipRosterCheck(count, settings ? settings->membershipLastDownloaded : std::string(), cache);
    });
  }

  // Start-up: the cached list is installed before any request is served,
  // then the refresh task keeps it fresh.
  void addTasks(util::TaskSet& tasks) override {
    // Runs to its end before the task below starts. With a cached list already installed, a first
    // pass that fails is only recorded and not broadcast to the windows.
    members_->loadAtStartup();
    if (members_->env().refresh) {
      tasks.start("membership-refresh", [m = members_](std::stop_token stop) { m->refreshTask(stop); });
    }
  }

  // Only asks the download to end and returns at once, so the deadline is not used; waiting for
  // the download is left to the service's destructor.
  void shutdown(std::chrono::steady_clock::time_point) override { members_->stop(); }

 private:
  std::shared_ptr<MemberService> members_;
};

}  // namespace

std::unique_ptr<Module> MakeMembersModule(std::shared_ptr<MemberService> members) {
  return std::make_unique<MembersModule>(std::move(members));
}

}  // namespace vorq::app
