#pragma once
// The module of the spots room, made by the wiring around its service.
#include <memory>

#include "app/kernel/module.hpp"
#include "config/store.hpp"

namespace vorq::app {

class SpotsService;
class TGMSeason;

// `settings` takes the older skimmer program's settings file when imported.
std::unique_ptr<Module> MakeSpotsModule(std::shared_ptr<SpotsService> spots, const TGMSeason& season,
                                        config::Store& settings);

}  // namespace vorq::app
