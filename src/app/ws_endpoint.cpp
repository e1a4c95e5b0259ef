#include "app/ws_endpoint.hpp"

#include "app/http_log.hpp"

#include "platform/sysinfo.hpp"
#include "util/task.hpp"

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
#include <cmath>
#include <deque>
#include <thread>

namespace vorq::app {

namespace json = boost::json;
namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr auto kDuplicateGraceStep = std::chrono::milliseconds(10);
constexpr int kDuplicateGraceSteps = 25;

const json::value* field(const std::optional<json::value>& data, std::string_view key) {
  if (!data || !data->is_object()) return nullptr;
  return data->get_object().if_contains(key);
}

std::string textField(const std::optional<json::value>& data, std::string_view key) {
  const json::value* v = field(data, key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

bool isObject(const std::optional<json::value>& data) { return data && data->is_object(); }

// Log form of a JSON value that may be absent.
std::string show(const json::value* v) {
  if (!v) return "<nil>";
  if (v->is_string()) return std::string(v->get_string());
  return json::serialize(*v);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The default rule of the WebSocket accept: an Origin, when present, must
// name the same host and port as the request's Host header.
bool originAllowed(const Request& r) {
  std::string_view origin = r.header("Origin");
  if (origin.empty()) return true;
  auto u = boost::urls::parse_uri(origin);
  if (!u) return false;
  auto hp = u->encoded_host_and_port();
  return iequals(std::string_view(hp.data(), hp.size()), r.header("Host"));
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

std::string logFilenameStem(std::string_view path) {
  if (path.empty()) return {};
  auto slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

std::optional<std::string> WindowMessages::logEntryCall() const {
  std::lock_guard lock(callMu_);
  return logEntryCall_;
}

Handler WindowMessages::handler() {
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
struct WindowMessages::IO {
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

void WindowMessages::IO::wakeWriter(std::shared_ptr<Connection> c) {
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

void WindowMessages::IO::wakeDirty() {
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

// Both after IO is complete: the member that owns it is destroyed in each.
WindowMessages::WindowMessages(WSHub& hub, WindowSeams seams) : hub_(hub), seams_(std::move(seams)) {}
WindowMessages::~WindowMessages() = default;

WindowMessages::IO& WindowMessages::io() {
  std::call_once(ioOnce_, [this] { io_ = std::make_unique<IO>(); });
  return *io_;
}

void WindowMessages::serveConnection(Request& r, Response& w) {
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
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(boost::beast::http::field::cache_control, "no-store"); }));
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
        handleMessage(client, *msg);
      } catch (const std::exception& e) {
        httpLogf("WS: handling \"{}\" from {} failed: {}", msg->type, client->id(), e.what());
      }
    }
    net::post(conn->strand, [conn] { conn->startRead(); });
  }
  if (!conn->quietEnd) httpLogf("WS: read error for {}: {}", client->id(), conn->readError);
  client->markClosing();
  hub_.Unregister(client);
  net::post(conn->strand, [conn] { conn->shutdownSocket(); });
}

// ---- Dispatch -------------------------------------------------------------

void WindowMessages::handleMessage(const WSClientPtr& c, const WSMessage& m) {
  const std::string& t = m.type;
  const auto& data = m.data;
  auto relayTo = [&](std::string_view windowType) { hub_.SendToWindow(windowType, t, data); };
  auto toOthers = [&] { hub_.BroadcastExcept(c, t, data); };

  if (t == "register") return handleRegister(c, data);
  if (t == "request-data") return handleRequestData(c, data);
  if (t == "focus-window") return handleFocusWindow(data);
  if (t == "focus-all-windows") {
    if (c->windowType() != "main") {
      httpLogf("WS: ignoring focus-all-windows from non-main client {} (windowType={})", c->id(), c->windowType());
      return;
    }
    if (seams_.focusAllWindows) {
      auto fn = seams_.focusAllWindows;
      std::thread([fn] {
        try {
          fn();
        } catch (const std::exception& e) {
          httpLogf("task \"focus-all-windows\" failed: {}", e.what());
        }
      }).detach();
    }
    return;
  }
  if (t == "main-closing") {
    // Only the main window may end the program.
    if (c->windowType() != "main") {
      httpLogf("WS: ignoring main-closing from non-main client {} (windowType={})", c->id(), c->windowType());
      return;
    }
    // The children's notice is queued before the quit is raised, so that
    // shutdown finds it already on its way.
    hub_.BroadcastExcept(c, "main-closing");
    hub_.MainClosingReceived();
    return;
  }
  if (t == "window-closing") {
    if (isObject(data)) httpLogf("WS: window-closing from {}", show(field(data, "windowId")));
    c->setClosingCleanly();
    if (c->windowType() == "teams" && seams_.teamsWindowFocus) seams_.teamsWindowFocus(false);
    return relayTo("main");
  }
  if (t == "window-ready") {
    if (isObject(data)) httpLogf("WS: window-ready from {}", show(field(data, "windowId")));
    return toOthers();
  }
  if (t == "log-loaded" || t == "log-station-changed") return toOthers();
  if (t == "logentry-switch-restore-ack") return hub_.BroadcastExcept(c, t);
  if (t == "logentry-call") {
    std::string call = textField(data, "call");
    {
      std::lock_guard lock(callMu_);
      logEntryCall_ = call;
    }
    return hub_.SendToWindow("skimmer-map", "logentry-call", json::value{{"call", call}});
  }
  if (t == "skimmer-map-sync-request") {
    hub_.SendToWindow("skimmer", "skimmer-map-sync-request");
    if (!hub_.HasWindowType("skimmer")) hub_.SendToClient(c, "skimmer-map-no-skimmer");
    if (auto call = logEntryCall()) hub_.SendToClient(c, "logentry-call", json::value{{"call", *call}});
    return;
  }
  if (t == "skimmer-spots-cleared") {
    if (seams_.clearTGMLiveSlots) seams_.clearTGMLiveSlots();
    return;
  }
  if (t == "teams-focus") {
    if (!isObject(data)) return;
    const json::value* front = field(data, "front");
    if (seams_.teamsWindowFocus) seams_.teamsWindowFocus(front && front->is_bool() && front->get_bool());
    return;
  }
  if (t == "teams-dm-seen") {
    if (!isObject(data)) return;
    std::int64_t id = 0;
    if (const json::value* v = field(data, "id"); v && v->is_number()) {
      double d = v->to_number<double>();
      if (std::isfinite(d) && std::abs(d) < 9.2e18) id = static_cast<std::int64_t>(std::trunc(d));
    }
    if (seams_.teamsDMSeen) seams_.teamsDMSeen(textField(data, "call"), id);
    return;
  }
  if (t == "qsotimer-begin") {
    httpLogf("qsotimer: begin answer from {}: {}", c->windowType(), data ? json::serialize(*data) : "<nil>");
    return relayTo("qsotimer");
  }
  if (t == "qsotimer-begin-request") {
    httpLogf("qsotimer: begin request; logentry connected={}, logentry-compact connected={}",
             hub_.HasWindowType("logentry"), hub_.HasWindowType("logentry-compact"));
    relayTo("logentry");
    return relayTo("logentry-compact");
  }
  if (t == "logentry-prefill" || t == "logentry-switch-restore") {
    relayTo("logentry");
    return relayTo("logentry-compact");
  }
  static const std::pair<std::string_view, std::string_view> kRelays[] = {
      {"notes-load", "notes"},
      {"logedit-load", "logedit"},
      {"member-search-update", "member-search"},
      {"skimmer-map-snapshot", "skimmer-map"},
      {"teams-show-tab", "teams"},
      {"open-notes", "main"},
      {"logedit-done", "main"},
      {"recover-done", "main"},
      {"open-edit-qso", "main"},
      {"open-tab-request", "main"},
      {"ale-state-changed", "main"},
      {"session-recovered", "main"},
      {"member-search-log-qso", "main"},
      {"member-search-search-log", "main"},
  };
  for (const auto& [type, target] : kRelays)
    if (t == type) return relayTo(target);
  httpLogf("WS: unknown message type \"{}\" from {}", t, c->id());
}

void WindowMessages::handleRegister(const WSClientPtr& c, const std::optional<json::value>& data) {
  const json::value* wt = field(data, "windowType");
  if (wt && wt->is_string()) {
    std::string type(wt->get_string());
    bool accepted = hub_.SetWindowTypeIfUnique(c, type);
    // A page that wakes from sleep closes its socket and registers again on
    // a new one at once; its old connection may not have seen the close yet.
    // Give it a moment before refusing the newcomer as a duplicate.
    for (int i = 0; !accepted && i < kDuplicateGraceSteps; ++i) {
      std::this_thread::sleep_for(kDuplicateGraceStep);
      accepted = hub_.SetWindowTypeIfUnique(c, type);
    }
    if (accepted) {
      httpLogf("WS: client {} registered as windowType={}", c->id(), type);
      hub_.SendToClient(c, "server-boot", json::value{{"bootID", hub_.bootID()}});
      if (type == "main") hub_.CancelMainGraceTimer();
    } else {
      httpLogf("WS: rejecting duplicate windowType={} from client {}", type, c->id());
      hub_.SendToClient(c, "duplicate-window", json::value{{"windowId", type}});
    }
  }
  std::int64_t skew = seams_.clockSkewMs ? seams_.clockSkewMs() : 0;
  hub_.SendToClient(c, "time-anchor", json::value{{"skewMs", skew}});
  std::string now = c->windowType();
  if (now == "main") {
    if (seams_.activeSprint) hub_.SendToClient(c, "sprint-active-changed", seams_.activeSprint());
  } else if (now == "skimmer") {
    if (seams_.skimmerRegistered) seams_.skimmerRegistered(hub_, c);
  } else if (now == "tgm") {
    if (seams_.tgmRegistered) seams_.tgmRegistered();
  }
}

void WindowMessages::handleRequestData(const WSClientPtr& c, const std::optional<json::value>& data) {
  if (!isObject(data)) return;
  std::string requestType = textField(data, "requestType");
  if (requestType == "init") {
    if (!seams_.settingsCopy) return;
    json::value settings = seams_.settingsCopy();
    std::string myCall = seams_.settingsCallsign ? seams_.settingsCallsign() : std::string();
    std::string myVORQ;
    if (!myCall.empty() && seams_.memberNumberFor) myVORQ = seams_.memberNumberFor(myCall);
    json::object out;
    out["type"] = "init";
    out["settings"] = std::move(settings);
    out["lastUsedFreq"] = seams_.lastUsedFreq ? seams_.lastUsedFreq() : std::string();
    out["lastUsedBand"] = seams_.lastUsedBand ? seams_.lastUsedBand() : std::string();
    out["myVORQ"] = myVORQ;
    hub_.SendToClient(c, "data-response", json::value(std::move(out)));
    return;
  }
  if (requestType == "settings-init") {
    if (!seams_.settingsResponse) return;
    json::object out;
    out["type"] = "settings-init";
    out["settings"] = seams_.settingsResponse();
    out["logFilenameStem"] = logFilenameStem(seams_.openLogPath ? seams_.openLogPath() : std::string());
    hub_.SendToClient(c, "data-response", json::value(std::move(out)));
    return;
  }
  httpLogf("WS: unknown request-data type \"{}\" from {}", requestType, c->id());
}

void WindowMessages::handleFocusWindow(const std::optional<json::value>& data) {
  const json::value* id = field(data, "windowId");
  if (!id || !id->is_string() || id->get_string().empty()) return;
  std::string type(id->get_string());
  hub_.SendToWindow(type, "focus-window", json::value{{"windowId", type}});
}

}  // namespace vorq::app
