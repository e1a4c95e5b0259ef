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
// Whether the request carries the session cookie `cookieName` with `token`
// (compared in constant time).
bool hasSession(const Request& r, std::string_view cookieName, std::string_view token);
// Refuses a request without the session cookie.
Middleware sessionCheck(std::function<std::string()> cookieName, std::string token);
// Ends only the request whose handler threw: 500 with an empty body (or no
// answer for an upgrade request), the error and the stack written to
// standard error.
Middleware recoverer();
// Writes one line per finished request through the HTTP log
// (web/http_log.hpp), launch codes redacted; the WebSocket path is left out.
Middleware requestLogger();

}  // namespace vorq::web
