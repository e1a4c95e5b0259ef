#pragma once
// Outgoing HTTP requests over libcurl, for the clients of outside services:
// one time limit for the whole exchange (connection, headers and body),
// redirects followed (at most 10, http and https only), TLS certificates
// checked, the proxy of the environment used. The body is held in memory.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/timefmt.hpp"

namespace vorq::httpclient {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  int status = 0;
  // "404 Not Found": the code and the reason phrase the server sent, or the
  // standard phrase when it sent none.
  std::string statusText;
  // The headers of the final response, in the order received.
  Headers headers;
  // The advertised Content-Length, -1 when absent.
  std::int64_t contentLength = -1;
  std::string body;
  // Set when the connection ended before the body was complete (fewer bytes
  // than advertised, or a chunked body cut off): the transport's text. The
  // bytes received so far are in `body`.
  std::string incomplete;

  // The first header of that name (compared without regard to case).
  std::optional<std::string_view> header(std::string_view name) const;
};

class Client {
 public:
  explicit Client(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // One request without a body. A transport failure (no connection, TLS
  // refused, time limit) is an error carrying the transport's text; every
  // answer the server completes its headers for is a Response.
  util::Result<Response> Do(std::string_view method, const std::string& url, const Headers& headers = {}) const;

 private:
  std::chrono::milliseconds timeout_;
};

// An HTTP-date in any of its three forms: "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994"; nullopt
// when the text fits none.
std::optional<util::SysTime> ParseHTTPDate(std::string_view text);

}  // namespace vorq::httpclient
