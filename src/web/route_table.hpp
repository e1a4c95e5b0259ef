#pragma once
// The API's route table as the areas fill it: each adds its own routes, and
// adding one method and path twice is a programming error found at start-up.
#include <memory>
#include <string>
#include <vector>

#include "web/http.hpp"
#include "web/router.hpp"

namespace vorq::web {

struct Route {
  std::string method;
  std::string path;  // relative to /api
  std::string name;  // the handler's name, for listings
  Handler handler;
};

class RouteTable {
 public:
  // Throws std::logic_error naming the route when the method and path are
  // already in the table, or when the handler is empty.
  void add(Route r);
  const std::vector<Route>& routes() const { return routes_; }
  // A router serving every route of the table.
  std::shared_ptr<Router> router() const;

 private:
  std::vector<Route> routes_;
};

}  // namespace vorq::web
