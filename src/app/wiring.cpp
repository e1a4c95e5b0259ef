#include "app/wiring.hpp"

#include <cstdlib>

#include "app/app.hpp"
#include "app/core/api.hpp"
#include "app/core/core_modules.hpp"
#include "app/identity.hpp"
#include "app/log/journal_service.hpp"
#include "app/log/log_modules.hpp"
#include "app/log/log_service.hpp"
#include "app/log/notes_service.hpp"
#include "app/members/members_modules.hpp"
#include "app/members/members_service.hpp"
#include "app/shell/shell_modules.hpp"
#include "membership/download.hpp"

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

// The log's last used frequency and band, kept where the log-entry windows'
// start data reads them.
class AppLastUsed final : public LastUsedStore {
 public:
  explicit AppLastUsed(App& app) : app_(app) {}
  void setLastUsed(const std::string& freq, const std::string& band) override { app_.setLastUsed(freq, band); }

 private:
  App& app_;
};

// The club web site: its constant address, or VORQLOGGER_CLUB_URL when set
// (the end-to-end tests' stand-in).
std::string clubSiteURL() {
  const char* env = std::getenv("VORQLOGGER_CLUB_URL");
  return env != nullptr && *env != '\0' ? std::string(env) : std::string(membership::kClubSiteURL);
}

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
  app.log = log;
  // The members room: the member list, its refresh and its questions.
  membership::Downloader::Options download;
  download.baseURL = clubSiteURL();
  auto members = std::make_shared<MemberService>(MembersEnv{
      .settings = app.settings.store,
      .push = app.wsHub,
      .cachePath = [&app] { return app.membershipDBPath(); },
      .cachePathForLoad = [&app] { return app.membershipDBPathForLoad(); },
      .download = std::move(download),
      .userAgent = std::string(kUserAgent),
      .refresh = !app.shell.options.e2e,
  });
  log->setMemberNumbers(*members);
  notes->setMemberNumbers(*members);

  std::vector<std::unique_ptr<Module>> m;
  m.push_back(MakeCoreModule(kernel, app,
                             CoreLinks{.openLog = std::make_shared<OpenLogNameOfLog>(log),
                                       // No sprint room yet.
                                       .sprint = std::make_shared<NullActiveSprint>(),
                                       .members = members}));
  m.push_back(MakeShellModule(kernel, app));
  m.push_back(MakeLogModule(log, {lastUsed, members}));
  m.push_back(MakeJournalModule(journal));
  m.push_back(MakeNotesModule(notes));
  m.push_back(MakeMembersModule(members));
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
