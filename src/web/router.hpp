#pragma once
// URL router: patterns of literal segments and `{name}` parameters, each
// parameter matching exactly one segment. Where a literal segment and a
// parameter could both match, the literal wins (with backtracking, so
// "/notes/exists" reaches its own route and "/notes/abc" the parameter
// route). A path no pattern matches is answered 404; a path that matches
// with another method 405 with an "Allow" header.
#include "web/body_limit.hpp"
#include "web/http.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorq::web {

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Registers `handler` for `method` (upper case) and `pattern` ("/qsos/{index}",
  // relative to where the router is mounted). A second registration of the
  // same method and pattern replaces the first.
  // `maxBody` is the largest body the route reads (`kWholeFileBody`: the
  // upload limit). A request whose body was over it (`Request::bodyError`)
  // never reaches the handler: it is answered 413 with `tooLarge` (default
  // "Invalid request: request body too large") and the body's size and
  // limit, so that a cut body can never be taken for a whole one.
  void add(std::string_view method, std::string_view pattern, Handler handler,
           std::int64_t maxBody = kSmallBodyBytes, std::string_view tooLarge = {});

  // The largest body the route for `method` and `path` reads, asked before
  // the body is; a path without a route reads none worth more than the
  // small limit.
  std::int64_t bodyLimit(std::string_view method, std::string_view path) const;

  // Middlewares wrapped around every matched handler and around the 404/405
  // answers, the first outermost. Install them before the routes: a route
  // is wrapped by the middlewares present when it is added.
  void use(Middleware m);

  // Dispatches a request by its method and `path` (relative to the mount
  // point), filling `req.params`.
  void serve(Request& req, Response& w, std::string_view path);

  // Every registered route as {method, pattern}, sorted by pattern then method.
  std::vector<std::pair<std::string, std::string>> routes() const;

 private:
  struct Node;
  // Finds the node for the path that has `method` (any method when empty),
  // literal segments tried before parameters.
  bool match(const Node& n, const std::vector<std::string_view>& segs, size_t i, std::string_view method,
             std::vector<std::string_view>& values, const Node*& found) const;

  std::unique_ptr<Node> root_;
  std::vector<Middleware> middlewares_;
};

}  // namespace vorq::web
