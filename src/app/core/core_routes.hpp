#pragma once
// Handler constructors of the settings routes: the settings API, the
// data-folder move and the sprint settings.
#include <memory>

#include "app/core/api.hpp"
#include "app/core/core_service.hpp"
#include "web/http.hpp"

namespace vorq::app {

web::Handler handleGetSettings(CoreService& core);
web::Handler handleSaveSettings(CoreService& core);
web::Handler handlePatchSettings(CoreService& core);
web::Handler handleGetSettingsStatus(CoreService& core);
web::Handler handleRelocateSettings(CoreService& core);
// The sprint settings: the log's bonus station and points with the
// points-per-band settings.
web::Handler handleGetSprintSettings(CoreService& core, std::shared_ptr<const LogSprintBonus> bonus);
web::Handler handleSaveSprintSettings(CoreService& core, std::shared_ptr<LogSprintBonus> bonus);
web::Handler handleGetActiveSprint(std::shared_ptr<const ActiveSprint> sprint);

}  // namespace vorq::app
