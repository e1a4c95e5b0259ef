// The module of the session journal: sessions, recovery and restore.
#include "app/log/log_modules.hpp"

#include "app/log/journal_routes.hpp"
#include "app/log/log_messages.hpp"
#include "app/log/journal_service.hpp"
#include "web/body_limit.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

namespace {

// A contact's key as the window lists it, quoted: a call (20 characters at
// the most a real one takes), its date, time and band, and a comma.
constexpr std::int64_t kContactKeyEntryBytes = 48;

class JournalModule final : public Module {
 public:
  explicit JournalModule(std::shared_ptr<JournalService> journal) : journal_(std::move(journal)) {}
  std::string_view name() const override { return "journal"; }

  void addRoutes(web::RouteTable& t) override {
    JournalService& journal = *journal_;
    t.add({"GET", "/journal/sessions", "handleListSessions", handleListSessions(journal)});
    t.add({"GET", "/journal/sessions/stats", "handleGetSessionsStats", handleGetSessionsStats(journal)});
    t.add({"GET", "/journal/missing", "handleGetMissingQSOs", handleGetMissingQSOs(journal)});
    // The keys of the contacts to restore, up to a whole log's.
    t.add({"POST", "/journal/restore", "handleRestoreMissingQSOs", handleRestoreMissingQSOs(journal),
           web::ContactListBody(kContactKeyEntryBytes)});
    t.add({"POST", "/journal/recover", "handleRecoverFromSession", handleRecoverFromSession(journal)});
    t.add({"DELETE", "/journal/sessions/{dirName}", "handleDeleteSession", handleDeleteSession(journal)});
    t.add({"DELETE", "/journal/sessions", "handleDeleteAllSessions", handleDeleteAllSessions(journal)});
    t.add({"POST", "/journal/sessions/delete-batch", "handleDeleteSessionsBatch", handleDeleteSessionsBatch(journal)});
    t.add({"POST", "/journal/sessions/count-older", "handleCountSessionsOlder", handleCountSessionsOlder(journal)});
    t.add({"POST", "/journal/sessions/delete-older", "handleDeleteSessionsOlder", handleDeleteSessionsOlder(journal)});
  }

  void addWindowMessages(web::WindowMessages& table) override { addJournalWindowMessages(table); }

  // No task of its own: the sessions past their expiry go before any task
  // or request can start a new one.
  void addTasks(util::TaskSet&) override { journal_->pruneSessions(); }

  void settingsChanged(const config::Config& before, const config::Config& after) override {
    journal_->settingsChanged(before, after);
  }

 private:
  std::shared_ptr<JournalService> journal_;
};

}  // namespace

std::unique_ptr<Module> MakeJournalModule(std::shared_ptr<JournalService> journal) {
  return std::make_unique<JournalModule>(std::move(journal));
}

}  // namespace vorq::app
