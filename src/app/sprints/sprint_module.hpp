#pragma once
#include <memory>

#include "app/kernel/module.hpp"

namespace vorq::app {

class SprintService;

std::unique_ptr<Module> MakeSprintModule(std::shared_ptr<SprintService> sprints);

}  // namespace vorq::app
