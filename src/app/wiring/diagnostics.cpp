// What the diagnostics room is handed: the running process as the shell
// knows it.
#include "app/wiring/adapters.hpp"

namespace vorq::app {

namespace {

class ProcessFactsOfShell final : public ProcessFacts {
 public:
  explicit ProcessFactsOfShell(std::shared_ptr<const ShellService> shell) : shell_(std::move(shell)) {}
  std::optional<update::CheckResult> lastUpdateCheck() const override { return shell_->lastUpdateCheck(); }
  std::string browserPath() const override { return shell_->mainBrowserPath(); }
  // Set once by start-up, before the server runs.
  int port() const override { return shell_->port; }
  std::string diagLogDir() const override { return shell_->diagLogDir(); }
  bool diagnosticLoggingSetting() const override { return shell_->diagnosticLoggingSetting(); }

 private:
  std::shared_ptr<const ShellService> shell_;
};

}  // namespace

std::shared_ptr<const ProcessFacts> ProcessFactsOf(std::shared_ptr<const ShellService> shell) {
  return std::make_shared<ProcessFactsOfShell>(std::move(shell));
}

}  // namespace vorq::app
