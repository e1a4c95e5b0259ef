#pragma once
// The windows' WebSocket transport (GET /api/ws): the upgrade with its
// origin rule, the pool of I/O threads, each connection's reader and writer
// loops, the message size limit, and the connection's place in the hub.
// Every decoded message goes to one callback, on the connection's own
// request thread, one at a time in arrival order; what a message means is
// the window-message table's business (web/window_messages.hpp).
#include "web/http.hpp"
#include "web/ws_hub.hpp"
#include "util/error.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace vorq::web {

class WSTransport {
 public:
  // Messages from a window longer than this end its connection.
  static constexpr std::size_t kMaxMessageBytes = 1 << 20;

  // Handles one decoded message of a connection. An exception it throws is
  // logged and the connection goes on.
  using MessageFn = std::function<void(const WSClientPtr& from, const WSMessage& m)>;

  WSTransport(WSHub& hub, MessageFn onMessage);
  ~WSTransport();
  WSTransport(const WSTransport&) = delete;
  WSTransport& operator=(const WSTransport&) = delete;

  // The handler of GET /api/ws.
  Handler handler();

  // The pool of I/O threads that runs every window's reader and writer
  // loop; started with the first connection (internal).
  struct IO;

 private:
  void serveConnection(Request& r, Response& w);
  IO& io();

  WSHub& hub_;
  const MessageFn onMessage_;
  std::once_flag ioOnce_;
  std::unique_ptr<IO> io_;
};

// Decodes one message text into an envelope: a JSON object whose "type",
// when present, is text. An error for anything else.
util::Result<WSMessage> decodeWSMessage(std::string_view text);

}  // namespace vorq::web
