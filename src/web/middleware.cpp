/*
 * Wraps request handlers in checks and bookkeeping. Each factory returns a function that takes the
 * next handler and gives back a new one, which either answers with 403 itself or passes the
 * request on. The host, cross-site and session checks decide before the next handler runs, while
 * the logger and the recoverer do their work around it. Their order in a chain matters: the logger
 * catches nothing, so it writes a line for a handler that threw only when the recoverer sits
 * inside it.
 */
#include "web/middleware.hpp"

#include "web/api.hpp"
#include "web/http_log.hpp"
#include "platform/launch_page.hpp"
#include "util/task.hpp"
#include "util/text.hpp"
#include "util/fmt_text.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <chrono>
#include <cstdio>
#include <exception>

namespace vorq::web {

namespace {

// Splits "host:port" at the last colon outside square brackets; a bracketed
// IPv6 host loses its brackets. Answers false when there is no port.
bool splitHostPort(std::string_view v, std::string_view& host, std::string_view& port) {
  if (!v.empty() && v.front() == '[') {
    auto close = v.find(']');
    if (close == std::string_view::npos) return false;
    // "[::1]:8080" gives host "::1" and port "8080"; anything but a colon after the bracket means
    // there is no port.
    if (close + 1 == v.size() || v[close + 1] != ':') return false;
    host = v.substr(1, close - 1);
    port = v.substr(close + 2);
    return true;
  }
  auto colon = v.rfind(':');
  if (colon == std::string_view::npos) return false;
  // An unbracketed host with more colons is not a host:port pair.
  if (v.substr(0, colon).find(':') != std::string_view::npos) return false;
  host = v.substr(0, colon);
  port = v.substr(colon + 1);
  return true;
}

bool isChangingMethod(std::string_view m) { return m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE"; }

// Picks the largest unit that keeps the value at one or more and prints three significant digits:
// 1234567 ns becomes "1.23ms".
std::string formatDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  auto ns = d.count();
  if (ns < 1000) return fmt::format("{}ns", ns);
  if (ns < 1000000) return fmt::format("{:.3g}µs", ns / 1e3);
  if (ns < 1000000000) return fmt::format("{:.3g}ms", ns / 1e6);
  return fmt::format("{:.3g}s", ns / 1e9);
}

}  // namespace

bool isLoopbackHost(std::string_view value) {
  std::string_view host = value, port;
  if (!splitHostPort(value, host, port)) host = value;
  // A bare "::1" gets here whole, because `splitHostPort()` refuses an unbracketed host with
  // several colons.
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

bool originMatchesHost(std::string_view value, std::string_view hostHeader) {
  auto u = boost::urls::parse_uri_reference(value);
  // A plain path and the Origin value "null" both parse as relative references without an
  // authority, so they are refused here.
  if (!u || !u->has_authority()) return false;
  std::string_view urlHost(u->encoded_host_and_port().data(), u->encoded_host_and_port().size());
  if (urlHost.empty()) return false;
  if (urlHost == hostHeader) return true;
  std::string_view h1, p1, h2, p2;
  if (!splitHostPort(urlHost, h1, p1) || !splitHostPort(hostHeader, h2, p2)) return false;
  if (p1 != p2) return false;
  return isLoopbackHost(h1) && isLoopbackHost(h2);
}

Middleware hostOriginCheck() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](Request& r, Response& w) {
      std::string_view host = r.header("Host");
      if (!isLoopbackHost(host)) return textError(w, 403, "invalid host");
      if (isChangingMethod(r.method())) {
        // Origin takes precedence; Referer is consulted only when Origin is empty.
        if (auto origin = r.header("Origin"); !origin.empty()) {
          if (!originMatchesHost(origin, host)) return textError(w, 403, "invalid origin");
        } else if (auto ref = r.header("Referer"); !ref.empty()) {
          if (!originMatchesHost(ref, host)) return textError(w, 403, "invalid referer");
        }
      }
      next(r, w);
    };
  };
}

Middleware crossSiteCheck() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](Request& r, Response& w) {
      // Only the value "cross-site" is refused; "same-origin", "same-site" and "none" go on to the
      // next handler.
      if (util::EqualFoldASCII(r.header("Sec-Fetch-Site"), "cross-site")) return textError(w, 403, "cross-site request refused");
      next(r, w);
    };
  };
}

Middleware noStore() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](Request& r, Response& w) {
      w.set("Cache-Control", "no-store");
      next(r, w);
    };
  };
}

namespace {

bool sameSecret(std::string_view got, std::string_view want) {
  // An empty expected secret matches nothing, so an unset token cannot be met by an empty cookie.
  // The sizes must agree first, because `CRYPTO_memcmp` reads `want.size()` bytes from both sides.
  return !want.empty() && got.size() == want.size() && CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
}

}  // namespace

// Walks the comma-separated offers and takes the first with the prefix: "chat, vorq-key.abc" gives
// "vorq-key.abc". The result points into the request's header, so it must not outlive the request.
std::string_view pageKeyProtocolOf(const Request& r) {
  std::string_view offered = r.header("Sec-WebSocket-Protocol");
  while (!offered.empty()) {
    const auto comma = offered.find(',');
    const std::string_view one = util::TrimSpace(offered.substr(0, comma));
    if (one.starts_with(kPageKeyProtocol)) return one;
    if (comma == std::string_view::npos) break;
    offered.remove_prefix(comma + 1);
  }
  return {};
}

std::string pageKeyOf(const Request& r) {
  // The sources are tried in a fixed order: header, subprotocol, query. The first one present
  // decides, even if its key turns out to be wrong.
  if (auto h = r.header(kPageKeyHeader); !h.empty()) return std::string(h);
  if (auto p = pageKeyProtocolOf(r); !p.empty()) return std::string(p.substr(kPageKeyProtocol.size()));
  // The query counts for POST alone, so a key in the address of a GET is ignored.
  if (r.method() == "POST" && !r.query.empty()) {
    for (auto& [k, v] : queryPairs(r.query))
      if (k == kPageKeyParam) return std::move(v);
  }
  return {};
}

bool hasSession(const Request& r, std::string_view cookieName, std::string_view token, std::string_view pageKey) {
  auto got = r.cookie(cookieName);
  if (!got || !sameSecret(*got, token)) return false;
  return sameSecret(pageKeyOf(r), pageKey);
}

Middleware sessionCheck(std::function<std::string()> cookieName, std::string token, std::string pageKey) {
  return [cookieName = std::move(cookieName), token = std::move(token), pageKey = std::move(pageKey)](Handler next) -> Handler {
    return [next = std::move(next), cookieName, token, pageKey](Request& r, Response& w) {
      // The cookie's name is asked for on each request, so it may still change after the chain is
      // built; the token and the page key are copies fixed at that time.
      if (!hasSession(r, cookieName(), token, pageKey)) return textError(w, 403, "invalid session");
      next(r, w);
    };
  };
}

Middleware recoverer() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](Request& r, Response& w) {
      auto fail = [&](std::string_view what) {
        std::string line = fmt::format("http: panic serving {} {}: {}\n{}", r.method(), util::CutForLog(r.target()),
                                       util::CutForLog(what), util::CurrentStack());
        std::fprintf(stderr, "%s\n", line.c_str());
        // "Connection: keep-alive, Upgrade" is not equal to "upgrade", so the Upgrade header is
        // tested as well.
        bool upgrade = util::EqualFoldASCII(r.header("Connection"), "upgrade") || !r.header("Upgrade").empty();
        // A fresh response discards whatever the handler had set before it threw. `hijacked` stays
        // set if it was, since that connection must not get an ordinary answer.
        Response fresh;
        fresh.status = 500;
        fresh.close = true;
        fresh.hijacked = upgrade || w.hijacked;
        w = std::move(fresh);
      };
      try {
        next(r, w);
      } catch (const std::exception& e) {
        fail(e.what());
      } catch (...) {
        fail("unknown exception");
      }
    };
  };
}

// Status and body size are read after the next handler returns, so the line shows the final
// answer. The version is one number, with 11 printed as "1.1".
Middleware requestLogger() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](Request& r, Response& w) {
      if (r.path == "/api/ws") return next(r, w);
      auto t0 = std::chrono::steady_clock::now();
      next(r, w);
      auto d = std::chrono::steady_clock::now() - t0;
      std::string_view host = r.header("Host");
      // A launch code never reaches the log.
      httpLogf("\"{} http://{}{} HTTP/{}.{}\" from {} - {} {}B in {}", r.method(), util::CutForLog(host),
               util::CutForLog(platform::RedactLaunchSecrets(r.target())),
               r.msg.version() / 10, r.msg.version() % 10, r.remoteAddr, w.status, w.body.size(),
               formatDuration(d));
    };
  };
}

}  // namespace vorq::web
