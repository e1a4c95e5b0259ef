// The sked routes: a refresh now, and a warm-up of the cache before any
// skimmer window asks. Neither reads a body; both answer at once.
#include <boost/json.hpp>

#include "app/spots/sked_poller.hpp"
#include "app/spots/spots_routes.hpp"
#include "web/api.hpp"

namespace vorq::app {

void addSkedRoutes(web::RouteTable& t, SkedPoller& sked) {
  t.add({"POST", "/sked/refresh", "handleSkedRefresh", [&sked](web::Request&, web::Response& w) {
           sked.RefreshNow();
           web::jsonResponse(w, boost::json::value{{"success", true}, {"message", "Refreshing..."}});
         }});
  t.add({"POST", "/sked/warm", "handleSkedWarm", [&sked](web::Request&, web::Response& w) {
           sked.Warm();
           web::jsonResponse(w, boost::json::value{{"success", true}, {"message", "Warming..."}});
         }});
}

}  // namespace vorq::app
