/*
 * Each function here builds a handler that keeps the service by reference, so the NotesService
 * must outlive the handlers made from it.
 */
#pragma once
// Handlers of the per-station notes routes.
#include "web/http.hpp"

namespace vorq::app {

class NotesService;

web::Handler handleNotesExist(NotesService& notes);
web::Handler handleOpenNotes(NotesService& notes);
web::Handler handleGetNotes(NotesService& notes);
web::Handler handleSaveNotes(NotesService& notes);
web::Handler handleDeleteNotes(NotesService& notes);
web::Handler handleOpenNotesFolder(NotesService& notes);

}  // namespace vorq::app
