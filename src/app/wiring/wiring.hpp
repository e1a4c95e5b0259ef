#pragma once
// The one place that knows every room: makes each area's modules in start-up
// order and connects the rooms through the interfaces their consumers own
// (the adapters of each consumer room are in wiring/<room>.cpp).
#include "app/kernel/module_set.hpp"

namespace vorq::app {

class App;

// Moves a legacy plain-text QRZ password into the credential store, once at
// start-up, before any task or request exists.
void MigrateLegacyQRZPassword(App& app);

// The modules, in start-up order (their tasks start in this order and they
// shut down in the reverse one).
ModuleSet Wire(App& app);

// Hands the running program to the modules, once, before the server runs:
// their window messages on the one table, their follow-ups of settings
// changes as the settings' observers, their files for a data-folder move.
// `modules` must outlive every settings change.
void Attach(App& app, const ModuleSet& modules);

}  // namespace vorq::app
