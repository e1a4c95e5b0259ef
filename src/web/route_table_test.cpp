/*
 * Checks how RouteTable handles a repeated method and path, and serves a request through the
 * router it builds.
 */
#include "web/route_table.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vorq::web {
namespace {

TEST(RouteTable, RefusesARouteAddedTwiceOrWithoutHandler) {
  RouteTable t;
  Handler h = [](Request&, Response& w) { w.status = 204; };
  t.add({"GET", "/notes/{identifier}", "get", h});
  t.add({"POST", "/notes/{identifier}", "save", h});  // same path, other method
  // add() throws std::invalid_argument, which derives from std::logic_error.
  EXPECT_THROW(t.add({"GET", "/notes/{identifier}", "again", h}), std::logic_error);
  EXPECT_THROW(t.add({"GET", "/empty", "none", Handler{}}), std::logic_error);
  ASSERT_EQ(t.routes().size(), 2u);

  Request req;
  req.msg.method_string("POST");
  Response w;
  // The path is passed apart from the request, so req.path stays unset.
  t.router()->serve(req, w, "/notes/x");
  EXPECT_EQ(w.status, 204u);
}

}  // namespace
}  // namespace vorq::web
