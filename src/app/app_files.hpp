/*
 * Declares the result types and functions for exporting, merging and inspecting the open log, for
 * its station identity, and for the reports on skipped contacts and import notes. The functions
 * take App by reference instead of being its members, which lets this header get by with a forward
 * declaration. Result structs are described to Boost so they can be turned into JSON by field
 * name, so renaming a field changes the output. Most operations put their failure text in the
 * result or return a util::Result.
 */
#pragma once
// File operations of the open log other than load and save (exports, the
// download, merges, write-text, the change query), the log's station
// identity, and the two report files (skipped contacts, import notes).
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/describe.hpp>

#include "adif/summary.hpp"
#include "model/qso.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace vorq::app {

class App;

struct ExportSelectedResult {
  // When false, message holds the reason and content and filename stay empty; on success it is the
  // other way round.
  bool success = false;
  std::string message;
  // The complete export text, held in memory.
  std::string content;
  // A suggested name without a directory; the export functions do not create the file.
  std::string filename;
};
BOOST_DESCRIBE_STRUCT(ExportSelectedResult, (), (success, message, content, filename))
VORQ_JSON_OMIT_EMPTY(ExportSelectedResult, "message", "content", "filename")

struct MergeADIFResult {
  // Stays false when the file can't be parsed or holds no contacts. A merge that finds only
  // duplicates still succeeds, with addedCount 0.
  bool success = false;
  std::string message;
  std::int64_t addedCount = 0;
  // Duplicates only, counting those repeated within the imported file; contacts that don't qualify
  // are counted in nonQualifyingCount.
  std::int64_t skippedCount = 0;
  // The sum of addedCount and skippedCount.
  std::int64_t totalProcessed = 0;
  // Size of the whole log after the merge, not of the import.
  std::int64_t qsoCount = 0;
  std::int64_t importNoteCount = 0;
  // Stays empty when there were no notes or the file could not be written, so importNoteCount may
  // be above 0 without a path.
  std::string importNotesFile;
  // Length of the skip list after the merge, which is rebuilt for the open log and so may include
  // contacts that were there before.
  std::int64_t nonQualifyingCount = 0;
  std::string skippedQSOsFile;
  // Generation of the open log, read just after the merge.
  std::uint64_t logGen = 0;
};
BOOST_DESCRIBE_STRUCT(MergeADIFResult, (),
                      (success, message, addedCount, skippedCount, totalProcessed, qsoCount, importNoteCount,
                       importNotesFile, nonQualifyingCount, skippedQSOsFile, logGen))
VORQ_JSON_OMIT_EMPTY(MergeADIFResult, "importNoteCount", "importNotesFile", "nonQualifyingCount", "skippedQSOsFile")

struct ChangesResult {
  std::int64_t added = 0;
  std::int64_t edited = 0;
  std::int64_t deleted = 0;
  // Normally the sum of the three counts, but 1 when only something uncounted, such as a header
  // call, has changed.
  std::int64_t total = 0;
  bool hasChanges = false;
};
BOOST_DESCRIBE_STRUCT(ChangesResult, (), (added, edited, deleted, total, hasChanges))

struct LogStationIdentity {
  // The calls in effect, as worked out by the app; the header fields below hold what the log
  // itself stores, trimmed, and may be blank.
  std::string station;
  std::string Operator;  // written as "operator"
  std::string headerStation;
  std::string headerOperator;
  std::string logPath;
  // Last element of logPath, extension included; empty when the log has no path.
  std::string logName;
  // When true, SetLogStationIdentity() refuses to change the calls.
  bool teamLog = false;
  // Can be passed back to SetLogStationIdentity(), so that an edit made against a log since
  // replaced is refused.
  std::uint64_t logGen = 0;
};
BOOST_DESCRIBE_STRUCT(LogStationIdentity, (),
                      (station, Operator, headerStation, headerOperator, logPath, logName, teamLog, logGen))
boost::json::value toJSON(const LogStationIdentity& v);

// ---- exports ----
util::Result<std::vector<model::QSO>> selectQSOsByIndex(const std::vector<model::QSO>& qsos,
                                                        const std::vector<std::int64_t>& indices);
ExportSelectedResult ExportSelectedQSOs(App& app, const std::vector<std::int64_t>& indices);
ExportSelectedResult ExportSelectedQSOsWithFormat(App& app, const std::vector<std::int64_t>& indices,
                                                  std::string_view format);
// The delimiter is "comma", "semicolon" or "pipe" and counts only for the "delimited" format;
// empty means the configured one.
ExportSelectedResult ExportAllQSOs(App& app, std::string_view format, std::string_view delimiter);
// Lower-level step for callers that already hold the contacts. The path is used only to derive the
// file name.
ExportSelectedResult exportQSOsWithFormat(App& app, std::vector<model::QSO> qsos, const std::string& logPath,
                                          std::string_view format, std::string_view suffix,
                                          std::string_view delimiter);

// ---- merge, changes, accessors ----
MergeADIFResult MergeADIFFile(App& app, std::string_view content);
ChangesResult GetChanges(App& app);
std::string GetFilePath(App& app);
// Creates or truncates the target; bytes are copied, but not the source's permissions or times.
util::Status copyFile(const std::string& source, const std::string& target);
// A whole file as text; errors read "open <path>: <system text>" or
// "read <path>: <system text>".
util::Result<std::string> readFileText(const std::string& path);
// Write-text: answers the error text, empty on success.
std::string writeTextFile(std::string_view path, std::string_view content);

// ---- station identity ----
bool identityCallRejected(std::string_view current, std::string_view next);
// Not a pure snapshot: the effective calls are looked up after the header has been read.
LogStationIdentity GetLogStationIdentity(App& app);
// Pass std::nullopt as the generation to skip the check that the same log is still open.
util::Status SetLogStationIdentity(App& app, std::optional<std::uint64_t> generation, std::string_view station,
                                   std::string_view op);

// ---- skipped contacts and import notes ----
struct SkippedQSOEntry {
  std::string date;
  std::string timeOn;
  std::string call;
  std::string band;
  std::string mode;
  std::string reason;
};
BOOST_DESCRIBE_STRUCT(SkippedQSOEntry, (), (date, timeOn, call, band, mode, reason))

inline constexpr std::string_view kSkipNoBand = "No band: edit the QSO to add its band or frequency";
inline constexpr std::string_view kSkipNonCW = "Non-CW mode";
inline constexpr std::string_view kSkipBeforeJoin = "QSO before member's join date";

// The skipped-contact list (skippedMu: taken after logMu, never before it).
struct SkippedArea {
  // Hold this while touching the list, as the merge does when it reads the size.
  std::mutex mu;
  std::vector<SkippedQSOEntry> list;
  std::set<std::string> keys;
};

struct SkippedQSOResult {
  std::int64_t totalLoaded = 0;
  std::int64_t totalSkipped = 0;
  std::vector<SkippedQSOEntry> skippedQSOs;
  std::map<std::string, std::vector<SkippedQSOEntry>> groupedByReason;
  std::string filePath;
  bool fileExists = false;
};
BOOST_DESCRIBE_STRUCT(SkippedQSOResult, (),
                      (totalLoaded, totalSkipped, skippedQSOs, groupedByReason, filePath, fileExists))
VORQ_JSON_OMIT_EMPTY(SkippedQSOResult, "filePath")

struct ImportNotesResult {
  bool hasNotes = false;
  std::int64_t totalRecords = 0;
  std::int64_t loadedRecords = 0;
  std::int64_t skippedRecords = 0;
  std::int64_t orphanedFields = 0;
  std::int64_t noteCount = 0;
  std::string fileName;
  std::string filePath;
  bool fileExists = false;
};
BOOST_DESCRIBE_STRUCT(ImportNotesResult, (),
                      (hasNotes, totalRecords, loadedRecords, skippedRecords, orphanedFields, noteCount, fileName,
                       filePath, fileExists))
VORQ_JSON_OMIT_EMPTY(ImportNotesResult, "totalRecords", "loadedRecords", "skippedRecords", "orphanedFields",
                     "noteCount", "fileName", "filePath")

inline constexpr std::string_view kSkippedFolder = "ADIF_Skipped_Log_Entries";
inline constexpr std::string_view kImportNotesFolder = "ADIF_Import_Notes";

void clearSkippedQSOs(App& app);
void trackSkippedQSO(App& app, const model::QSO& q, std::string_view reason);
SkippedQSOResult GetSkippedQSOs(App& app);
util::Result<std::string> saveSkippedQSOsFile(App& app);
std::string formatSkippedReport(const std::vector<SkippedQSOEntry>& entries);
std::string logBaseTxtName(App& app, std::string_view defaultName);
std::string GetSkippedQSOsFilePath(App& app);
util::Result<std::string> GetSkippedQSOsFileContent(App& app);

ImportNotesResult GetImportNotes(App& app);
std::string GetImportNotesFilePath(App& app);
util::Result<std::string> GetImportNotesFileContent(App& app);
util::Result<std::string> writeImportNotesFile(App& app, const std::optional<adif::ImportSummary>& summary);

// The report folder beside the executable; when that folder cannot be
// created or written (an installed program), the same folder name in the
// data directory.
std::string reportFileName(std::string_view fileName, std::string_view defaultName);
util::Result<std::string> reportPath(App& app, std::string_view folder, std::string_view fileName,
                                     std::string_view defaultName);
util::Result<std::string> writeReportFile(App& app, std::string_view folder, std::string_view fileName,
                                          std::string_view defaultName, std::string_view text);

}  // namespace vorq::app
