// The module of the open log: opening, saving, exporting and merging files, contacts, statistics, skipped contacts and import notes.
#include "app/log/log_modules.hpp"

#include "app/log/api.hpp"
#include "app/log/contact_routes.hpp"
#include "app/log/log_diag.hpp"
#include "app/log/log_messages.hpp"
#include "app/log/log_routes.hpp"
#include "app/log/log_service.hpp"
#include "config/config.hpp"
#include "util/task.hpp"
#include "web/body_limit.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

namespace {

// A contact's serial (below 2^45: up to 14 digits) or position as the
// window lists it, and its comma.
constexpr std::int64_t kSerialEntryBytes = 16;

// Ties the log service to the application's module hooks: routes, window messages, the diagnostic
// check, the background task, settings changes, the data folder's file and shutdown. It keeps no
// log state of its own; the hooks pass on to the service or to the free functions that build
// handlers and messages from it.
class LogModule final : public Module {
 public:
  // The objects in keep are never used here, only held so that they live as long as the module. A
  // shared_ptr<void> made from a typed one still runs the right deleter, so they can be of
  // unrelated types.
  LogModule(std::shared_ptr<LogService> log, std::vector<std::shared_ptr<void>> keep)
      : log_(std::move(log)), keep_(std::move(keep)) {}
  std::string_view name() const override { return "log"; }

  void diagnostics(DiagnosticChecks& out) const override {
    // The check captures its own share of the service, not the module's this pointer, so it stays
    // valid even if it is run after the module is gone.
    out.add(DiagSlot::kSkimmerAwardLog, [log = log_](const DiagContext&) {
      // The open log's line under its read lock; the watch log read after.
      const ActiveLogFacts active = log->openLog().Read([](const logstore::OpenLog::ReadView& v) {
        return ActiveLogFacts{v.log().FilePath, v.qsos().size()};
      });
      // Settings may be absent; the check then gets an empty mode and an empty path. The watch log
      // loader is passed as a function and is not called here.
      auto c = log->settings();
      return SkimmerAwardLogCheck(active, c ? c->skimmerConfig.mode : std::string(),
                                  c ? c->skimmerConfig.watchLogPath : std::string(), LoadWatchLogFile);
    });
  }

  // Each handler factory gets the service by plain reference, which passes on no share in it, so
  // the service must live as long as the table can call these handlers. Entries with a fourth
  // value set their own body limit: whole files, or lists of chosen contacts.
  void addRoutes(web::RouteTable& t) override {
    LogService& log = *log_;
    t.add({"POST", "/files/upload", "handleFileUpload", handleFileUpload(log), web::kWholeFileBody});
    t.add({"POST", "/files/load", "handleFileLoad", handleFileLoad(log)});
    t.add({"GET", "/files/startup-log", "handleStartupLog", handleStartupLog(log)});
    t.add({"POST", "/log/new", "handleNewLog", handleNewLog(log)});
    t.add({"POST", "/log/close", "handleCloseLog", handleCloseLog(log)});
    t.add({"GET", "/log/path", "handleGetLogPath", handleGetLogPath(log)});
    t.add({"POST", "/files/save", "handleSaveFile", handleSaveFile(log)});
    t.add({"POST", "/files/save-as", "handleFileSaveAs", handleFileSaveAs(log)});
    t.add({"GET", "/files/recent", "handleRecentFiles", handleRecentFiles(log)});
    // Shares its path with the entry above; only the method tells listing from removing.
    t.add({"DELETE", "/files/recent", "handleRemoveRecentFile", handleRemoveRecentFile(log)});
    t.add({"POST", "/log/station-identity", "handleSetLogStationIdentity", handleSetLogStationIdentity(log)});
    t.add({"GET", "/log/station-identity", "handleGetLogStationIdentity", handleGetLogStationIdentity(log)});
    t.add({"GET", "/files/download", "handleFileDownload", handleFileDownload(log)});
    // The chosen contacts by serial (or position), up to the whole log.
    t.add({"POST", "/files/export-selected", "handleExportSelected", handleExportSelected(log),
           web::ContactListBody(kSerialEntryBytes)});
    t.add({"POST", "/files/export", "handleExport", handleExport(log)});
    t.add({"POST", "/files/merge", "handleMergeFile", handleMergeFile(log), web::kWholeFileBody});
    t.add({"POST", "/files/merge-path", "handleMergeFilePath", handleMergeFilePath(log)});
    t.add({"POST", "/files/write-text", "handleWriteTextFile", handleWriteTextFile(log), web::kWholeFileBody});
    t.add({"GET", "/log/changes", "handleGetChanges", handleGetChanges(log)});
    t.add({"GET", "/awards/skipped", "handleGetSkippedQSOs", handleGetSkippedQSOs(log)});
    // The name given here and on the next entry differs from the function that builds the handler,
    // so searching the code for the route's name will not lead to it.
    t.add({"GET", "/awards/skipped/download", "makeDownloadFileHandler", handleDownloadSkippedQSOs(log)});
    t.add({"POST", "/awards/skipped/open", "makeOpenFileHandler", handleOpenSkippedQSOs(log)});
    t.add({"GET", "/import/notes", "handleGetImportNotes", handleGetImportNotes(log)});
    t.add({"GET", "/import/notes/download", "handleDownloadImportNotesFile", handleDownloadImportNotesFile(log)});
    t.add({"POST", "/import/notes/open", "handleOpenImportNotesFile", handleOpenImportNotesFile(log)});
    t.add({"GET", "/log/qsos", "handleGetQSOs", handleGetQSOs(log)});
    t.add({"POST", "/qsos", "handleAddQSO", handleAddQSO(log)});
    // The bare {index} path is registered for GET, PUT and DELETE only. A POST on it would have
    // the same shape as the fixed POST paths below, such as /qsos/validate and
    // /qsos/delete-selected.
    t.add({"GET", "/qsos/{index}", "handleGetQSO", handleGetQSO(log)});
    t.add({"PUT", "/qsos/{index}", "handleUpdateQSO", handleUpdateQSO(log)});
    t.add({"DELETE", "/qsos/{index}", "handleDeleteQSO", handleDeleteQSO(log)});
    t.add({"POST", "/qsos/{index}/revert", "handleRevertQSO", handleRevertQSO(log)});
    // The chosen contacts by serial, up to the whole log.
    t.add({"POST", "/qsos/delete-selected", "handleDeleteChosenQSOs", handleDeleteChosenQSOs(log),
           web::ContactListBody(kSerialEntryBytes)});
    // A 14-digit serial and its comma take 15 bytes, so the 16 allowed for an entry leave one to
    // spare.
    t.add({"POST", "/qsos/revert-selected", "handleRevertChosenQSOs", handleRevertChosenQSOs(log),
           web::ContactListBody(kSerialEntryBytes)});
    t.add({"POST", "/qsos/{index}/fill", "handleFillQSO", handleFillQSO(log)});
    t.add({"GET", "/log/qsos/page", "handleGetQSOPage", handleGetQSOPage(log)});
    t.add({"GET", "/log/uids", "handleGetSerials", handleGetSerials(log)});
    t.add({"POST", "/log/sort", "handleSortQSOs", handleSortQSOs(log)});
    t.add({"POST", "/log/search", "handleSearchQSOs", handleSearchQSOs(log)});
    t.add({"GET", "/stats", "handleGetStats", handleGetStats(log)});
    t.add({"GET", "/stats/progress", "handleGetAwardProgress", handleGetAwardProgress(log)});
    t.add({"GET", "/stats/spcs", "handleGetSPCList", handleGetSPCList(log)});
    t.add({"GET", "/stats/qso", "handleGetQSOStats", handleGetQSOStats(log)});
    t.add({"GET", "/diagnostic/counts", "handleWriteCountsDiagnostic", handleWriteCountsDiagnostic(log)});
    t.add({"POST", "/qsos/validate", "handleValidateQSO", handleValidateQSO(log)});
  }

  void addWindowMessages(web::WindowMessages& table) override { addLogWindowMessages(table); }

  // The task's work comes from the service; the module only names it and hands it to the set that
  // starts it.
  void addTasks(util::TaskSet& tasks) override { tasks.start("stats-coalescer", log_->statsCoalescerTask()); }

  void settingsChanged(const config::Config& before, const config::Config& after) override {
    log_->settingsChanged(before, after);
  }

  void dataFolderFiles(DataFolderFiles& out) const override {
    // A copy, and only when the new folder has no list of its own.
    out.add({.relativePath = kRecentLogsFileName, .what = "recent-logs list", .mode = 0644});
  }

  // The hook gets a point in time but the watcher's stop takes a duration, so what is left is
  // worked out at the call. With a deadline 5 s away and 2 s already used by earlier steps, the
  // watcher gets 3 s; once the deadline has passed, the value is negative.
  void shutdown(std::chrono::steady_clock::time_point deadline) override {
    log_->stopFileWatcherTimeout(deadline - std::chrono::steady_clock::now());
  }

 private:
  std::shared_ptr<LogService> log_;
  // Members are destroyed in reverse order, so these shares are let go before the module's share
  // of the log service. Swapping the two fields would turn that order round.
  std::vector<std::shared_ptr<void>> keep_;
};

}  // namespace

// Both arguments are moved into the module, so a caller that still needs the log passes a copy of
// its pointer and shares the one service.
std::unique_ptr<Module> MakeLogModule(std::shared_ptr<LogService> log, std::vector<std::shared_ptr<void>> keep) {
  return std::make_unique<LogModule>(std::move(log), std::move(keep));
}

}  // namespace vorq::app
