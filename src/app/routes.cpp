/*
 * Builds the HTTP API's routing from one list. Rows pair a method and path pattern with a name and
 * a handler; the handlers come from factory functions that are mostly given the shared App.
 * apiRoutes fills a RouteTable from those rows in list order, and setupAPIRoutes asks that table
 * for the router it hands back. The factories run while the list is being built, so the App has to
 * exist before either function is called. Requests play no part here: this code runs at setup, and
 * what it leaves behind is the table or the router.
 */
#include "app/routes.hpp"

#include "app/handlers_debug.hpp"
#include "app/handlers_exit.hpp"
#include "app/handlers_journal.hpp"
#include "app/handlers_log.hpp"
#include "app/handlers_notes.hpp"
#include "app/handlers_settings.hpp"
#include "app/handlers_shell.hpp"

#include "app/app.hpp"
#include "app/handlers_qso.hpp"

namespace vorq::app {

// Returns the table itself instead of a router, so a caller can hold the routes without building
// the router; setupAPIRoutes is the caller that goes one step further. A call constructs the whole
// list again and runs the factories again, so two calls give two independent tables whose handlers
// were made separately. If a factory or an add throws, the exception leaves this function and no
// partly filled table reaches the caller.
web::RouteTable apiRoutes(RouteContext ctx) {
  // Another name for the object ctx.app refers to, not a second App. Rows below pass app or
  // ctx.app, and both spellings hand the factory the same object, so the choice between them has
  // no effect. ctx itself is a by-value parameter that ends when this function returns, so a
  // handler written inline here must not capture ctx by reference; it would be left dangling once
  // the table is returned.
  App& app = ctx.app;
  // Bound by reference so that the WebSocket row gets its handler from the App's own
  // WindowMessages. A copy would be a different object that dies at the end of this function, and
  // the /ws handler would then be tied to that instead of the one the rest of the program reaches
  // through App. The row differs from its neighbours in calling a member, windows.handler(), where
  // the others use free functions.
  web::WindowMessages& windows = app.windows;
  // Columns are method, path pattern, name and handler. A path may repeat under different methods:
  // /settings appears for GET, POST and PATCH, each with its own handler. An entry such as
  // handleGetSettings(ctx.app) is a call made now, and its result is the handler stored in the
  // row. Braced initialisers are evaluated left to right, so windows.handler() runs first and
  // handleExit last. The name is a plain string the compiler does not compare with the function:
  // the /awards/skipped/download row says makeDownloadFileHandler but uses
  // handleDownloadSkippedQSOs, so renaming a function leaves its string unchanged.
  const web::Route routes[] = {
      // The WebSocket endpoint
      {"GET", "/ws", "handleWebSocket", windows.handler()},
      // Settings
      {"GET", "/settings", "handleGetSettings", handleGetSettings(ctx.app)},
      {"POST", "/settings", "handleSaveSettings", handleSaveSettings(ctx.app)},
      {"PATCH", "/settings", "handlePatchSettings", handlePatchSettings(ctx.app)},
      {"GET", "/settings/status", "handleGetSettingsStatus", handleGetSettingsStatus(ctx.app)},
      // Data-folder relocation
      {"POST", "/settings/relocate", "handleRelocateSettings", handleRelocateSettings(ctx.app)},
      // Window geometry and zoom
      {"GET", "/zoom", "handleGetZoom", handleGetZoom(ctx.app)},
      {"PATCH", "/zoom", "handlePatchZoom", handlePatchZoom(ctx.app)},
      {"POST", "/window/geometry", "handleSaveWindowGeometry", handleSaveWindowGeometry(ctx.app)},
      {"POST", "/window/geometry/reset", "handleResetWindowGeometry", handleResetWindowGeometry(ctx.app)},
      {"GET", "/window/defaults", "handleGetWindowDefaults", handleGetWindowDefaults(ctx.app)},
      {"POST", "/window/factory-reset", "handleWindowFactoryReset", handleWindowFactoryReset(ctx.app)},
      // Sprint settings and small routes
      {"POST", "/files/directory-dialog", "handleDirectoryDialog", handleDirectoryDialog(ctx.app)},
      {"GET", "/operator", "handleGetOperatorInfo", handleGetOperatorInfo(app)},
      {"GET", "/sprint/settings", "handleGetSprintSettings", handleGetSprintSettings(ctx.app)},
      {"POST", "/sprint/settings", "handleSaveSprintSettings", handleSaveSprintSettings(ctx.app)},
      {"GET", "/sprint/active", "handleGetActiveSprint", handleGetActiveSprint(app)},
      // Opening a log
      {"POST", "/files/upload", "handleFileUpload", handleFileUpload(app)},
      {"POST", "/files/load", "handleFileLoad", handleFileLoad(app)},
      {"GET", "/files/startup-log", "handleStartupLog", handleStartupLog(app)},
      {"POST", "/log/new", "handleNewLog", handleNewLog(app)},
      {"POST", "/log/close", "handleCloseLog", handleCloseLog(app)},
      {"GET", "/log/path", "handleGetLogPath", handleGetLogPath(app)},
      // Saving the log
      {"POST", "/files/save", "handleSaveFile", handleSaveFile(app)},
      {"POST", "/files/save-as", "handleFileSaveAs", handleFileSaveAs(app)},
      // Recent logs
      {"GET", "/files/recent", "handleRecentFiles", handleRecentFiles(app)},
      {"DELETE", "/files/recent", "handleRemoveRecentFile", handleRemoveRecentFile(app)},
      // Log station identity
      {"POST", "/log/station-identity", "handleSetLogStationIdentity", handleSetLogStationIdentity(app)},
      {"GET", "/log/station-identity", "handleGetLogStationIdentity", handleGetLogStationIdentity(app)},
      // File API
      {"GET", "/files/download", "handleFileDownload", handleFileDownload(app)},
      {"POST", "/files/export-selected", "handleExportSelected", handleExportSelected(app)},
      {"POST", "/files/export", "handleExport", handleExport(app)},
      {"POST", "/files/merge", "handleMergeFile", handleMergeFile(app)},
      {"POST", "/files/merge-path", "handleMergeFilePath", handleMergeFilePath(app)},
      {"POST", "/files/write-text", "handleWriteTextFile", handleWriteTextFile(app)},
      {"GET", "/log/changes", "handleGetChanges", handleGetChanges(app)},
      // Skipped contacts and import notes
      {"GET", "/awards/skipped", "handleGetSkippedQSOs", handleGetSkippedQSOs(app)},
      {"GET", "/awards/skipped/download", "makeDownloadFileHandler", handleDownloadSkippedQSOs(app)},
      {"POST", "/awards/skipped/open", "makeOpenFileHandler", handleOpenSkippedQSOs(app)},
      {"GET", "/import/notes", "handleGetImportNotes", handleGetImportNotes(app)},
      {"GET", "/import/notes/download", "handleDownloadImportNotesFile", handleDownloadImportNotesFile(app)},
      {"POST", "/import/notes/open", "handleOpenImportNotesFile", handleOpenImportNotesFile(app)},
      // Per-station notes
      {"GET", "/notes/exists", "handleNotesExist", handleNotesExist(app)},
      {"POST", "/notes/folder/open", "handleOpenNotesFolder", handleOpenNotesFolder(app)},
      {"POST", "/notes/open", "handleOpenNotes", handleOpenNotes(app)},
      {"GET", "/notes/{identifier}", "handleGetNotes", handleGetNotes(app)},
      {"POST", "/notes/{identifier}", "handleSaveNotes", handleSaveNotes(app)},
      {"DELETE", "/notes/{identifier}", "handleDeleteNotes", handleDeleteNotes(app)},
      // Contact API
      {"GET", "/log/qsos", "handleGetQSOs", handleGetQSOs(app)},
      {"POST", "/qsos", "handleAddQSO", handleAddQSO(app)},
      {"GET", "/qsos/{index}", "handleGetQSO", handleGetQSO(app)},
      {"PUT", "/qsos/{index}", "handleUpdateQSO", handleUpdateQSO(app)},
      {"DELETE", "/qsos/{index}", "handleDeleteQSO", handleDeleteQSO(app)},
      {"POST", "/qsos/{index}/revert", "handleRevertQSO", handleRevertQSO(app)},
      {"GET", "/qsos/previous/{call}", "handlePreviousQSOs", {}},
      {"GET", "/log/qsos/page", "handleGetQSOPage", handleGetQSOPage(app)},
      {"POST", "/log/sort", "handleSortQSOs", handleSortQSOs(app)},
      {"POST", "/log/search", "handleSearchQSOs", handleSearchQSOs(app)},
      {"GET", "/stats", "handleGetStats", handleGetStats(app)},
      {"GET", "/stats/progress", "handleGetAwardProgress", handleGetAwardProgress(app)},
      {"GET", "/stats/spcs", "handleGetSPCList", handleGetSPCList(app)},
      {"GET", "/stats/qso", "handleGetQSOStats", handleGetQSOStats(app)},
      {"GET", "/tgm/progress", "handleGetTGMProgress", {}},
      // Journal API
      {"GET", "/journal/sessions", "handleListSessions", handleListSessions(app)},
      {"GET", "/journal/sessions/stats", "handleGetSessionsStats", handleGetSessionsStats(app)},
      {"GET", "/journal/missing", "handleGetMissingQSOs", handleGetMissingQSOs(app)},
      {"POST", "/journal/restore", "handleRestoreMissingQSOs", handleRestoreMissingQSOs(app)},
      {"POST", "/journal/recover", "handleRecoverFromSession", handleRecoverFromSession(app)},
      {"DELETE", "/journal/sessions/{dirName}", "handleDeleteSession", handleDeleteSession(app)},
      {"DELETE", "/journal/sessions", "handleDeleteAllSessions", handleDeleteAllSessions(app)},
      {"POST", "/journal/sessions/delete-batch", "handleDeleteSessionsBatch", handleDeleteSessionsBatch(app)},
      {"POST", "/journal/sessions/count-older", "handleCountSessionsOlder", handleCountSessionsOlder(app)},
      {"POST", "/journal/sessions/delete-older", "handleDeleteSessionsOlder", handleDeleteSessionsOlder(app)},
      // Counts diagnostic
      {"GET", "/diagnostic/counts", "handleWriteCountsDiagnostic", handleWriteCountsDiagnostic(ctx.app)},
      // Members and lookups
      {"GET", "/membership/search", "handleMembershipSearch", {}},
      {"GET", "/membership/status", "handleMembershipStatus", {}},
      {"POST", "/membership/load", "handleMembershipLoad", {}},
      {"GET", "/membership/lookup/call/{call}", "handleMembershipLookupCall", {}},
      {"GET", "/membership/lookup/vorq/{vorq}", "handleMembershipLookupVORQ", {}},
      {"GET", "/membership/file-status", "handleMembershipFileStatus", {}},
      {"POST", "/membership/download", "handleMembershipDownload", {}},
      {"GET", "/roster/status", "handleGetRosterStatus", {}},
      {"POST", "/roster/refresh", "handleRefreshRosters", {}},
      {"GET", "/awards/full-progress", "handleGetFullAwardProgress", {}},
      {"GET", "/grid/{call}", "handleResolveGrid", {}},
      {"GET", "/qrz/lookup/{call}", "handleQRZLookup", {}},
      {"GET", "/qrz/status", "handleQRZStatus", {}},
      {"POST", "/qrz/authenticate", "handleQRZAuthenticate", {}},
      {"POST", "/qrz/test", "handleQRZTestCredentials", {}},
      {"POST", "/qrz/fill-grids/start", "handleQRZFillStart", {}},
      {"POST", "/qrz/fill-grids/cancel", "handleQRZFillCancel", {}},
      {"GET", "/qrz/fill-grids/status", "handleQRZFillStatus", {}},
      // Award tracking
      {"GET", "/awards/dhj", "handleGetDHJAwardStatus", {}},
      {"POST", "/awards/dhj/application", "handleGenerateDHJApplication", {}},
      {"GET", "/awards/was", "handleGetWASAwardStatus", {}},
      {"POST", "/awards/was/application", "handleGenerateWASApplication", {}},
      {"GET", "/awards/prefix", "handleGetPrefixAwardStatus", {}},
      {"POST", "/awards/prefix/application", "handleGeneratePrefixApplication", {}},
      {"GET", "/awards/ragchew", "handleGetRagChewAwardStatus", {}},
      {"POST", "/awards/ragchew/application", "handleGenerateRagChewApplication", {}},
      {"GET", "/awards/qrp", "handleGetQRPAwardStatus", {}},
      {"POST", "/awards/qrp/application", "handleGenerateQRPApplication", {}},
      {"GET", "/awards/tlv", "handleGetTLVAwardStatus", {}},
      {"POST", "/awards/tlv/application", "handleGenerateTLVApplication", {}},
      {"GET", "/awards/dx", "handleGetDXAwardStatus", {}},
      {"POST", "/awards/dx/application", "handleGenerateDXApplication", {}},
      {"GET", "/awards/aspen", "handleGetAspenAwardStatus", {}},
      {"POST", "/awards/aspen/application", "handleGenerateAspenApplication", {}},
      {"GET", "/awards/base-held", "handleGetBaseAwardsHeld", {}},
      {"POST", "/awards/folder/open", "handleOpenAwardFolder", {}},
      {"POST", "/awards/load-log", "handleLoadAwardLog", {}},
      {"POST", "/awards/validate-log", "handleValidateAwardLog", {}},
      {"POST", "/awards/clear-log", "handleClearAwardLog", {}},
      {"GET", "/awards/log-info", "handleGetAwardLogInfo", {}},
      // Sprints and events
      {"GET", "/sprint/state", "handleSprintState", {}},
      {"POST", "/sprint/join", "handleSprintJoin", {}},
      {"POST", "/sprint/leave", "handleSprintLeave", {}},
      {"GET", "/sprint/qsos", "handleSprintQSOs", {}},
      {"GET", "/sprint/view-state", "handleGetSprintViewState", {}},
      {"POST", "/sprint/view-state", "handleSetSprintViewState", {}},
      {"POST", "/sprint/dismiss-notice", "handleSprintDismissNotice", {}},
      {"GET", "/sprint/dismissed-notices", "handleListDismissedNotices", {}},
      {"POST", "/sprint/restore-notice", "handleSprintRestoreNotice", {}},
      {"POST", "/sprint/forget-expired-notices", "handleSprintForgetExpired", {}},
      {"POST", "/sprint/export", "handleSprintExport", {}},
      {"GET", "/sprint/submitlist", "handleSprintSubmitList", {}},
      {"POST", "/sprint/bonus-station", "handleSprintBonusStation", {}},
      {"POST", "/sprint/folder/open", "handleOpenSprintFolder", {}},
      {"POST", "/sprint/backfill", "handleSprintBackfill", {}},
      {"GET", "/sprint/history", "handleSprintHistory", {}},
      {"GET", "/events/preferences", "handleGetEventPreferences", {}},
      {"PUT", "/events/preferences", "handlePutEventPreferences", {}},
      {"GET", "/events/upcoming", "handleGetUpcomingEvents", {}},
      {"GET", "/events/upcoming/all", "handleGetAllUpcomingEvents", {}},
      {"POST", "/events/reminders/dismiss", "handleDismissEventReminder", {}},
      {"GET", "/dev/time-anchor", "handleDevTimeAnchorGet", {}},
      {"POST", "/dev/time-anchor", "handleDevTimeAnchor", {}},
      // Spots and skimmer
      {"POST", "/rbn/connect", "handleRBNConnect", {}},
      {"POST", "/rbn/disconnect", "handleRBNDisconnect", {}},
      {"GET", "/rbn/status", "handleRBNStatus", {}},
      {"GET", "/rbn/nearby-spotters", "handleRBNNearbySpotters", {}},
      {"POST", "/rbn/refresh-spotters", "handleRBNRefreshSpotters", {}},
      {"GET", "/skimmer/detect-cfg", "handleDetectSkimmerCfg", {}},
      {"POST", "/skimmer/import-cfg", "handleImportSkimmerCfg", {}},
      {"GET", "/skimmer/lookup", "handleSkimmerLookup", {}},
      {"POST", "/sked/refresh", "handleSkedRefresh", {}},
      {"POST", "/sked/warm", "handleSkedWarm", {}},
      // Radio control
      {"GET", "/radio/models", "handleGetRadioModels", {}},
      {"GET", "/radio/ports", "handleGetRadioPorts", {}},
      {"GET", "/radio/subnet", "handleGetLocalSubnet", {}},
      {"GET", "/radio/status", "handleGetRadioStatus", {}},
      {"POST", "/radio/connect", "handleRadioConnect", {}},
      {"POST", "/radio/disconnect", "handleRadioDisconnect", {}},
      {"POST", "/radio/frequency", "handleRadioSetFreq", {}},
      {"GET", "/radio/log", "handleGetRadioLog", {}},
      {"POST", "/radio/log/clear", "handleClearRadioLog", {}},
      {"GET", "/radio/configs", "handleGetRadioConfigs", {}},
      {"POST", "/radio/configs", "handleCreateRadioConfig", {}},
      {"PUT", "/radio/configs/reorder", "handleReorderRadioConfigs", {}},
      {"PUT", "/radio/configs/active", "handleSetActiveRadioConfig", {}},
      {"PUT", "/radio/configs/{id}", "handleUpdateRadioConfig", {}},
      {"DELETE", "/radio/configs/{id}", "handleDeleteRadioConfig", {}},
      {"GET", "/radio/icomlan/password", "handleGetIcomLANPassword", {}},
      {"PUT", "/radio/icomlan/password", "handleSetIcomLANPassword", {}},
      {"DELETE", "/radio/icomlan/password", "handleForgetIcomLANPassword", {}},
      // Teams
      {"GET", "/teams/state", "handleTeamsState", {}},
      {"POST", "/teams/create", "handleTeamsCreate", {}},
      {"POST", "/teams/join", "handleTeamsJoin", {}},
      {"POST", "/teams/disconnect", "handleTeamsDisconnect", {}},
      {"POST", "/teams/leave-team", "handleTeamsLeaveTeam", {}},
      {"POST", "/teams/event/join", "handleTeamsJoinEvent", {}},
      {"POST", "/teams/event/leave", "handleTeamsLeaveEvent", {}},
      {"POST", "/teams/log/switch", "handleTeamsSwitchLog", {}},
      {"POST", "/teams/resume", "handleTeamsResume", {}},
      {"POST", "/teams/chat", "handleTeamsChat", {}},
      {"POST", "/teams/dm", "handleTeamsDM", {}},
      {"POST", "/teams/opmode", "handleTeamsOpMode", {}},
      {"POST", "/teams/chime", "handleTeamsChime", {}},
      {"POST", "/teams/evict", "handleTeamsEvict", {}},
      {"GET", "/teams/scoreboard", "handleTeamsScoreboard", {}},
      {"POST", "/teams/folder/open", "handleOpenTeamsFolder", {}},
      // Desktop shell and diagnostics
      {"GET", "/version", "handleGetVersion", handleGetVersion(ctx.app)},
      {"GET", "/constants", "handleGetConstants", handleGetConstants()},
      {"POST", "/debug/client-log", "handleClientLog", handleClientLog()},
      {"GET", "/debug/logging", "handleDiagnosticLoggingStatus", handleDiagnosticLoggingStatus()},
      {"POST", "/debug/logging", "handleSetDiagnosticLogging", handleSetDiagnosticLogging(ctx.app)},
      {"POST", "/debug/logs/open-folder", "handleViewDebugLogs", handleViewDebugLogs(ctx.app)},
      {"POST", "/debug/diagnostics", "handleRunDiagnostics", {}},
      {"POST", "/files/dialog", "handleFileDialog", handleFileDialog(ctx.app)},
      {"POST", "/files/browse", "handleFileBrowse", handleFileBrowse(ctx.app)},
      {"POST", "/files/mkdir", "handleFileMkdir", handleFileMkdir()},
      {"POST", "/qsos/validate", "handleValidateQSO", handleValidateQSO(ctx.app)},
      {"GET", "/time/current", "handleGetCurrentTime", handleGetCurrentTime(ctx.app)},
      {"GET", "/time/current-date", "handleGetCurrentDate", handleGetCurrentDate(ctx.app)},
      {"POST", "/tools/add-vorq-numbers", "handleAddVORQNumbers", {}},
      {"GET", "/tools/vaunt-report/dates", "handleGetVauntReportDates", {}},
      {"POST", "/tools/vaunt-report/generate", "handleGenerateVauntReport", {}},
      {"GET", "/tools/vaunt-report/counts", "handleGetVauntCounts", {}},
      {"GET", "/tools/gridsquares", "handleGetGridSquares", {}},
      {"GET", "/grid/bearing", "handleGetGridBearing", {}},
      {"POST", "/window/open", "handleOpenWindow", handleOpenWindow(ctx.app)},
      {"POST", "/window/open-url", "handleOpenExternalURL", handleOpenExternalURL(ctx.app)},
      {"GET", "/update/status", "handleGetUpdateStatus", handleGetUpdateStatus(ctx.app)},
      {"POST", "/update/check", "handleCheckForUpdate", handleCheckForUpdate(ctx.app)},
      {"POST", "/exit", "handleExit", handleExit(ctx.app)},
  };
  // Starts empty and is filled by the loop below. The routes array is local and is destroyed when
  // the function returns, so anything the finished table needs from a row has to be in the table
  // by then. Keeping the list as an array and the table separate also means the array's length is
  // deduced from its rows: a new route needs one new line above and no count to update.
  web::RouteTable table;
  // Adds rows in the order they are written, and r is a const reference so the loop itself does
  // not copy a Route and its handler on each pass. Some requests fit two patterns: GET
  // /notes/exists also has the shape of /notes/{identifier}, and GET /grid/bearing that of
  // /grid/{call}. The literal row comes first in the notes pair but second in the grid pair, so
  // the list does not follow one literal-first order. Check how the router ranks overlapping
  // patterns before moving or adding such rows.
  for (const web::Route& r : routes) table.add(r);
  // Returning the local by name lets the compiler build it directly in the caller's storage, or
  // move it if it does not. Wrapping it in std::move would rule out the first option and gain
  // nothing.
  return table;
}

// One-step entry point for callers that want a ready router and have no use for the table. The
// result is a shared_ptr, so the router stays alive until the last holder lets go of it, whichever
// part of the program that is. The App is fixed at this point, because the factories receive it
// during this call; serving a different App means calling again with another context and using the
// router that comes back.
std::shared_ptr<web::Router> setupAPIRoutes(RouteContext ctx) {
  // The table is a temporary: router() is called on it, the returned pointer is initialised, and
  // then the table is destroyed at the end of this statement. A caller that also needs the table
  // should call apiRoutes, keep the result in a variable and call router() on that. Paths go
  // through exactly as listed, for example /log/path, with no common prefix added here, so any
  // prefix has to be dealt with by whoever mounts the router.
  return apiRoutes(ctx).router();
}

}  // namespace vorq::app
