#pragma once
// Handler constructors of the settings routes: the settings API, the
// data-folder move, window zoom and defaults, the sprint settings and the
// folder picker.
#include "app/http.hpp"

namespace vorq::app {

class App;

Handler handleGetSettings(App& app);
Handler handleSaveSettings(App& app);
Handler handlePatchSettings(App& app);
Handler handleGetSettingsStatus(App& app);
Handler handleRelocateSettings(App& app);
Handler handleGetZoom(App& app);
Handler handlePatchZoom(App& app);
Handler handleGetWindowDefaults(App& app);
Handler handleWindowFactoryReset(App& app);
Handler handleGetSprintSettings(App& app);
Handler handleSaveSprintSettings(App& app);
Handler handleDirectoryDialog(App& app);
Handler handleGetActiveSprint(App& app);
Handler handleGetOperatorInfo(App& app);

}  // namespace vorq::app
