#include "web/route_table.hpp"

#include <stdexcept>

namespace vorq::web {

void RouteTable::add(Route r) {
  if (!r.handler) throw std::logic_error("route without a handler: " + r.method + " /api" + r.path);
  for (const Route& have : routes_) {
    if (have.method == r.method && have.path == r.path)
      throw std::logic_error("route added twice: " + r.method + " /api" + r.path);
  }
  routes_.push_back(std::move(r));
}

std::shared_ptr<Router> RouteTable::router() const {
  auto router = std::make_shared<Router>();
  for (const Route& r : routes_) router->add(r.method, r.path, r.handler);
  return router;
}

}  // namespace vorq::web
