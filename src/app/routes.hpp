#pragma once
// The API route table: every route under /api with its method, its path and
// the handler bound to it. Routes whose area is not built yet carry no
// handler and are not registered (they answer 404 until their area binds
// them in routes.cpp).
#include "web/route_table.hpp"
#include "web/router.hpp"

#include <memory>

namespace vorq::app {

// What the handlers are built from.
class App;

struct RouteContext {
  App& app;
};

// The whole table, bound and unbound, in its reading order.
web::RouteTable apiRoutes(RouteContext ctx);

// A router holding every bound route of the table.
std::shared_ptr<web::Router> setupAPIRoutes(RouteContext ctx);

}  // namespace vorq::app
