#pragma once
// The modules of this room, made by the wiring around the room's services.
#include <memory>
#include <vector>

#include "app/kernel/module.hpp"

namespace vorq::app {

class LogService;
class JournalService;
class NotesService;

// The open log: opening, saving, exporting and merging files, contacts,
// statistics, skipped contacts and import notes. `keep` holds what the
// wiring made for the log (adapters of other rooms) as long as the module.
std::unique_ptr<Module> MakeLogModule(std::shared_ptr<LogService> log,
                                      std::vector<std::shared_ptr<void>> keep = {});
// The session journal: sessions, recovery and restore.
std::unique_ptr<Module> MakeJournalModule(std::shared_ptr<JournalService> journal);
// Per-station notes.
std::unique_ptr<Module> MakeNotesModule(std::shared_ptr<NotesService> notes);

}  // namespace vorq::app
