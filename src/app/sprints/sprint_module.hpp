#pragma once
#include <memory>

#include "app/kernel/module.hpp"

namespace vorq::app {

class SprintService;
class SprintExportNames;
class TGMLiveFeed;

// `exportNames` names the suggested export file of a sprint notice;
// `liveFeed` is started at the Telegraph Month season edges (none: nothing).
std::unique_ptr<Module> MakeSprintModule(std::shared_ptr<SprintService> sprints,
                                         std::shared_ptr<const SprintExportNames> exportNames,
                                         std::shared_ptr<TGMLiveFeed> liveFeed = nullptr);

}  // namespace vorq::app
