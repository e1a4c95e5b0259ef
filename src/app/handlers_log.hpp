#pragma once
// Handlers of the open log's routes: open, upload, new, close, start-up log,
// path, save, save as, recent logs.
#include "app/http.hpp"
#include "util/error.hpp"

namespace vorq::app {

class App;

Handler handleFileLoad(App& app);
Handler handleFileUpload(App& app);
Handler handleNewLog(App& app);
Handler handleCloseLog(App& app);
Handler handleStartupLog(App& app);
Handler handleGetLogPath(App& app);
Handler handleSaveFile(App& app);
Handler handleFileSaveAs(App& app);
Handler handleRecentFiles(App& app);
Handler handleRemoveRecentFile(App& app);

// The content of the form part `field` of a multipart/form-data request.
util::Result<std::string> multipartFile(const Request& r, std::string_view field);

}  // namespace vorq::app
