/*
 * Declares the function that adds the teams room's HTTP routes to a route table.
 */
#pragma once
#include "app/teams/teams_service.hpp"

namespace vorq::web {
class RouteTable;
}

namespace vorq::app::teams {

void addTeamsRoutes(web::RouteTable& t, TeamsService& teams);

}  // namespace vorq::app::teams
