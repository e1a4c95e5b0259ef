#pragma once
// Handlers of the open log's routes: open, upload, new, close, start-up log,
// path, save, save as, recent logs. Each decodes, calls the log service and
// answers.
#include "web/http.hpp"
#include "util/error.hpp"

namespace vorq::app {

class LogService;

web::Handler handleFileLoad(LogService& log);
web::Handler handleFileUpload(LogService& log);
web::Handler handleNewLog(LogService& log);
web::Handler handleCloseLog(LogService& log);
web::Handler handleStartupLog(LogService& log);
web::Handler handleGetLogPath(LogService& log);
web::Handler handleSaveFile(LogService& log);
web::Handler handleFileSaveAs(LogService& log);
web::Handler handleRecentFiles(LogService& log);
web::Handler handleRemoveRecentFile(LogService& log);

}  // namespace vorq::app
