#pragma once
// The registry of the windows' WebSocket connections and the only way the
// process pushes messages to windows: to all (`Broadcast`), to one window
// type (`SendToWindow`), to one connection (`SendToClient`) or to all but one
// (`BroadcastExcept`). Each envelope is encoded once per send; each
// connection has a queue of 256 encoded messages, and a full queue drops
// that connection instead of ever making the sender wait.
//
// Locks: `mu_` guards the connection set and every window type;
// `mainMu_` guards the main-window flags and the two callbacks. `mainMu_` is
// never taken while `mu_` is held, and callbacks run with no hub lock held.
#include "web/api.hpp"

#include <boost/json.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace vorq::web {

// The envelope of every message, both directions: {"type", "data"}; `data`
// is left out when the sender has none.
struct WSMessage {
  std::string type;
  std::optional<boost::json::value> data;
};

using WSBytes = std::shared_ptr<const std::string>;

class WSHub;

// One window's connection. Built by the WebSocket endpoint; tests build their
// own with a wake function that does nothing.
//
// The queue holds 256 messages. When it is full, the connection is dropped
// if its window has stopped reading. A window that still takes every byte
// written to it is not at fault: its writer is behind because the process
// itself was held up (a busy machine can leave a thread unscheduled for
// longer than 256 messages last at a high rate). Such a queue is let grow
// by another 256 messages at a time, up to `kQueueCeiling`, and the window
// is asked again at each step.
class WSClient {
 public:
  static constexpr std::size_t kQueueCapacity = 256;
  static constexpr std::size_t kQueueCeiling = 16 * kQueueCapacity;

  // `id` is "ws-<unix nanoseconds>"; `wake` is called (outside every lock)
  // when a message arrives in an empty queue; `cancel` ends the connection.
  // `keepsReading` answers whether the window has taken everything written
  // to it so far; without it, a full queue always drops the connection.
  WSClient(std::string id, std::function<void()> wake, std::function<void()> cancel,
           std::function<bool()> keepsReading = nullptr);

  const std::string& id() const { return id_; }
  // The registered window type (empty until it registers).
  std::string windowType() const;

  // Takes every waiting message (the writer's side). Answers false once the
  // queue is closed and empty.
  bool takeAll(std::deque<WSBytes>& out);
  std::size_t queued() const;
  bool queueClosed() const;

  bool closing() const { return closing_.load(std::memory_order_acquire); }
  // Marks the connection as ending (its read ended or it is being dropped):
  // later messages are discarded and its window type may be taken over.
  void markClosing() { closing_.store(true, std::memory_order_release); }
  bool closingCleanly() const { return closingCleanly_.load(std::memory_order_acquire); }
  void setClosingCleanly() { closingCleanly_.store(true, std::memory_order_release); }
  void cancel();

 private:
  friend class WSHub;
  enum class Put { kQueued, kQueuedWake, kFull, kClosed };
  Put put(const WSBytes& msg);
  // A full queue of a window that keeps reading gets room for more.
  bool admitMore();
  void closeQueue();

  const std::string id_;
  std::string windowType_;  // guarded by the hub's mu_
  const std::function<void()> wake_;
  const std::function<void()> cancel_;
  const std::function<bool()> keepsReading_;
  mutable std::mutex qmu_;
  std::deque<WSBytes> queue_;
  std::size_t room_ = kQueueCapacity;  // reset whenever the writer empties the queue
  bool qclosed_ = false;
  std::atomic<bool> closing_{false};
  std::atomic<bool> closingCleanly_{false};
  std::once_flag cancelOnce_;
};

using WSClientPtr = std::shared_ptr<WSClient>;

class WSHub {
 public:
  // `bootID` identifies this run of the process to the windows; the default
  // is a fresh random one.
  WSHub();
  explicit WSHub(std::string bootID);

  const std::string& bootID() const { return bootID_; }

  void SetMainGoneCallback(std::function<void()> fn);
  void SetChildGoneCallback(std::function<void(const std::string& windowType, bool closedCleanly)> fn);

  void Register(const WSClientPtr& c);
  // Records the client's window type unless another live connection holds it
  // (`main` is never refused). A connection already marked closing does not
  // hold its type any more, so a window that reconnects at once replaces it.
  bool SetWindowTypeIfUnique(const WSClientPtr& c, const std::string& windowType);
  void Unregister(const WSClientPtr& c);
  void MainClosingReceived();
  void CancelMainGraceTimer();

  // `data` nullopt (or JSON null) leaves `data` out of the envelope.
  void Broadcast(std::string_view type, const std::optional<boost::json::value>& data = std::nullopt);
  void SendToWindow(std::string_view windowType, std::string_view type,
                    const std::optional<boost::json::value>& data = std::nullopt);
  void SendToClient(const WSClientPtr& c, std::string_view type,
                    const std::optional<boost::json::value>& data = std::nullopt);
  void BroadcastExcept(const WSClientPtr& except, std::string_view type,
                       const std::optional<boost::json::value>& data = std::nullopt);

  // The same for any record the JSON seam converts.
  template <typename T>
  void Broadcast(std::string_view type, const T& data) {
    Broadcast(type, std::optional<boost::json::value>(toJSON(data)));
  }
  template <typename T>
  void SendToWindow(std::string_view windowType, std::string_view type, const T& data) {
    SendToWindow(windowType, type, std::optional<boost::json::value>(toJSON(data)));
  }
  template <typename T>
  void SendToClient(const WSClientPtr& c, std::string_view type, const T& data) {
    SendToClient(c, type, std::optional<boost::json::value>(toJSON(data)));
  }
  template <typename T>
  void BroadcastExcept(const WSClientPtr& c, std::string_view type, const T& data) {
    BroadcastExcept(c, type, std::optional<boost::json::value>(toJSON(data)));
  }

  std::size_t ClientCount() const;
  bool HasWindowType(std::string_view windowType) const;

  // The envelope as compact JSON; nullptr (and a log line) when it has no
  // JSON form.
  static WSBytes marshalWSMessage(std::string_view type, const std::optional<boost::json::value>& data);

 private:
  // Answers true when the client's writer must be woken; the caller wakes
  // it once the hub's lock is released.
  bool trySend(WSClient& c, std::string_view type, const WSBytes& bytes);
  template <typename Pred>
  void sendMatching(std::string_view type, const std::optional<boost::json::value>& data, Pred pred);
  void startMainGraceTimer();

  const std::string bootID_;
  mutable std::shared_mutex mu_;
  std::unordered_set<WSClientPtr> clients_;

  std::mutex mainMu_;
  std::function<void()> onMainGone_;
  std::function<void(const std::string&, bool)> onChildGone_;
  bool mainClosing_ = false;
  bool mainEverConnected_ = false;
};

}  // namespace vorq::web
