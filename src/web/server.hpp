#pragma once
// The loopback HTTP server: one thread per connection (at most
// `ServerOptions::maxConnections`, each bound by `ioTimeout`), keep-alive,
// and the fixed chain of guards in front of every handler.
//
// Root chain, every path: request log (when on), panic recovery, then
// `/api/...` to the API chain and every other path to the embedded front end,
// both behind the refusal of cross-site requests ("Sec-Fetch-Site:
// cross-site").
// API chain: "Cache-Control: no-store", cross-site refusal, host and origin
// guard, session cookie, then the router (the body limit is applied while
// reading: a body over it is answered 413 by the router, naming its size and
// the limit, and never reaches the handler). The
// limit is the route's own (`Router::bodyLimit`): one small JSON object for
// most, `maxBodyBytes` for the routes that take whole files. Large bodies
// (over the small limit) are read, decoded and answered a few at a time:
// together at most `maxBodyBytes`; one that finds no turn within
// `ServerOptions::largeBodyWait` is answered 429, and one still waiting when
// the server stops is ended without an answer.
// The guards are decided on the header: a request they refuse is answered
// without its body being read, and the connection is closed. A body that
// arrives slower than a sane rate is cut; a header over 64 KiB is answered
// 431.
// The guards are in web/middleware.hpp, the front end in web/static_files.hpp.
//
// Session: every launch makes a random token, which no address ever carries.
// A browser gets it as the cookie `sessionCookieName()` (HttpOnly,
// SameSite=Strict, Path=/) from the launch path ("/launch?code=..."), which
// trades a one-time launch code of `launchCodes()` for it and sends the
// window on to the address remembered with the code; a used, expired or
// unknown code gets 403 and no cookie. The cookie alone does not admit (a
// browser sends it to every port of 127.0.0.1): every launch also makes a
// random page key, which the launch path's answer (a page that forwards to
// the remembered address) keeps in the page's session storage, and which the
// pages send back (web/middleware.hpp: a header, a WebSocket subprotocol, or
// a beacon's query value). Every `/api` request, the WebSocket upgrade
// included, must carry both, else 403 "invalid session".
#include "web/http.hpp"
#include "web/http_log.hpp"
#include "web/launch_codes.hpp"
#include "web/router.hpp"
#include "util/error.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorq::web {

struct ServerOptions {
  std::string address = "127.0.0.1";
  // The port search: first port, tried up to `lastPort` in rising order.
  // 0 binds any free port.
  std::uint16_t port = 8080;
  std::uint16_t lastPort = 8090;
  // The API router, mounted under "/api".
  std::shared_ptr<Router> api;
  // Body limit in bytes, asked once per request (negative counts as 0).
  std::function<std::int64_t()> maxBodyBytes;
  // What the refusal of a body held to `maxBodyBytes` adds after its size
  // and limit: how the operator lifts that limit for a body of the given
  // size (not declared: the size is not known). Empty adds nothing.
  std::function<std::string(std::optional<std::uint64_t> bytes)> maxBodyAdvice;
  // Writes one line per finished request (not for "/api/ws") when set.
  bool logRequests = false;
  // The session token; empty makes a random one.
  std::string sessionToken;
  // The page key; empty makes a random one.
  std::string pageKey;
  // The launch codes the launch path trades; empty makes a store of its own.
  std::shared_ptr<LaunchCodes> launchCodes;
  // Answers every path outside /api; empty serves the embedded front end.
  Handler files;
  // How long a connection may take to send a request's header, and then its
  // body, and to take in an answer; a kept-alive connection that sends no
  // new request within it is closed. A WebSocket is not bound by it.
  std::chrono::milliseconds ioTimeout{10'000};
  // How long a large body (over the small limit) waits for the others being
  // read and decoded to make room before it is answered 429.
  std::chrono::milliseconds largeBodyWait{30'000};
  // Connections served at once, lowered to what the descriptor limit leaves
  // (`connectionCap`). Half of it at most is held by connections that have
  // not shown the session yet: a new one beyond that share takes the place
  // of the oldest of them, whatever it is doing. A new one beyond the cap
  // takes the place of the connection that has waited longest without a
  // request under way (one without the session first); when every
  // connection is busy, the new one is closed at once.
  std::size_t maxConnections = 256;
};

// The connection cap a descriptor limit allows: each connection holds two
// descriptors (its socket and the duplicate stop() ends it through), and
// room is kept for the log, the journal, the radio, outside services and
// the browsers the program starts. Never more than `wanted`, never 0.
std::size_t connectionCap(std::size_t wanted, std::uint64_t descriptorLimit);

class Server {
 public:
  explicit Server(ServerOptions opts);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listener on the first free port of the range. The error is
  // "No available ports in range %d-%d".
  util::Status bind();
  std::uint16_t port() const;
  // "http://127.0.0.1:<port>", no trailing slash.
  std::string url() const;
  const std::string& sessionToken() const;
  const std::string& pageKey() const;
  // The codes the launch path trades for the session cookie.
  LaunchCodes& launchCodes();
  // "vorq_session_<port>".
  std::string sessionCookieName() const;

  // Serves until stop(); call after bind(). Answers an error when accepting
  // fails for another reason than stop().
  util::Status run();
  // Stops accepting, ends idle keep-alive connections, WebSocket
  // connections (through the registered closers) and requests still waiting
  // for their turn to send a large body, and waits up to `timeout` for
  // requests under way. Answers an error when the deadline passed.
  util::Status stop(std::chrono::milliseconds timeout);

  // The requests waiting now for their turn to send a large body.
  std::size_t largeBodiesWaiting() const;

  // The whole handler for one request (root chain); exposed for benchmarks
  // and tests that drive the chain without a socket.
  void serve(Request& req, Response& w);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorq::web
