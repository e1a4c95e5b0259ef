// The Telegraph Month progress route: a thin handler over the grids'
// service, and the module that registers it.
#include "app/sprints/tgm_routes.hpp"

#include <limits>

#include "app/sprints/tgm_service.hpp"
#include "util/number.hpp"
#include "web/api.hpp"

namespace vorq::app {

namespace {

// A year of the query: 0 (the default year) when absent or not a whole
// number that fits.
int yearQuery(std::string_view rawQuery, std::string_view key) {
  const auto text = web::firstQueryValue(rawQuery, key);
  if (!text) return 0;
  const auto n = util::ParseInt64(*text);
  if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(*n);
}

class TGMModule final : public Module {
 public:
  explicit TGMModule(std::shared_ptr<const TGMService> tgm) : tgm_(std::move(tgm)) {}
  std::string_view name() const override { return "tgm"; }
  void addRoutes(web::RouteTable& t) override { addTGMRoutes(t, *tgm_); }

 private:
  std::shared_ptr<const TGMService> tgm_;
};

}  // namespace

void addTGMRoutes(web::RouteTable& t, const TGMService& tgm) {
  t.add({"GET", "/tgm/progress", "handleGetTGMProgress", [&tgm](web::Request& req, web::Response& w) {
           web::jsonResponse(w, tgm.progress(yearQuery(req.query, "qz5vYear"), yearQuery(req.query, "ctgmYear")));
         }});
}

std::unique_ptr<Module> MakeTGMModule(std::shared_ptr<const TGMService> tgm) {
  return std::make_unique<TGMModule>(std::move(tgm));
}

}  // namespace vorq::app
