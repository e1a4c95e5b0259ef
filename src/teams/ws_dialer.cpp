#include "teams/ws_dialer.hpp"
#include "teams/beast_ssl.hpp"  // first of Beast's headers

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/url.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

#include "logger/logger.hpp"

namespace vorq::teams {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

using SecureWS = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
using PlainWS = websocket::stream<beast::tcp_stream>;

std::string errorText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& se) {
    return se.code().message();
  } catch (const std::exception& ex) {
    return ex.what();
  }
}

// Runs one operation on the connection's own I/O thread and waits for it
// within the context; a context that ends first breaks the connection, which
// makes the operation fail.
template <class Conn>
std::exception_ptr runOp(Conn& conn, const Context& ctx, asio::awaitable<void> op) {
  auto done = std::make_shared<std::promise<std::exception_ptr>>();
  auto result = done->get_future();
  asio::co_spawn(conn.strand, std::move(op), [done](std::exception_ptr e) { done->set_value(e); });
  std::stop_callback onStop(ctx.stop, [&conn] { conn.breakOff(); });
  if (ctx.deadline) {
    if (result.wait_until(*ctx.deadline) == std::future_status::timeout) conn.breakOff();
  }
  auto e = result.get();
  if (e && ctx.stop.stop_requested()) return std::make_exception_ptr(std::runtime_error("context canceled"));
  if (e && ctx.deadline && std::chrono::steady_clock::now() >= *ctx.deadline) {
    return std::make_exception_ptr(std::runtime_error("context deadline exceeded"));
  }
  return e;
}

// Messages read ahead of the reader: a burst (a replay after "sync") is taken
// from memory without a round trip to the I/O thread for each message, and
// the relay is not read further while this much waits.
constexpr std::size_t kReadAheadMessages = 256;
constexpr std::size_t kReadAheadBytes = kMaxReadBytes;

template <class WS>
class WSFrameConn final : public FrameConn {
 public:
  template <class... Args>
  explicit WSFrameConn(Args&&... args)
      : strand(asio::make_strand(ioc_)), ws(strand, std::forward<Args>(args)...), work_(asio::make_work_guard(ioc_)) {
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~WSFrameConn() override {
    breakOff();
    work_.reset();
    ioc_.stop();
    thread_.join();
  }

  util::Status Close() override {
    // A clean close needs the write side; a writer stuck on a full window
    // keeps it, and then the connection is simply broken off.
    std::unique_lock lock(writeMu_, std::try_to_lock);
    if (lock.owns_lock() && !closed_.exchange(true)) {
      auto e = runOp(*this, Context::WithTimeout(std::chrono::seconds(2)), [this]() -> asio::awaitable<void> {
        co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
      }());
      (void)e;  // the peer may be gone already; the connection ends either way
    }
    breakOff();
    return {};
  }

  util::Result<std::string> ReadFrame(const Context& ctx) override {
    std::unique_lock lock(readMu_);
    if (!readLoopStarted_) {
      readLoopStarted_ = true;
      asio::co_spawn(strand, readLoop(), asio::detached);
    }
    auto ready = [this] { return !ahead_.empty() || readErr_.has_value(); };
    if (ctx.deadline) {
      readCv_.wait_until(lock, ctx.stop, *ctx.deadline, ready);
    } else {
      readCv_.wait(lock, ctx.stop, ready);
    }
    if (!ahead_.empty()) {
      std::string msg = std::move(ahead_.front());
      ahead_.pop_front();
      aheadBytes_ -= msg.size();
      if (loopPaused_) {
        loopPaused_ = false;
        asio::post(strand, [this] { room_.cancel(); });
      }
      return msg;
    }
    if (readErr_) return util::fail(*readErr_);
    lock.unlock();
    breakOff();  // an ended context ends the connection, as a failed read does
    if (ctx.stop.stop_requested()) return util::fail("teams: read: context canceled");
    return util::fail("teams: read: context deadline exceeded");
  }

  util::Status WriteFrame(const Context& ctx, std::string_view frame) override {
    std::unique_lock lock(writeMu_, std::defer_lock);
    // The wait for the write lock counts inside the caller's limit.
    if (ctx.deadline) {
      if (!lock.try_lock_until(*ctx.deadline)) return util::fail("teams: write: context deadline exceeded");
    } else {
      lock.lock();
    }
    auto e = runOp(*this, ctx, [this, frame]() -> asio::awaitable<void> {
      ws.text(true);
      co_await ws.async_write(asio::buffer(frame.data(), frame.size()), asio::use_awaitable);
    }());
    if (e) {
      breakOff();
      return util::fail("teams: write: " + errorText(e));
    }
    return {};
  }

  // Breaks the connection off: every pending and later operation fails.
  void breakOff() {
    asio::post(strand, [this] {
      broken_ = true;
      room_.cancel();
      beast::error_code ec;
      beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(ws).socket().close(ec);
      resolver.cancel();
    });
  }

  asio::io_context ioc_;
  asio::strand<asio::io_context::executor_type> strand;
  WS ws;
  tcp::resolver resolver{strand};

 private:
  // Reads messages on the I/O thread into `ahead_` until a read fails, the
  // connection is broken off or a message passes the size limit.
  asio::awaitable<void> readLoop() {
    for (;;) {
      for (;;) {
        {
          std::lock_guard lock(readMu_);
          loopPaused_ = ahead_.size() >= kReadAheadMessages || aheadBytes_ >= kReadAheadBytes;
          if (!loopPaused_) break;
        }
        if (broken_) break;
        room_.expires_at(asio::steady_timer::time_point::max());
        beast::error_code ec;
        co_await room_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      beast::flat_buffer buf;
      std::string err;
      // Read in pieces and count: Beast's own limit answers an oversized
      // message with a close handshake whose outcome then hides the reason.
      try {
        if (broken_) throw std::runtime_error("Operation canceled");
        do {
          co_await ws.async_read_some(buf, 64 * 1024, asio::use_awaitable);
          if (buf.size() > kMaxReadBytes) {
            err = fmt::format("teams: relay message over {} bytes; connection closed", kMaxReadBytes);
            logger::Line(err);
            break;
          }
        } while (!ws.is_message_done());
      } catch (...) {
        err = "teams: read: " + errorText(std::current_exception());
      }
      const bool failed = !err.empty();
      if (failed) breakOff();  // a read that fails ends the connection
      {
        std::lock_guard lock(readMu_);
        if (err.empty()) {
          ahead_.push_back(beast::buffers_to_string(buf.data()));
          aheadBytes_ += ahead_.back().size();
        } else {
          readErr_ = std::move(err);
        }
      }
      readCv_.notify_all();
      if (failed) co_return;
    }
  }

  asio::steady_timer room_{strand};  // wakes a read loop paused by a full read-ahead
  bool broken_ = false;              // on the I/O thread
  std::mutex readMu_;
  std::condition_variable_any readCv_;
  std::deque<std::string> ahead_;
  std::size_t aheadBytes_ = 0;
  std::optional<std::string> readErr_;
  bool readLoopStarted_ = false;
  bool loopPaused_ = false;

  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  std::timed_mutex writeMu_;
  std::atomic<bool> closed_{false};
};

}  // namespace

util::Result<std::unique_ptr<FrameConn>> WebSocketDialer::Dial(const Context& ctx, const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return util::fail(fmt::format("teams: dial: {}", parsed.error().message()));
  const bool secure = parsed->scheme_id() == boost::urls::scheme::wss;
  if (!secure && parsed->scheme_id() != boost::urls::scheme::ws) {
    return util::fail(fmt::format("teams: dial: unsupported scheme {}", std::string(parsed->scheme())));
  }
  std::string host = parsed->host_address();  // without brackets for IPv6
  std::string port = parsed->has_port() ? std::string(parsed->port()) : (secure ? "443" : "80");
  std::string hostHeader = std::string(parsed->encoded_host_and_port());
  std::string target = std::string(parsed->encoded_resource());
  if (target.empty()) target = "/";

  auto handshake = [&](auto& conn, auto tlsStep) -> asio::awaitable<void> {
    auto results = co_await conn.resolver.async_resolve(host, port, asio::use_awaitable);
    co_await beast::get_lowest_layer(conn.ws).async_connect(results, asio::use_awaitable);
    // Frames are small and each is due at once: no waiting to fill a segment.
    beast::get_lowest_layer(conn.ws).socket().set_option(tcp::no_delay(true));
    co_await tlsStep();
    co_await conn.ws.async_handshake(hostHeader, target, asio::use_awaitable);
  };

  if (!secure) {
    auto conn = std::make_unique<WSFrameConn<PlainWS>>();
    auto e = runOp(*conn, ctx, handshake(*conn, []() -> asio::awaitable<void> { co_return; }));
    if (e) return util::fail(fmt::format("teams: dial {}: {}", hostHeader, errorText(e)));
    return std::unique_ptr<FrameConn>(std::move(conn));
  }

  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_default_verify_paths();
  tls.set_verify_mode(asio::ssl::verify_peer);
  auto conn = std::make_unique<WSFrameConn<SecureWS>>(tls);
  SSL* ssl = conn->ws.next_layer().native_handle();
  boost::system::error_code ec;
  (void)asio::ip::make_address(host, ec);
  if (ec) {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  }
  auto e = runOp(*conn, ctx, handshake(*conn, [&conn]() -> asio::awaitable<void> {
    co_await conn->ws.next_layer().async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
  }));
  if (e) {
    // OpenSSL's own text for a refused certificate is whatever error sits
    // first in its queue ("EVP lib", "certificate verify failed"); the
    // verification result says what was wrong with it.
    if (long v = SSL_get_verify_result(ssl); v != X509_V_OK) {
      return util::fail(fmt::format("teams: dial {}: the relay's certificate was refused: {}", hostHeader,
                                    X509_verify_cert_error_string(v)));
    }
    return util::fail(fmt::format("teams: dial {}: {}", hostHeader, errorText(e)));
  }
  return std::unique_ptr<FrameConn>(std::move(conn));
}

}  // namespace vorq::teams
