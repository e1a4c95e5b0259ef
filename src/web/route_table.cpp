/*
 * Collects routes in the order added and builds a Router from those with a handler, refusing a
 * repeated method and path, which Router::add would silently replace.
 */
#include "web/route_table.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vorq::web {

void RouteTable::add(Route route) {
  // A refused insert changes neither container. The set holds views, so the text behind a route
  // must outlive the table.
  if (!taken_.emplace(route.method, route.path).second) {
    auto same = std::find_if(routes_.begin(), routes_.end(), [&](const Route& r) {
      return r.method == route.method && r.path == route.path;
    });
    throw std::invalid_argument("route " + std::string(route.method) + " " + std::string(route.path) +
                                " registered twice (" + std::string(same->name) + ", " + std::string(route.name) +
                                ")");
  }
  routes_.push_back(std::move(route));
}

std::shared_ptr<Router> RouteTable::router() const {
  auto router = std::make_shared<Router>();
  for (const Route& r : routes_)
    if (r.handler) router->add(r.method, r.path, r.handler, r.maxBody, r.tooLarge);
  return router;
}

}  // namespace vorq::web
