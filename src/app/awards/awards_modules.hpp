#pragma once
// The module of this room, made by the wiring around the room's service.
#include <memory>

#include "app/kernel/module.hpp"

namespace vorq::app {

class AwardService;

// The awards: no routes of their own yet; the award routes plug in here.
std::unique_ptr<Module> MakeAwardsModule(std::shared_ptr<AwardService> awards);

class VauntService;

// The Vaunt count's routes.
std::unique_ptr<Module> MakeVauntModule(std::shared_ptr<const VauntService> vaunt);

}  // namespace vorq::app
