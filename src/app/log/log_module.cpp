// The module of the open log: opening, saving, exporting and merging files, contacts, statistics, skipped contacts and import notes.
#include "app/log/log_modules.hpp"

#include "app/app.hpp"
#include "app/handlers_log.hpp"
#include "app/handlers_qso.hpp"
#include "app/handlers_shell.hpp"
#include "config/config.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

namespace {

class LogModule final : public Module {
 public:
  explicit LogModule(App& app) : app_(app) {}
  std::string_view name() const override { return "log"; }

  void addRoutes(web::RouteTable& t) override {
    App& app = app_;
    t.add({"POST", "/files/upload", "handleFileUpload", handleFileUpload(app)});
    t.add({"POST", "/files/load", "handleFileLoad", handleFileLoad(app)});
    t.add({"GET", "/files/startup-log", "handleStartupLog", handleStartupLog(app)});
    t.add({"POST", "/log/new", "handleNewLog", handleNewLog(app)});
    t.add({"POST", "/log/close", "handleCloseLog", handleCloseLog(app)});
    t.add({"GET", "/log/path", "handleGetLogPath", handleGetLogPath(app)});
    t.add({"POST", "/files/save", "handleSaveFile", handleSaveFile(app)});
    t.add({"POST", "/files/save-as", "handleFileSaveAs", handleFileSaveAs(app)});
    t.add({"GET", "/files/recent", "handleRecentFiles", handleRecentFiles(app)});
    t.add({"DELETE", "/files/recent", "handleRemoveRecentFile", handleRemoveRecentFile(app)});
    t.add({"POST", "/log/station-identity", "handleSetLogStationIdentity", handleSetLogStationIdentity(app)});
    t.add({"GET", "/log/station-identity", "handleGetLogStationIdentity", handleGetLogStationIdentity(app)});
    t.add({"GET", "/files/download", "handleFileDownload", handleFileDownload(app)});
    t.add({"POST", "/files/export-selected", "handleExportSelected", handleExportSelected(app)});
    t.add({"POST", "/files/export", "handleExport", handleExport(app)});
    t.add({"POST", "/files/merge", "handleMergeFile", handleMergeFile(app)});
    t.add({"POST", "/files/merge-path", "handleMergeFilePath", handleMergeFilePath(app)});
    t.add({"POST", "/files/write-text", "handleWriteTextFile", handleWriteTextFile(app)});
    t.add({"GET", "/log/changes", "handleGetChanges", handleGetChanges(app)});
    t.add({"GET", "/awards/skipped", "handleGetSkippedQSOs", handleGetSkippedQSOs(app)});
    t.add({"GET", "/awards/skipped/download", "makeDownloadFileHandler", handleDownloadSkippedQSOs(app)});
    t.add({"POST", "/awards/skipped/open", "makeOpenFileHandler", handleOpenSkippedQSOs(app)});
    t.add({"GET", "/import/notes", "handleGetImportNotes", handleGetImportNotes(app)});
    t.add({"GET", "/import/notes/download", "handleDownloadImportNotesFile", handleDownloadImportNotesFile(app)});
    t.add({"POST", "/import/notes/open", "handleOpenImportNotesFile", handleOpenImportNotesFile(app)});
    t.add({"GET", "/log/qsos", "handleGetQSOs", handleGetQSOs(app)});
    t.add({"POST", "/qsos", "handleAddQSO", handleAddQSO(app)});
    t.add({"GET", "/qsos/{index}", "handleGetQSO", handleGetQSO(app)});
    t.add({"PUT", "/qsos/{index}", "handleUpdateQSO", handleUpdateQSO(app)});
    t.add({"DELETE", "/qsos/{index}", "handleDeleteQSO", handleDeleteQSO(app)});
    t.add({"POST", "/qsos/{index}/revert", "handleRevertQSO", handleRevertQSO(app)});
    t.add({"GET", "/log/qsos/page", "handleGetQSOPage", handleGetQSOPage(app)});
    t.add({"POST", "/log/sort", "handleSortQSOs", handleSortQSOs(app)});
    t.add({"POST", "/log/search", "handleSearchQSOs", handleSearchQSOs(app)});
    t.add({"GET", "/stats", "handleGetStats", handleGetStats(app)});
    t.add({"GET", "/stats/progress", "handleGetAwardProgress", handleGetAwardProgress(app)});
    t.add({"GET", "/stats/spcs", "handleGetSPCList", handleGetSPCList(app)});
    t.add({"GET", "/stats/qso", "handleGetQSOStats", handleGetQSOStats(app)});
    t.add({"GET", "/diagnostic/counts", "handleWriteCountsDiagnostic", handleWriteCountsDiagnostic(app)});
    t.add({"POST", "/qsos/validate", "handleValidateQSO", handleValidateQSO(app)});
  }

  void addTasks(util::TaskSet& tasks) override { tasks.start("stats-coalescer", app_.statsCoalescerTask()); }

  void settingsChanged(const config::Config& before, const config::Config& after) override {
    if (before.maxRecentLogs != after.maxRecentLogs) app_.trimRecentFiles();
    if (before.skimmerConfig.mode != after.skimmerConfig.mode ||
        before.skimmerConfig.watchLogPath != after.skimmerConfig.watchLogPath)
      app_.reconcileSkimmerWatchLog();
    // The statistics follow every setting but where windows sit.
    config::Config b = before, a = after;
    b.windows.clear();
    a.windows.clear();
    b.columnWidths.clear();
    a.columnWidths.clear();
    if (b != a) app_.signalStats();
  }

  void dataFolderFiles(DataFolderFiles& out) const override {
    out.add({.relativePath = "vorqlogger-recent.json", .what = "recent-logs list", .mode = 0644});
  }

  void shutdown(std::chrono::steady_clock::time_point) override {
    app_.stopFileWatcherTimeout(std::chrono::seconds(3));
  }

 private:
  App& app_;
};

}  // namespace

std::unique_ptr<Module> MakeLogModule(App& app) { return std::make_unique<LogModule>(app); }

}  // namespace vorq::app
