#pragma once
// The module of the diagnostics report: its route and the checks of the
// process itself (environment, release check, crash records, the club's
// server, the local networks).
#include <memory>
#include <string>

#include "app/kernel/diagnostics.hpp"
#include "app/kernel/kernel.hpp"
#include "app/kernel/module.hpp"

namespace vorq::app {

class ProcessFacts;

// None may be null.
struct DiagnosticsLinks {
  std::string clubSiteURL;  // probed for the internet check
  DiagProbes probes;
  std::shared_ptr<const ProcessFacts> process;
  // Every module's checks, which the wiring gathers once all are made and
  // before the server runs.
  std::shared_ptr<const DiagnosticChecks> checks;
};

std::unique_ptr<Module> MakeDiagnosticsModule(Kernel kernel, DiagnosticsLinks links);

}  // namespace vorq::app
