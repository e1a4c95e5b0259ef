/*
 * Exercises Router's matching, body limits, refusals and middlewares without a network. The
 * fixture's add() registers a handler that records its own route name and the parameters it got.
 * Its serve() clears that record, runs one request and returns the answer, so a test can tell
 * which route ran or that none did. Tests that need a body limit, special refusal words or a
 * counting handler call the router directly.
 */
#include "web/router.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace vorq::web {
namespace {

// Takes any method, not just GET. Beast's string_view may be a type of its own, hence the pointer
// and length.
Request get(std::string_view method, std::string_view path) {
  Request r;
  r.msg.method_string(boost::beast::string_view(method.data(), method.size()));
  r.path = std::string(path);
  return r;
}

struct Reached {
  std::string name;
  std::vector<std::pair<std::string, std::string>> params;
};

class RouterTest : public ::testing::Test {
 protected:
  void add(std::string_view method, std::string_view pattern) {
    std::string name = std::string(method) + " " + std::string(pattern);
    // name is captured by value because the handler outlives this call; this gives it the
    // fixture's reached.
    router.add(method, pattern, [this, name](Request& r, Response&) { reached = {name, r.params}; });
  }
  Response serve(std::string_view method, std::string_view path) {
    // Without the reset, a refused request would still show the route of the request before.
    reached = {};
    Request r = get(method, path);
    Response w;
    router.serve(r, w, path);
    return w;
  }
  Router router;
  Reached reached;
};

TEST_F(RouterTest, LiteralSegmentsWinOverParameters) {
  add("GET", "/notes/exists");
  add("GET", "/notes/{identifier}");
  add("POST", "/notes/{identifier}");
  add("PUT", "/radio/configs/active");
  add("PUT", "/radio/configs/{id}");
  // Shares the {index} node with the next pattern, which is one segment shorter, so both lengths
  // must resolve.
  add("POST", "/qsos/{index}/revert");
  add("GET", "/qsos/{index}");

  serve("GET", "/notes/exists");
  EXPECT_EQ(reached.name, "GET /notes/exists");
  serve("GET", "/notes/W1AW");
  EXPECT_EQ(reached.name, "GET /notes/{identifier}");
  ASSERT_EQ(reached.params.size(), 1u);
  EXPECT_EQ(reached.params[0], (std::pair<std::string, std::string>{"identifier", "W1AW"}));
  // The literal has no POST: the parameter route takes it, as a name.
  serve("POST", "/notes/exists");
  EXPECT_EQ(reached.name, "POST /notes/{identifier}");
  serve("PUT", "/radio/configs/active");
  EXPECT_EQ(reached.name, "PUT /radio/configs/active");
  serve("PUT", "/radio/configs/abc-1");
  EXPECT_EQ(reached.name, "PUT /radio/configs/{id}");
  serve("POST", "/qsos/7/revert");
  EXPECT_EQ(reached.name, "POST /qsos/{index}/revert");
  EXPECT_EQ(reached.params[0].second, "7");
}

// The limit must come from the route that serve() would pick, and fall back to the small one where
// there is none.
TEST_F(RouterTest, EachRouteReadsItsOwnBodyLimit) {
  auto none = [](Request&, Response&) {};
  router.add("GET", "/notes/exists", none);
  router.add("POST", "/notes/{identifier}", none, kWholeFileBody);
  router.add("DELETE", "/notes/{identifier}", none);
  router.add("POST", "/window/geometry", none, 16 << 10);
  const std::vector<std::tuple<std::string_view, std::string_view, std::int64_t>> cases = {
      {"POST", "/notes/exists", kWholeFileBody},  // the literal has no POST: the parameter route's
      {"DELETE", "/notes/QX1AB", kSmallBodyBytes},
      {"POST", "/window/geometry", 16 << 10},
      {"PUT", "/window/geometry", kSmallBodyBytes},  // answered 405: no body worth more
      {"POST", "/nothing/here", kSmallBodyBytes},
  };
  for (const auto& [method, path, want] : cases) EXPECT_EQ(router.bodyLimit(method, path), want) << method << " " << path;
}

TEST_F(RouterTest, ABodyOverItsLimitNeverReachesTheHandler) {
  int ran = 0;
  auto count = [&ran](Request&, Response& w) {
    ++ran;
    w.status = 200;
  };
  router.add("POST", "/skimmer/import-cfg", count);
  router.add("PATCH", "/settings", count, kSmallBodyBytes, "Settings payload too large");
  // Starts with the general words that a route's own text replaces; the rest, with the sizes, must
  // survive.
  const std::string over = "request body too large: it is 9 bytes and the limit for this request is 5 bytes";
  const std::vector<std::tuple<std::string_view, std::string_view, std::string>> cases = {
      {"POST", "/skimmer/import-cfg", "Invalid request: " + over},
      {"PATCH", "/settings", "Settings payload too large: it is 9 bytes and the limit for this request is 5 bytes"},
  };
  for (const auto& [method, path, want] : cases) {
    Request r = get(method, path);
    r.bodyError = over;
    Response w;
    router.serve(r, w, path);
    EXPECT_EQ(w.status, 413u) << path;
    EXPECT_EQ(w.body, want + "\n") << path;
  }
  EXPECT_EQ(ran, 0);
  // The same route without bodyError does run, so the zero above is due to the refusal.
  Request whole = get("POST", "/skimmer/import-cfg");
  Response w;
  router.serve(whole, w, "/skimmer/import-cfg");
  EXPECT_EQ(ran, 1);
}

TEST_F(RouterTest, NotFoundAndMethodNotAllowed) {
  add("GET", "/qsos/{index}");
  add("PUT", "/qsos/{index}");
  add("POST", "/qsos");

  // Both methods end at one node, whose sorted map gives Allow its order: GET before PUT.
  Response w = serve("PATCH", "/qsos/3");
  EXPECT_EQ(w.status, 405u);
  EXPECT_EQ(w.header("Allow"), "GET, PUT");
  EXPECT_EQ(reached.name, "");
  EXPECT_EQ(serve("GET", "/qsos").status, 405u);
  EXPECT_EQ(serve("GET", "/nothing").status, 404u);
  // A parameter never matches an empty segment or two segments.
  EXPECT_EQ(serve("GET", "/qsos/").status, 404u);
  EXPECT_EQ(serve("GET", "/qsos/1/2").status, 404u);
  // The recording handler sets no status, so 200 is the response's default.
  EXPECT_EQ(serve("GET", "/qsos/1").status, 200u);
}

TEST_F(RouterTest, MiddlewaresWrapRoutesAndRefusals) {
  // Installed before add(), since a route is wrapped as it is registered.
  router.use([](Handler next) -> Handler {
    return [next](Request& r, Response& w) {
      w.set("X-Seen", "1");
      next(r, w);
    };
  });
  add("GET", "/a");
  EXPECT_EQ(serve("GET", "/a").header("X-Seen"), "1");
  // No route has this path, so the header comes through the 404 chain; the POST to /a below takes
  // the 405 one.
  EXPECT_EQ(serve("GET", "/b").header("X-Seen"), "1");
  EXPECT_EQ(serve("POST", "/a").header("X-Seen"), "1");
  auto routes = router.routes();
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0], (std::pair<std::string, std::string>{"GET", "/a"}));
}

}  // namespace
}  // namespace vorq::web
