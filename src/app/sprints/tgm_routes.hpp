#pragma once
#include <memory>

#include "app/kernel/module.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

class TGMService;

// GET /tgm/progress.
void addTGMRoutes(web::RouteTable& t, const TGMService& tgm);

// The Telegraph Month grids' module: their route.
std::unique_ptr<Module> MakeTGMModule(std::shared_ptr<const TGMService> tgm);

}  // namespace vorq::app
