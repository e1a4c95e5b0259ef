#include "web/server.hpp"

#include "web/api.hpp"
#include "web/middleware.hpp"
#include "web/window_messages.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace vorq::web {
namespace {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

class LiveServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto api = std::make_shared<Router>();
    auto echo = [](Request& r, Response& w) {
      auto v = decodeJSON<boost::json::value>(r, w);
      if (!v) return;
      jsonResponse(w, *v);
    };
    api->add("POST", "/echo", echo, kWholeFileBody);
    api->add("POST", "/small", echo);
    api->add("GET", "/panic", [](Request&, Response&) { throw std::runtime_error("boom"); });
    ServerOptions o;
    o.port = 0;
    o.api = api;
    o.maxBodyBytes = [this] { return limit.load(); };
    o.sessionToken = "secret-token";
    o.pageKey = "page-key";
    o.ioTimeout = ioTimeout;
    o.maxConnections = maxConnections;
    o.largeBodyWait = largeBodyWait;
    api->add("GET", "/ws", windows.handler());
    server = std::make_unique<Server>(std::move(o));
    ASSERT_TRUE(server->bind());
    thread = std::thread([this] { ASSERT_TRUE(server->run()); });
    host = "127.0.0.1:" + std::to_string(server->port());
    cookie = server->sessionCookieName() + "=secret-token";
  }
  void TearDown() override {
    EXPECT_TRUE(server->stop(std::chrono::seconds(2)));
    thread.join();
  }

  tcp::socket connect() {
    tcp::socket s(ioc);
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
    return s;
  }
  bhttp::response<bhttp::string_body> roundTrip(tcp::socket& s, bhttp::request<bhttp::string_body> req) {
    if (!req.count(bhttp::field::host)) req.set(bhttp::field::host, host);
    req.prepare_payload();
    bhttp::write(s, req);
    boost::beast::flat_buffer buf;
    bhttp::response<bhttp::string_body> res;
    bhttp::read(s, buf, res);
    return res;
  }
  // The session as a page sends it: the cookie and the page key.
  template <class Message>
  void admit(Message& req) {
    req.set(bhttp::field::cookie, cookie);
    req.set(kPageKeyHeader, "page-key");
  }
  bhttp::response<bhttp::string_body> call(bhttp::verb m, std::string target, std::string body = "",
                                           std::vector<std::pair<std::string, std::string>> headers = {},
                                           bool withCookie = true) {
    auto s = connect();
    bhttp::request<bhttp::string_body> req{m, target, 11};
    if (withCookie) admit(req);
    for (auto& [k, v] : headers) req.set(k, v);
    req.body() = std::move(body);
    return roundTrip(s, std::move(req));
  }

  net::io_context ioc;
  std::chrono::milliseconds ioTimeout{10'000};
  std::size_t maxConnections = 256;
  std::chrono::milliseconds largeBodyWait = ServerOptions{}.largeBodyWait;
  WSHub hub{"boot-1"};
  WindowMessages windows{hub};
  std::atomic<std::int64_t> limit{1000};
  std::unique_ptr<Server> server;
  std::thread thread;
  std::string host, cookie;
};

TEST_F(LiveServer, GuardsRefuseWithTheirOwnTexts) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool withCookie;
    unsigned status;
    const char* body;
  } cases[] = {
      {"no cookie", {}, false, 403, "invalid session\n"},
      {"wrong cookie", {{"Cookie", "x=1; vorq_session_1=secret-token"}}, false, 403, "invalid session\n"},
      {"foreign host", {{"Host", "evil.com"}}, true, 403, "invalid host\n"},
      {"foreign origin", {{"Origin", "http://evil.com"}}, true, 403, "invalid origin\n"},
      {"null origin", {{"Origin", "null"}}, true, 403, "invalid origin\n"},
      {"foreign referer", {{"Referer", "http://evil.com/x"}}, true, 403, "invalid referer\n"},
      {"cross-site", {{"Sec-Fetch-Site", "cross-site"}}, true, 403, "cross-site request refused\n"},
      {"same origin via localhost", {{"Origin", "http://localhost:PORT"}}, true, 200, "1\n"},
      {"same-site fetch", {{"Sec-Fetch-Site", "same-origin"}, {"Referer", "http://HOST/index.html"}}, true, 200, "1\n"},
  };
  for (auto& c : cases) {
    for (auto& [k, v] : c.headers) {
      if (auto p = v.find("PORT"); p != std::string::npos) v.replace(p, 4, std::to_string(server->port()));
      if (auto p = v.find("HOST"); p != std::string::npos) v.replace(p, 4, host);
    }
    auto res = call(bhttp::verb::post, "/api/echo", "1", c.headers, c.withCookie);
    EXPECT_EQ(res.result_int(), c.status) << c.name;
    EXPECT_EQ(res.body(), c.body) << c.name;
    EXPECT_EQ(res[bhttp::field::cache_control], "no-store") << c.name;
    if (c.status == 403) {
      EXPECT_EQ(res[bhttp::field::content_type], "text/plain; charset=utf-8") << c.name;
    }
  }
  // A GET with a foreign Origin passes the origin guard.
  auto res = call(bhttp::verb::get, "/api/nothing", "", {{"Origin", "http://evil.com"}});
  EXPECT_EQ(res.result_int(), 404u);
  EXPECT_EQ(call(bhttp::verb::get, "/api/echo").result_int(), 405u);
}

// A browser sends the cookie to every server on 127.0.0.1, whatever its
// port: the cookie admits only together with the page key, which the pages
// send as a header, a WebSocket subprotocol or (a beacon) a POST's query.
TEST_F(LiveServer, TheCookieAdmitsOnlyWithThePageKey) {
  struct Case {
    const char* name;
    bhttp::verb method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
  } cases[] = {
      {"cookie alone", bhttp::verb::post, "/api/echo", {{"Cookie", "COOKIE"}}, 403},
      {"page key alone", bhttp::verb::post, "/api/echo", {{"X-VORQ-Page-Key", "page-key"}}, 403},
      {"wrong page key", bhttp::verb::post, "/api/echo", {{"Cookie", "COOKIE"}, {"X-VORQ-Page-Key", "page-kez"}}, 403},
      {"page key cut short", bhttp::verb::post, "/api/echo", {{"Cookie", "COOKIE"}, {"X-VORQ-Page-Key", "page"}}, 403},
      {"both", bhttp::verb::post, "/api/echo", {{"Cookie", "COOKIE"}, {"X-VORQ-Page-Key", "page-key"}}, 200},
      {"beacon's query", bhttp::verb::post, "/api/echo?pageKey=page-key", {{"Cookie", "COOKIE"}}, 200},
      {"query of a GET", bhttp::verb::get, "/api/nothing?pageKey=page-key", {{"Cookie", "COOKIE"}}, 403},
      {"GET with the header", bhttp::verb::get, "/api/nothing", {{"Cookie", "COOKIE"}, {"X-VORQ-Page-Key", "page-key"}}, 404},
      {"subprotocol", bhttp::verb::post, "/api/echo",
       {{"Cookie", "COOKIE"}, {"Sec-WebSocket-Protocol", "chat, vorq-key.page-key"}}, 200},
      {"other subprotocol", bhttp::verb::post, "/api/echo", {{"Cookie", "COOKIE"}, {"Sec-WebSocket-Protocol", "page-key"}}, 403},
  };
  for (auto& c : cases) {
    for (auto& [k, v] : c.headers)
      if (v == "COOKIE") v = cookie;
    auto res = call(c.method, c.target, "1", c.headers, false);
    EXPECT_EQ(res.result_int(), c.status) << c.name;
    if (c.status == 403) {
      EXPECT_EQ(res.body(), "invalid session\n") << c.name;
    }
  }

  // The WebSocket: refused with the cookie alone, opened with the key as a
  // subprotocol.
  namespace websocket = boost::beast::websocket;
  websocket::stream<tcp::socket> bare(connect());
  bare.set_option(websocket::stream_base::decorator(
      [this](websocket::request_type& r) { r.set(bhttp::field::cookie, cookie); }));
  websocket::response_type refused;
  boost::system::error_code ec;
  bare.handshake(refused, host, "/api/ws", ec);
  EXPECT_TRUE(ec);
  EXPECT_EQ(refused.result_int(), 403u);
}

TEST_F(LiveServer, BodyLimitIsReadAtEveryRequest) {
  std::string exact = "\"" + std::string(998, 'a') + "\"";  // 1000 bytes
  auto res = call(bhttp::verb::post, "/api/echo", exact);
  EXPECT_EQ(res.result_int(), 200u);
  res = call(bhttp::verb::post, "/api/echo", exact + " ");
  EXPECT_EQ(res.result_int(), 413u);
  EXPECT_EQ(res.body(), "Invalid request: request body too large: it is 1001 bytes and the limit for this request is 1000 bytes\n");
  EXPECT_FALSE(res.keep_alive());
  limit = 2000;
  EXPECT_EQ(call(bhttp::verb::post, "/api/echo", exact + " ").result_int(), 200u);
  // Bodies beyond the parser's own default (1 MB) are bound by the setting.
  limit = 3'000'000;
  std::string large = "\"" + std::string(2'000'000, 'b') + "\"";
  EXPECT_EQ(call(bhttp::verb::post, "/api/echo", large).result_int(), 200u);
  // A route of one small object reads no more than its own limit, whatever
  // the upload limit.
  res = call(bhttp::verb::post, "/api/small", large);
  EXPECT_EQ(res.result_int(), 413u);
  EXPECT_EQ(res.body(), "Invalid request: request body too large: it is 2000002 bytes and the limit for this request is "
                        "1048576 bytes\n");
  EXPECT_EQ(call(bhttp::verb::post, "/api/small", exact).result_int(), 200u);
  res = call(bhttp::verb::post, "/api/echo", "{} {}");
  EXPECT_EQ(res.result_int(), 400u);
  EXPECT_EQ(res.body(), "Invalid request: trailing data after JSON value\n");
}

TEST_F(LiveServer, PanicEndsOnlyItsRequestOnAKeptAliveConnection) {
  auto s = connect();
  bhttp::request<bhttp::string_body> req{bhttp::verb::get, "/api/panic", 11};
  admit(req);
  auto res = roundTrip(s, req);
  EXPECT_EQ(res.result_int(), 500u);
  EXPECT_EQ(res.body(), "");
  auto s2 = connect();
  bhttp::request<bhttp::string_body> echo{bhttp::verb::post, "/api/echo", 11};
  admit(echo);
  echo.body() = "[1]";
  EXPECT_EQ(roundTrip(s2, echo).body(), "[1]\n");
  EXPECT_EQ(roundTrip(s2, echo).body(), "[1]\n");  // same connection
}

TEST_F(LiveServer, PagesAreServedWithoutTheSessionAndNoAddressHandsItOut) {
  // The token in an address does not hand out the cookie: only a launch
  // code does.
  auto res = call(bhttp::verb::get, "/?token=secret-token&dark=1", "", {}, false);
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_FALSE(res.count(bhttp::field::set_cookie));
  EXPECT_EQ(res[bhttp::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(res[bhttp::field::cache_control], "no-cache, no-store, must-revalidate");
  EXPECT_EQ(res[bhttp::field::pragma], "no-cache");
  EXPECT_EQ(res[bhttp::field::expires], "0");
  EXPECT_EQ(call(bhttp::verb::get, "/nothing.js", "", {}, false).result_int(), 404u);
  EXPECT_EQ(call(bhttp::verb::get, "/vendor/leaflet/leaflet.css", "", {}, false)[bhttp::field::content_type],
            "text/css; charset=utf-8");
  EXPECT_EQ(call(bhttp::verb::get, "/", "", {{"Sec-Fetch-Site", "cross-site"}}, false).result_int(), 403u);
}

TEST_F(LiveServer, ALaunchCodeIsTradedOnceForTheSessionCookieAndTheRememberedAddress) {
  const std::string wantCookie =
      server->sessionCookieName() + "=secret-token; Path=/; HttpOnly; SameSite=Strict";
  auto code = server->launchCodes().issue("/logentry.html?dark=1", LaunchCodes::Lifetime::kShort);
  ASSERT_TRUE(code.has_value());
  auto res = call(bhttp::verb::get, "/launch?code=" + *code, "", {}, false);
  // A page of this origin keeps the page key, then moves on to the address.
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res[bhttp::field::content_type], "text/html; charset=utf-8");
  EXPECT_NE(res.body().find("sessionStorage.setItem(\"vorqPageKey\",\"page-key\");}catch(e){}"
                            "location.replace(\"/logentry.html?dark=1\");"),
            std::string::npos)
      << res.body();
  EXPECT_EQ(res[bhttp::field::set_cookie], wantCookie);
  EXPECT_EQ(res[bhttp::field::cache_control], "no-store");
  EXPECT_EQ(res["Referrer-Policy"], "no-referrer");
  // The cookie with the page key opens the API.
  EXPECT_EQ(call(bhttp::verb::post, "/api/echo", "2",
                 {{"Cookie", wantCookie.substr(0, wantCookie.find(';'))}, {"X-VORQ-Page-Key", "page-key"}}, false)
                .body(),
            "2\n");

  // Once only.
  res = call(bhttp::verb::get, "/launch?code=" + *code, "", {}, false);
  EXPECT_EQ(res.result_int(), 403u);
  EXPECT_FALSE(res.count(bhttp::field::set_cookie));
  EXPECT_EQ(res.body(),
            "This launch address is unknown, already used or expired. Open the window from VORQLogger again (with "
            "--browser none, restart VORQLogger for a new address).\n");

  // The forward from a launch page (a file) comes marked cross-site: the
  // window moves on through a page of this origin, which its own pages
  // accept.
  code = server->launchCodes().issue("/notes.html?dark=0&zoom=1.25", LaunchCodes::Lifetime::kShort);
  res = call(bhttp::verb::get, "/launch?code=" + *code, "",
             {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}}, false);
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res[bhttp::field::set_cookie], wantCookie);
  EXPECT_EQ(res[bhttp::field::content_type], "text/html; charset=utf-8");
  EXPECT_NE(res.body().find("location.replace(\"/notes.html?dark=0\\u0026zoom=1.25\");"), std::string::npos)
      << res.body();
  EXPECT_EQ(server->launchCodes().pending(), 0u);

  // Refusals, none of which uses up a valid code.
  code = server->launchCodes().issue("/", LaunchCodes::Lifetime::kUntilUsed);
  struct Case {
    const char* name;
    bhttp::verb method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
  } cases[] = {
      {"no code", bhttp::verb::get, "/launch", {}, 403},
      {"empty code", bhttp::verb::get, "/launch?code=", {}, 403},
      {"unknown code", bhttp::verb::get, "/launch?code=" + std::string(64, 'a'), {}, 403},
      {"code with a suffix", bhttp::verb::get, "/launch?code=" + *code + "0", {}, 403},
      {"post", bhttp::verb::post, "/launch?code=" + *code, {}, 405},
      {"foreign host", bhttp::verb::get, "/launch?code=" + *code, {{"Host", "evil.example"}}, 403},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.target, "", c.headers, false);
    EXPECT_EQ(r.result_int(), c.status) << c.name;
    EXPECT_FALSE(r.count(bhttp::field::set_cookie)) << c.name;
  }
  EXPECT_EQ(call(bhttp::verb::get, "/launch?code=" + *code, "", {}, false).result_int(), 200u);
}

TEST_F(LiveServer, StopEndsIdleKeptAliveConnectionsAtOnce) {
  auto s = connect();
  bhttp::request<bhttp::string_body> req{bhttp::verb::get, "/", 11};
  EXPECT_EQ(roundTrip(s, req).result_int(), 200u);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(server->stop(std::chrono::seconds(2)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
}

// A server with a short time-out and a small connection cap.
class LimitedServer : public LiveServer {
 protected:
  LimitedServer() {
    ioTimeout = std::chrono::milliseconds(300);
    maxConnections = 8;
  }
  // Whether the server closed the connection: waits up to 20 s (far beyond
  // the time-out) for the end of the stream.
  static bool closedByServer(tcp::socket& s) {
    pollfd p{s.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 20'000) <= 0) return false;
    char c;
    return ::recv(s.native_handle(), &c, 1, 0) <= 0;
  }
};

TEST_F(LimitedServer, IdleAndTricklingConnectionsAreClosedAfterTheTimeOut) {
  // Half a header, then nothing.
  auto half = connect();
  net::write(half, net::buffer(std::string_view("GET / HTTP/1.1\r\nHo")));
  EXPECT_TRUE(closedByServer(half));

  // A kept-alive connection that sends no next request.
  auto idle = connect();
  bhttp::request<bhttp::string_body> req{bhttp::verb::get, "/", 11};
  EXPECT_EQ(roundTrip(idle, req).result_int(), 200u);
  EXPECT_TRUE(closedByServer(idle));

  // A header sent one byte at a time, each well within the time-out: the
  // deadline covers the whole header, so the server still lets go.
  auto trickle = connect();
  std::string header = "GET / HTTP/1.1\r\nX-Slow: " + std::string(1000, 'a');
  bool closed = false;
  for (char c : header) {
    if (::send(trickle.native_handle(), &c, 1, MSG_NOSIGNAL) != 1) {
      closed = true;
      break;
    }
    pollfd p{trickle.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      closed = true;
      break;
    }
  }
  EXPECT_TRUE(closed);

  // A body that stops half way.
  auto body = connect();
  net::write(body, net::buffer(fmt::format("POST /api/echo HTTP/1.1\r\nHost: {}\r\nCookie: {}\r\nX-VORQ-Page-Key: page-key\r\n"
                                           "Content-Length: 10\r\n\r\n[1,",
                                           host, cookie)));
  EXPECT_TRUE(closedByServer(body));
}

TEST_F(LimitedServer, IdleConnectionsBeyondTheCapDoNotLockOutARequest) {
  // Far more idle connections than the cap: the oldest make room for the
  // newer ones, so the server never holds more than the cap.
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(connect());
  bhttp::request<bhttp::string_body> echo{bhttp::verb::post, "/api/echo", 11};
  admit(echo);
  echo.body() = "[7]";
  auto s = connect();
  EXPECT_EQ(roundTrip(s, echo).body(), "[7]\n");
  EXPECT_EQ(roundTrip(s, echo).body(), "[7]\n");
  // Every idle connection beyond the cap was ended at once, long before the
  // time-out could have ended it.
  int closed = 0;
  for (auto& c : idle) {
    pollfd p{c.native_handle(), POLLIN, 0};
    char b;
    if (::poll(&p, 1, 0) > 0 && ::recv(c.native_handle(), &b, 1, MSG_DONTWAIT) <= 0) ++closed;
  }
  EXPECT_GE(closed, 40 - static_cast<int>(maxConnections) + 1);
}

TEST_F(LimitedServer, AWebSocketOutlivesTheTimeOut) {
  namespace websocket = boost::beast::websocket;
  websocket::stream<tcp::socket> ws(connect());
  ws.set_option(websocket::stream_base::decorator([this](websocket::request_type& r) {
    r.set(bhttp::field::cookie, cookie);
    r.set(bhttp::field::sec_websocket_protocol, "other, vorq-key.page-key");
  }));
  websocket::response_type answer;
  ws.handshake(answer, host, "/api/ws");
  // The protocol that carried the page key is named back.
  EXPECT_EQ(answer[bhttp::field::sec_websocket_protocol], "vorq-key.page-key");
  std::this_thread::sleep_for(ioTimeout * 4);
  ws.write(net::buffer(std::string_view(R"({"type":"register","data":{"windowType":"main"}})")));
  boost::beast::flat_buffer buf;
  ws.read(buf);  // the registration's first answer
  EXPECT_NE(boost::beast::buffers_to_string(buf.data()).find("server-boot"), std::string::npos);
  ws.close(websocket::close_code::normal);
}

// With the ordinary time-out: the short one of LimitedServer can end the
// header read of a starved test before the limit is reached.
TEST_F(LiveServer, GuardsDecideOnTheHeaderAndAnOversizedHeaderIsRefused) {
  // A refused request is answered without waiting for the body it declares.
  auto s = connect();
  net::write(s, net::buffer(fmt::format("POST /api/echo HTTP/1.1\r\nHost: {}\r\nContent-Length: 900\r\n\r\n[", host)));
  boost::beast::flat_buffer buf;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(s, buf, res);
  EXPECT_EQ(res.result_int(), 403u);
  EXPECT_EQ(res.body(), "invalid session\n");

  // A header over 64 KiB is answered 431.
  auto big = connect();
  std::string head = "GET / HTTP/1.1\r\nHost: " + host + "\r\n";
  for (int i = 0; i < 3; ++i) head += fmt::format("X-Big-{}: {}\r\n", i, std::string(30 * 1024, 'a'));
  boost::system::error_code ec;
  net::write(big, net::buffer(head + "\r\n"), ec);
  bhttp::response<bhttp::string_body> bigRes;
  boost::beast::flat_buffer bigBuf;
  bhttp::read(big, bigBuf, bigRes, ec);
  EXPECT_EQ(bigRes.result_int(), 431u) << ec.message();
}

// A body of the session trickled a byte at a time (each well within the
// ten-second time-out) is cut once it falls behind the minimum rate, long
// before the time-out could end it.
TEST_F(LiveServer, ABodyBelowTheMinimumRateIsCut) {
  limit = 1 << 20;
  auto slow = connect();
  net::write(slow, net::buffer(fmt::format("POST /api/echo HTTP/1.1\r\nHost: {}\r\nCookie: {}\r\nX-VORQ-Page-Key: page-key\r\n"
                                           "Content-Length: 100000\r\n\r\n",
                                           host, cookie)));
  auto t0 = std::chrono::steady_clock::now();
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(8)) {
    char c = ' ';
    if (::send(slow.native_handle(), &c, 1, MSG_NOSIGNAL) != 1) break;
    pollfd p{slow.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) closed = true;
  }
  EXPECT_TRUE(closed);
}

// A client still sending a body the server refused on its header (a loaded
// machine's window is slow to send) gets the refusal, not a reset: every
// part it sends is taken, and the answer is there to read at the end.
TEST_F(LiveServer, ARefusedBodyStillBeingSentGetsItsAnswer) {
  auto s = connect();
  const std::size_t size = 2'000'000;
  net::write(s, net::buffer(fmt::format("POST /api/small HTTP/1.1\r\nHost: {}\r\nCookie: {}\r\nX-VORQ-Page-Key: page-key\r\n"
                                        "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n",
                                        host, cookie, size)));
  // 4 s of sending at 500 kB/s, well over the minimum rate.
  const std::string part(50'000, ' ');
  for (std::size_t sent = 0; sent < size; sent += part.size()) {
    ASSERT_EQ(::send(s.native_handle(), part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()))
        << "the server stopped taking the body after " << sent << " bytes: " << std::strerror(errno);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  bhttp::response<bhttp::string_body> res;
  boost::beast::flat_buffer b;
  boost::system::error_code ec;
  bhttp::read(s, b, res, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(res.result_int(), 413u);
  EXPECT_EQ(res.body(), "Invalid request: request body too large: it is 2000000 bytes and the limit for this request is "
                        "1048576 bytes\n");
}

TEST_F(LimitedServer, ConnectionsWithoutTheSessionCannotHoldOutTheWindows) {
  // A window's kept-alive connection, trusted by its first request.
  auto window = connect();
  bhttp::request<bhttp::string_body> echo{bhttp::verb::post, "/api/echo", 11};
  admit(echo);
  echo.body() = "[1]";
  EXPECT_EQ(roundTrip(window, echo).body(), "[1]\n");
  // Far more connections without the session than the cap, each busy with
  // a request for a page whose header never ends.
  std::vector<tcp::socket> hostile;
  for (int i = 0; i < 30; ++i) {
    hostile.push_back(connect());
    net::write(hostile.back(), net::buffer(std::string_view("GET / HTTP/1.1\r\nX-Slow: a")));
  }
  // The window's connection is still served, and a new one gets in too.
  EXPECT_EQ(roundTrip(window, echo).body(), "[1]\n");
  auto fresh = connect();
  EXPECT_EQ(roundTrip(fresh, echo).body(), "[1]\n");
}

// Large bodies take turns: the upload limit here holds one of these bodies
// at a time, never two. A body has its turn when the server answers its
// "Expect: 100-continue" (the server reads no body before its turn).
class LargeTurns : public LiveServer {
 protected:
  static constexpr std::size_t kBodyBytes = 2'000'000;
  LargeTurns() { limit = 3'000'000; }

  // The header of a large echo.
  tcp::socket startLarge(bool expectContinue = true) {
    auto s = connect();
    net::write(s, net::buffer(fmt::format("POST /api/echo HTTP/1.1\r\nHost: {}\r\nCookie: {}\r\nX-VORQ-Page-Key: page-key\r\n"
                                          "Content-Type: application/json\r\nContent-Length: {}\r\n{}\r\n",
                                          host, cookie, kBodyBytes, expectContinue ? "Expect: 100-continue\r\n" : "")));
    return s;
  }
  static std::string body() { return "\"" + std::string(kBodyBytes - 2, 'b') + "\""; }

  // Waits for the socket to have something to read (or its end); an
  // answer that does not come within 20 s fails the test instead of
  // hanging it.
  static bool readable(tcp::socket& s, int timeoutMs = 20'000) {
    pollfd p{s.native_handle(), POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
  }
  // One answer's head, read a byte at a time so that nothing after it is
  // taken; what came before the end of the stream when it ends early.
  static std::string readHead(tcp::socket& s) {
    std::string head;
    while (!head.ends_with("\r\n\r\n") && readable(s)) {
      char c;
      if (::recv(s.native_handle(), &c, 1, 0) != 1) break;
      head += c;
    }
    return head;
  }
  // One whole answer, read within the same 20 s.
  static bhttp::response<bhttp::string_body> readAnswer(tcp::socket& s) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(boost::none);
    boost::system::error_code ec;
    const std::string head = readHead(s);
    parser.put(net::buffer(head), ec);
    EXPECT_TRUE(parser.is_header_done()) << head;
    std::string body(parser.content_length().value_or(0), '\0');
    std::size_t got = 0;
    while (got < body.size() && readable(s)) {
      ssize_t n = ::recv(s.native_handle(), body.data() + got, body.size() - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got > 0) parser.put(net::buffer(body.data(), got), ec);
    EXPECT_TRUE(parser.is_done()) << head << got << " bytes of the body";
    return parser.release();
  }
  // Waits until the server reports `n` bodies waiting for their turn.
  bool waitingBecomes(std::size_t n) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server->largeBodiesWaiting() != n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Starts a large body and waits for its turn, then sends half of it.
  tcp::socket holdHalfSent() {
    auto s = startLarge();
    EXPECT_EQ(readHead(s), "HTTP/1.1 100 Continue\r\n\r\n");
    net::write(s, net::buffer(body().substr(0, kBodyBytes / 2)));
    return s;
  }
  void finish(tcp::socket& s) { net::write(s, net::buffer(body().substr(kBodyBytes / 2))); }
};

TEST_F(LargeTurns, AWaitingBodyGetsItsTurnWhenTheHolderIsAnswered) {
  auto first = holdHalfSent();
  auto second = startLarge();
  ASSERT_TRUE(waitingBecomes(1));
  // The server goes on serving others meanwhile, and the second body still
  // waits while the first is held half sent.
  EXPECT_EQ(call(bhttp::verb::post, "/api/echo", "[1]").body(), "[1]\n");
  EXPECT_EQ(server->largeBodiesWaiting(), 1u);
  EXPECT_FALSE(readable(second, 0));

  finish(first);
  auto res = readAnswer(first);
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res.body(), body() + "\n");
  EXPECT_EQ(readHead(second), "HTTP/1.1 100 Continue\r\n\r\n");
  net::write(second, net::buffer(body()));
  res = readAnswer(second);
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res.body(), body() + "\n");
  EXPECT_EQ(server->largeBodiesWaiting(), 0u);
}

class LargeTurnsShortWait : public LargeTurns {
 protected:
  LargeTurnsShortWait() { largeBodyWait = std::chrono::milliseconds(300); }
};

TEST_F(LargeTurnsShortWait, ABodyThatFindsNoTurnInTimeIsAnswered429AndTheHolderGoesOn) {
  auto holder = holdHalfSent();
  const std::string text =
      "Too many large requests at once: this one (2000000 bytes) found no turn within 0.3 seconds; send it again "
      "when the others are done\n";
  // One waits to be told to send its body; the other, as a browser does,
  // sends it straight away and reads the answer after.
  auto asking = startLarge(true);
  auto sending = startLarge(false);
  std::thread sender([&] {
    boost::system::error_code ec;
    net::write(sending, net::buffer(body()), ec);  // cut short when the server is done with it
  });
  for (auto* s : {&asking, &sending}) {
    auto res = readAnswer(*s);
    EXPECT_EQ(res.result_int(), 429u);
    EXPECT_EQ(res.body(), text);
    EXPECT_EQ(res[bhttp::field::content_type], "text/plain; charset=utf-8");
    EXPECT_FALSE(res.keep_alive());
  }
  sender.join();

  // The holder's body is read and answered whole, and its connection kept.
  finish(holder);
  auto res = readAnswer(holder);
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res.body(), body() + "\n");
  bhttp::request<bhttp::string_body> small{bhttp::verb::post, "/api/echo", 11};
  admit(small);
  small.body() = "[2]";
  EXPECT_EQ(roundTrip(holder, small).body(), "[2]\n");
  // Its turn was given back and the refused ones took none: the next large
  // body has its turn at once.
  auto next = startLarge();
  EXPECT_EQ(readHead(next), "HTTP/1.1 100 Continue\r\n\r\n");
  net::write(next, net::buffer(body()));
  EXPECT_EQ(readAnswer(next).result_int(), 200u);
}

// The wait here is the ordinary 30 s, beyond the 20 s the test waits for an
// answer: only the stop can end it.
TEST_F(LargeTurns, StopEndsTheWaitersAndFinishesTheHolder) {
  auto holder = holdHalfSent();
  auto waiter = startLarge();
  ASSERT_TRUE(waitingBecomes(1));
  util::Status stopped;
  std::thread stopper([&] { stopped = server->stop(std::chrono::seconds(10)); });
  // The waiter is let go without an answer while the holder's body is still
  // half sent; the holder is answered once its body is in.
  EXPECT_EQ(readHead(waiter), "");
  EXPECT_EQ(server->largeBodiesWaiting(), 0u);
  finish(holder);
  auto res = readAnswer(holder);
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res.body(), body() + "\n");
  EXPECT_FALSE(res.keep_alive());
  stopper.join();
  EXPECT_TRUE(stopped) << stopped.error().message();
}

TEST(ServerLimits, TheCapFollowsTheDescriptorLimit) {
  EXPECT_EQ(connectionCap(256, RLIM_INFINITY), 256u);
  EXPECT_EQ(connectionCap(256, 1'048'576), 256u);
  EXPECT_EQ(connectionCap(256, 1024), 256u);
  // Under 128 descriptors, a connection's two and the reserve stay within.
  EXPECT_EQ(connectionCap(256, 128), 32u);
  EXPECT_LE(connectionCap(256, 128) * 2 + 64, 128u);
  EXPECT_EQ(connectionCap(256, 10), 1u);
  EXPECT_EQ(connectionCap(0, 1024), 1u);
}

// Runs in a child process with a low descriptor limit: when the limit
// stops the server from taking a queued connection, the accept loop waits
// between attempts instead of spinning.
TEST(ServerLimits, AcceptLoopDoesNotSpinWhenDescriptorsRunOut) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ServerOptions o;
    o.port = 0;
    Server server(std::move(o));
    if (!server.bind()) ::_exit(2);
    std::thread t([&] { (void)server.run(); });
    // The client socket and its connection, then every free descriptor
    // taken, so the server cannot accept the queued connection.
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 256);
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(6);
    std::vector<int> filler;
    for (;;) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      filler.push_back(fd);
    }
    if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(4);
    clockid_t cpu;
    if (::pthread_getcpuclockid(t.native_handle(), &cpu) != 0) ::_exit(5);
    auto cpuNow = [&] {
      timespec ts{};
      ::clock_gettime(cpu, &ts);
      return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
    };
    double before = cpuNow();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double used = cpuNow() - before;
    // A spinning loop burns most of the second; waiting burns next to nothing.
    ::_exit(used < 250 ? 0 : 10);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: the accept loop spun while descriptors ran out";
}

}  // namespace
}  // namespace vorq::web
