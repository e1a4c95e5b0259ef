#include "web/route_table.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vorq::web {
namespace {

Handler named(std::string& reached, std::string name) {
  return [&reached, name](Request&, Response&) { reached = name; };
}

TEST(RouteTable, AMethodAndPathMayBeAddedOnlyOnce) {
  std::string reached;
  RouteTable t;
  t.add({"GET", "/notes/{id}", "getNote", named(reached, "getNote")});
  t.add({"POST", "/notes/{id}", "saveNote", named(reached, "saveNote")});
  t.add({"GET", "/notes/exists", "noteExists", {}});
  const Route twice[] = {
      {"GET", "/notes/{id}", "again", named(reached, "again")},
      {"GET", "/notes/{id}", "unbound", {}},
      {"GET", "/notes/exists", "nowBound", named(reached, "nowBound")},
  };
  for (const Route& r : twice) {
    const std::string route = std::string(r.method) + " " + std::string(r.path);
    try {
      t.add(r);
      ADD_FAILURE() << "accepted twice: " << route;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(route), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(std::string(r.name)), std::string::npos) << e.what();
    }
  }
  // The refused routes left the table as it was.
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t.routes()[0].name, "getNote");
  EXPECT_EQ(t.routes()[2].name, "noteExists");
}

TEST(RouteTable, TheRouterServesOnlyBoundRoutes) {
  std::string reached;
  RouteTable t;
  t.add({"GET", "/a", "getA", named(reached, "getA")});
  t.add({"PUT", "/a", "putA", {}});
  t.add({"GET", "/b", "getB", {}});
  auto router = t.router();
  EXPECT_EQ(router->routes(), (std::vector<std::pair<std::string, std::string>>{{"GET", "/a"}}));

  struct {
    const char* method;
    const char* path;
    unsigned status;
  } cases[] = {{"GET", "/a", 200}, {"PUT", "/a", 405}, {"GET", "/b", 404}};
  for (const auto& c : cases) {
    Request r;
    r.msg.method_string(c.method);
    Response w;
    reached.clear();
    router->serve(r, w, c.path);
    EXPECT_EQ(w.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(reached, c.status == 200 ? "getA" : "") << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace vorq::web
