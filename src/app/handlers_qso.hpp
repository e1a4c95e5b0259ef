#pragma once
// HTTP handlers of the contact routes, the file routes and the station
// identity routes. Each decodes, calls one operation and answers.
#include "app/api.hpp"

namespace vorq::app {

class App;

// Contacts.
Handler handleAddQSO(App& app);
Handler handleUpdateQSO(App& app);
Handler handleDeleteQSO(App& app);
Handler handleRevertQSO(App& app);
Handler handleGetQSO(App& app);
Handler handleGetQSOs(App& app);
Handler handleGetQSOPage(App& app);
Handler handleSortQSOs(App& app);
Handler handleSearchQSOs(App& app);
// Statistics of the open log.
Handler handleGetStats(App& app);
Handler handleGetQSOStats(App& app);
Handler handleGetAwardProgress(App& app);
Handler handleGetSPCList(App& app);

// Files.
Handler handleExportSelected(App& app);
Handler handleExport(App& app);
Handler handleFileDownload(App& app);
Handler handleMergeFile(App& app);
Handler handleMergeFilePath(App& app);
Handler handleWriteTextFile(App& app);
Handler handleGetChanges(App& app);

// Station identity of the open log.
Handler handleGetLogStationIdentity(App& app);
Handler handleSetLogStationIdentity(App& app);

// Skipped contacts and import notes.
Handler handleGetSkippedQSOs(App& app);
Handler handleDownloadSkippedQSOs(App& app);
Handler handleOpenSkippedQSOs(App& app);
Handler handleGetImportNotes(App& app);
Handler handleDownloadImportNotesFile(App& app);
Handler handleOpenImportNotesFile(App& app);

}  // namespace vorq::app
