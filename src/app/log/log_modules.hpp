#pragma once
// The modules of this room, made by wiring.cpp.
#include <memory>

#include "app/kernel/module.hpp"

namespace vorq::app {

class App;

// The open log: opening, saving, exporting and merging files, contacts, statistics, skipped contacts and import notes.
std::unique_ptr<Module> MakeLogModule(App& app);
// The session journal: sessions, recovery and restore.
std::unique_ptr<Module> MakeJournalModule(App& app);
// Per-station notes.
std::unique_ptr<Module> MakeNotesModule(App& app);

}  // namespace vorq::app
