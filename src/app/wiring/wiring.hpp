#pragma once
// The one place that knows every room: makes each area's modules in start-up
// order and connects the rooms through the interfaces their consumers own.
#include <memory>

#include "app/kernel/module_set.hpp"

namespace vorq::app {

class App;
class LogService;
class SprintLogAccess;
class ContactPolicy;
class ContactObserver;
namespace teams {
class TeamsLog;
class TeamsService;
}

// Moves a legacy plain-text QRZ password into the credential store, once at
// start-up, before any task or request exists.
void MigrateLegacyQRZPassword(App& app);

// The open log as the sprint room reads, tags and saves it (each tagged
// contact an edit, tracked and journaled).
std::shared_ptr<SprintLogAccess> OpenLogForSprintRoom(std::shared_ptr<LogService> log);

// The open log as the teams room opens, saves and reads it.
std::shared_ptr<teams::TeamsLog> OpenLogForTeamsRoom(std::shared_ptr<LogService> log);

// The log's contact policy with its team half answered by the teams room
// (`base` answers the rest and must outlive it), and the teams room as a
// listener of the log's contact changes.
std::shared_ptr<ContactPolicy> TeamsContactPolicy(const ContactPolicy& base,
                                                  std::shared_ptr<teams::TeamsService> teams);
std::shared_ptr<ContactObserver> TeamsContactObserver(std::shared_ptr<teams::TeamsService> teams);

// The modules, in start-up order (their tasks start in this order and they
// shut down in the reverse one).
ModuleSet Wire(App& app);

// Hands the running program to the modules, once, before the server runs:
// their window messages on the one table, their follow-ups of settings
// changes as the settings' observers, their files for a data-folder move.
// `modules` must outlive every settings change.
void Attach(App& app, const ModuleSet& modules);

}  // namespace vorq::app
