#pragma once
// The modules of this room, made by wiring.cpp.
#include <memory>

#include "app/kernel/module.hpp"

namespace vorq::app {

class App;

// The core: the windows' socket, settings, the data-folder move, window geometry and zoom, the clock, diagnostics switches and the exit.
std::unique_ptr<Module> MakeCoreModule(App& app);

}  // namespace vorq::app
