#pragma once
// Test connections for the hub and the message dispatch: no socket, the
// queue read directly.
#include "web/ws_hub.hpp"

#include <boost/json.hpp>

#include <atomic>
#include <memory>
#include <string>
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

}  // namespace vorq::web::testing
