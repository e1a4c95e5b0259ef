#include "app/wiring.hpp"

#include "app/app.hpp"
#include "app/core/core_modules.hpp"
#include "app/log/journal_service.hpp"
#include "app/log/log_modules.hpp"
#include "app/log/log_service.hpp"
#include "app/log/notes_service.hpp"
#include "app/shell/shell_modules.hpp"

namespace vorq::app {

namespace {

// The log's last used frequency and band, kept where the log-entry windows'
// start data reads them.
class AppLastUsed final : public LastUsedStore {
 public:
  explicit AppLastUsed(App& app) : app_(app) {}
  void setLastUsed(const std::string& freq, const std::string& band) override { app_.setLastUsed(freq, band); }

 private:
  App& app_;
};

}  // namespace

ModuleSet Wire(App& app) {
  // The log room: the open log, its journal and the station notes.
  auto log = std::make_shared<LogService>(LogEnv{
      .settings = app.settings.store,
      .push = app.wsHub,
      .tasks = app.tasks,
      .dataDir = [&app] { return app.DataDir(); },
      .now = [&app] { return app.now(); },
      .journalDir = app.journalDir,
      .execDir = app.execDir,
      .noRecents = app.shell.noRecents,
  });
  auto lastUsed = std::make_shared<AppLastUsed>(app);
  log->setLastUsedStore(*lastUsed);
  auto journal = std::make_shared<JournalService>(*log);
  auto notes = std::make_shared<NotesService>([&app] { return app.DataDir(); });
  app.log = log;

  std::vector<std::unique_ptr<Module>> m;
  m.push_back(MakeCoreModule(app));
  m.push_back(MakeLogModule(log, {lastUsed}));
  m.push_back(MakeJournalModule(journal));
  m.push_back(MakeNotesModule(notes));
  m.push_back(MakeShellModule(app));
  return ModuleSet(std::move(m));
}

}  // namespace vorq::app
