#pragma once
// Handler constructors of the settings routes: the settings API, the
// data-folder move and the sprint settings.
#include <memory>

#include "app/core/api.hpp"
#include "web/http.hpp"

namespace vorq::app {

class App;

web::Handler handleGetSettings(App& app);
web::Handler handleSaveSettings(App& app);
web::Handler handlePatchSettings(App& app);
web::Handler handleGetSettingsStatus(App& app);
web::Handler handleRelocateSettings(App& app);
// The sprint settings: the log's bonus station and points with the
// points-per-band settings.
web::Handler handleGetSprintSettings(App& app, std::shared_ptr<const LogSprintBonus> bonus);
web::Handler handleSaveSprintSettings(App& app, std::shared_ptr<LogSprintBonus> bonus);
web::Handler handleGetActiveSprint(std::shared_ptr<const ActiveSprint> sprint);

}  // namespace vorq::app
