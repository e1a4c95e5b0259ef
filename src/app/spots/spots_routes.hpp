#pragma once
// The feed's routes: thin handlers over the spots service.
#include "web/route_table.hpp"
#include "web/ws_hub.hpp"

namespace vorq::app {

class SkedPoller;
class SpotsService;
class TGMSeason;

void addSpotsRoutes(web::RouteTable& t, SpotsService& spots, const TGMSeason& season, web::WSHub& push);
// POST /sked/refresh and /sked/warm.
void addSkedRoutes(web::RouteTable& t, SkedPoller& sked);

}  // namespace vorq::app
