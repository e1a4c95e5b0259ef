/*
 * Wraps two service calls as handlers that answer in JSON; each holds the service by reference, so
 * the service must outlive the handlers.
 */
#include "app/members/roster_routes.hpp"

#include "app/members/roster_service.hpp"
#include "web/api.hpp"

namespace vorq::app {

web::Handler handleGetRosterStatus(RosterService& rosters) {
  return [&rosters](web::Request&, web::Response& w) { web::jsonResponse(w, rosters.getRosterStatus()); };
}

web::Handler handleRefreshRosters(RosterService& rosters) {
  return [&rosters](web::Request&, web::Response& w) { web::jsonResponse(w, rosters.refreshRosters()); };
}

}  // namespace vorq::app
