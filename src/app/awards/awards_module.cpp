// The module of the awards.
#include "app/awards/awards_modules.hpp"

#include "app/awards/awards_routes.hpp"
#include "app/awards/awards_service.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

namespace {

// Registers the award routes and holds the service they work on. Apart from the base awards, which
// can only be read, an award has a pair of routes: GET for its status and POST under the same path
// plus "/application" for its application.
class AwardsModule final : public Module {
 public:
  // The pointer must not be null, as addRoutes dereferences it without a check.
  explicit AwardsModule(std::shared_ptr<AwardService> awards) : awards_(std::move(awards)) {}
  std::string_view name() const override { return "awards"; }
  void addRoutes(web::RouteTable& t) override {
    // The handlers capture the service object behind this reference, not the local name, so they
    // stay usable after addRoutes returns, for as long as the service lives.
    AwardService& a = *awards_;
    // An entry gives method, path, a handler name as text and the handler itself. The text is not
    // tied to the function by the compiler, so a rename has to change both.
    t.add({"GET", "/awards/base-held", "handleGetBaseAwardsHeld", handleGetBaseAwardsHeld(a)});
    t.add({"GET", "/awards/dhj", "handleGetDHJAwardStatus", handleGetDHJAwardStatus(a)});
    t.add({"POST", "/awards/dhj/application", "handleGenerateDHJApplication", handleGenerateDHJApplication(a)});
    t.add({"GET", "/awards/was", "handleGetWASAwardStatus", handleGetWASAwardStatus(a)});
    t.add({"POST", "/awards/was/application", "handleGenerateWASApplication", handleGenerateWASApplication(a)});
    t.add({"GET", "/awards/aspen", "handleGetAspenAwardStatus", handleGetAspenAwardStatus(a)});
    t.add({"POST", "/awards/aspen/application", "handleGenerateAspenApplication", handleGenerateAspenApplication(a)});
    t.add({"GET", "/awards/qrp", "handleGetQRPAwardStatus", handleGetQRPAwardStatus(a)});
    t.add({"POST", "/awards/qrp/application", "handleGenerateQRPApplication", handleGenerateQRPApplication(a)});
    t.add({"GET", "/awards/ragchew", "handleGetRagChewAwardStatus", handleGetRagChewAwardStatus(a)});
    t.add({"POST", "/awards/ragchew/application", "handleGenerateRagChewApplication",
           handleGenerateRagChewApplication(a)});
    t.add({"GET", "/awards/tlv", "handleGetTLVAwardStatus", handleGetTLVAwardStatus(a)});
    t.add({"POST", "/awards/tlv/application", "handleGenerateTLVApplication", handleGenerateTLVApplication(a)});
    t.add({"GET", "/awards/dx", "handleGetDXAwardStatus", handleGetDXAwardStatus(a)});
    t.add({"POST", "/awards/dx/application", "handleGenerateDXApplication", handleGenerateDXApplication(a)});
    t.add({"GET", "/awards/prefix", "handleGetPrefixAwardStatus", handleGetPrefixAwardStatus(a)});
    t.add({"POST", "/awards/prefix/application", "handleGeneratePrefixApplication",
           handleGeneratePrefixApplication(a)});
  }

 private:
  // Keeps the service alive while the module exists; the handlers do not own it.
  std::shared_ptr<AwardService> awards_;
};

}  // namespace

// Takes a share in the service and moves it into the module, so the caller may drop its own.
std::unique_ptr<Module> MakeAwardsModule(std::shared_ptr<AwardService> awards) {
  return std::make_unique<AwardsModule>(std::move(awards));
}

}  // namespace vorq::app
