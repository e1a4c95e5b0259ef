/*
 * Keeps the set of live connections, puts encoded messages into their queues and reports windows
 * that go away. A send encodes the envelope first, fills the queues under a shared lock and wakes
 * the writers afterwards; each writer empties its queue through `takeAll`. A connection enters
 * with `Register`, claims a type with `SetWindowTypeIfUnique` and leaves through `Unregister`,
 * which closes its queue. One that overflows is marked closing and cancelled but stays in the set
 * until it is unregistered, so senders test the closing flag before queueing.
 */
#include "web/ws_hub.hpp"

#include "util/fmt_text.hpp"
#include "web/http_log.hpp"
#include "config/config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace vorq::web {

namespace json = boost::json;

// ---- WSClient -----------------------------------------------------------

WSClient::WSClient(std::string id, std::function<void()> wake, std::function<void()> cancel,
                   std::function<bool()> keepsReading)
    : id_(std::move(id)), wake_(std::move(wake)), cancel_(std::move(cancel)), keepsReading_(std::move(keepsReading)) {}

// Closed is tested before full, so a closed queue is never taken for a slow window. Only the step
// from empty to one message asks for a wake; a writer must therefore drain the queue completely
// before it sleeps, or later messages would wait unnoticed.
WSClient::Put WSClient::put(const WSBytes& msg) {
  std::lock_guard lock(qmu_);
  if (qclosed_) return Put::kClosed;
  if (queue_.size() >= room_) return Put::kFull;
  queue_.push_back(msg);
  return queue_.size() == 1 ? Put::kQueuedWake : Put::kQueued;
}

// Raises the limit by one step, 256 to 512 and so on up to 4096, which allows 15 steps between two
// drains. It only makes room; the caller has to put the message again.
bool WSClient::admitMore() {
  if (!keepsReading_) return false;
  {
    std::lock_guard lock(qmu_);
    if (room_ >= kQueueCeiling) return false;
  }
  // Asked outside the lock: the writer must not wait for it.
  if (!keepsReading_()) return false;
  // The lock was released for the question, so another sender may have raised the limit meanwhile;
  // the `min` keeps the result at the ceiling even then.
  std::lock_guard lock(qmu_);
  room_ = std::min(room_ + kQueueCapacity, kQueueCeiling);
  return true;
}

// Messages still waiting when the queue closes are handed out first with true; the next call finds
// it empty and answers false, which is the writer's signal to end. The limit falls back to 256 on
// each call, even when nothing was waiting.
bool WSClient::takeAll(std::deque<WSBytes>& out) {
  std::lock_guard lock(qmu_);
  room_ = kQueueCapacity;
  if (queue_.empty()) return !qclosed_;
  if (out.empty())
    out.swap(queue_);
  else {
    // The caller still holds unsent messages, so the new ones go behind them to keep the sending
    // order.
    for (auto& m : queue_) out.push_back(std::move(m));
    queue_.clear();
  }
  return true;
}

std::size_t WSClient::queued() const {
  std::lock_guard lock(qmu_);
  return queue_.size();
}

bool WSClient::queueClosed() const {
  std::lock_guard lock(qmu_);
  return qclosed_;
}

void WSClient::closeQueue() {
  {
    std::lock_guard lock(qmu_);
    qclosed_ = true;
  }
  // A writer asleep on an empty queue would otherwise not learn that the queue has closed.
  if (wake_) wake_();
}

// The flag is set before the callback runs, so no later send queues for a connection that is being
// torn down. Repeated calls, from any thread, run the callback once.
void WSClient::cancel() {
  markClosing();
  std::call_once(cancelOnce_, [this] {
    if (cancel_) cancel_();
  });
}

std::string WSClient::windowType() const {
  // Only the hub writes the type, under its lock; readers outside the hub
  // are the connection's own tasks, which never race a registration of
  // their own connection.
  return windowType_;
}

// ---- WSHub --------------------------------------------------------------


WSHub::WSHub() : WSHub(config::NewID()) {}

WSHub::WSHub(std::string bootID) : bootID_(std::move(bootID)) {}

void WSHub::SetMainGoneCallback(std::function<void()> fn) {
  std::lock_guard lock(mainMu_);
  onMainGone_ = std::move(fn);
}

void WSHub::SetChildGoneCallback(std::function<void(const std::string&, bool)> fn) {
  std::lock_guard lock(mainMu_);
  onChildGone_ = std::move(fn);
}

void WSHub::Register(const WSClientPtr& c) {
  std::unique_lock lock(mu_);
  clients_.insert(c);
}

// The search and the write share one exclusive lock, so two connections cannot both claim a free
// type. A refused client keeps whatever type it had before.
bool WSHub::SetWindowTypeIfUnique(const WSClientPtr& c, const std::string& windowType) {
  std::unique_lock lock(mu_);
  if (windowType != "main") {
    for (const auto& other : clients_) {
      if (other == c || other->windowType_ != windowType) continue;
      // A connection on its way out (its read ended, or it is being dropped)
      // no longer holds the type: a window that wakes from sleep reconnects
      // before its old connection is unregistered.
      if (other->closing()) continue;
      return false;
    }
  }
  c->windowType_ = windowType;
  return true;
}

// Call this once per connection: the type stays on the client, so a second call would report the
// same window gone again. The child callback also runs when a newer connection has already taken
// over the type.
void WSHub::Unregister(const WSClientPtr& c) {
  std::string type;
  bool otherMain = false;
  std::size_t left = 0;
  {
    std::unique_lock lock(mu_);
    type = c->windowType_;
    if (clients_.erase(c) > 0) c->closeQueue();
    if (type == "main")
      for (const auto& other : clients_)
        if (other->windowType_ == "main") otherMain = true;
    left = clients_.size();
  }
  bool cleanly = c->closingCleanly();
  httpLogf("WS: client {} unregistered, total={}", c->id(), left);
  if (type == "main" && !otherMain) startMainGraceTimer();
  // Neither the main window nor a connection that never registered a type counts as a child
  // window.
  if (type == "main" || type.empty()) return;
  std::function<void(const std::string&, bool)> cb;
  {
    std::lock_guard lock(mainMu_);
    // Copied under the lock and called after it, so the callback may use the hub or replace itself
    // without deadlock.
    cb = onChildGone_;
  }
  if (cb) cb(type, cleanly);
}

void WSHub::MainClosingReceived() {
  std::function<void()> cb;
  {
    std::lock_guard lock(mainMu_);
    // Set before the main window's connection ends, so that its later `Unregister` is not logged
    // as an unclean loss.
    mainClosing_ = true;
    cb = onMainGone_;
  }
  httpLog("WS: main-closing received; triggering shutdown");
  if (cb) cb();
}

// No timer runs here: the process simply stays up, and the line is logged only when a callback is
// set and no goodbye was received.
void WSHub::startMainGraceTimer() {
  std::lock_guard lock(mainMu_);
  if (onMainGone_ && !mainClosing_)
    httpLog("WS: main window disconnected (unclean); staying alive for reconnection");
}

// Call when a main window registers. The very first call logs nothing and only records that a main
// window has been seen.
void WSHub::CancelMainGraceTimer() {
  std::lock_guard lock(mainMu_);
  if (mainClosing_) {
    mainClosing_ = false;
    httpLog("WS: main window reconnected, main-closing state reset");
  } else if (mainEverConnected_) {
    httpLog("WS: main window reconnected");
  }
  mainEverConnected_ = true;
}

// A null result means the data has no JSON form, such as a NaN; callers must test it and send
// nothing.
WSBytes WSHub::marshalWSMessage(std::string_view type, const std::optional<json::value>& data) {
  json::object env;
  env["type"] = type;
  if (data && !data->is_null()) env["data"] = *data;
  auto text = encodeJSON(env);
  if (!text) {
    httpLogf("WS: failed to marshal \"{}\": {}", type, text.error().message());
    return nullptr;
  }
  return std::make_shared<const std::string>(std::move(*text));
}

// Call with the hub's lock held, since it reads the window type and may run `cancel_`. That
// callback must not call `Unregister` directly, which needs the same lock exclusively.
bool WSHub::trySend(WSClient& c, std::string_view type, const WSBytes& bytes) {
  if (c.closing()) return false;
  WSClient::Put put = c.put(bytes);
  // One retry only: if other senders use up the new room first, the connection is dropped after
  // all.
  if (put == WSClient::Put::kFull && c.admitMore()) put = c.put(bytes);
  switch (put) {
    case WSClient::Put::kQueued:
    case WSClient::Put::kClosed:
      return false;
    case WSClient::Put::kQueuedWake:
      return true;
    case WSClient::Put::kFull:
      break;
  }
  // Several senders can find the queue full at once; the exchange lets just one of them log and
  // cancel.
  if (c.closing_.exchange(true)) return false;
  httpLogf("WS: client {} send buffer full (windowType={}, last msg \"{}\"); disconnecting", c.id(),
           util::CutForLog(c.windowType_), type);
  c.cancel();
  return false;
}

template <typename Pred>
void WSHub::sendMatching(std::string_view type, const std::optional<json::value>& data, Pred pred) {
  WSBytes bytes = marshalWSMessage(type, data);
  if (!bytes) return;
  // Writers are woken after the lock is released and every message is in
  // its queue, so that none of them starts while the sender still fills
  // the others' queues.
  thread_local std::vector<WSClientPtr> toWake;
  {
    std::shared_lock lock(mu_);
    for (const auto& c : clients_)
      if (pred(*c) && trySend(*c, type, bytes)) toWake.push_back(c);
  }
  for (const auto& c : toWake)
    if (c->wake_) c->wake_();
  // Clearing drops the shared pointers, so an idle sending thread does not keep ended connections
  // alive, while the vector's memory is kept for the next send.
  toWake.clear();
}

void WSHub::Broadcast(std::string_view type, const std::optional<json::value>& data) {
  sendMatching(type, data, [](const WSClient&) { return true; });
}

void WSHub::SendToWindow(std::string_view windowType, std::string_view type, const std::optional<json::value>& data) {
  sendMatching(type, data, [windowType](const WSClient& c) { return c.windowType_ == windowType; });
}

void WSHub::SendToClient(const WSClientPtr& target, std::string_view type, const std::optional<json::value>& data) {
  WSBytes bytes = marshalWSMessage(type, data);
  if (!bytes) return;
  bool wake = false;
  {
    std::shared_lock lock(mu_);
    // A target that has left the set is skipped without an error, so callers may hold on to a
    // client longer than its connection lasts.
    wake = clients_.count(target) && trySend(*target, type, bytes);
  }
  if (wake && target->wake_) target->wake_();
}

void WSHub::BroadcastExcept(const WSClientPtr& except, std::string_view type, const std::optional<json::value>& data) {
  const WSClient* skip = except.get();
  sendMatching(type, data, [skip](const WSClient& c) { return &c != skip; });
}

std::size_t WSHub::ClientCount() const {
  std::shared_lock lock(mu_);
  return clients_.size();
}

// Counts connections already marked closing too, unlike the check in `SetWindowTypeIfUnique`.
bool WSHub::HasWindowType(std::string_view windowType) const {
  std::shared_lock lock(mu_);
  for (const auto& c : clients_)
    if (c->windowType_ == windowType) return true;
  return false;
}

}  // namespace vorq::web
