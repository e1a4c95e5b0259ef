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

// The parts a Kernel refers to, owned together: the application object is
// one, and a room's tests make their own.
struct KernelParts {
  KernelParts() = default;
  KernelParts(const KernelParts&) = delete;
  KernelParts& operator=(const KernelParts&) = delete;
  // The tasks stop before anything they use goes away.
  ~KernelParts() { tasks.stopAll(); }

  Kernel kernel() { return Kernel{clock, settings, push, tasks, paths}; }

  Clock clock;
  config::Store settings;
  Push push;
  util::TaskSet tasks;
  DataPaths paths;
};

// Points the settings store at the settings file the paths name and loads it
// (start-up, once; a file that cannot be parsed leaves the store refusing
// every write).
void LoadSettings(config::Store& store, const DataPaths& paths);

}  // namespace vorq::app
