#pragma once
// The log room's service: the open log (through logstore::OpenLog, which
// alone takes its lock), its file operations, the contacts, paging, sorting
// and searching, the statistics and their coalesced pushes, the skipped
// contacts and import notes, the outside-change watcher, the award-log slot
// and the recent list.
//
// Locks, in the program's order: awardLogMu -> journal -> logMu (inside
// OpenLog). importMu, skippedMu, fileWatchMu and noticeMu are leaves: held
// alone, never inside OpenLog's Read or Change, nothing of another area
// called under them. Other areas are told of changes through the
// interfaces of log_interfaces.hpp, always after the log's lock is released.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "adif/summary.hpp"
#include "app/log/log_interfaces.hpp"
#include "app/log/log_records.hpp"
#include "app/log/qso_input.hpp"
#include "logstore/files.hpp"
#include "logstore/journal.hpp"
#include "logstore/open_log.hpp"
#include "logstore/recent.hpp"
#include "logstore/stats.hpp"
#include "model/qso.hpp"
#include "util/error.hpp"
#include "util/mutex.hpp"
#include "util/task.hpp"

namespace vorq::config {
class Store;
struct Config;
}  // namespace vorq::config
namespace vorq::web {
class WSHub;
}

namespace vorq::app {

// What the log needs of the program's kernel.
struct LogEnv {
  config::Store& settings;
  web::WSHub& push;
  util::TaskSet& tasks;
  // The data directory in force (it follows a move of the data folder);
  // empty while there is none.
  std::function<std::string()> dataDir;
  // The application clock (UTC plus the skew).
  std::function<SysTime()> now;
  // The journal's folder when the setting snapshotDir is empty (the home
  // state folder); empty switches the journal off.
  std::string journalDir;
  // The program's folder: the report files go beside it when it is writable.
  std::string execDir;
  // The command-line switch that keeps the recent list as it is.
  bool noRecents = false;
};

class LogService {
 public:
  explicit LogService(LogEnv env);
  LogService(const LogService&) = delete;
  LogService& operator=(const LogService&) = delete;
  ~LogService();

  // ---- connections to other areas (the wiring, before anything runs) ----
  void setContactPolicy(const ContactPolicy& p) { policy_ = &p; }
  void setContactObserver(ContactObserver& o) { observer_ = &o; }
  void setMemberNumbers(const MemberNumbers& m) { members_ = &m; }
  void setStatsSources(const StatsSources& s) { statsSources_ = &s; }
  void setLastUsedStore(LastUsedStore& s) { lastUsed_ = &s; }
  LastUsedStore& lastUsed() { return *lastUsed_; }
  const ContactPolicy& policy() const { return *policy_; }
  const MemberNumbers& memberNumbers() const { return *members_; }

  const LogEnv& env() const { return env_; }
  logstore::OpenLog& openLog() { return openLog_; }
  const logstore::OpenLog& openLog() const { return openLog_; }
  logstore::Journal& journal() { return journal_; }
  const logstore::Journal& journal() const { return journal_; }
  logstore::RecentFiles& recent() { return recent_; }
  const logstore::RecentFiles& recent() const { return recent_; }
  std::shared_ptr<const config::Config> settings() const;
  // The most a log file named by a request may hold: the upload limit.
  std::uint64_t maxLogFileBytes() const;

  // The settings follow-ups of the log: the recent list's limit, the
  // skimmer's watch log, the statistics.
  void settingsChanged(const config::Config& before, const config::Config& after);

  // ---- WebSocket pushes ----
  void broadcast(std::string_view type, std::optional<boost::json::value> data = std::nullopt);
  void sendToWindow(std::string_view windowType, std::string_view type,
                    std::optional<boost::json::value> data = std::nullopt);

  // ---- the open log (log_service.cpp) ----
  // Installs an ADIF file as the open log; every failure is a LoadResult.
  LoadResult loadADIFFile(const std::string& path, bool warmSkedCache);
  void resetToEmptyLog();
  void detachLogFromPath(const std::string& path);
  std::int64_t countSelfQSOs(const std::string& call) const;
  StartupLogResult ResolveStartupLog() const;
  std::string openLogPath() const;
  std::uint64_t generation() const { return openLog_.Generation(); }
  // A copy of the open log (header and contacts).
  model::LogFile logCopy() const;
  SaveResult SaveADIFFile(bool force);
  SaveResult saveToPath(const std::string& path, bool force, bool requireSamePath);
  // The sprint bonus fields kept in the open log's header.
  std::pair<std::string, std::int64_t> sprintBonusOfLog() const;
  void setSprintBonusOfLog(const std::string& station, std::int64_t points);

  // Journal hooks of a change: reserve inside OpenLog::Change, append (in
  // any order) after it. A failed append has already told every window
  // ("journal-write-failed"); its answer lets the caller say that the
  // change is not protected.
  util::Status appendToJournal(std::string_view op, std::uint64_t seq, const model::QSO& q) {
    return journal_.Append(op, seq, q);
  }
  void ensureSession() { journal_.EnsureSession(); }
  // Before the record of the first change of a log as read from its file
  // (generation `gen`): the session's snapshot copied from that file
  // (through `file`, a descriptor of it, when not -1).
  void ensureSessionFromReadFile(std::uint64_t gen, const std::string& path, int file = -1);

  // The outside-change watcher (a task of the kernel's set).
  void broadcastFileChangedOnDisk(const std::string& path, logstore::FileTime modTime);
  void startFileWatcher();
  void stopFileWatcher();
  // Waits at most `limit` for the watcher to end (shutdown).
  void stopFileWatcherTimeout(std::chrono::steady_clock::duration limit);
  bool fileWatcherRunning();
  // The watcher's period (5 s; tests shorten it before a watcher starts).
  void setWatchPeriod(std::chrono::steady_clock::duration d) { watchPeriod_ = d; }

  // The award-log slot: the skimmer's standalone watch log.
  std::string wantWatchLogPath() const;
  bool reconcileSkimmerWatchLog();
  bool swapWatchLog(std::optional<model::LogFile> log, const std::string& wantedPath);
  void reloadWatchLogIfChanged();
  // The alternate award log the user loaded (none clears the slot).
  void setAwardLog(std::optional<model::LogFile> log);
  // Runs f on the slot's log (null when empty) under the slot's read lock
  // alone.
  void readAwardLogSlot(const std::function<void(const model::LogFile*)>& f) const;
  // Runs f on the award-log slot's log (null when empty) and the open log,
  // under the slot's read lock and then the open log's, both held for the
  // call; f must not call back into the log.
  void readAwardLogs(const std::function<void(const model::LogFile*, const model::LogFile&)>& f) const;
  // The change counts of the open log and of the award-log slot, read
  // without a lock: equal counts mean neither log changed in between.
  std::pair<std::uint64_t, std::uint64_t> awardLogsChangeCounts() const {
    return {openLog_.ChangeCount(), awardLogChanges_.load()};
  }

  // ---- contacts (contacts.cpp); each reads or changes the open log through
  // OpenLog itself. The calls in force read it briefly, so they run before
  // a change begins. Journal numbers are reserved inside the change and the
  // records appended after it; the observers are told last. ----
  std::string effectiveStationCall() const;
  std::string effectiveOperatorCall() const;
  std::string ownCallsign(std::string_view preferred) const;
  // (yes, question text)
  std::pair<bool, std::string> isSelfQSO(std::string_view call) const;
  model::QSO newQSOFromInput(const ParsedQSOInput& p) const;
  // Parse and check with this program's self-contact rule and DX correction.
  ParseOutcome parseAndValidateQSO(const AddQSOInput& in) const;

  // Adds a contact. For the first change of a log as read, whose journal
  // session starts with a copy of the file, `meanwhile` (when given) runs
  // beside that copy, once the contact is in the log: an immediate save,
  // which writes the whole log, then does not wait for the copy. Otherwise
  // it is not called. The contact's notices go out after its record.
  // With `forGeneration`, the add is refused (kLogNoLongerOpen) unless the
  // log of that generation is still the one open.
  AddQSOResult AddQSO(AddQSOInput in, const std::function<void()>& meanwhile = {},
                      std::optional<std::uint64_t> forGeneration = {});
  // The changes of one contact, named by `at` (ContactRef); the overloads
  // by position act on whatever stands there (`in.index` for an edit).
  UpdateQSOResult UpdateQSO(ContactRef& at, UpdateQSOInput in);
  // Completes the contact `at` names with what a lookup found after it was
  // stored: each field of `fill` is written only while the contact still
  // holds what `fill.was` gives for it, judged under the log's lock, so a
  // value typed or edited meanwhile is never overwritten. Otherwise an edit
  // like any other (journal, teammates).
  FillQSOOutcome FillQSO(ContactRef& at, const FillQSOInput& fill);
  UpdateQSOResult UpdateQSO(UpdateQSOInput in);
  DeleteQSOResult DeleteQSO(ContactRef& at);
  DeleteQSOResult DeleteQSO(std::int64_t index);
  RevertQSOResult RevertQSO(ContactRef& at);
  RevertQSOResult RevertQSO(std::int64_t index);
  // The delete (undo) of the contacts `uids` names, all under one hold of
  // the log: each is deleted (reverted) as DeleteQSO (RevertQSO) would, or
  // refused with the reason those give; a serial named twice counts once.
  ChosenChangeResult DeleteChosenQSOs(const std::vector<std::uint64_t>& uids);
  ChosenChangeResult RevertChosenQSOs(const std::vector<std::uint64_t>& uids);

  std::int64_t currentQSOCount() const;
  // The contact at `index`; with `uid`, that contact wherever it now stands.
  std::optional<QSOData> GetQSOByIndex(std::int64_t index, std::optional<std::uint64_t> uid = {}) const;
  PageResult GetQSOPage(std::int64_t offset, std::int64_t limit) const;
  // The serials of `limit` contacts from position `offset` on (to the end
  // when `limit` is below 1).
  SerialsResult GetSerials(std::int64_t offset, std::int64_t limit) const;
  void SortQSOsBy(std::string_view field, int order);
  SearchResult SearchQSOs(const SearchRequest& req) const;

  // After a successful add, edit or delete: saves the log when the setting
  // immediateSaveQso is on (always for a team log) and tells the windows.
  // Answers the save's result, or nothing when no save was due.
  // With `announce` false the windows are told by announceImmediateSave,
  // which the caller calls later.
  std::optional<SaveResult> immediateSave(bool announce = true);
  void announceImmediateSave(const SaveResult& s);

  // The aftermath of a contact change, after its broadcast: statistics,
  // the save when asked, the observers' refresh.
  void afterContactChange(bool save);
  // Tells the observers that the contacts changed as a whole.
  void contactsRefreshed() { observer_->contactsRefreshed(); }

  // ---- files other than load and save (log_files.cpp) ----
  ExportSelectedResult ExportSelectedQSOs(const std::vector<std::int64_t>& indices) const;
  ExportSelectedResult ExportSelectedQSOsWithFormat(const std::vector<std::int64_t>& indices,
                                                    std::string_view format) const;
  // The contacts chosen by their serials, wherever they stand now, in the
  // log's order, as `format` (as ExportSelectedQSOsWithFormat; empty or
  // "adif": as ExportSelectedQSOs). A serial no contact has any more (one
  // deleted meanwhile) names nothing; the answer's `count` says how many
  // were written.
  ExportSelectedResult ExportChosenQSOs(const std::vector<std::uint64_t>& serials, std::string_view format) const;
  ExportSelectedResult ExportAllQSOs(std::string_view format, std::string_view delimiter) const;
  ExportSelectedResult exportQSOsWithFormat(std::vector<model::QSO> qsos, const std::string& logPath,
                                            std::string_view format, std::string_view suffix,
                                            std::string_view delimiter) const;
  MergeADIFResult MergeADIFFile(std::string_view content);
  ChangesResult GetChanges() const;
  LogStationIdentity GetLogStationIdentity() const;
  util::Status SetLogStationIdentity(std::optional<std::uint64_t> generation, std::string_view station,
                                     std::string_view op);

  // ---- skipped contacts and import notes (skipped.cpp) ----
  void clearSkippedQSOs();
  void trackSkippedQSO(const model::QSO& q, std::string_view reason);
  void analyzeQSOsForSkipReasons();
  std::size_t skippedCount();
  SkippedQSOResult GetSkippedQSOs();
  util::Result<std::string> saveSkippedQSOsFile();
  std::string logBaseTxtName(std::string_view defaultName) const;
  std::string GetSkippedQSOsFilePath() const;
  util::Result<std::string> GetSkippedQSOsFileContent() const;
  ImportNotesResult GetImportNotes() const;
  std::string GetImportNotesFilePath() const;
  util::Result<std::string> GetImportNotesFileContent() const;
  util::Result<std::string> writeImportNotesFile(const std::optional<adif::ImportSummary>& summary) const;
  void setImportSummary(std::optional<adif::ImportSummary> s);
  // The report folder beside the executable; when that folder cannot be
  // created or written (an installed program), the same folder name in the
  // data directory.
  util::Result<std::string> reportPath(std::string_view folder, std::string_view fileName,
                                       std::string_view defaultName) const;
  util::Result<std::string> writeReportFile(std::string_view folder, std::string_view fileName,
                                            std::string_view defaultName, std::string_view text) const;

  // ---- statistics (log_stats.cpp) ----
  logstore::LogStats GetLogStats() const;
  logstore::QSOStats GetQSOStats(bool sprintView) const;
  logstore::SPCListResult GetSPCList(bool sprintView) const;
  AwardProgressResult GetAwardProgress() const;
  // Whether the main window's sprint view has a sprint to show.
  bool sprintViewActive() const;
  void broadcastMetrics();
  // Puts a signal into the statistics task's slot without waiting.
  void signalStats() { statsSignal_.Send(); }
  // The "stats-coalescer" task.
  util::TaskSet::Body statsCoalescerTask();
  util::Status WriteCountsDiagnostic() const;

 private:
  friend class LogServiceTestPeer;

  // An edit; with `unlessChangedFrom`, refused (and `changedMeanwhile` set)
  // when the contact no longer equals that copy.
  UpdateQSOResult updateContact(ContactRef& at, UpdateQSOInput in, const model::QSO* unlessChangedFrom,
                                bool* changedMeanwhile);

  // Queues an observer notice of a contact change; called inside
  // OpenLog::Change, so the queue holds the notices in journal order.
  void queueContactNotice(std::string kind, model::QSO q);
  // Hands the queued notices to the observer, one at a time, without any
  // lock held; one thread at a time does it, and a notice queued meanwhile
  // is handed out by that thread before it stops.
  void deliverContactNotices();
  // Takes the chosen contacts at `positions` out of the log (each counted
  // as deleted, or with `forgetAdded` as a new contact undone), queues
  // their notices and answers each with its reserved journal number.
  // Inside OpenLog::Change; their records are appended after it.
  std::vector<std::pair<std::uint64_t, model::QSO>> takeOutChosen(logstore::OpenLog::View& v,
                                                                 std::vector<std::size_t> positions, bool forgetAdded);

  LogEnv env_;
  NullContactPolicy nullPolicy_;
  NullContactObserver nullObserver_;
  NullMemberNumbers nullMembers_;
  NullStatsSources nullStats_;
  NullLastUsedStore nullLastUsed_;
  const ContactPolicy* policy_ = &nullPolicy_;
  ContactObserver* observer_ = &nullObserver_;
  const MemberNumbers* members_ = &nullMembers_;
  const StatsSources* statsSources_ = &nullStats_;
  LastUsedStore* lastUsed_ = &nullLastUsed_;

  // The import summary of the last load or merge.
  mutable util::SharedMutex importMu_;
  std::optional<adif::ImportSummary> importSummary_ GUARDED_BY(importMu_);

  // The award-log slot: the skimmer's watch log or an alternate award log.
  // Taken before the open log's own lock (the statistics read both).
  mutable util::SharedMutex awardLogMu_;
  std::optional<model::LogFile> awardLogFile_ GUARDED_BY(awardLogMu_);
  // +1 at every write of the slot, under its write lock.
  std::atomic<std::uint64_t> awardLogChanges_{0};

  logstore::Journal journal_;
  // The file the log in force was read from, as it was then, by the log's
  // generation: the first change's snapshot may be a copy of it.
  util::Mutex readFileMu_;
  std::optional<std::pair<std::uint64_t, logstore::FileIdentity>> readFile_ GUARDED_BY(readFileMu_);
  // The open log, its order, generation and change tracker.
  logstore::OpenLog openLog_{journal_};
  logstore::RecentFiles recent_;

  // The skipped-contact list.
  util::Mutex skippedMu_;
  std::vector<SkippedQSOEntry> skipped_ GUARDED_BY(skippedMu_);
  std::set<std::string> skippedKeys_ GUARDED_BY(skippedMu_);

  // Wakes the "stats-coalescer" task.
  util::OneSlotSignal statsSignal_;
  // The coalescer's window after the first signal of a burst.
  std::chrono::milliseconds statsWindow_{300};

  // The outside-change watcher.
  // Held while the watcher starts or is stopped and joined; the watcher
  // reads the open log, so this lock comes before the log's.
  util::Mutex fileWatchMu_;
  util::Task watcher_ GUARDED_BY(fileWatchMu_);  // empty when none runs
  std::atomic<std::chrono::steady_clock::duration> watchPeriod_{std::chrono::seconds(5)};

  // Contact notices waiting for the observer, in journal order.
  util::Mutex noticeMu_;
  std::deque<std::pair<std::string, model::QSO>> notices_ GUARDED_BY(noticeMu_);
  bool delivering_ GUARDED_BY(noticeMu_) = false;
};

// ---- plain functions of the log's files and reports ----
util::Result<std::vector<model::QSO>> selectQSOsByIndex(const std::vector<model::QSO>& qsos,
                                                        const std::vector<std::int64_t>& indices);
// Copies of the contacts whose serials are among `serials`, in the list's order.
std::vector<model::QSO> selectQSOsBySerial(const std::vector<model::QSO>& qsos, const std::vector<std::uint64_t>& serials);
// An ADIF file read as a watch or award log, with its path and
// modification time; errors name the path.
util::Result<model::LogFile> LoadWatchLogFile(const std::string& path);
// A whole regular file of at most `maxBytes` bytes as text; errors read
// "read <path>: <system text>" ("not a regular file"), or for a larger file
// "read <path>: " and fileTooLargeText.
util::Result<std::string> readFileText(const std::string& path, std::uint64_t maxBytes);
// Why a file over the limit of `maxBytes` (the setting maxUploadMb, in MB of
// 1,048,576 bytes) is refused, and what lets it through: "file too large:
// it is 117.3 MB and the limit is 50 MB; raise Max Upload (MB) in Settings
// (Logging) to at least 118 to open it". A file larger than the setting can
// go says so instead of asking for a value it cannot take.
std::string fileTooLargeText(const std::string& path, std::uint64_t maxBytes);
// Write-text: answers the error text, empty on success.
std::string writeTextFile(std::string_view path, std::string_view content);
bool identityCallRejected(std::string_view current, std::string_view next);
std::string formatSkippedReport(const std::vector<SkippedQSOEntry>& entries);
std::string reportFileName(std::string_view fileName, std::string_view defaultName);
// The file name of a path without folder and extension.
std::string fileStem(std::string_view path);
// The last element of a slash-separated path.
std::string lastPathElement(std::string_view path);

}  // namespace vorq::app
