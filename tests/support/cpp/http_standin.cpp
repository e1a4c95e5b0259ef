/*
 * Runs a small HTTP/1.1 server on a loopback port inside the test's process and answers from a
 * table of routes. The constructor binds the port and starts one thread, on which the accept loop,
 * the sessions and their timers run as coroutines, while the test calls the public methods from
 * its own thread. One mutex guards the routes, their counters, the request log and the hook, which
 * both sides use. A request passes from session to pick, which records it and chooses the answer,
 * and then to head and the writes. loadScript turns JSON into the routes that the constructor
 * takes.
 */
#include "http_standin.hpp"

#include <map>
#include <set>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/describe.hpp>

#include "util/fileio.hpp"
#include "util/json.hpp"
#include "util/syserr.hpp"
#include "util/text.hpp"

namespace vorq::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

// Awaited operations return their error code in a tuple, so a closed peer or a cancelled timer is
// a value to test and not an exception that ends the coroutine.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Without a '?' find gives npos and the whole target is kept. The view points into the argument's
// characters and must not outlive them.
std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

bool noBodyStatus(int status) { return status / 100 == 1 || status == 204 || status == 304; }

// The bytes of the status line and headers of an answer.
std::string head(const Answer& a, std::int64_t length, bool close) {
  const std::string reason =
      a.reason.value_or(std::string(http::obsolete_reason(static_cast<http::status>(a.status))));
  std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason + "\r\n";
  for (const auto& [k, v] : a.headers) out += k + ": " + v + "\r\n";
  if (length != kNoLength) out += "Content-Length: " + std::to_string(length) + "\r\n";
  if (close) out += "Connection: close\r\n";
  return out + "\r\n";
}

}  // namespace

std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (util::EqualFoldASCII(k, name)) return v;
  }
  return {};
}

struct HttpStandIn::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mu;
  std::vector<Route> routes;
  // Same length and order as routes: pick uses one index for both.
  std::vector<std::size_t> served;  // answers given per route
  std::vector<Request> requests;
  std::function<void(const Request&)> onRequest;

  // The delays running now (touched on the server's thread only).
  std::set<asio::steady_timer*> timers;

  // The timer lives in this coroutine's frame and is in the set only while it waits. A cancelled
  // wait and one that ran out both go on to the caller, which then sends.
  asio::awaitable<void> pause(std::chrono::milliseconds d) {
    if (d.count() <= 0) co_return;
    asio::steady_timer timer(ioc, d);
    timers.insert(&timer);
    co_await timer.async_wait(kNoThrow);
    timers.erase(&timer);
  }

  // The answer for a request, or nullopt for 404; advances the route.
  std::optional<Answer> pick(const Request& req) {
    // The callbacks are copied under the lock and called after it is released, so they may use the
    // public methods without locking the mutex twice.
    std::function<void(const Request&)> hook;
    std::function<Answer(const Request&)> respond;
    std::optional<Answer> out;
    {
      std::lock_guard lock(mu);
      requests.push_back(req);
      hook = onRequest;
      const std::string_view path = pathOf(req.target);
      // A route with neither answers nor a respond function does not match, which also keeps
      // answers.size() - 1 below from wrapping round.
      auto matches = [&](const Route& r, bool headViaGet) {
        const bool method = r.method.empty() || r.method == req.method ||
                            (headViaGet && req.method == "HEAD" && r.method == "GET");
        return method && (r.path.empty() || r.path == path) && (r.respond || !r.answers.empty());
      };
      // The second pass lets a GET route take a HEAD request, so a HEAD route wins even when it is
      // listed after the GET route.
      for (bool headViaGet : {false, true}) {
        for (std::size_t i = 0; i < routes.size() && !out && !respond; ++i) {
          if (!matches(routes[i], headViaGet)) continue;
          if (routes[i].respond) {
            respond = routes[i].respond;
            continue;
          }
          const auto& answers = routes[i].answers;
          // With two answers, the counts 0, 1 and 2 pick answers 0, 1 and 1.
          out = answers[std::min(served[i]++, answers.size() - 1)];
        }
        if (out || respond) break;
      }
    }
    if (hook) hook(req);
    if (respond) out = respond(req);
    return out;
  }

  asio::awaitable<void> session(tcp::socket sock) {
    // The buffer outlives the loop's turns because a read may already take in bytes of the next
    // request; the parser is new each time, as it parses one message.
    beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      auto [ec, n] = co_await http::async_read(sock, buf, parser, kNoThrow);
      if (ec) co_return;
      const auto& msg = parser.get();
      Request req{std::string(msg.method_string()), std::string(msg.target()), {}, msg.body()};
      for (const auto& field : msg) req.headers.emplace_back(field.name_string(), field.value());

      Answer a = pick(req).value_or(Answer{.status = 404, .body = "404 page not found\n"});
      const bool isHead = req.method == "HEAD";
      std::int64_t length = a.contentLength.value_or(static_cast<std::int64_t>(a.body.size()));
      // A contentLength that is set wins over the status: a plain 304 goes out bare, one with
      // contentLength 10 sends the header and, except to HEAD, its body.
      if (!a.contentLength && noBodyStatus(a.status)) length = kNoLength;
      const bool sendBody = !isHead && !(noBodyStatus(a.status) && !a.contentLength);
      // A body that does not match its length can only end with the connection.
      const bool close = !msg.keep_alive() ||
                         (sendBody && (a.cutAfter || length != static_cast<std::int64_t>(a.body.size())));

      co_await pause(a.delay);
      // Kept in a local because the write only borrows the bytes until it completes.
      const std::string h = head(a, length, close);
      if (auto [wec, w] = co_await asio::async_write(sock, asio::buffer(h), kNoThrow); wec) co_return;
      if (sendBody) {
        co_await pause(a.bodyDelay);
        // cutAfter 4 of a 10-byte body sends 4 bytes; cutAfter 50 sends 10, not bytes beyond the
        // end.
        const std::size_t size = std::min(a.body.size(), a.cutAfter.value_or(a.body.size()));
        if (auto [wec, w] = co_await asio::async_write(sock, asio::buffer(a.body.data(), size), kNoThrow); wec) {
          co_return;
        }
      }
      // With contentLength 25 and a 10-byte body, the client would wait for 15 more bytes if the
      // connection stayed open.
      if (close) {
        boost::system::error_code ignored;
        sock.shutdown(tcp::socket::shutdown_send, ignored);
        sock.close(ignored);
        co_return;
      }
    }
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, sock] = co_await acceptor.async_accept(kNoThrow);
      // An aborted accept or a closed acceptor ends the loop; another error costs one connection
      // at most, and the next is awaited.
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) continue;
      asio::co_spawn(ioc, session(std::move(sock)), asio::detached);
    }
  }
};

HttpStandIn::HttpStandIn(std::vector<Route> routes) : impl_(std::make_unique<Impl>()) {
  setRoutes(std::move(routes));
  const tcp::endpoint any(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(any.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(any);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Spawned before the thread starts, since run() returns at once when it has no work.
  asio::co_spawn(impl_->ioc, impl_->acceptLoop(), asio::detached);
  impl_->thread = std::thread([im = impl_.get()] { im->ioc.run(); });
}

HttpStandIn::~HttpStandIn() {
  // Waiting answers and open connections end with the server.
  impl_->ioc.stop();
  // The join waits for the handler running now, so Impl is not destroyed under it.
  impl_->thread.join();
}

std::uint16_t HttpStandIn::port() const { return impl_->port; }

std::string HttpStandIn::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

void HttpStandIn::setRoutes(std::vector<Route> routes) {
  std::lock_guard lock(impl_->mu);
  // The counters are sized first, because the move below takes the routes away. One lock covers
  // both, so pick does not see new counters with old routes.
  impl_->served.assign(routes.size(), 0);
  impl_->routes = std::move(routes);
}

void HttpStandIn::endDelays() {
  // The timers belong to the server's thread, so the cancel is posted there. A cancelled wait
  // resumes later, so the set does not change during the loop. Delays that start afterwards run in
  // full.
  asio::post(impl_->ioc, [im = impl_.get()] {
    for (asio::steady_timer* t : im->timers) t->cancel();
  });
}

void HttpStandIn::onRequest(std::function<void(const Request&)> fn) {
  std::lock_guard lock(impl_->mu);
  impl_->onRequest = std::move(fn);
}

std::vector<Request> HttpStandIn::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::size_t HttpStandIn::count(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::size_t n = 0;
  for (const Request& r : impl_->requests) {
    if ((method.empty() || r.method == method) && (path.empty() || pathOf(r.target) == path)) ++n;
  }
  return n;
}

// ---- Scripts in JSON ----

namespace script {

// The field names are the keys of the script, and a new field must also be listed in the
// description below.
struct ScriptAnswer {
  std::int64_t status = 200;
  std::optional<std::string> reason;
  std::map<std::string, std::string> headers;
  std::string body;
  std::string bodyFile;
  std::optional<std::int64_t> contentLength;
  std::optional<std::int64_t> cutAfter;
  std::int64_t delayMs = 0;
  std::int64_t bodyDelayMs = 0;
};
BOOST_DESCRIBE_STRUCT(ScriptAnswer, (),
                      (status, reason, headers, body, bodyFile, contentLength, cutAfter, delayMs, bodyDelayMs))

struct ScriptRoute {
  std::string method;
  std::string path;
  std::vector<ScriptAnswer> answers;
};
BOOST_DESCRIBE_STRUCT(ScriptRoute, (), (method, path, answers))

struct Script {
  std::vector<ScriptRoute> routes;
};
BOOST_DESCRIBE_STRUCT(Script, (), (routes))

}  // namespace script

util::Result<std::vector<Route>> loadScript(std::string_view json) {
  auto parsed = util::json::read<script::Script>(json, {.strict = true});
  if (!parsed) return std::unexpected(parsed.error().wrap("script"));
  std::vector<Route> out;
  for (const auto& r : parsed->routes) {
    Route route{r.method, r.path, {}};
    for (const auto& a : r.answers) {
      // Checked before the cast to int, so a huge number is refused and not cut down to some other
      // status.
      if (a.status < 100 || a.status > 999) return util::fail("script: status " + std::to_string(a.status));
      Answer answer{.status = static_cast<int>(a.status), .reason = a.reason, .body = a.body};
      answer.headers.assign(a.headers.begin(), a.headers.end());
      if (!a.bodyFile.empty()) {
        // Read while loading, so the file may be gone by the time the answer is sent. It replaces
        // body when both are given.
        auto bytes = util::ReadFileBytes(a.bodyFile);
        if (!bytes) return std::unexpected(util::SysError("script: read", a.bodyFile, bytes.error()));
        answer.body = std::move(*bytes);
      }
      // Passed on as it is, so -1 in a script means kNoLength.
      answer.contentLength = a.contentLength;
      // A negative count would turn into a huge size; it becomes 0, which sends no body bytes.
      if (a.cutAfter) answer.cutAfter = static_cast<std::size_t>(std::max<std::int64_t>(*a.cutAfter, 0));
      answer.delay = std::chrono::milliseconds(a.delayMs);
      answer.bodyDelay = std::chrono::milliseconds(a.bodyDelayMs);
      route.answers.push_back(std::move(answer));
    }
    out.push_back(std::move(route));
  }
  return out;
}

}  // namespace vorq::testing
