#pragma once
#include <memory>

#include "app/kernel/module.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

class TGMService;
class TGMLiveService;

// GET /tgm/progress.
void addTGMRoutes(web::RouteTable& t, const TGMService& tgm);

// The Telegraph Month module: the grids' route, and the live feed started
// when a Telegraph Month window registers.
std::unique_ptr<Module> MakeTGMModule(std::shared_ptr<const TGMService> tgm,
                                      std::shared_ptr<TGMLiveService> live = nullptr);

}  // namespace vorq::app
