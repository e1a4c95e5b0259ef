#pragma once
// The diagnostic log routes: its state, the Help menu's switch and opening
// the logs folder.
#include "web/http.hpp"

namespace vorq::app {

class App;

// GET /api/debug/logging: {enabled, logDir}.
web::Handler handleDiagnosticLoggingStatus();
// POST /api/debug/logging {enabled}: switches the log file and stores the
// choice; {success, enabled, logDir} or {success: false, enabled, message}.
web::Handler handleSetDiagnosticLogging(App& app);
// POST /api/debug/logs/open-folder: opens the logs folder with the desktop.
web::Handler handleViewDebugLogs(App& app);

}  // namespace vorq::app
