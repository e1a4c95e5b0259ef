#pragma once
// The request and answer types every HTTP handler of the program works with,
// the handler and middleware shapes, and the plain-text error answer.
//
// A handler reads a fully received request (the body is already read, capped
// at its route's limit, web/body_limit.hpp) and fills in an answer; the server writes it. The one
// exception is the WebSocket endpoint, which takes the connection's socket
// over (`Request::takeSocket`) and marks the answer `hijacked`.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorq::web {

namespace http = boost::beast::http;

struct Request {
  // Method, target, headers and body as received.
  http::request<http::string_body> msg;
  // The target split at '?': the path as sent (not percent-decoded) and the
  // raw query without the '?'.
  std::string path;
  std::string query;
  // "ip:port" of the peer.
  std::string remoteAddr;
  // Set when the body was longer than its route's limit (web/body_limit.hpp);
  // `body()` then holds at most the part read before the limit, and the
  // connection is closed after the answer. The text names the body's size
  // (when it was declared) and the limit.
  std::optional<std::string> bodyError;
  // Path parameters of the matched route, in pattern order.
  std::vector<std::pair<std::string, std::string>> params;
  // Hands the connection's socket to a handler that upgrades the connection
  // (WebSocket); empty outside a live server. After a successful take the
  // server writes nothing more on the connection.
  std::function<std::optional<boost::asio::ip::tcp::socket>()> takeSocket;

  std::string_view method() const { return msg.method_string(); }
  std::string_view target() const { return msg.target(); }
  const std::string& body() const { return msg.body(); }
  // A header's value, empty when absent.
  std::string_view header(std::string_view name) const;
  // A path parameter as the router matched it (not decoded), empty when absent.
  std::string_view param(std::string_view name) const;
  // The value of a cookie, when present.
  std::optional<std::string_view> cookie(std::string_view name) const;
};

struct Response {
  unsigned status = 200;
  http::fields headers;
  std::string body;
  // The handler took the connection over (WebSocket); nothing is written.
  bool hijacked = false;
  // Close the connection after this answer.
  bool close = false;

  void set(std::string_view name, std::string_view value) {
    headers.set(boost::beast::string_view(name.data(), name.size()),
                boost::beast::string_view(value.data(), value.size()));
  }
  std::string_view header(std::string_view name) const;
};

using Handler = std::function<void(Request&, Response&)>;
// Takes the next handler and answers the handler that wraps it.
using Middleware = std::function<Handler(Handler)>;

// Wraps `h` in the middlewares, the first of the list outermost.
Handler chain(const std::vector<Middleware>& middlewares, Handler h);

// The plain-text error answer: the status, "Content-Type"
// "text/plain; charset=utf-8", "X-Content-Type-Options" "nosniff", and the
// message followed by one line feed.
void textError(Response& w, unsigned status, std::string_view message);

}  // namespace vorq::web
