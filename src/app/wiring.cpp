#include "app/wiring.hpp"

#include "app/app.hpp"
#include "app/core/api.hpp"
#include "app/core/core_modules.hpp"
#include "app/log/api.hpp"
#include "app/log/journal_service.hpp"
#include "app/log/log_modules.hpp"
#include "app/log/log_service.hpp"
#include "app/log/notes_service.hpp"
#include "app/shell/api.hpp"
#include "app/shell/shell_modules.hpp"

namespace vorq::app {

namespace {

// The core's settings window names the open log.
class OpenLogNameOfLog final : public OpenLogName {
 public:
  explicit OpenLogNameOfLog(std::shared_ptr<const LogService> log) : log_(std::move(log)) {}
  std::string openLogPath() const override { return log_->openLogPath(); }

 private:
  std::shared_ptr<const LogService> log_;
};

// The shell's file dialogs start where the user's logs are.
class LogLocationsOfLog final : public LogLocations {
 public:
  explicit LogLocationsOfLog(std::shared_ptr<const LogService> log) : log_(std::move(log)) {}
  std::string openLogPath() const override { return OpenLogPath(*log_); }
  std::vector<std::string> recentLogs() const override { return RecentLogs(*log_); }

 private:
  std::shared_ptr<const LogService> log_;
};

// The sprint settings read and change the bonus kept in the open log.
class LogSprintBonusOfLog final : public LogSprintBonus {
 public:
  explicit LogSprintBonusOfLog(std::shared_ptr<LogService> log) : log_(std::move(log)) {}
  SprintBonus sprintBonus() const override {
    auto [station, points] = SprintBonusOfLog(*log_);
    return {std::move(station), points};
  }
  void setSprintBonus(const SprintBonus& b) override { SetSprintBonusOfLog(*log_, b.station, b.points); }

 private:
  std::shared_ptr<LogService> log_;
};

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
  const Kernel kernel = app.kernel();
  // The log room: the open log, its journal and the station notes.
  auto log = std::make_shared<LogService>(LogEnv{
      .settings = app.settings.store,
      .push = app.wsHub,
      .tasks = app.tasks,
      .dataDir = [&app] { return app.DataDir(); },
      .now = [&app] { return app.now(); },
      .journalDir = app.journalDir,
      .execDir = app.paths.execDir,
      .noRecents = app.shell.noRecents,
  });
  auto lastUsed = std::make_shared<AppLastUsed>(app);
  log->setLastUsedStore(*lastUsed);
  auto journal = std::make_shared<JournalService>(*log);
  auto notes = std::make_shared<NotesService>([&app] { return app.DataDir(); });

  std::vector<std::unique_ptr<Module>> m;
  m.push_back(MakeCoreModule(kernel, app,
                             CoreLinks{.openLog = std::make_shared<OpenLogNameOfLog>(log),
                                       // No sprint room and no member list yet.
                                       .sprint = std::make_shared<NullActiveSprint>(),
                                       .members = std::make_shared<NullMemberNumbers>(),
                                       .sprintBonus = std::make_shared<LogSprintBonusOfLog>(log)}));
  m.push_back(MakeShellModule(kernel, app, ShellLinks{.logs = std::make_shared<LogLocationsOfLog>(log)}));
  m.push_back(MakeLogModule(log, {lastUsed}));
  m.push_back(MakeJournalModule(journal));
  m.push_back(MakeNotesModule(notes));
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
