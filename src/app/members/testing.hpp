#pragma once
// A member service for tests: settings held in memory, a hub whose pushes a
// listener collects, the cache in a temporary folder, and the club site at
// a given address with no pauses between download attempts.
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "app/members/members_service.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include "membership/cache.hpp"
#include "util/task.hpp"
#include "web/ws_hub.hpp"

namespace vorq::app {

struct MembersKernel {
  config::Store store;
  web::WSHub hub;
  // Where downloads asked for by requests run (the services wait for theirs
  // before they go).
  util::TaskSet tasks;
  web::WSClientPtr client = std::make_shared<web::WSClient>("ws-test", [] {}, [] {});
  std::string dir;

  explicit MembersKernel(config::Config cfg = {}) {
    char tmpl[] = "/tmp/vorq-members-XXXXXX";
    dir = ::mkdtemp(tmpl);
    store.SetFirstRun(true);  // settings changes stay in memory
    publish(std::move(cfg));
    hub.Register(client);
  }
  ~MembersKernel() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void publish(config::Config c) {
    util::MutexLock lk(store.WriteMu());
    store.PublishLocked(std::move(c));
  }
  std::string cachePath() const { return dir + "/" + std::string(membership::kCacheFileName); }

  std::unique_ptr<MemberService> make(std::string clubURL = "http://127.0.0.1:9",
                                      std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                      std::chrono::milliseconds requestWait = kClubWait) {
    membership::Downloader::Options d;
    d.baseURL = std::move(clubURL);
    d.retryDelays = {std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
    d.timeout = timeout;
    return std::make_unique<MemberService>(MembersEnv{
        .settings = store,
        .push = hub,
        .tasks = tasks,
        .cachePath = [this] { return cachePath(); },
        .cachePathForLoad = [this] { return cachePath(); },
        .download = std::move(d),
        .userAgent = "VORQLogger/test",
        .requestWait = requestWait,
    });
  }

  // The data of every push of this type not taken yet.
  std::vector<boost::json::value> pushed(std::string_view type) {
    std::deque<web::WSBytes> q;
    client->takeAll(q);
    for (auto& m : q) waiting_.push_back(boost::json::parse(*m));
    std::vector<boost::json::value> out;
    std::erase_if(waiting_, [&](const boost::json::value& v) {
      if (v.at("type").as_string() != type) return false;
      out.push_back(v.at("data"));
      return true;
    });
    return out;
  }

 private:
  std::vector<boost::json::value> waiting_;
};

}  // namespace vorq::app
