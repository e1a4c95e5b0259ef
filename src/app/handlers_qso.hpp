#pragma once
// HTTP handlers of the contact routes, the file routes and the station
// identity routes. Each decodes, calls one operation and answers.
#include "web/api.hpp"

namespace vorq::app {

class App;

// Contacts.
web::Handler handleAddQSO(App& app);
web::Handler handleUpdateQSO(App& app);
web::Handler handleDeleteQSO(App& app);
web::Handler handleRevertQSO(App& app);
web::Handler handleGetQSO(App& app);
web::Handler handleGetQSOs(App& app);
web::Handler handleGetQSOPage(App& app);
web::Handler handleSortQSOs(App& app);
web::Handler handleSearchQSOs(App& app);
// Statistics of the open log.
web::Handler handleGetStats(App& app);
web::Handler handleGetQSOStats(App& app);
web::Handler handleGetAwardProgress(App& app);
web::Handler handleGetSPCList(App& app);

// Files.
web::Handler handleExportSelected(App& app);
web::Handler handleExport(App& app);
web::Handler handleFileDownload(App& app);
web::Handler handleMergeFile(App& app);
web::Handler handleMergeFilePath(App& app);
web::Handler handleWriteTextFile(App& app);
web::Handler handleGetChanges(App& app);

// Station identity of the open log.
web::Handler handleGetLogStationIdentity(App& app);
web::Handler handleSetLogStationIdentity(App& app);

// Skipped contacts and import notes.
web::Handler handleGetSkippedQSOs(App& app);
web::Handler handleDownloadSkippedQSOs(App& app);
web::Handler handleOpenSkippedQSOs(App& app);
web::Handler handleGetImportNotes(App& app);
web::Handler handleDownloadImportNotesFile(App& app);
web::Handler handleOpenImportNotesFile(App& app);

}  // namespace vorq::app
