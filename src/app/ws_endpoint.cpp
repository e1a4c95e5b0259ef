#include "app/ws_endpoint.hpp"

#include "app/http_log.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <thread>

namespace vorq::app {

namespace json = boost::json;
namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {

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

WindowMessages::WindowMessages(WSHub& hub, WindowSeams seams) : hub_(hub), seams_(std::move(seams)) {}

std::optional<std::string> WindowMessages::logEntryCall() const {
  std::lock_guard lock(callMu_);
  return logEntryCall_;
}

Handler WindowMessages::handler() {
  return [this](Request& r, Response& w) { serveConnection(r, w); };
}

// ---- The connection ----------------------------------------------------------
//
// Beast allows one read and one write in flight on a stream only when both
// run on one thread, so the connection's own thread runs both: the reader
// loop, which dispatches each message in arrival order before it reads the
// next, and the writer loop, which drains the hub's queue for it.

namespace {

struct Connection : std::enable_shared_from_this<Connection> {
  net::io_context ioc{1};
  websocket::stream<tcp::socket> ws;
  boost::beast::flat_buffer rbuf;
  std::deque<WSBytes> pending;
  bool writing = false;
  bool ended = false;
  WSClientPtr client;

  // Takes over an open socket descriptor onto this connection's own context.
  Connection(const tcp& proto, tcp::socket::native_handle_type fd) : ws(tcp::socket(ioc, proto, fd)) {}

  void shutdownSocket() {
    boost::system::error_code ec;
    auto& sock = ws.next_layer();
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
  }

  // Writer: runs on the connection's thread, woken by the hub.
  void startWrite() {
    if (writing || ended) return;
    if (pending.empty() && !client->takeAll(pending)) {
      // The queue was closed by Unregister: the writer ends with it.
      return;
    }
    if (pending.empty()) return;
    writing = true;
    ws.text(true);
    auto self = shared_from_this();
    ws.async_write(net::buffer(*pending.front()), [self](boost::system::error_code ec, std::size_t) {
      self->writing = false;
      if (ec) {
        if (!self->ended && !self->client->closing())
          httpLogf("WS: write error for {}: {}", self->client->id(), ec.message());
        self->client->markClosing();
        self->shutdownSocket();
        return;
      }
      self->pending.pop_front();
      self->startWrite();
    });
  }
};

}  // namespace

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

  // The socket moves onto this connection's own I/O context.
  boost::system::error_code ec;
  auto proto = taken->local_endpoint(ec).protocol();
  if (ec) return;
  auto fd = taken->release(ec);
  if (ec) return;
  auto conn = std::make_shared<Connection>(proto, fd);
  auto& ws = conn->ws;
  ws.read_message_max(kMaxMessageBytes);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(boost::beast::http::field::cache_control, "no-store"); }));
  ws.accept(r.msg, ec);
  if (ec) {
    httpLogf("WS: accept error: {}", ec.message());
    return;
  }

  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string id = fmt::format("ws-{}", std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  std::weak_ptr<Connection> weak = conn;
  conn->client = std::make_shared<WSClient>(
      id,
      [weak] {
        if (auto c = weak.lock()) net::post(c->ioc, [c] { c->startWrite(); });
      },
      [weak] {
        if (auto c = weak.lock()) net::post(c->ioc, [c] { c->shutdownSocket(); });
      });
  WSClientPtr client = conn->client;
  hub_.Register(client);

  // Reader: one message at a time, dispatched before the next read.
  std::function<void()> readNext = [&] {
    ws.async_read(conn->rbuf, [&, conn](boost::system::error_code ec, std::size_t) {
      if (ec) {
        client->markClosing();
        auto reason = ws.reason();
        bool quiet = ec == websocket::error::closed &&
                     (reason.code == websocket::close_code::normal || reason.code == websocket::close_code::going_away);
        quiet = quiet || conn->ended || (client->closing() && ec == net::error::operation_aborted);
        if (!quiet) httpLogf("WS: read error for {}: {}", client->id(), ec.message());
        conn->ended = true;
        hub_.Unregister(client);
        conn->shutdownSocket();
        return;
      }
      auto data = conn->rbuf.data();
      std::string_view text(static_cast<const char*>(data.data()), data.size());
      auto msg = decodeWSMessage(text);
      conn->rbuf.consume(conn->rbuf.size());
      if (!msg) {
        httpLogf("WS: invalid JSON from {}: {}", client->id(), msg.error().message());
      } else {
        try {
          handleMessage(client, *msg);
        } catch (const std::exception& e) {
          httpLogf("WS: handling \"{}\" from {} failed: {}", msg->type, client->id(), e.what());
        }
      }
      readNext();
    });
  };
  readNext();
  conn->startWrite();
  conn->ioc.run();
  // A connection ended by the server's own stop may not have unregistered.
  if (!conn->ended) {
    client->markClosing();
    hub_.Unregister(client);
  }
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
    hub_.MainClosingReceived();
    hub_.BroadcastExcept(c, "main-closing");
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
    if (hub_.SetWindowTypeIfUnique(c, type)) {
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
