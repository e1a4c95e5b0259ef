#pragma once
// The kernel parts a log service needs, for tests and benchmarks: a settings
// store, a WebSocket hub, a task set, and folders the test chooses before it
// makes the service.
#include <chrono>
#include <memory>
#include <string>

#include "app/log/log_service.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include "util/mutex.hpp"
#include "util/task.hpp"
#include "web/ws_hub.hpp"

namespace vorq::app {

struct LogKernel {
  config::Store store;
  web::WSHub hub;
  util::TaskSet tasks;
  std::string dataDir;
  std::string journalDir;
  std::string execDir;

  LogEnv env() {
    return LogEnv{store, hub, tasks, [this] { return dataDir; }, [] { return std::chrono::system_clock::now(); },
                  journalDir, execDir, false};
  }
  std::unique_ptr<LogService> makeLog() { return std::make_unique<LogService>(env()); }
  void publish(config::Config c) {
    util::MutexLock lk(store.WriteMu());
    store.PublishLocked(std::move(c));
  }
};

}  // namespace vorq::app
