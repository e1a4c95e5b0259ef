#pragma once
#include "app/sprints/event_service.hpp"
#include "web/route_table.hpp"

namespace vorq::app {
// The events API and the dismissed-prompt routes.
void addEventRoutes(web::RouteTable& t, EventService& events);
}  // namespace vorq::app
