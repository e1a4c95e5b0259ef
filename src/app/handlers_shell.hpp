#pragma once
// HTTP handlers of the desktop shell: identity and clock, child windows and
// links, the shared constants, live contact validation, the client error log,
// file dialogs and the in-page file browser, and the release check.
#include <string_view>

#include "app/http.hpp"

namespace vorq::app {

class App;

Handler handleGetVersion(App& app);
Handler handleGetCurrentTime(App& app);
Handler handleGetCurrentDate(App& app);
Handler handleOpenWindow(App& app);
Handler handleOpenExternalURL(App& app);
Handler handleGetConstants();
Handler handleValidateQSO(App& app);
Handler handleClientLog();
Handler handleFileDialog(App& app);
Handler handleFileBrowse(App& app);
Handler handleFileMkdir();
Handler handleGetUpdateStatus(App& app);
Handler handleCheckForUpdate(App& app);

// A window path the program may open: one leading "/", no backslash, and the
// page (before any query or fragment) an HTML page of the program.
bool isOwnPagePath(std::string_view path);

}  // namespace vorq::app
