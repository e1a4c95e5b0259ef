#include "web/ws_transport.hpp"

#include "web/http_log.hpp"
#include "web/middleware.hpp"

#include "platform/sysinfo.hpp"
#include "util/task.hpp"
#include "util/text.hpp"
#include "util/fmt_text.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <boost/asio/executor_work_guard.hpp>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>
#include <string>
#include <thread>

namespace vorq::web {

namespace json = boost::json;
namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {

// The default rule of the WebSocket accept: an Origin, when present, must
// name the same host and port as the request's Host header.
bool originAllowed(const Request& r) {
  std::string_view origin = r.header("Origin");
  if (origin.empty()) return true;
  auto u = boost::urls::parse_uri(origin);
  if (!u) return false;
  auto hp = u->encoded_host_and_port();
  return util::EqualFoldASCII(std::string_view(hp.data(), hp.size()), r.header("Host"));
}

}  // namespace

util::Result<WSMessage> decodeWSMessage(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return util::fail(ec.message());
  WSMessage m;
  if (v.is_null()) return m;
  if (!v.is_object()) return util::fail("cannot unmarshal into a message envelope");
  auto& o = v.get_object();
  if (auto* t = o.if_contains("type")) {
    if (!t->is_string() && !t->is_null()) return util::fail("message type is not a string");
    if (t->is_string()) m.type = std::string(t->get_string());
  }
  if (auto* d = o.if_contains("data"); d && !d->is_null()) m.data = std::move(*d);
  return m;
}

Handler WSTransport::handler() {
  return [this](Request& r, Response& w) { serveConnection(r, w); };
}

// ---- The connection ----------------------------------------------------------
//
// A small pool of I/O threads does the socket work of every window. Each
// connection lives on its own strand of that pool and has its own writer
// loop, the coroutine "ws-write-loop:<id>", which sleeps until its queue
// has messages, takes every waiting one and writes them out. Any pool thread
// can run any connection's writer, so a thread the OS holds up for a while
// holds up at most the one connection it is writing, never a fixed share of
// the windows. Beast allows one read and one write in flight on a stream as
// long as both run on its strand, which this gives.
//
// The messages a writer takes together leave in one system call: while the
// writer holds frames back, the socket layer under the stream collects them,
// and the last frame of the batch sends the lot. A writer that fell behind
// therefore catches up at a fraction of the cost of writing one message at a
// time.
//
// Each connection's messages are handled on its own request thread, one at a
// time in arrival order: the next read of a socket starts only after its
// previous message was handled.

namespace {

using error_code = boost::system::error_code;

// The TCP socket under a window's WebSocket stream. After `hold()`, the
// stream's next write is appended to one buffer and reported written; the
// first write without it sends the buffer and its own bytes together. A
// control frame the stream writes on its own between two messages (a pong,
// a close) is never held, so it leaves with everything before it.
class BatchingSocket {
 public:
  using executor_type = tcp::socket::executor_type;
  using next_layer_type = tcp::socket;
  using lowest_layer_type = tcp::socket::lowest_layer_type;

  // A batch larger than this leaves early, so a batch of big messages does
  // not sit in memory twice.
  static constexpr std::size_t kMaxHeldBytes = 256 * 1024;

  explicit BatchingSocket(tcp::socket s) : sock_(std::move(s)) {}

  executor_type get_executor() noexcept { return sock_.get_executor(); }
  tcp::socket& next_layer() { return sock_; }
  lowest_layer_type& lowest_layer() { return sock_.lowest_layer(); }
  void hold() { hold_ = true; }

  // Synchronous calls go straight to the socket: only the accept makes
  // them, before any batch.
  template <class... Args>
  std::size_t read_some(Args&&... args) {
    return sock_.read_some(std::forward<Args>(args)...);
  }
  template <class... Args>
  std::size_t write_some(Args&&... args) {
    return sock_.write_some(std::forward<Args>(args)...);
  }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& b, Handler&& h) {
    return sock_.async_read_some(b, std::forward<Handler>(h));
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& b, Handler&& h) {
    return net::async_initiate<Handler, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          if (held_.empty() && !hold_) return sock_.async_write_some(b, std::move(handler));
          std::size_t n = net::buffer_size(b);
          std::size_t at = held_.size();
          held_.resize(at + n);
          net::buffer_copy(net::buffer(held_.data() + at, n), b);
          bool keep = std::exchange(hold_, false) && held_.size() < kMaxHeldBytes;
          auto ex = net::get_associated_executor(handler, sock_.get_executor());
          if (keep) return net::post(ex, [handler = std::move(handler), n]() mutable { handler(error_code{}, n); });
          net::async_write(sock_, net::buffer(held_),
                           net::bind_executor(ex, [this, handler = std::move(handler), n](error_code ec, std::size_t) mutable {
                             held_.clear();
                             handler(ec, ec ? 0 : n);
                           }));
        },
        h, b);
  }

 private:
  tcp::socket sock_;
  std::string held_;
  bool hold_ = false;
};

// The stream's close handshake ends the TCP connection underneath.
template <class Handler>
void async_teardown(boost::beast::role_type role, BatchingSocket& s, Handler&& h) {
  websocket::async_teardown(role, s.next_layer(), std::forward<Handler>(h));
}

struct Connection;
using Strand = net::strand<net::io_context::executor_type>;

}  // namespace

// The pool: more threads than the CPUs the process may use would not help;
// fewer than two would let one held-up thread stall every writer.
//
// A sender wakes writers through `wakeWriter`, which only notes the
// connection. A pool task, `wakeDirty`, wakes every noted writer, and while
// there is traffic it runs again every millisecond by itself: a steady
// stream of broadcasts then costs its senders no wake-up of another thread
// at all (on a virtual machine each such wake-up can cost the waker tens of
// microseconds). When a round finds nothing to do the task stops, and the
// next sender starts it again; it is also restarted by a sender when the
// OS has held it up for a while, so that another pool thread takes it.
struct WSTransport::IO {
  net::io_context ioc;
  net::executor_work_guard<net::io_context::executor_type> guard = net::make_work_guard(ioc);
  std::vector<std::thread> threads;
  Strand tickStrand = net::make_strand(ioc);
  net::steady_timer tick{tickStrand};
  std::mutex dirtyMu;
  std::vector<std::shared_ptr<Connection>> dirty;
  bool ticking = false;
  std::chrono::steady_clock::time_point lastTick;
  static constexpr auto kTick = std::chrono::milliseconds(1);
  static constexpr auto kTickLate = std::chrono::milliseconds(5);

  void wakeWriter(std::shared_ptr<Connection> c);
  void wakeDirty();

  IO() {
    unsigned n = std::clamp(platform::UsableCPUs(), 2u, 4u);
    for (unsigned i = 0; i < n; ++i)
      threads.emplace_back([this, i] {
        ::pthread_setname_np(::pthread_self(), fmt::format("ws-io-{}", i).c_str());
        for (;;) {
          try {
            ioc.run();
            return;
          } catch (const std::exception& e) {
            httpLog(util::TaskFailureLine(fmt::format("ws-io-{}", i), e.what(), util::CurrentStack()));
          }
        }
      });
  }
  ~IO() {
    guard.reset();
    ioc.stop();
    for (auto& t : threads) t.join();
  }
};

namespace {

struct Connection : std::enable_shared_from_this<Connection> {
  Strand strand;
  websocket::stream<BatchingSocket> ws;
  boost::beast::flat_buffer rbuf;
  // The writer sleeps on this timer; a wake cancels the wait. Touched only
  // on the strand.
  net::steady_timer wake;
  bool ended = false;
  WSClientPtr client;

  // The reader's hand-over to the connection's request thread.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> incoming;
  bool readEnded = false;
  bool quietEnd = false;
  std::string readError;

  const int fd;

  Connection(Strand s, const tcp& proto, tcp::socket::native_handle_type fd)
      : strand(s), ws(tcp::socket(strand, proto, fd)), wake(strand, net::steady_timer::time_point::max()), fd(fd) {}

  // Strand: end the connection's socket work; the reader and the writer
  // see it at their next step. The descriptor itself stays open until the
  // connection is gone, so that `keepsReading` never asks a stranger's.
  void shutdownSocket() {
    ended = true;
    wake.cancel();
    error_code ec;
    auto& sock = ws.next_layer().next_layer();
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.cancel(ec);
  }

  // Any thread: whether the window has taken every byte written to it. On
  // loopback, bytes stay in the socket only while the window's own receive
  // buffer is full, that is, while it does not read.
  bool keepsReading() {
    auto unsent = platform::UnsentBytes(fd);
    return unsent && *unsent == 0;
  }

  // Strand: read one message and hand it to the connection's thread.
  void startRead() {
    if (ended) return finishRead(true, "");
    auto self = shared_from_this();
    ws.async_read(rbuf, [self](error_code ec, std::size_t) {
      if (ec) {
        auto code = self->ws.reason().code;
        bool quiet = self->ended || (ec == websocket::error::closed && (code == websocket::close_code::normal ||
                                                                        code == websocket::close_code::going_away));
        self->client->markClosing();
        return self->finishRead(quiet, ec.message());
      }
      auto data = self->rbuf.data();
      std::string text(static_cast<const char*>(data.data()), data.size());
      self->rbuf.consume(self->rbuf.size());
      std::lock_guard lock(self->mu);
      self->incoming = std::move(text);
      self->cv.notify_one();
    });
  }

  void finishRead(bool quiet, std::string error) {
    std::lock_guard lock(mu);
    readEnded = true;
    quietEnd = quiet;
    readError = std::move(error);
    cv.notify_one();
  }
};

}  // namespace

void WSTransport::IO::wakeWriter(std::shared_ptr<Connection> c) {
  bool post = false;
  {
    std::lock_guard lock(dirtyMu);
    dirty.push_back(std::move(c));
    auto now = std::chrono::steady_clock::now();
    if (!ticking || now - lastTick > kTickLate) {
      post = true;
      ticking = true;
      lastTick = now;
    }
  }
  if (post) net::post(tickStrand, [this] { wakeDirty(); });
}

void WSTransport::IO::wakeDirty() {
  std::vector<std::shared_ptr<Connection>> batch;
  {
    std::lock_guard lock(dirtyMu);
    batch.swap(dirty);
    lastTick = std::chrono::steady_clock::now();
    if (batch.empty()) ticking = false;
  }
  if (batch.empty()) return;
  for (auto& c : batch) net::post(c->strand, [c] { c->wake.cancel(); });
  tick.expires_after(kTick);
  tick.async_wait([this](error_code ec) {
    if (!ec) wakeDirty();
  });
}

namespace {

// The connection's writer: waits for messages in its queue (or the end of
// the connection), writes every waiting one as a text message, and ends
// the connection when a write fails or the queue was closed.
net::awaitable<void> writeLoop(std::shared_ptr<Connection> c) {
  std::deque<WSBytes> batch;
  for (;;) {
    if (c->ended || !c->client->takeAll(batch)) break;
    if (batch.empty()) {
      error_code ec;
      co_await c->wake.async_wait(net::redirect_error(net::use_awaitable, ec));
      continue;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (i + 1 < batch.size()) c->ws.next_layer().hold();
      error_code ec;
      co_await c->ws.async_write(net::buffer(*batch[i]), net::redirect_error(net::use_awaitable, ec));
      if (ec) {
        if (!c->ended && !c->client->closing())
          httpLogf("WS: write error for {}: {}", c->client->id(), ec.message());
        c->client->cancel();
        co_return;
      }
    }
    batch.clear();
  }
  c->client->cancel();
}

}  // namespace

// Defined where IO is complete: a constructor that throws destroys io_.
WSTransport::WSTransport(WSHub& hub, MessageFn onMessage) : hub_(hub), onMessage_(std::move(onMessage)) {}

WSTransport::~WSTransport() = default;

WSTransport::IO& WSTransport::io() {
  std::call_once(ioOnce_, [this] { io_ = std::make_unique<IO>(); });
  return *io_;
}

void WSTransport::serveConnection(Request& r, Response& w) {
  if (!websocket::is_upgrade(r.msg)) {
    httpLog("WS: accept error: websocket: the client is not using the websocket protocol");
    return textError(w, 400, "Bad Request");
  }
  if (!originAllowed(r)) {
    httpLog("WS: accept error: websocket: request origin not allowed");
    return textError(w, 403, "Forbidden");
  }
  std::optional<tcp::socket> taken = r.takeSocket ? r.takeSocket() : std::nullopt;
  if (!taken) {
    httpLog("WS: accept error: connection cannot be taken over");
    return textError(w, 500, "Internal Server Error");
  }
  w.hijacked = true;

  // The socket moves onto its strand of the I/O pool.
  error_code ec;
  auto proto = taken->local_endpoint(ec).protocol();
  if (ec) return;
  auto fd = taken->release(ec);
  if (ec) return;
  IO& io = this->io();
  auto conn = std::make_shared<Connection>(net::make_strand(io.ioc), proto, fd);
  auto& ws = conn->ws;
  ws.read_message_max(kMaxMessageBytes);
  // Each message leaves as one frame; the writer batches frames itself.
  ws.auto_fragment(false);
  // A page offers its page key as a subprotocol; a browser drops a socket
  // whose answer does not name the protocol it offered.
  ws.set_option(websocket::stream_base::decorator(
      [proto = std::string(pageKeyProtocolOf(r))](websocket::response_type& res) {
        res.set(boost::beast::http::field::cache_control, "no-store");
        if (!proto.empty()) res.set(boost::beast::http::field::sec_websocket_protocol, proto);
      }));
  ws.accept(r.msg, ec);  // no other operation runs on the stream yet
  if (ec) {
    httpLogf("WS: accept error: {}", ec.message());
    net::post(conn->strand, [conn] { conn->shutdownSocket(); });
    return;
  }

  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string id = fmt::format("ws-{}", std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  std::weak_ptr<Connection> weak = conn;
  conn->client = std::make_shared<WSClient>(
      id,
      [weak, &io] {
        if (auto c = weak.lock()) io.wakeWriter(std::move(c));
      },
      [weak] {
        if (auto c = weak.lock()) net::post(c->strand, [c] { c->shutdownSocket(); });
      },
      [weak] {
        auto c = weak.lock();
        return c && c->keepsReading();
      });
  WSClientPtr client = conn->client;
  hub_.Register(client);
  // A window that closes its socket gives up its window type from the
  // moment its close frame arrives, before the close handshake completes.
  ws.control_callback([client](websocket::frame_type kind, boost::beast::string_view) {
    if (kind == websocket::frame_type::close) client->markClosing();
  });
  std::string task = "ws-write-loop:" + id;
  net::co_spawn(conn->strand, writeLoop(conn), [task](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      httpLog(util::TaskFailureLine(task, x.what(), util::CurrentStack()));
    } catch (...) {
      httpLog(util::TaskFailureLine(task, "unknown exception", util::CurrentStack()));
    }
  });
  net::post(conn->strand, [conn] { conn->startRead(); });

  // Reader task: this request's thread handles the messages in order.
  for (;;) {
    std::unique_lock lock(conn->mu);
    conn->cv.wait(lock, [&] { return conn->incoming.has_value() || conn->readEnded; });
    if (conn->readEnded) break;
    std::string text = std::move(*conn->incoming);
    conn->incoming.reset();
    lock.unlock();
    auto msg = decodeWSMessage(text);
    if (!msg) {
      httpLogf("WS: invalid JSON from {}: {}", client->id(), msg.error().message());
    } else {
      try {
        onMessage_(client, *msg);
      } catch (const std::exception& e) {
        httpLogf("WS: handling \"{}\" from {} failed: {}", util::CutForLog(msg->type), client->id(), e.what());
      }
    }
    net::post(conn->strand, [conn] { conn->startRead(); });
  }
  if (!conn->quietEnd) httpLogf("WS: read error for {}: {}", client->id(), conn->readError);
  client->markClosing();
  hub_.Unregister(client);
  net::post(conn->strand, [conn] { conn->shutdownSocket(); });
}

}  // namespace vorq::web
