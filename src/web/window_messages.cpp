/*
 * Routes each WebSocket message by its type to one handler, after checking the sender's window
 * type. Registration and data requests are ordinary entries in the same table, added by the
 * constructor, and each fans out to its own hooks or table. Add handlers and hooks before clients
 * connect: a message that comes earlier is logged as unknown, and a missed hook is not replayed.
 */
#include "web/window_messages.hpp"

#include "web/http_log.hpp"
#include "util/fmt_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace vorq::web {

namespace json = boost::json;

namespace {

constexpr auto kDuplicateGraceStep = std::chrono::milliseconds(10);
// 25 steps of 10 ms make a registration wait about 250 ms at least before it is refused, blocking
// the calling thread meanwhile.
constexpr int kDuplicateGraceSteps = 25;

}  // namespace

// The pointer points into data, so it must not outlive it. Null covers absent data, a non-object
// and a missing key alike.
const json::value* messageField(const std::optional<json::value>& data, std::string_view key) {
  if (!data || !data->is_object()) return nullptr;
  return data->get_object().if_contains(key);
}

// A missing field, a non-string and an empty string all come back as "", so callers can't tell
// them apart.
std::string messageText(const std::optional<json::value>& data, std::string_view key) {
  const json::value* v = messageField(data, key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Both callbacks and the transport capture this, so the object has to stay at one address.
WindowMessages::WindowMessages(WSHub& hub)
    : hub_(hub), transport_(hub, [this](const WSClientPtr& c, const WSMessage& m) { handleMessage(c, m); }) {
  on("register", {}, [this](const WSClientPtr& c, const WSMessage& m) { handleRegister(c, m); });
  on("request-data", {}, [this](const WSClientPtr& c, const WSMessage& m) { handleRequestData(c, m); });
}

WindowMessages::~WindowMessages() = default;

void WindowMessages::on(std::string type, std::vector<std::string> fromWindowTypes, MessageFn fn) {
  // emplace would silently keep the first handler, so a repeated type is refused here, before type
  // is moved from.
  if (messages_.contains(type)) throw std::invalid_argument("window message \"" + type + "\" registered twice");
  messages_.emplace(std::move(type), Entry{std::move(fromWindowTypes), std::move(fn)});
}

void WindowMessages::relay(std::string type, std::vector<std::string> fromWindowTypes,
                           std::vector<std::string> toWindowTypes) {
  on(std::move(type), std::move(fromWindowTypes), [this, to = std::move(toWindowTypes)](const WSClientPtr&, const WSMessage& m) {
    for (const std::string& windowType : to) hub_.SendToWindow(windowType, m.type, m.data);
  });
}

// Hooks run in the order added, and one window type may have several. An empty type is refused
// because handleRegister stops before matching a client that has none.
void WindowMessages::onRegistered(std::string windowType, RegisteredFn fn) {
  if (windowType.empty()) throw std::invalid_argument("a registration hook needs a window type");
  registered_.emplace_back(std::move(windowType), std::move(fn));
}

void WindowMessages::onClosing(std::string windowType, RegisteredFn fn) {
  if (windowType.empty()) throw std::invalid_argument("a closing hook needs a window type");
  closing_.emplace_back(std::move(windowType), std::move(fn));
}

void WindowMessages::onRequestData(std::string requestType, RequestDataFn fn) {
  if (requestData_.contains(requestType))
    throw std::invalid_argument("request-data \"" + requestType + "\" registered twice");
  requestData_.emplace(std::move(requestType), std::move(fn));
}

void WindowMessages::handleMessage(const WSClientPtr& c, const WSMessage& m) {
  auto it = messages_.find(m.type);
  if (it == messages_.end()) {
    httpLogf("WS: unknown message type \"{}\" from {}", util::CutForLog(m.type), c->id());
    return;
  }
  const Entry& e = it->second;
  // An empty list lets a client of any window type send the message, even before it has
  // registered.
  if (!e.from.empty()) {
    std::string windowType = c->windowType();
    if (std::find(e.from.begin(), e.from.end(), windowType) == e.from.end()) {
      httpLogf("WS: ignoring {} from non-{} client {} (windowType={})", m.type, fmt::join(e.from, "/"), c->id(),
               util::CutForLog(windowType));
      return;
    }
  }
  // Closing hooks run before the message's own handler, and only if "window-closing" was added
  // through on() and the sender passed the check above.
  if (m.type == "window-closing" && !closing_.empty()) {
    const std::string windowType = c->windowType();
    for (const auto& [type, fn] : closing_) {
      if (type == windowType) fn(c);
    }
  }
  e.fn(c, m);
}

void WindowMessages::handleRegister(const WSClientPtr& c, const WSMessage& m) {
  const json::value* wt = messageField(m.data, "windowType");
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
      httpLogf("WS: client {} registered as windowType={}", c->id(), util::CutForLog(type));
      hub_.SendToClient(c, "server-boot", json::value{{"bootID", hub_.bootID()}});
      if (type == "main") hub_.CancelMainGraceTimer();
    } else {
      httpLogf("WS: rejecting duplicate windowType={} from client {}", util::CutForLog(type), c->id());
      hub_.SendToClient(c, "duplicate-window", json::value{{"windowId", type}});
    }
  }
  // These hooks run on every register message, even one that was refused or carried no windowType.
  for (const auto& [windowType, fn] : registered_)
    if (windowType == kEveryWindow) fn(c);
  // The window type the connection holds now: a refused duplicate keeps the
  // one it had.
  std::string now = c->windowType();
  // A client registered under the kEveryWindow name would otherwise run the same hooks twice.
  if (now.empty() || now == kEveryWindow) return;
  for (const auto& [windowType, fn] : registered_)
    if (windowType == now) fn(c);
}

void WindowMessages::handleRequestData(const WSClientPtr& c, const WSMessage& m) {
  if (!m.data || !m.data->is_object()) return;
  // data refers into m, so a handler that keeps it past the call must copy it.
  const json::object& data = m.data->get_object();
  std::string requestType = messageText(m.data, "requestType");
  if (auto it = requestData_.find(requestType); it != requestData_.end()) return it->second(c, data);
  httpLogf("WS: unknown request-data type \"{}\" from {}", util::CutForLog(requestType), c->id());
}

}  // namespace vorq::web
