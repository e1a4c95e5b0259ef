#pragma once
// What every room gets at construction: nothing area-specific. The clock,
// the settings (with observers run after each publication), the pushes to
// the windows, the background tasks and the program's folders.
#include "app/kernel/clock.hpp"
#include "app/kernel/paths.hpp"
#include "config/store.hpp"
#include "util/task.hpp"
#include "web/ws_hub.hpp"

namespace vorq::app {

// The pushes to the windows: Broadcast, SendToWindow, SendToClient.
using Push = web::WSHub;

struct Kernel {
  Clock& clock;
  config::Store& settings;
  Push& push;
  util::TaskSet& tasks;
  DataPaths& paths;
};

}  // namespace vorq::app
