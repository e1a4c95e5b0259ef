#pragma once
// The one place that knows every room: makes each area's modules in start-up
// order and connects the rooms through the interfaces their consumers own
// (the adapters of each consumer room are in wiring/<room>.cpp).
#include <memory>
#include <string>

#include "app/kernel/module_set.hpp"

namespace vorq::app {

class App;
class CoreService;
class ShellService;

// What the command line sets for the rooms.
struct WireOptions {
  // The end-to-end test mode: no member list or roster refresh, no radio
  // start-up connect.
  bool e2e = false;
  // The recent-logs list is kept as it is.
  bool noRecents = false;
  // The sprint test mode's sprint type; empty outside it.
  std::string sprintTest;
  // The team relay's address; empty for the default.
  std::string teamsRelayURL;
  // The `relay` option as the operator gave it (the diagnostics report
  // shows it so); empty without the option.
  std::string teamsRelayGiven;
};

// Moves a legacy plain-text QRZ password into the credential store, once at
// start-up, before any task or request exists.
void MigrateLegacyQRZPassword(App& app, CoreService& core);

// The modules, in start-up order (their tasks start in this order and they
// shut down in the reverse one). The core and the shell are made by start-up,
// which uses them before the other rooms exist.
ModuleSet Wire(App& app, std::shared_ptr<CoreService> core, std::shared_ptr<ShellService> shell,
               const WireOptions& opts);

// Hands the running program to the modules, once, before the server runs:
// their window messages on the one table and their follow-ups of settings
// changes as the settings' observers. `modules` must outlive every settings
// change.
void Attach(App& app, const ModuleSet& modules);

}  // namespace vorq::app
