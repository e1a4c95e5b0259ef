// The Telegraph Month progress route: a thin handler over the grids'
// service, and the module that registers it.
#include "app/sprints/tgm_routes.hpp"

#include <limits>

#include "app/sprints/tgm_live_service.hpp"
#include "app/sprints/tgm_service.hpp"
#include "util/number.hpp"
#include "web/api.hpp"
#include "web/window_messages.hpp"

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
  TGMModule(std::shared_ptr<const TGMService> tgm, std::shared_ptr<TGMLiveService> live)
      : tgm_(std::move(tgm)), live_(std::move(live)) {}
  std::string_view name() const override { return "tgm"; }
  void addRoutes(web::RouteTable& t) override { addTGMRoutes(t, *tgm_); }
  void addWindowMessages(web::WindowMessages& table) override {
    if (!live_) return;
    // The hub may outlive the module at exit: its callbacks hold it weakly.
    table.onRegistered("tgm", [weak = std::weak_ptr<TGMLiveService>(live_)](const web::WSClientPtr&) {
      if (auto live = weak.lock()) live->ensureTGMLiveFeed();
    });
  }

 private:
  std::shared_ptr<const TGMService> tgm_;
  std::shared_ptr<TGMLiveService> live_;
};

}  // namespace

void addTGMRoutes(web::RouteTable& t, const TGMService& tgm) {
  t.add({"GET", "/tgm/progress", "handleGetTGMProgress", [&tgm](web::Request& req, web::Response& w) {
           web::jsonResponse(w, tgm.progress(yearQuery(req.query, "qz5vYear"), yearQuery(req.query, "ctgmYear")));
         }});
}

std::unique_ptr<Module> MakeTGMModule(std::shared_ptr<const TGMService> tgm, std::shared_ptr<TGMLiveService> live) {
  return std::make_unique<TGMModule>(std::move(tgm), std::move(live));
}

}  // namespace vorq::app
