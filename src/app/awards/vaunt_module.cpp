// The module of the Vaunt count: the three routes of the tools menu.
#include "app/awards/awards_modules.hpp"
#include "app/awards/vaunt.hpp"
#include "app/awards/vaunt_routes.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

namespace {

class VauntModule final : public Module {
 public:
  explicit VauntModule(std::shared_ptr<const VauntService> vaunt) : vaunt_(std::move(vaunt)) {}
  std::string_view name() const override { return "vaunt"; }
  void addRoutes(web::RouteTable& t) override {
    // The handlers capture this reference and not the shared pointer, so they stay valid only
    // while something owns the service.
    const VauntService& v = *vaunt_;
    t.add({"GET", "/tools/vaunt-report/dates", "handleGetVauntReportDates", handleGetVauntReportDates(v)});
    t.add({"POST", "/tools/vaunt-report/generate", "handleGenerateVauntReport", handleGenerateVauntReport(v)});
    t.add({"GET", "/tools/vaunt-report/counts", "handleGetVauntCounts", handleGetVauntCounts(v)});
  }

 private:
  // This shared ownership keeps the service alive for the handlers; the module therefore has to
  // outlive their use in the route table.
  std::shared_ptr<const VauntService> vaunt_;
};

}  // namespace

// The pointer must not be null, because addRoutes dereferences it unchecked.
std::unique_ptr<Module> MakeVauntModule(std::shared_ptr<const VauntService> vaunt) {
  return std::make_unique<VauntModule>(std::move(vaunt));
}

}  // namespace vorq::app
