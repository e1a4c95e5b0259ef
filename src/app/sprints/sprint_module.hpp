#pragma once
#include <memory>

#include "app/kernel/module.hpp"

namespace vorq::app {

class SprintService;
class SprintExportNames;

// `exportNames` names the suggested export file of a sprint notice.
std::unique_ptr<Module> MakeSprintModule(std::shared_ptr<SprintService> sprints,
                                         std::shared_ptr<const SprintExportNames> exportNames);

}  // namespace vorq::app
