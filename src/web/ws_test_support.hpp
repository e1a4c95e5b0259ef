#pragma once
// Test connections for the hub and the message dispatch: no socket, the
// queue read directly.
#include "web/http_log.hpp"
#include "web/window_messages.hpp"
#include "web/ws_hub.hpp"

#include <boost/json.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorq::web::testing {

struct FakeConn {
  std::shared_ptr<std::atomic<int>> cancels = std::make_shared<std::atomic<int>>(0);
  WSClientPtr client;

  explicit FakeConn(std::string id) {
    auto c = cancels;
    client = std::make_shared<WSClient>(std::move(id), [] {}, [c] { ++*c; });
  }
  // The messages queued since the last call, decoded.
  std::vector<boost::json::value> take() {
    std::deque<WSBytes> q;
    client->takeAll(q);
    std::vector<boost::json::value> out;
    for (auto& m : q) out.push_back(boost::json::parse(*m));
    return out;
  }
  std::vector<std::string> types() {
    std::vector<std::string> out;
    for (auto& v : take()) out.emplace_back(v.at("type").as_string());
    return out;
  }
};

// A window-message table over a hub of fake connections, with the HTTP log
// lines captured while it lives.
struct FakeWindows {
  FakeWindows() {
    setHTTPLogSink([this](std::string_view l) { log.emplace_back(l); });
  }
  ~FakeWindows() { setHTTPLogSink(nullptr); }
  FakeWindows(const FakeWindows&) = delete;
  FakeWindows& operator=(const FakeWindows&) = delete;

  // A new connection "ws-<n>", registered as `windowType` when one is given
  // (the registration's answers taken).
  FakeConn& conn(const std::string& windowType = "") {
    conns.push_back(std::make_unique<FakeConn>("ws-" + std::to_string(conns.size() + 1)));
    hub.Register(conns.back()->client);
    if (!windowType.empty()) {
      send(*conns.back(), "register", boost::json::value{{"windowType", windowType}});
      conns.back()->take();
    }
    return *conns.back();
  }
  void send(FakeConn& c, std::string type, std::optional<boost::json::value> data = std::nullopt) {
    table.handleMessage(c.client, WSMessage{std::move(type), std::move(data)});
  }
  bool logged(std::string_view part) const {
    for (const auto& l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  WSHub hub{"boot-1"};
  WindowMessages table{hub};
  std::vector<std::unique_ptr<FakeConn>> conns;
  std::vector<std::string> log;
};

}  // namespace vorq::web::testing
