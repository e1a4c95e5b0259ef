#pragma once
// HTTP handlers of the desktop shell: identity and clock, child windows, their
// placement and links, the shared constants, live contact validation, the
// client error log, file dialogs and the in-page file browser, and the
// release check.
#include <memory>
#include <string_view>

#include "app/core/api.hpp"
#include "app/shell/api.hpp"
#include "web/http.hpp"

namespace vorq::app {

class App;

web::Handler handleGetVersion(App& app, std::shared_ptr<const OpenLogName> openLog);
web::Handler handleGetCurrentTime(App& app);
web::Handler handleGetCurrentDate(App& app);
web::Handler handleOpenWindow(App& app);
web::Handler handleOpenExternalURL(App& app);
// `mapTilesURL`: the skimmer map's tile address ({z}, {y}, {x} filled in by the page).
web::Handler handleGetConstants(std::string mapTilesURL = "");
web::Handler handleClientLog();
web::Handler handleFileDialog(App& app, std::shared_ptr<const LogLocations> logs);
web::Handler handleFileBrowse(std::shared_ptr<const LogLocations> logs);
web::Handler handleFileMkdir();
web::Handler handleSaveWindowGeometry(App& app);
// The windows' placement (placement_routes.cpp): zoom, default and fitted
// sizes, one window's factory reset, and the folder picker.
web::Handler handleGetZoom(App& app);
web::Handler handlePatchZoom(App& app);
web::Handler handleGetWindowDefaults(App& app);
web::Handler handleWindowFactoryReset(App& app);
web::Handler handleDirectoryDialog(App& app);
web::Handler handleResetWindowGeometry(App& app);
web::Handler handleGetUpdateStatus(App& app);
web::Handler handleCheckForUpdate(App& app);

// A window path the program may open: one leading "/", no backslash, and the
// page (before any query or fragment) an HTML page of the program.
bool isOwnPagePath(std::string_view path);

}  // namespace vorq::app
