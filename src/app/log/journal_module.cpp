// The module of the session journal: sessions, recovery and restore.
#include "app/log/log_modules.hpp"

#include "app/app.hpp"
#include "app/handlers_journal.hpp"
#include "config/config.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

namespace {

class JournalModule final : public Module {
 public:
  explicit JournalModule(App& app) : app_(app) {}
  std::string_view name() const override { return "journal"; }

  void addRoutes(web::RouteTable& t) override {
    App& app = app_;
    t.add({"GET", "/journal/sessions", "handleListSessions", handleListSessions(app)});
    t.add({"GET", "/journal/sessions/stats", "handleGetSessionsStats", handleGetSessionsStats(app)});
    t.add({"GET", "/journal/missing", "handleGetMissingQSOs", handleGetMissingQSOs(app)});
    t.add({"POST", "/journal/restore", "handleRestoreMissingQSOs", handleRestoreMissingQSOs(app)});
    t.add({"POST", "/journal/recover", "handleRecoverFromSession", handleRecoverFromSession(app)});
    t.add({"DELETE", "/journal/sessions/{dirName}", "handleDeleteSession", handleDeleteSession(app)});
    t.add({"DELETE", "/journal/sessions", "handleDeleteAllSessions", handleDeleteAllSessions(app)});
    t.add({"POST", "/journal/sessions/delete-batch", "handleDeleteSessionsBatch", handleDeleteSessionsBatch(app)});
    t.add({"POST", "/journal/sessions/count-older", "handleCountSessionsOlder", handleCountSessionsOlder(app)});
    t.add({"POST", "/journal/sessions/delete-older", "handleDeleteSessionsOlder", handleDeleteSessionsOlder(app)});
  }

  // Snapshots go to the new folder from a new session on.
  void settingsChanged(const config::Config& before, const config::Config& after) override {
    if (before.snapshotDir != after.snapshotDir) app_.startJournalSession();
  }

 private:
  App& app_;
};

}  // namespace

std::unique_ptr<Module> MakeJournalModule(App& app) { return std::make_unique<JournalModule>(app); }

}  // namespace vorq::app
