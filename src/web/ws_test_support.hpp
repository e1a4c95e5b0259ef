#pragma once
// Test connections for the hub and the message dispatch: no socket, the
// queue read directly.
#include "web/http_log.hpp"
#include "web/window_messages.hpp"
#include "web/ws_hub.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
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
  // A relayed message type and the window types that get it, with the data
  // the sender sent (or none, for `noData`).
  struct Relay {
    std::string type;
    std::vector<std::string> targets;
    bool noData = false;
  };
  // Sends each relay's type with {"n":1} from `sender` and checks that
  // exactly its target windows among `windows` (window type to connection)
  // got it, and the sender nothing.
  void expectRelays(FakeConn& sender, const std::map<std::string, FakeConn*>& windows, const std::vector<Relay>& relays) {
    for (const auto& r : relays) {
      send(sender, r.type, boost::json::value{{"n", 1}});
      for (const auto& [type, c] : windows) {
        auto got = c->take();
        const bool want = std::find(r.targets.begin(), r.targets.end(), type) != r.targets.end();
        ASSERT_EQ(got.size(), want ? 1u : 0u) << r.type << " to " << type;
        if (!want) continue;
        EXPECT_EQ(got[0].at("type"), boost::json::value(r.type));
        if (r.noData) {
          EXPECT_FALSE(got[0].as_object().contains("data")) << r.type;
        } else {
          EXPECT_EQ(got[0].at("data"), (boost::json::value{{"n", 1}})) << r.type;
        }
      }
      EXPECT_TRUE(sender.take().empty()) << r.type;
    }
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
