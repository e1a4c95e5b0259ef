#pragma once
// State of the open log and its companions (journal, recent list, watcher,
// statistics signal, award-log slot), and the records its routes answer.
//
// The open log and its lock belong to logstore::OpenLog, whose header writes
// the lock order down. Besides it: importMu and recent-list work never run
// inside OpenLog's Read or Change; the watcher is started and stopped only
// outside them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "adif/summary.hpp"
#include "logstore/journal.hpp"
#include "logstore/open_log.hpp"
#include "logstore/recent.hpp"
#include "logstore/stats.hpp"
#include "model/qso.hpp"
#include "util/json.hpp"
#include "util/task.hpp"

namespace vorq::app {

class App;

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

// The sprint that limits the statistics in the main window's sprint view.
struct SprintScope {
  std::string contestID;
  std::function<bool(const model::QSO&)> includes;
};

struct LogArea {
  explicit LogArea(App& app);

  // The import summary of the last load or merge.
  mutable std::shared_mutex importMu;
  std::optional<adif::ImportSummary> importSummary;  // importMu

  // The award-log slot: the skimmer's watch log or an alternate award log.
  mutable std::shared_mutex awardLogMu;
  std::optional<model::LogFile> awardLogFile;  // awardLogMu

  logstore::Journal journal;
  // The open log, its order, generation and change tracker.
  logstore::OpenLog openLog{journal};
  logstore::RecentFiles recent;

  // Wakes the "stats-coalescer" task.
  util::OneSlotSignal statsSignal;

  // The outside-change watcher of the open log, a task of App::tasks.
  std::mutex fileWatchMu;
  util::Task watcher;  // fileWatchMu; empty when none runs
  // The watcher's period (5 s; tests shorten it before starting a watcher).
  std::atomic<std::chrono::steady_clock::duration> watchPeriod{std::chrono::seconds(5)};
  // The coalescer's window after the first signal of a burst.
  std::chrono::milliseconds statsWindow{300};
};

}  // namespace vorq::app
