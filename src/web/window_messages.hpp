#pragma once
// The table of the messages windows send over their WebSocket: for each
// message type, who may send it and what it does. Areas fill the table at
// start-up; the transport (web/ws_transport.hpp) hands every decoded
// message to `handleMessage`, which looks its type up:
//
// - `on(type, fromWindowTypes, fn)`: `fn` handles the message. A sender
//   whose window type is not in the list (an empty list admits every
//   sender) is refused with the log line "WS: ignoring <type> from
//   non-<types> client <id> (windowType=<its type>)".
// - `relay(type, fromWindowTypes, toWindowTypes)`: the message goes on,
//   type and data unchanged, to each window type of the list in order.
// - "register" (the table's own): claims the window type named by
//   data.windowType unless a live connection holds it ("server-boot" to the
//   window, or "duplicate-window"), then runs the `onRegistered` hooks: those
//   for every window first, then those of the connection's window type.
// - "window-closing": the `onClosing` hooks of the sender's window type run
//   first, then the handler of the type.
// - "request-data" (the table's own): data must be an object; its
//   requestType picks the `onRequestData` answer.
// A type nobody registered is logged: "WS: unknown message type "<type>"
// from <id>". Registering a message type or a request type twice is a
// programming error (std::invalid_argument).
//
// The table is filled before the server runs and only read afterwards, by
// every connection's thread at once, without a lock.
#include "web/http.hpp"
#include "web/ws_hub.hpp"
#include "web/ws_transport.hpp"

#include <boost/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorq::web {

class WindowMessages {
 public:
  // `onRegistered` with this window type runs for every registration,
  // whatever its outcome.
  static constexpr std::string_view kEveryWindow = "*";

  using MessageFn = std::function<void(const WSClientPtr& from, const WSMessage& m)>;
  using RegisteredFn = std::function<void(const WSClientPtr& client)>;
  using RequestDataFn = std::function<void(const WSClientPtr& from, const boost::json::object& data)>;

  explicit WindowMessages(WSHub& hub);
  ~WindowMessages();
  WindowMessages(const WindowMessages&) = delete;
  WindowMessages& operator=(const WindowMessages&) = delete;

  WSHub& hub() { return hub_; }

  void on(std::string type, std::vector<std::string> fromWindowTypes, MessageFn fn);
  void relay(std::string type, std::vector<std::string> fromWindowTypes, std::vector<std::string> toWindowTypes);
  void onRegistered(std::string windowType, RegisteredFn fn);
  // Runs when a window of this type says it is closing, before the
  // "window-closing" handler.
  void onClosing(std::string windowType, RegisteredFn fn);
  void onRequestData(std::string requestType, RequestDataFn fn);

  // The handler of GET /api/ws.
  Handler handler() { return transport_.handler(); }

  // Dispatches one decoded message of a connection (its reader's task).
  void handleMessage(const WSClientPtr& c, const WSMessage& m);

 private:
  struct Entry {
    std::vector<std::string> from;
    MessageFn fn;
  };
  void handleRegister(const WSClientPtr& c, const WSMessage& m);
  void handleRequestData(const WSClientPtr& c, const WSMessage& m);

  WSHub& hub_;
  std::map<std::string, Entry, std::less<>> messages_;
  std::vector<std::pair<std::string, RegisteredFn>> registered_;
  std::vector<std::pair<std::string, RegisteredFn>> closing_;
  std::map<std::string, RequestDataFn, std::less<>> requestData_;
  WSTransport transport_;
};

// A member of a message's data object; nullptr when the data is no object
// or lacks the key.
const boost::json::value* messageField(const std::optional<boost::json::value>& data, std::string_view key);
// A text member of a message's data object; empty when absent or not text.
std::string messageText(const std::optional<boost::json::value>& data, std::string_view key);

}  // namespace vorq::web
