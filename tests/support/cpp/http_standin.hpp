#pragma once
// A stand-in for an outside web service in tests: an HTTP/1.1 server on
// 127.0.0.1 (a free port) that answers from a script. Each route gives the
// answers to its requests in turn (the last one repeats); an answer sets the
// status, headers and body, and may lie about Content-Length, leave it out,
// cut the body off, or wait before the headers or before the body. A route
// may instead build its answer from the request. Every request is recorded.
//
//   HttpStandIn site({{.method = "GET", .path = "/checker", .answers = {{.body = list}}}});
//   client.get(site.url("/checker"));
//   EXPECT_EQ(site.requests().at(0).header("User-Agent"), "VORQLogger/1.0");
//
// The program vorq-http-standin serves a script given as JSON (see
// loadScript) for the end-to-end tests.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace vorq::testing {

// Content-Length value that leaves the header out: the body then ends where
// the connection closes.
inline constexpr std::int64_t kNoLength = -1;

struct Answer {
  int status = 200;
  // Unset: the standard phrase of the status; "" sends a status line
  // without one.
  std::optional<std::string> reason;
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Last-Modified", "..."}
  std::string body;
  // The Content-Length sent: the body's size when unset, none for kNoLength.
  // Status 1xx, 204 and 304 send neither a length nor a body unless one is
  // set here.
  std::optional<std::int64_t> contentLength;
  // Send only this many bytes of the body, then close the connection.
  std::optional<std::size_t> cutAfter;
  std::chrono::milliseconds delay{0};      // before the status line
  std::chrono::milliseconds bodyDelay{0};  // between the headers and the body
};

struct Request {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (any case), empty when absent.
  std::string header(std::string_view name) const;
};

struct Route {
  // "GET", "HEAD", "POST", ...; empty matches every method. A HEAD request
  // without a HEAD route of its own is answered by the GET route, headers
  // only.
  std::string method;
  // The request path without its query ("/xml/current/"); empty matches every
  // path. Unmatched requests get 404.
  std::string path;
  std::vector<Answer> answers;
  // When set, answers every request of the route in place of `answers`
  // (for answers built from the request). Runs on the server's thread, so
  // it should return at once: use the answer's delay to hold it back.
  std::function<Answer(const Request&)> respond;
};


class HttpStandIn {
 public:
  explicit HttpStandIn(std::vector<Route> routes = {});
  ~HttpStandIn();
  HttpStandIn(const HttpStandIn&) = delete;
  HttpStandIn& operator=(const HttpStandIn&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" followed by the path.
  std::string url(std::string_view path = "") const;

  // Replaces the script; every route starts again at its first answer.
  void setRoutes(std::vector<Route> routes);
  // Ends every delay now running: the answers waiting on one go out at once
  // (a long delay thus holds an answer until the test lets it go).
  void endDelays();
  // Called on the server's thread for every request as it arrives.
  void onRequest(std::function<void(const Request&)> fn);

  std::vector<Request> requests() const;
  // Requests whose method and path (without query) match; empty matches all.
  std::size_t count(std::string_view method = {}, std::string_view path = {}) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A script in JSON:
//   {"routes": [{"method": "GET", "path": "/checker", "answers": [
//      {"status": 200, "reason": "OK", "headers": {"Last-Modified": "..."},
//       "body": "...", "bodyFile": "/path/of/a/body", "contentLength": 123,
//       "cutAfter": 10, "delayMs": 0, "bodyDelayMs": 0}]}]}
// Every key of an answer is optional; "bodyFile" reads the body from a file;
// without "reason" the status's standard phrase is sent.
// Unknown keys are refused.
util::Result<std::vector<Route>> loadScript(std::string_view json);

}  // namespace vorq::testing
