#pragma once
// The routes of the full award progress, the alternate award log and the
// award application folder, and the module that registers them.
#include <memory>

#include "app/kernel/module.hpp"
#include "web/api.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

class AwardLogService;
class AwardService;
class FullProgressService;

web::Handler handleGetFullAwardProgress(const FullProgressService& progress);
web::Handler handleLoadAwardLog(AwardLogService& log);
web::Handler handleValidateAwardLog(const AwardLogService& log);
web::Handler handleClearAwardLog(AwardLogService& log);
web::Handler handleGetAwardLogInfo(const AwardLogService& log);
web::Handler handleOpenAwardFolder(const AwardService& awards, web::SystemOpener open);

std::unique_ptr<Module> MakeAwardProgressModule(std::shared_ptr<FullProgressService> progress,
                                                std::shared_ptr<AwardLogService> log,
                                                std::shared_ptr<AwardService> awards);

}  // namespace vorq::app
