#pragma once
// The lookups room's module: station lookups (QRZ, callook) and grid
// squares.
#include <memory>

#include "app/kernel/module.hpp"

namespace vorq::app {

class LookupService;
class GridService;
class ActiveSprintScope;
class FillService;

struct LookupsLinks {
  std::shared_ptr<const ActiveSprintScope> sprint;
};

std::unique_ptr<Module> MakeLookupsModule(std::shared_ptr<LookupService> lookups, std::shared_ptr<GridService> grids,
                                          std::shared_ptr<FillService> fill, LookupsLinks links);

}  // namespace vorq::app
