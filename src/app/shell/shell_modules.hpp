#pragma once
// The modules of this room, made by wiring.cpp.
#include <memory>

#include "app/kernel/kernel.hpp"
#include "app/kernel/module.hpp"

namespace vorq::app {

class App;

// The desktop shell: file and folder dialogs, child windows, links and the release check.
std::unique_ptr<Module> MakeShellModule(Kernel kernel, App& app);

}  // namespace vorq::app
