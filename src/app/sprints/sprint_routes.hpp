#pragma once
#include "web/route_table.hpp"

namespace vorq::app {

class SprintService;

// GET /sprint/state, POST /sprint/join and /sprint/leave, GET /sprint/qsos,
// GET and POST /sprint/view-state, POST /sprint/backfill, GET and POST
// /dev/time-anchor.
void addSprintRoutes(web::RouteTable& t, SprintService& sprints);

}  // namespace vorq::app
