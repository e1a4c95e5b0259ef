/*
 * Keeps the patterns in a tree with one level per path segment and answers requests from it. add()
 * walks or grows the tree and stores the wrapped handler and its limit at the last node. serve()
 * and bodyLimit() both search with match(), so the limit asked for before the body is read belongs
 * to the route that later answers. Refusals (404, 405 and 413) pass through the middlewares too.
 */
#include "web/router.hpp"

#include <algorithm>

namespace vorq::web {

struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literal;
  std::unique_ptr<Node> param;
  std::string paramName;
  // Method → handler, for a pattern that ends here.
  std::map<std::string, Handler, std::less<>> handlers;
  // The handler inside the middlewares present at add(). serve() calls this one, while handlers
  // tells which methods exist here.
  std::map<std::string, Handler, std::less<>> wrapped;
  std::map<std::string, std::int64_t, std::less<>> maxBody;
  std::map<std::string, std::string, std::less<>> tooLarge;
  std::string pattern;
};

namespace {
// Drops one leading slash and keeps empty segments: "/qsos/" gives "qsos" and "", and an empty
// path gives one empty segment. The results are views into path, which must outlive them.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> segs;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    segs.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segs;
}
bool isParam(std::string_view seg) { return seg.size() >= 2 && seg.front() == '{' && seg.back() == '}'; }

// The refusal of a body over its route's limit: the route's own words, if
// it has them, in place of the general ones, then the size and the limit.
std::string tooLargeText(std::string_view own, const std::string& bodyError) {
  constexpr std::string_view kGeneral = "request body too large";
  if (own.empty()) return "Invalid request: " + bodyError;
  if (bodyError.starts_with(kGeneral)) return std::string(own) + bodyError.substr(kGeneral.size());
  return std::string(own) + ": " + bodyError;
}
}  // namespace

Router::Router() : root_(std::make_unique<Node>()) {}
Router::~Router() = default;

void Router::add(std::string_view method, std::string_view pattern, Handler handler, std::int64_t maxBody,
                 std::string_view tooLarge) {
  Node* n = root_.get();
  for (std::string_view seg : splitPath(pattern)) {
    if (isParam(seg)) {
      if (!n->param) {
        n->param = std::make_unique<Node>();
        n->param->paramName = std::string(seg.substr(1, seg.size() - 2));
      }
      n = n->param.get();
    } else {
      auto it = n->literal.find(seg);
      if (it == n->literal.end()) it = n->literal.emplace(std::string(seg), std::make_unique<Node>()).first;
      n = it->second.get();
    }
  }
  n->pattern = std::string(pattern);
  n->handlers[std::string(method)] = handler;
  // The move comes last because the line above still copies handler.
  n->wrapped[std::string(method)] = chain(middlewares_, std::move(handler));
  n->maxBody[std::string(method)] = maxBody;
  n->tooLarge[std::string(method)] = std::string(tooLarge);
}

std::int64_t Router::bodyLimit(std::string_view method, std::string_view path) const {
  std::vector<std::string_view> values;
  const Node* found = nullptr;
  if (!match(*root_, splitPath(path), 0, method, values, found)) return kSmallBodyBytes;
  auto it = found->maxBody.find(method);
  return it == found->maxBody.end() ? kSmallBodyBytes : it->second;
}

void Router::use(Middleware m) { middlewares_.push_back(std::move(m)); }

// Walks depth first, one segment per level. On success values holds the parameter segments in path
// order, and found is set only then.
bool Router::match(const Node& n, const std::vector<std::string_view>& segs, size_t i, std::string_view method,
                   std::vector<std::string_view>& values, const Node*& found) const {
  if (i == segs.size()) {
    if (n.handlers.empty()) return false;
    // Testing the method here, not after the search, lets the caller backtrack: POST /notes/exists
    // leaves a GET-only literal and tries the parameter.
    if (!method.empty() && !n.handlers.count(method)) return false;
    found = &n;
    return true;
  }
  std::string_view seg = segs[i];
  if (auto it = n.literal.find(seg); it != n.literal.end()) {
    if (match(*it->second, segs, i + 1, method, values, found)) return true;
  }
  if (n.param && !seg.empty()) {
    values.push_back(seg);
    if (match(*n.param, segs, i + 1, method, values, found)) return true;
    // Undoes the guess, so a failed branch leaves no value behind for the next one.
    values.pop_back();
  }
  return false;
}

void Router::serve(Request& req, Response& w, std::string_view path) {
  std::vector<std::string_view> segs = splitPath(path);
  std::vector<std::string_view> values;
  const Node* found = nullptr;
  if (!match(*root_, segs, 0, req.method(), values, found)) {
    values.clear();
    // The empty method asks whether the path exists at all, which separates 405 from 404.
    if (!match(*root_, segs, 0, {}, values, found)) {
      // Built for each refusal, so it has the middlewares installed by now; a route keeps those it
      // was added with.
      chain(middlewares_, [](Request&, Response& w) { textError(w, 404, "404 page not found"); })(req, w);
      return;
    }
    std::string allow;
    for (const auto& [m, _] : found->handlers) allow += (allow.empty() ? "" : ", ") + m;
    chain(middlewares_, [allow](Request&, Response& w) {
      w.set("Allow", allow);
      textError(w, 405, "Method Not Allowed");
    })(req, w);
    return;
  }
  // Checked after the match because the wording is the route's own; an unknown path is still a
  // 404.
  if (req.bodyError) {
    auto own = found->tooLarge.find(req.method());
    std::string text = tooLargeText(own == found->tooLarge.end() ? std::string_view() : own->second, *req.bodyError);
    chain(middlewares_, [text = std::move(text)](Request&, Response& w) { textError(w, 413, text); })(req, w);
    return;
  }
  auto it = found->wrapped.find(req.method());
  // Parameter names, in pattern order, from the matched pattern.
  req.params.clear();
  size_t vi = 0;
  // Pairs names with values by position: "/qsos/{index}/revert" and "/qsos/7/revert" give index =
  // 7.
  for (std::string_view seg : splitPath(found->pattern)) {
    if (isParam(seg) && vi < values.size())
      req.params.emplace_back(std::string(seg.substr(1, seg.size() - 2)), std::string(values[vi++]));
  }
  it->second(req, w);
}

std::vector<std::pair<std::string, std::string>> Router::routes() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<const Node*> stack{root_.get()};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    for (const auto& [m, _] : n->handlers) out.emplace_back(m, n->pattern);
    for (const auto& [_, c] : n->literal) stack.push_back(c.get());
    if (n->param) stack.push_back(n->param.get());
  }
  // The walk's order follows the stack, so the sort alone fixes the order of the list.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  return out;
}

}  // namespace vorq::web
