#pragma once
// The module of the radio room, made by the wiring around its service.
#include <memory>

#include "app/kernel/module.hpp"

namespace vorq::app {

class RadioService;

std::unique_ptr<Module> MakeRadioModule(std::shared_ptr<RadioService> radio);

}  // namespace vorq::app
