#include "app/wiring.hpp"

#include "app/app.hpp"
#include "app/core/api.hpp"
#include "app/core/core_modules.hpp"
#include "app/log/log_modules.hpp"
#include "app/shell/shell_modules.hpp"

namespace vorq::app {

namespace {

// The core's settings window names the open log.
class OpenLogNameOfLog final : public OpenLogName {
 public:
  explicit OpenLogNameOfLog(const App& app) : app_(app) {}
  std::string openLogPath() const override { return app_.openLogPath(); }

 private:
  const App& app_;
};

}  // namespace

ModuleSet Wire(App& app) {
  const Kernel kernel = app.kernel();
  std::vector<std::unique_ptr<Module>> m;
  m.push_back(MakeCoreModule(kernel, app,
                             CoreLinks{.openLog = std::make_shared<OpenLogNameOfLog>(app),
                                       // No sprint room and no member list yet.
                                       .sprint = std::make_shared<NullActiveSprint>(),
                                       .members = std::make_shared<NullMemberNumbers>()}));
  m.push_back(MakeShellModule(kernel, app));
  m.push_back(MakeLogModule(app));
  m.push_back(MakeJournalModule(app));
  m.push_back(MakeNotesModule(app));
  return ModuleSet(std::move(m));
}

void Attach(App& app, const ModuleSet& modules) {
  modules.addWindowMessages(app.windows);
  app.settings.store.AddObserver(
      [&modules](const config::Config& before, const config::Config& after) { modules.settingsChanged(before, after); });
  DataFolderFiles files;
  modules.dataFolderFiles(files);
  app.dataFolderFiles = std::move(files);
}

}  // namespace vorq::app
