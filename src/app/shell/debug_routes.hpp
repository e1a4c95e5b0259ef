#pragma once
// The diagnostic log routes: its state, the Help menu's switch and opening
// the logs folder.
#include "web/http.hpp"

namespace vorq::app {

class ShellService;

// GET /api/debug/logging: {enabled, logDir}.
web::Handler handleDiagnosticLoggingStatus();
// POST /api/debug/logging {enabled}: switches the log file and stores the
// choice; {success, enabled, logDir} or {success: false, enabled, message}.
web::Handler handleSetDiagnosticLogging(ShellService& shell);
// POST /api/debug/logs/open-folder: opens the logs folder with the desktop.
web::Handler handleViewDebugLogs(ShellService& shell);

}  // namespace vorq::app
