#pragma once
// The records the log's routes answer: loads and saves, contacts, pages and
// searches, exports and merges, the station identity, skipped contacts and
// import notes.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>
#include <boost/json/value.hpp>

#include "app/log/qso_input.hpp"
#include "util/json.hpp"

namespace vorq::app {

struct LoadResult {
  bool success = false;
  std::string message;
  std::int64_t qsoCount = 0;
  std::string filePath;
  std::int64_t selfQSOCount = 0;
  std::string selfQSOCallsign;
  std::uint64_t logGen = 0;
  std::string logStationCall;
  std::string logOperatorCall;
  bool logTeamLog = false;
  bool logStationCallDerived = false;
  std::vector<std::string> logStationCalls;
};
BOOST_DESCRIBE_STRUCT(LoadResult, (),
                      (success, message, qsoCount, filePath, selfQSOCount, selfQSOCallsign, logGen, logStationCall,
                       logOperatorCall, logTeamLog, logStationCallDerived, logStationCalls))
VORQ_JSON_OMIT_EMPTY(LoadResult, "selfQSOCount", "selfQSOCallsign", "logStationCall", "logOperatorCall", "logTeamLog",
                     "logStationCallDerived", "logStationCalls")

struct StartupLogResult {
  std::string path;
  std::string missingName;
};
BOOST_DESCRIBE_STRUCT(StartupLogResult, (), (path, missingName))
VORQ_JSON_OMIT_EMPTY(StartupLogResult, "path", "missingName")

struct SaveResult {
  bool success = false;
  std::string message;
  std::string filePath;
  bool staleFile = false;
  bool logChanged = false;
  std::int64_t qsoCount = 0;
};
BOOST_DESCRIBE_STRUCT(SaveResult, (), (success, message, filePath, staleFile, logChanged, qsoCount))
VORQ_JSON_OMIT_EMPTY(SaveResult, "staleFile", "logChanged")

struct RecentFilesResult {
  std::vector<std::string> files;
};
BOOST_DESCRIBE_STRUCT(RecentFilesResult, (), (files))

struct AwardProgressResult {
  std::int64_t halvertProgress = 0;
  std::int64_t jorvathProgress = 0;
};
BOOST_DESCRIBE_STRUCT(AwardProgressResult, (), (halvertProgress, jorvathProgress))

struct AddQSOResult {
  bool success = false;
  std::string message;
  std::string warning;
  QSOData qso;
  std::int64_t index = 0;
};
BOOST_DESCRIBE_STRUCT(AddQSOResult, (), (success, message, warning, qso, index))
VORQ_JSON_OMIT_EMPTY(AddQSOResult, "warning")
using UpdateQSOResult = AddQSOResult;
boost::json::value toJSON(const AddQSOResult& r);

// Names a contact of the open log for a change: its position, and the
// serial the caller saw there (QSOData's `uid`) when it has one. With a
// serial the change acts on that contact wherever it now stands (another
// window's change or a teammate's merged contact may have moved it) and is
// refused with kContactGone when it is no longer in the log; without one it
// acts on whatever stands at `index`. A change that succeeded leaves in
// `index` the position where it found the contact and in `uid` its serial.
struct ContactRef {
  std::int64_t index = 0;
  std::optional<std::uint64_t> uid;
};
inline constexpr std::string_view kContactGone =
    "This QSO is no longer in the log: it was deleted, or another log was opened. Nothing was changed.";

// An add meant for another log than the one open now (a window that typed
// the contact before another log was opened) is refused with this.
inline constexpr std::string_view kLogNoLongerOpen =
    "The log this QSO was entered for is no longer open: another log was opened or it was closed. "
    "The QSO was not added.";

// What a fill did: the answer, and whether the contact changed (else the
// answer's `qso` is the contact as it stands).
struct FillQSOOutcome {
  UpdateQSOResult result;
  bool changed = false;
};

struct DeleteQSOResult {
  bool success = false;
  std::string message;
};
BOOST_DESCRIBE_STRUCT(DeleteQSOResult, (), (success, message))

struct RevertQSOResult {
  bool success = false;
  std::string message;
  std::string action;  // "deleted", "restored", or empty on failure
  std::int64_t newIndex = 0;
};
BOOST_DESCRIBE_STRUCT(RevertQSOResult, (), (success, message, action, newIndex))
VORQ_JSON_OMIT_EMPTY(RevertQSOResult, "newIndex")

// A chosen contact a change of many left as it was, and why.
struct RefusedContact {
  std::uint64_t uid = 0;
  std::string message;
};
BOOST_DESCRIBE_STRUCT(RefusedContact, (), (uid, message))

// What a delete or undo of chosen contacts did, contact by contact: `done`
// those changed (for an undo, `removed` those of them that were new and are
// now gone), `refused` the others with the reason. Each chosen contact is
// in one list, named by its serial; none stands in for another.
struct ChosenChangeResult {
  bool success = false;
  std::string message;
  std::vector<std::uint64_t> done;
  std::vector<std::uint64_t> removed;
  std::vector<RefusedContact> refused;
};
BOOST_DESCRIBE_STRUCT(ChosenChangeResult, (), (success, message, done, removed, refused))

// A page carries the sort the log is kept in, so that the table shows the
// order its rows are really in (a new or closed log keeps the last sort).
struct PageResult {
  std::vector<QSOData> rows;
  std::int64_t total = 0;
  std::int64_t offset = 0;
  std::int64_t limit = 0;
  std::string sortField = "date";
  int sortOrder = 1;  // 1 ascending, -1 descending
};
BOOST_DESCRIBE_STRUCT(PageResult, (), (rows, total, offset, limit, sortField, sortOrder))
boost::json::value toJSON(const PageResult& r);

// The serials (`uids`) of the contacts at positions offset.. of the log in
// the order in force: what a selection of rows not loaded chooses, without
// loading their pages.
struct SerialsResult {
  std::vector<std::uint64_t> uids;
  std::int64_t total = 0;
  std::int64_t offset = 0;
};
BOOST_DESCRIBE_STRUCT(SerialsResult, (), (uids, total, offset))

struct ExportSelectedResult {
  bool success = false;
  std::string message;
  std::string content;
  std::string filename;
  // An export of contacts chosen by serial: how many it holds (a chosen
  // contact deleted meanwhile is not in it).
  std::int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(ExportSelectedResult, (), (success, message, content, filename, count))
VORQ_JSON_OMIT_EMPTY(ExportSelectedResult, "message", "content", "filename", "count")

struct MergeADIFResult {
  bool success = false;
  std::string message;
  std::int64_t addedCount = 0;
  std::int64_t skippedCount = 0;
  std::int64_t totalProcessed = 0;
  std::int64_t qsoCount = 0;
  std::int64_t importNoteCount = 0;
  std::string importNotesFile;
  std::int64_t nonQualifyingCount = 0;
  std::string skippedQSOsFile;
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
  std::int64_t total = 0;
  bool hasChanges = false;
};
BOOST_DESCRIBE_STRUCT(ChangesResult, (), (added, edited, deleted, total, hasChanges))

struct LogStationIdentity {
  std::string station;
  std::string Operator;  // written as "operator"
  std::string headerStation;
  std::string headerOperator;
  std::string logPath;
  std::string logName;
  bool teamLog = false;
  std::uint64_t logGen = 0;
};
BOOST_DESCRIBE_STRUCT(LogStationIdentity, (),
                      (station, Operator, headerStation, headerOperator, logPath, logName, teamLog, logGen))
boost::json::value toJSON(const LogStationIdentity& v);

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

}  // namespace vorq::app
