#pragma once
// Handlers of the per-station notes routes.
#include "app/http.hpp"

namespace vorq::app {

class App;

Handler handleNotesExist(App& app);
Handler handleOpenNotes(App& app);
Handler handleGetNotes(App& app);
Handler handleSaveNotes(App& app);
Handler handleDeleteNotes(App& app);
Handler handleOpenNotesFolder(App& app);

}  // namespace vorq::app
