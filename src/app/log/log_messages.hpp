#pragma once
// The window messages of the log room's windows: the relays among the log,
// log-entry, contact-timer and edit windows, the journal's recovery windows
// and the notes window. Each message goes on, unchanged, to the windows it
// is for.
#include "web/window_messages.hpp"

namespace vorq::app {

void addLogWindowMessages(web::WindowMessages& table);
void addJournalWindowMessages(web::WindowMessages& table);
void addNotesWindowMessages(web::WindowMessages& table);

}  // namespace vorq::app
