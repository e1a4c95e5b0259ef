#pragma once
// The guards and wrappers the server puts in front of its handlers: the
// loopback host and origin checks, the refusal of cross-site requests, the
// session cookie, "no-store", the request log and the recovery from a
// handler that throws. Each is a `Middleware` (web/http.hpp); the server
// composes them into its chains (web/server.hpp).
#include "web/http.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace vorq::web {

// A Host header (or the host of a URL) that names this machine: "localhost",
// "127.0.0.1" or "::1", with or without a port.
bool isLoopbackHost(std::string_view hostHeader);
// An Origin or Referer that names the same server as the Host header (two
// loopback names with the same port count as the same).
bool originMatchesHost(std::string_view url, std::string_view hostHeader);

// Refuses a foreign Host ("invalid host"), and for a changing method a
// foreign Origin ("invalid origin") or, without one, Referer ("invalid
// referer"), all 403.
Middleware hostOriginCheck();
// Refuses requests the browser marks as coming from another site.
Middleware crossSiteCheck();
// Sets "Cache-Control: no-store" on every answer.
Middleware noStore();
// The page key: the session's second secret. A browser sends its cookies
// for 127.0.0.1 to every port of the machine, so the cookie alone would let
// whoever runs another local server replay it. The launch path hands the
// key to the page itself (kept in the page's session storage under
// `kPageKeyStorage`, which no other origin can read), and the pages send it
// back with every API request: as the header `kPageKeyHeader`, as a
// WebSocket subprotocol `kPageKeyProtocol` + key, or, for a beacon (which
// cannot set a header), as the query value `kPageKeyParam` of a POST.
inline constexpr std::string_view kPageKeyHeader = "X-VORQ-Page-Key";
inline constexpr std::string_view kPageKeyProtocol = "vorq-key.";
inline constexpr std::string_view kPageKeyParam = "pageKey";
inline constexpr std::string_view kPageKeyStorage = "vorqPageKey";

// The page key a request carries, empty when none.
std::string pageKeyOf(const Request& r);
// The WebSocket subprotocol the request offers that carries a page key,
// empty when none (the upgrade's answer names it back).
std::string_view pageKeyProtocolOf(const Request& r);
// Whether the request carries the session: the cookie `cookieName` with
// `token` and the page key `pageKey` (both compared in constant time).
bool hasSession(const Request& r, std::string_view cookieName, std::string_view token, std::string_view pageKey);
// Refuses a request without the session cookie or without the page key.
Middleware sessionCheck(std::function<std::string()> cookieName, std::string token, std::string pageKey);
// Ends only the request whose handler threw: 500 with an empty body (or no
// answer for an upgrade request), the error and the stack written to
// standard error.
Middleware recoverer();
// Writes one line per finished request through the HTTP log
// (web/http_log.hpp), launch codes redacted; the WebSocket path is left out.
Middleware requestLogger();

}  // namespace vorq::web
