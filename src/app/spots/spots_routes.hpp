#pragma once
// The feed's routes: thin handlers over the spots service.
#include "util/task.hpp"
#include "web/route_table.hpp"
#include "web/ws_hub.hpp"

namespace vorq::app {

class SpotsService;
class TGMSeason;

void addSpotsRoutes(web::RouteTable& t, SpotsService& spots, util::TaskSet& tasks, const TGMSeason& season,
                    web::WSHub& push);

}  // namespace vorq::app
