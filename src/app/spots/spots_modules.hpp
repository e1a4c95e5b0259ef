#pragma once
// The module of the spots room, made by wiring.cpp around its service.
#include <memory>

#include "app/kernel/module.hpp"

namespace vorq::app {

class SpotsService;
class TGMSeason;

std::unique_ptr<Module> MakeSpotsModule(std::shared_ptr<SpotsService> spots, const TGMSeason& season);

}  // namespace vorq::app
