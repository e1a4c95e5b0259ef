#pragma once
// Handlers of the per-station notes routes.
#include "web/http.hpp"

namespace vorq::app {

class App;

web::Handler handleNotesExist(App& app);
web::Handler handleOpenNotes(App& app);
web::Handler handleGetNotes(App& app);
web::Handler handleSaveNotes(App& app);
web::Handler handleDeleteNotes(App& app);
web::Handler handleOpenNotesFolder(App& app);

}  // namespace vorq::app
