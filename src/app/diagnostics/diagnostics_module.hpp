#pragma once
// The module of the diagnostics report: its route and the checks of the
// process itself (environment, release check, crash records, the club's
// server, the local networks).
#include <memory>
#include <string>

#include "app/kernel/diagnostics.hpp"
#include "app/kernel/module.hpp"

namespace vorq::app {

class App;

struct DiagnosticsLinks {
  std::string clubSiteURL;  // probed for the internet check
  DiagProbes probes;
};

std::unique_ptr<Module> MakeDiagnosticsModule(App& app, DiagnosticsLinks links);

}  // namespace vorq::app
