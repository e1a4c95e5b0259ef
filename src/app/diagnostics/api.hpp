#pragma once
// What the diagnostics report asks of other rooms, and what the wiring uses
// of it: its module, over the system's probes.
#include <optional>
#include <string>

#include "update/update.hpp"

namespace vorq::app {

// What the report shows of the running process; the shell has the real one.
class ProcessFacts {
 public:
  virtual ~ProcessFacts() = default;
  // The last release check's result; none before the first check.
  virtual std::optional<update::CheckResult> lastUpdateCheck() const = 0;
  // The browser the main window was started with; empty when none.
  virtual std::string browserPath() const = 0;
  // The server's port.
  virtual int port() const = 0;
  // The diagnostic log's folder; empty without a data folder.
  virtual std::string diagLogDir() const = 0;
  // The setting diagnosticLogging.
  virtual bool diagnosticLoggingSetting() const = 0;
};
// No shell: nothing checked, nothing started.
class NullProcessFacts final : public ProcessFacts {
 public:
  std::optional<update::CheckResult> lastUpdateCheck() const override { return std::nullopt; }
  std::string browserPath() const override { return {}; }
  int port() const override { return 0; }
  std::string diagLogDir() const override { return {}; }
  bool diagnosticLoggingSetting() const override { return false; }
};

}  // namespace vorq::app

#include "app/diagnostics/diagnostics_module.hpp"
#include "app/diagnostics/probes.hpp"
