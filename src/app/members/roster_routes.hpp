#pragma once
// The thin HTTP handlers of the award rosters.
#include "web/http.hpp"

namespace vorq::app {

class RosterService;

web::Handler handleGetRosterStatus(RosterService& rosters);
// Reads no body: every list in full from the club site.
web::Handler handleRefreshRosters(RosterService& rosters);

}  // namespace vorq::app
