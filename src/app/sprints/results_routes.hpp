#pragma once
#include <memory>

#include "app/kernel/module.hpp"
#include "web/api.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

class SprintResultsService;

// POST /sprint/export, GET /sprint/submitlist, POST /sprint/bonus-station,
// POST /sprint/folder/open, GET /sprint/history. The folder is shown by
// `open` (the desktop's file manager).
void addSprintResultsRoutes(web::RouteTable& t, const SprintResultsService& results, web::SystemOpener open);

std::unique_ptr<Module> MakeSprintResultsModule(std::shared_ptr<const SprintResultsService> results);

}  // namespace vorq::app
