#pragma once
// HTTP handlers of the desktop shell: identity and clock, child windows, their
// placement and links, the shared constants, live contact validation, the
// client error log, file dialogs and the in-page file browser, and the
// release check.
#include <cstdint>
#include <memory>
#include <string_view>

#include "app/shell/api.hpp"
#include "web/http.hpp"

namespace vorq::app {

class ShellService;

web::Handler handleGetVersion(ShellService& shell, std::shared_ptr<const LogLocations> logs);
web::Handler handleGetCurrentTime(ShellService& shell);
web::Handler handleGetCurrentDate(ShellService& shell);
web::Handler handleOpenWindow(ShellService& shell);
web::Handler handleOpenExternalURL(ShellService& shell);
// `mapTilesURL`: the skimmer map's tile address ({z}, {y}, {x} filled in by the page).
web::Handler handleGetConstants(std::string mapTilesURL = "");
web::Handler handleClientLog();
web::Handler handleFileDialog(ShellService& shell, std::shared_ptr<const LogLocations> logs);
web::Handler handleFileBrowse(std::shared_ptr<const LogLocations> logs);
web::Handler handleFileMkdir();
// Geometry beacons are small: the route reads no larger body.
inline constexpr std::int64_t kMaxGeometryBody = 16 * 1024;
web::Handler handleSaveWindowGeometry(ShellService& shell);
// The windows' placement (placement_routes.cpp): zoom, default and fitted
// sizes, one window's factory reset, and the folder picker.
web::Handler handleGetZoom(ShellService& shell);
web::Handler handlePatchZoom(ShellService& shell);
web::Handler handleGetWindowDefaults(ShellService& shell);
web::Handler handleWindowFactoryReset(ShellService& shell);
web::Handler handleDirectoryDialog(ShellService& shell);
web::Handler handleResetWindowGeometry(ShellService& shell);
web::Handler handleGetUpdateStatus(ShellService& shell);
web::Handler handleCheckForUpdate(ShellService& shell);

// A window path the program may open: one leading "/", no backslash, and the
// page (before any query or fragment) an HTML page of the program.
bool isOwnPagePath(std::string_view path);

}  // namespace vorq::app
