#pragma once
// Outbound HTTP for the clients of outside services (QRZ, callook, the club's
// member list, the release check): GET and HEAD without a request body; and
// POST for the programs that offer a call interface over HTTP (flrig).
//
// One libcurl transport for the whole process: DNS answers and TLS sessions
// are shared between requests; each request has connections of its own. Certificates and host names are
// always verified for https, and a request that starts on https is never
// redirected to plain http. The proxy of the environment is used. Nothing is
// logged here and no error text carries the query of the request's address,
// where callers put secrets.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace vorq::fetch {

// What the caller allows a request: it ends when `stop` is requested or when
// `deadline` passes, whichever comes first. A default Context never ends.
struct Context {
  std::stop_token stop;
  std::optional<std::chrono::steady_clock::time_point> deadline;

  // A context that ends `timeout` from now (or earlier through `stop`).
  static Context WithTimeout(std::chrono::steady_clock::duration timeout, std::stop_token stop = {});
};

// The errors of a request whose context ended; they survive wrapping.
inline constexpr util::Sentinel ErrCanceled{"request cancelled"};
inline constexpr util::Sentinel ErrDeadlineExceeded{"request deadline exceeded"};

inline constexpr std::chrono::milliseconds kDefaultTimeout{30'000};
inline constexpr std::size_t kDefaultMaxBody = 4 << 20;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string url;
  Headers headers;
  std::string userAgent;                            // no User-Agent header when empty
  std::chrono::milliseconds timeout = kDefaultTimeout;  // the whole request, redirects included
  std::size_t maxBody = kDefaultMaxBody;            // a longer body fails the request
  // When the final answer's headers arrived and its body then broke off (a
  // closed connection, the time limit), answer what came with `incomplete`
  // set instead of failing. A cancelled request, an exceeded deadline and a
  // body over maxBody fail all the same.
  bool keepPartialBody = false;
  // Never through the environment's proxy: for a program on this computer
  // or the local network, which a proxy out to the internet cannot reach.
  bool direct = false;
};

struct Response {
  long status = 0;
  std::string statusText;  // code and reason: "500 Internal Server Error"
  Headers headers;         // those of the final answer, in the order received
  // The advertised Content-Length; -1 when absent, and when the body came
  // compressed (the Content-Length then counts the compressed bytes, not
  // those of `body`).
  std::int64_t contentLength = -1;
  std::string body;
  // Only with keepPartialBody: the transport's text when the body broke off;
  // `body` holds the bytes received until then.
  std::string incomplete;

  // The first header of that name (compared without regard to case).
  std::optional<std::string_view> header(std::string_view name) const;
};

// Sends the GET and reads the whole answer, following up to 10 redirects. Any
// status is an answer; only a failure to send or receive is an error: the
// transport's own description (never the query), ErrCanceled or
// ErrDeadlineExceeded. A compressed body is asked for and comes out decoded.
util::Result<Response> Get(const Context& ctx, const Request& req);

// The same request as HEAD: the answer's status and headers, no body.
util::Result<Response> Head(const Context& ctx, const Request& req);

// Sends `body` with the content type `contentType` as a POST and reads the
// whole answer. Redirects are not followed: the answer to the POST is the
// one returned. Errors as with Get.
util::Result<Response> Post(const Context& ctx, const Request& req, std::string_view body,
                            std::string_view contentType);

// The standard form encoding of a query: keys in order, each key and value
// percent-escaped except A-Z a-z 0-9 - . _ ~, a space as "+", pairs joined
// by "&" ("a=1&s=W1AW%2FP").
std::string EncodeQuery(const std::map<std::string, std::string>& params);

// One key or value of a query in the form encoding ("p&ss w" gives
// "p%26ss+w").
std::string QueryEscape(std::string_view text);

// A text escaped as one path segment: everything but A-Z a-z 0-9 - . _ ~ is
// percent-escaped, "/" and a space included.
std::string EscapePathSegment(std::string_view text);

}  // namespace vorq::fetch
