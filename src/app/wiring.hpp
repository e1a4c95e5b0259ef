#pragma once
// The one place that knows every room: makes each area's modules in start-up
// order and connects the rooms through the interfaces their consumers own.
#include "app/kernel/module_set.hpp"

namespace vorq::app {

class App;

ModuleSet Wire(App& app);

}  // namespace vorq::app
