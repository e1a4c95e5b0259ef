/*
 * Checks the API route table against a checked-in list and against the router's matching. The
 * first test compares the table with tests/routes.expected, then compares the number of bound
 * entries with what setupAPIRoutes registers. The second gives every table entry a stub handler
 * that records the route's name, so unbound entries are exercised too, and passes requests
 * straight to the router without a server.
 */
#include "app/routes.hpp"

#include "app/app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace vorq::app {
namespace {

std::vector<std::string> expectedRoutes() {
  std::ifstream in(std::string(VORQ_SOURCE_DIR) + "/tests/routes.expected");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::string key(std::string_view method, std::string_view path) {
  return std::string(method) + " /api" + std::string(path);
}

TEST(RouteTable, MatchesTheCheckedInListAndCountsUnbound) {
  App app;
  auto table = apiRoutes(RouteContext{app});
  auto expected = expectedRoutes();
  // A list that cannot be opened reads as empty and stops the test here with size 0. Adding or
  // removing a route means changing this number together with the list.
  ASSERT_EQ(expected.size(), 205u);
  std::set<std::string> want(expected.begin(), expected.end());
  std::set<std::string> have;
  int bound = 0;
  for (const web::Route& r : table) {
    EXPECT_TRUE(have.insert(key(r.method, r.path)).second) << "twice: " << key(r.method, r.path);
    EXPECT_TRUE(want.count(key(r.method, r.path))) << "not in routes.expected: " << key(r.method, r.path);
    if (r.handler) ++bound;
  }
  EXPECT_EQ(have, want);

  // Every bound route is served by the router, and only those.
  auto router = setupAPIRoutes(RouteContext{app});
  std::set<std::string> served;
  for (const auto& [m, p] : router->routes()) served.insert(key(m, p));
  EXPECT_EQ(served.size(), static_cast<size_t>(bound));
  for (const auto& s : served) EXPECT_TRUE(want.count(s)) << s;
  std::printf("route table: %d of %zu routes bound, %zu still unbound\n", bound, table.size(), table.size() - bound);
}

// With every route of the table bound, each method and path reaches its own
// handler: no literal segment is shadowed by a parameter or the reverse.
TEST(RouteTable, EveryRouteReachesItsOwnHandler) {
  App app;
  web::Router router;
  std::string reached;
  auto table = apiRoutes(RouteContext{app});
  for (const web::Route& r : table)
    router.add(r.method, r.path, [&reached, name = std::string(r.name)](web::Request&, web::Response&) { reached = name; });

  for (const web::Route& r : table) {
    // For example, a path /a/{id}/b is requested as /a/x9/b.
    std::string path(r.path);
    // A parameter value that is no literal of the table.
    for (size_t b; (b = path.find('{')) != std::string::npos;) path.replace(b, path.find('}', b) - b + 1, "x9");
    web::Request req;
    req.msg.method_string(boost::beast::string_view(r.method.data(), r.method.size()));
    web::Response w;
    // Emptied so that a request reaching no handler shows up as an empty name, not as the previous
    // route's.
    reached.clear();
    router.serve(req, w, path);
    EXPECT_EQ(reached, r.name) << r.method << " " << path;
  }
  // 405 is expected where the path exists under another method, 404 where no route has the path.
  struct Case {
    const char* method;
    const char* path;
    unsigned status;
  } cases[] = {{"POST", "/ws", 405}, {"GET", "/qsos", 405}, {"PATCH", "/qsos/1", 405}, {"GET", "/nothing", 404}};
  for (const auto& c : cases) {
    web::Request req;
    req.msg.method_string(c.method);
    web::Response w;
    router.serve(req, w, c.path);
    EXPECT_EQ(w.status, c.status) << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace vorq::app
