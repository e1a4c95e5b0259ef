#pragma once
// The modules of this room, made by wiring.cpp.
#include <memory>

#include "app/kernel/kernel.hpp"
#include "app/kernel/module.hpp"
#include "app/shell/api.hpp"

namespace vorq::app {

class App;

// What the shell asks of other rooms; wiring.cpp hands in each room's real
// implementation or the Null one beside the interface. None may be null.
struct ShellLinks {
  std::shared_ptr<const LogLocations> logs;
};

// The desktop shell: file and folder dialogs, child windows, links and the release check.
std::unique_ptr<Module> MakeShellModule(Kernel kernel, App& app, ShellLinks links);

}  // namespace vorq::app
