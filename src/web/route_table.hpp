#pragma once
// The list of API routes an area registers: each route's method, its path
// relative to /api, the handler's name for listings, and the handler. A
// route without a handler belongs to an area not built yet: it is listed,
// but not served (it answers 404 until its area registers a handler).
#include "web/http.hpp"
#include "web/router.hpp"

#include <cstddef>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace vorq::web {

struct Route {
  std::string_view method;
  std::string_view path;  // relative to /api
  std::string_view name;  // the handler's name, for listings
  Handler handler;        // empty while the area is not built
  // The largest body it reads: one small JSON object unless it takes whole
  // files (`kWholeFileBody`, bound by the Max Upload setting).
  std::int64_t maxBody = kSmallBodyBytes;
  // The words of its refusal of a body over that limit, when it has its own.
  std::string_view tooLarge = {};
};

class RouteTable {
 public:
  // Adds a route. A second route with the same method and path is a
  // programming error: it throws std::invalid_argument naming both handlers.
  void add(Route route);

  // The routes in the order they were added.
  const std::vector<Route>& routes() const { return routes_; }
  std::vector<Route>::const_iterator begin() const { return routes_.begin(); }
  std::vector<Route>::const_iterator end() const { return routes_.end(); }
  std::size_t size() const { return routes_.size(); }

  // A router serving every route that has a handler.
  std::shared_ptr<Router> router() const;

 private:
  std::vector<Route> routes_;
  std::set<std::pair<std::string_view, std::string_view>> taken_;  // method, path
};

}  // namespace vorq::web
