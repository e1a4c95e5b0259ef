#pragma once
// Handlers of the open log's routes: open, upload, new, close, start-up log,
// path, save, save as, recent logs.
#include "web/http.hpp"
#include "util/error.hpp"

namespace vorq::app {

class App;

web::Handler handleFileLoad(App& app);
web::Handler handleFileUpload(App& app);
web::Handler handleNewLog(App& app);
web::Handler handleCloseLog(App& app);
web::Handler handleStartupLog(App& app);
web::Handler handleGetLogPath(App& app);
web::Handler handleSaveFile(App& app);
web::Handler handleFileSaveAs(App& app);
web::Handler handleRecentFiles(App& app);
web::Handler handleRemoveRecentFile(App& app);

// The content of the form part `field` of a multipart/form-data request.
util::Result<std::string> multipartFile(const web::Request& r, std::string_view field);

}  // namespace vorq::app
