#pragma once
// HTTP handlers of the contact routes, the file routes and the station
// identity routes. Each decodes, calls one operation and answers.
#include "web/api.hpp"

namespace vorq::app {

class LogService;

// Contacts.
web::Handler handleAddQSO(LogService& log);
web::Handler handleUpdateQSO(LogService& log);
// POST /qsos/{index}/fill?uid=: what a lookup found after the contact was
// stored, into the fields that still hold what the window saw (LogService::FillQSO).
web::Handler handleFillQSO(LogService& log);
web::Handler handleDeleteQSO(LogService& log);
web::Handler handleRevertQSO(LogService& log);
web::Handler handleDeleteChosenQSOs(LogService& log);
web::Handler handleRevertChosenQSOs(LogService& log);
web::Handler handleGetQSO(LogService& log);
web::Handler handleGetQSOs(LogService& log);
web::Handler handleGetQSOPage(LogService& log);
// GET /log/uids?offset=&limit=: the serials of the contacts from a position
// on, all to the end without a limit.
web::Handler handleGetSerials(LogService& log);
web::Handler handleSortQSOs(LogService& log);
web::Handler handleSearchQSOs(LogService& log);
// Statistics of the open log.
web::Handler handleGetStats(LogService& log);
web::Handler handleGetQSOStats(LogService& log);
web::Handler handleGetAwardProgress(LogService& log);
web::Handler handleGetSPCList(LogService& log);
// Writes the counts diagnostic files into the working folder.
web::Handler handleWriteCountsDiagnostic(LogService& log);

// Files.
web::Handler handleExportSelected(LogService& log);
web::Handler handleExport(LogService& log);
web::Handler handleFileDownload(LogService& log);
web::Handler handleMergeFile(LogService& log);
web::Handler handleMergeFilePath(LogService& log);
web::Handler handleWriteTextFile(LogService& log);
web::Handler handleGetChanges(LogService& log);

// The check of a contact form's values (date, time, band, frequency).
web::Handler handleValidateQSO(LogService& log);

// Station identity of the open log.
web::Handler handleGetLogStationIdentity(LogService& log);
web::Handler handleSetLogStationIdentity(LogService& log);

// Skipped contacts and import notes.
web::Handler handleGetSkippedQSOs(LogService& log);
web::Handler handleDownloadSkippedQSOs(LogService& log);
web::Handler handleOpenSkippedQSOs(LogService& log);
web::Handler handleGetImportNotes(LogService& log);
web::Handler handleDownloadImportNotesFile(LogService& log);
web::Handler handleOpenImportNotesFile(LogService& log);

}  // namespace vorq::app
