#pragma once
// The API route table: every route under /api with its method, its path and
// the handler bound to it. Routes whose area is not built yet carry no
// handler and are not registered (they answer 404 until their area binds
// them in routes.cpp).
#include "web/http.hpp"
#include "web/router.hpp"
#include "web/ws_endpoint.hpp"

#include <memory>
#include <string_view>
#include <vector>

namespace vorq::app {

struct Route {
  std::string_view method;
  std::string_view path;  // relative to /api
  std::string_view name;  // the handler's name, for listings
  web::Handler handler;        // empty while the area is not built
};

// What the handlers are built from.
class App;

struct RouteContext {
  App& app;
};

// The whole table, bound and unbound, in its reading order.
std::vector<Route> apiRoutes(RouteContext ctx);

// A router holding every bound route of the table.
std::shared_ptr<web::Router> setupAPIRoutes(RouteContext ctx);

}  // namespace vorq::app
