#pragma once
// The windows' WebSocket endpoint (GET /api/ws) and the dispatch of the
// messages windows send: registration with its start messages, start data,
// focus requests, relays between windows and the main window's goodbye.
//
// Work that belongs to areas of the program outside the core goes through
// `WindowSeams`; an empty seam means that feature is absent, and the message
// then does nothing (or sends nothing) for it.
#include "web/http.hpp"
#include "web/ws_hub.hpp"

#include <boost/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorq::web {

struct WindowSeams {
  // Clock skew of the application clock in whole milliseconds.
  std::function<std::int64_t()> clockSkewMs;
  // "request-data" "init": the settings copy as JSON, and the last used
  // frequency and band.
  std::function<boost::json::value()> settingsCopy;
  std::function<std::string()> settingsCallsign;
  std::function<std::string()> lastUsedFreq;
  std::function<std::string()> lastUsedBand;
  // Member number with its level suffix for a call, empty when not a member.
  std::function<std::string(const std::string& call)> memberNumberFor;
  // "request-data" "settings-init": the settings answer and the open log path.
  std::function<boost::json::value()> settingsResponse;
  std::function<std::string()> openLogPath;
  // A main window registered: the current active-sprint answer.
  std::function<boost::json::value()> activeSprint;
  // A skimmer window registered (sked poller, cached entries, sprint lock,
  // roster notice, spot-feed status to this connection).
  std::function<void(WSHub&, const WSClientPtr&)> skimmerRegistered;
  // A tgm window registered.
  std::function<void()> tgmRegistered;
  // Bring every child window to the front (runs on its own task).
  std::function<void()> focusAllWindows;
  std::function<void()> clearTGMLiveSlots;
  std::function<void(bool front)> teamsWindowFocus;
  std::function<void(const std::string& call, std::int64_t id)> teamsDMSeen;
};

class WindowMessages {
 public:
  // Messages from a window longer than this end its connection.
  static constexpr std::size_t kMaxMessageBytes = 1 << 20;

  WindowMessages(WSHub& hub, WindowSeams seams);
  ~WindowMessages();

  WSHub& hub() { return hub_; }
  WindowSeams& seams() { return seams_; }

  // The handler of GET /api/ws.
  Handler handler();

  // Dispatches one decoded message of a connection (its reader's task).
  void handleMessage(const WSClientPtr& c, const WSMessage& m);

  // The call last typed in the log-entry window, when one was sent since
  // the process started (an empty one included).
  std::optional<std::string> logEntryCall() const;

  // The pool of I/O threads that runs every window's reader and writer
  // loop; started with the first connection (internal).
  struct IO;

 private:
  void handleRegister(const WSClientPtr& c, const std::optional<boost::json::value>& data);
  void handleRequestData(const WSClientPtr& c, const std::optional<boost::json::value>& data);
  void handleFocusWindow(const std::optional<boost::json::value>& data);
  void serveConnection(Request& r, Response& w);

  IO& io();

  WSHub& hub_;
  WindowSeams seams_;
  std::once_flag ioOnce_;
  std::unique_ptr<IO> io_;
  mutable std::mutex callMu_;
  std::optional<std::string> logEntryCall_;
};

// Decodes one message text into an envelope: a JSON object whose "type",
// when present, is text. An error for anything else.
util::Result<WSMessage> decodeWSMessage(std::string_view text);

// The file name of a log path without folder and extension; empty for "".
std::string logFilenameStem(std::string_view path);

}  // namespace vorq::web
