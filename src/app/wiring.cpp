#include "app/wiring.hpp"

#include "app/core/core_modules.hpp"
#include "app/log/log_modules.hpp"
#include "app/shell/shell_modules.hpp"

namespace vorq::app {

ModuleSet Wire(App& app) {
  std::vector<std::unique_ptr<Module>> m;
  m.push_back(MakeCoreModule(app));
  m.push_back(MakeLogModule(app));
  m.push_back(MakeJournalModule(app));
  m.push_back(MakeNotesModule(app));
  m.push_back(MakeShellModule(app));
  return ModuleSet(std::move(m));
}

}  // namespace vorq::app
