// The module of the member list applied to the open log.
#include "app/members/member_log_routes.hpp"
#include "app/members/member_log_service.hpp"
#include "app/members/members_modules.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

namespace {

// Shares ownership of the service because the handlers get a plain reference to it. The module, or
// another owner of the service, must live as long as the routes can be called.
class MemberLogModule final : public Module {
 public:
  explicit MemberLogModule(std::shared_ptr<MemberLogService> svc) : svc_(std::move(svc)) {}
  std::string_view name() const override { return "member-log"; }

  void addRoutes(web::RouteTable& t) override {
    MemberLogService& s = *svc_;
    // The {call} name in the pattern must match the parameter that handlePreviousQSOs asks for.
    t.add({"GET", "/qsos/previous/{call}", "handlePreviousQSOs", handlePreviousQSOs(s)});
    t.add({"POST", "/tools/add-vorq-numbers", "handleAddVORQNumbers", handleAddVORQNumbers(s)});
  }

 private:
  std::shared_ptr<MemberLogService> svc_;
};

}  // namespace

std::unique_ptr<Module> MakeMemberLogModule(std::shared_ptr<MemberLogService> svc) {
  return std::make_unique<MemberLogModule>(std::move(svc));
}

}  // namespace vorq::app
