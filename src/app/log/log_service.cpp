// The open log: loading, replacing, saving, the recent list, the
// outside-change watcher and the skimmer's watch log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "adif/reader.hpp"
#include "adif/writer.hpp"
#include "app/log/log_service.hpp"
#include "app/log/api.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include "web/ws_hub.hpp"
#include "logger/logger.hpp"
#include "logger/entries.hpp"
#include "logstore/dx_state.hpp"
#include "logstore/file_sink.hpp"
#include "logstore/files.hpp"
#include "logstore/released_log.hpp"
#include "model/sort.hpp"
#include "util/fileio.hpp"
#include "util/syserr.hpp"
#include "util/fmt_text.hpp"
#include "util/heap.hpp"
#include "util/text.hpp"
#include "util/timefmt.hpp"

namespace fs = std::filesystem;

namespace vorq::app {

namespace {

std::string TrimmedUpper(std::string_view s) { return util::ToUpper(util::TrimSpace(s)); }

// The value most contacts carry (trimmed, upper-cased, empty skipped); ties
// go to the bytewise first.
template <typename Field>
std::string DominantCall(const std::vector<model::QSO>& qsos, Field field) {
  std::map<std::string, int> counts;
  for (const auto& q : qsos) {
    std::string v = TrimmedUpper(field(q));
    if (!v.empty()) ++counts[v];
  }
  std::string best;
  int bestCount = 0;
  for (const auto& [call, n] : counts)
    if (n > bestCount) best = call, bestCount = n;
  return best;
}

// The log's station call as a load sees it, and whether it was derived.
std::pair<std::string, bool> LogStationCallForLoad(const model::LogFile& log) {
  std::string header(util::TrimSpace(log.StationCallsign));
  if (!header.empty()) return {header, false};
  std::string station = DominantCall(log.QSOs, [](const model::QSO& q) -> std::string_view { return q.StationCallsign; });
  if (!station.empty()) return {station, true};
  std::string op = DominantCall(log.QSOs, [](const model::QSO& q) -> std::string_view { return q.Operator; });
  return {op, !op.empty()};
}

// Distinct station calls of the contacts, most frequent first.
std::vector<std::string> QSOStationCalls(const std::vector<model::QSO>& qsos) {
  std::map<std::string, int> counts;
  for (const auto& q : qsos) {
    std::string v = TrimmedUpper(q.StationCallsign);
    if (!v.empty()) ++counts[v];
  }
  std::vector<std::pair<std::string, int>> list(counts.begin(), counts.end());
  std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (auto& [call, n] : list) out.push_back(call);
  return out;
}

}  // namespace

LogService::LogService(LogEnv env)
    : env_(std::move(env)),
      nullPolicy_(env_.settings),
      journal_(logstore::Journal::Hooks{
          [this] {
            auto cfg = settings();
            if (!cfg->snapshotDir.empty()) return cfg->snapshotDir;
            return env_.journalDir;
          },
          [this](const auto& write) { openLog_.Read([&](const auto& v) { write(v.log()); }); },
          [](const std::string& line) { logger::Printf("{}", line); },
          [] { return std::chrono::system_clock::now(); },
          // Changes the journal cannot hold are lost in a crash until the log
          // is saved: every window hears of it, and of the journal's return.
          [this](const std::string& error) {
            broadcast("journal-write-failed", boost::json::value{{"error", error}});
          },
          [this] { broadcast("journal-write-recovered"); }}),
      recent_([this] { return env_.dataDir(); },
              [this] {
                auto cfg = settings();
                return cfg->maxRecentLogs > 0 ? static_cast<int>(cfg->maxRecentLogs) : 10;
              },
              [this] { return env_.noRecents; }) {
  // A kernel part left out is a mistake of the wiring, not a feature absent.
  if (!env_.dataDir || !env_.now) throw std::invalid_argument("LogService: dataDir and now are required");
}

LogService::~LogService() { stopFileWatcher(); }

std::shared_ptr<const config::Config> LogService::settings() const {
  auto cfg = env_.settings.LoadConfig();
  if (!cfg) cfg = std::make_shared<const config::Config>(config::DefaultConfig());
  return cfg;
}

void LogService::broadcast(std::string_view type, std::optional<boost::json::value> data) {
  env_.push.Broadcast(type, data);
}

void LogService::sendToWindow(std::string_view windowType, std::string_view type,
                              std::optional<boost::json::value> data) {
  env_.push.SendToWindow(windowType, type, data);
}

void LogService::settingsChanged(const config::Config& before, const config::Config& after) {
  recent_.Trim();
  if ((before.skimmerConfig.mode != after.skimmerConfig.mode ||
       before.skimmerConfig.watchLogPath != after.skimmerConfig.watchLogPath) &&
      reconcileSkimmerWatchLog()) {
    observer_->contactsRefreshed();
  }
  // What the statistics and their award pushes read of the settings: the
  // sprint points, the skimmer's goals and the operator's own identity.
  if (before.sprintDovrPtsPerBand != after.sprintDovrPtsPerBand ||
      before.sprintHalvPtsPerBand != after.sprintHalvPtsPerBand ||
      before.sprintJorvPtsPerBand != after.sprintJorvPtsPerBand ||
      before.sprintBonusStationPtsPerBand != after.sprintBonusStationPtsPerBand ||
      before.myCallsign != after.myCallsign || before.apMyCallsign != after.apMyCallsign ||
      before.apMyVORQ != after.apMyVORQ || before.skimmerGoals != after.skimmerGoals ||
      before.skimmerTargets != after.skimmerTargets) {
    signalStats();
  }
}

// ---- loading ----

std::uint64_t LogService::maxLogFileBytes() const {
  const auto mb = settings()->maxUploadMb;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(mb, 1)) * 1'048'576;
}

LoadResult LogService::loadADIFFile(const std::string& path, bool warmSked) {
  LoadResult installed;  // the answer once the new log is in force
  bool isInstalled = false;
  std::optional<logstore::ReleasedLog> released;
  // A read that fails after the log in force was given up puts it back.
  auto putBack = [&] {
    if (!released) return;
    const auto r = *std::exchange(released, std::nullopt);
    try {
      if (!logstore::RestoreReleasedLog(openLog_, r))
        logger::Printf("Could not read {} back after a failed open", util::Quote(r.path));
      observer_->contactsRefreshed();
    } catch (const std::exception& e) {
      logger::Printf("Could not read {} back after a failed open: {}", util::Quote(r.path), e.what());
    }
  };
  try {
    // The file's state before the read, and after it below: the same, the
    // log in force is the file's contents.
    const auto fileBefore = logstore::IdentifyFile(path);
    // Only a regular file within the upload limit is read: a pipe would
    // block the request for ever, a device would never end.
    auto fd = util::OpenRegularFile(path, maxLogFileBytes());
    if (!fd) {
      LoadResult r;
      // A folder opens but cannot be read, as it always answered.
      if (fd.error() == EISDIR) {
        r.message = "Failed to parse ADIF: error reading file: " + util::ErrnoText(EISDIR);
      } else {
        r.message = "Failed to open file: " + (fd.error() == EFBIG ? fileTooLargeText(path, maxLogFileBytes())
                                                                    : util::RegularFileErrorText(fd.error()));
      }
      return r;
    }
    // The stream opens the very file checked, through its descriptor.
    std::ifstream in(fmt::format("/proc/self/fd/{}", *fd), std::ios::binary);
    ::close(*fd);
    if (!in) {
      LoadResult r;
      r.message = "Failed to open file: " + logstore::ErrnoText(errno);
      return r;
    }
    auto reading = adif::StreamRead::Start(in, true);
    if (!reading) {
      LoadResult r;
      r.message = "Failed to parse ADIF: " + reading.error().message();
      return r;
    }
    // A large file is read a part at a time once its start has shown it to
    // be ADIF. Meanwhile the log in force is given up when it can be read
    // back from its own file, so that the two logs never take memory
    // together.
    if (reading->Pending()) released = logstore::ReleaseSavedLog(openLog_);
    auto parsed = reading->Finish();
    if (!parsed) {
      putBack();
      LoadResult r;
      r.message = "Failed to parse ADIF: " + parsed.error().message();
      return r;
    }
    parsed->summary->FileName = path;
    model::LogFile log = std::move(parsed->log);
    logstore::clearDXCountryStates(log.QSOs);

    log.FilePath = path;
    log.FileModTime = logstore::StatModTime(path);
    const auto [count, gen] = openLog_.Change([&](auto& v) {
      const auto gen = v.Install(std::move(log));
      v.SetSortOrder("date", 1);
      v.Resort();  // contact changes may now place by binary search
      return std::pair{static_cast<std::int64_t>(v.qsos().size()), gen};
    });
    isInstalled = true;
    released.reset();
    {
      const auto fileAfter = logstore::IdentifyFile(path);
      util::MutexLock lock(readFileMu_);
      readFile_.reset();
      if (fileBefore && fileAfter == fileBefore) readFile_.emplace(gen, *fileBefore);
    }
    installed.success = true;
    installed.message = "Loaded successfully";
    installed.qsoCount = count;
    installed.filePath = path;
    installed.logGen = gen;

    recent_.Add(path);
    // Saves cut off by a crash leave their temporary copies beside the log;
    // those of an earlier run are of no use to anyone.
    // (A log kept as a link is saved beside the file the link leads to.)
    for (const auto& name : logstore::RemoveStaleSaveTempFiles(util::WriteTarget(path).value_or(path).string(),
                                                               logstore::ProcessStart()))
      logger::Printf("Removed {} left by an interrupted save", name);
    startFileWatcher();
    journal_.ClearSession();
    observer_->logLoaded(warmSked);
    setImportSummary(std::move(parsed->summary));
    openLog_.Read([&](const auto& v) {
      std::tie(installed.logStationCall, installed.logStationCallDerived) = LogStationCallForLoad(v.log());
      if (installed.logStationCallDerived) installed.logStationCalls = QSOStationCalls(v.qsos());
      installed.logOperatorCall = v.log().OperatorCall;
      installed.logTeamLog = v.log().TeamLog;
    });
    const std::string& stationCall = installed.logStationCall;

    analyzeQSOsForSkipReasons();
    std::string own(util::TrimSpace(stationCall));
    if (auto cfg = settings(); own.empty() && cfg) {
      own = std::string(util::TrimSpace(cfg->myCallsign));
      if (own.empty()) own = std::string(util::TrimSpace(cfg->apMyCallsign));
    }
    if (auto self = countSelfQSOs(own); self > 0) {
      installed.selfQSOCount = self;
      installed.selfQSOCallsign = util::ToUpper(own);
    }
    reconcileSkimmerWatchLog();
    observer_->contactsRefreshed();
    // The read's buffers and the log it replaced are free now, spread over
    // the arenas of the threads that read it: handed back to the system.
    util::ReturnFreeHeap();
    return installed;
  } catch (const std::exception& e) {
    logger::LineWithStack(fmt::format("LoadADIFFile panic for {}: {}", util::Quote(path), e.what()), util::CurrentStack());
    // Once the new log is installed it is the log in force: say so, whatever
    // failed afterwards, so the windows follow the log that is really open.
    if (isInstalled) return installed;
    putBack();
    LoadResult r;
    r.message = fmt::format(
        "Could not load {}: the file appears to be malformed ({}). See the VORQLogger console window for details.",
        util::Quote(logstore::BaseOf(path)), e.what());
    return r;
  }
}

void LogService::resetToEmptyLog() {
  stopFileWatcher();
  openLog_.Change([](auto& v) { v.Install(model::LogFile{}); });
  journal_.ClearSession();
}

void LogService::detachLogFromPath(const std::string& path) {
  const bool detached = openLog_.Change([&](auto& v) {
    if (v.log().FilePath != path) return false;
    v.log().FilePath.clear();
    v.log().FileModTime.reset();
    return true;
  });
  if (!detached) return;
  stopFileWatcher();
  recent_.Remove(path);
}

std::int64_t LogService::countSelfQSOs(const std::string& call) const {
  if (call.empty()) return 0;
  const std::string want = util::ToUpper(call);
  return openLog_.Read([&](const auto& v) -> std::int64_t {
    if (v.log().TeamLog) return 0;
    // Compared without a copy of each call; only a call with other than
    // ASCII letters is upper-cased in full.
    return std::count_if(v.qsos().begin(), v.qsos().end(), [&](const model::QSO& q) {
      const std::string_view c = q.Call;
      if (util::EqualFoldASCII(c, want)) return true;
      const bool ascii = std::all_of(c.begin(), c.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
      return !ascii && util::ToUpper(c) == want;
    });
  });
}

StartupLogResult LogService::ResolveStartupLog() const {
  auto list = recent_.LoadRaw();
  if (list.empty()) return {};
  const std::string& first = list.front();
  std::string watch = wantWatchLogPath();
  // The watch log is never reopened as the operator's log.
  if (!watch.empty() && logstore::NormalizeLogPath(watch) == logstore::NormalizeLogPath(first)) return {};
  struct stat st{};
  if (::stat(first.c_str(), &st) != 0) return StartupLogResult{"", logstore::BaseOf(first)};
  return StartupLogResult{first, ""};
}

std::string LogService::openLogPath() const {
  return openLog_.Read([](const auto& v) { return v.log().FilePath; });
}

model::LogFile LogService::logCopy() const {
  return openLog_.Read([](const auto& v) { return v.log(); });
}

void LogService::ensureSessionFromReadFile(std::uint64_t gen, const std::string& path, int file) {
  std::optional<logstore::FileIdentity> read;
  {
    util::MutexLock lock(readFileMu_);
    if (readFile_ && readFile_->first == gen) read = readFile_->second;
  }
  if (!read || path.empty()) return;
  journal_.EnsureSessionFromFile(path, *read, [this, gen] { return openLog_.Generation() == gen; }, file);
}

// ---- saving ----

SaveResult LogService::SaveADIFFile(bool force) {
  std::string path = openLogPath();
  if (path.empty()) {
    SaveResult r;
    r.message = "No file path set. Use Save As.";
    return r;
  }
  return saveToPath(path, force, true);
}

namespace {

// The stale check: nothing when the target is not the recorded file or
// nothing was recorded; otherwise a refusal when the file is gone or carries
// another modification time.
std::optional<SaveResult> StaleRefusal(const std::string& target, const model::LogFile& log) {
  if (!log.FileModTime || target != log.FilePath) return std::nullopt;
  auto st = logstore::StatFileState(target);
  SaveResult r;
  r.staleFile = true;
  if (!st.exists) {
    r.message =
        "File no longer exists on disk (deleted or moved since it was last loaded or saved). Use Save As to write to a "
        "new location.";
    return r;
  }
  if (st.modTime && *st.modTime != *log.FileModTime) {
    r.message = "File has been modified outside VORQLogger v2 since it was last loaded or saved.";
    return r;
  }
  return std::nullopt;
}

SaveResult Failure(std::string message) {
  SaveResult r;
  r.message = std::move(message);
  return r;
}

}  // namespace

SaveResult LogService::saveToPath(const std::string& path, bool force, bool requireSamePath) {
  // A log kept as a link stays one: the file it leads to is replaced, from
  // its own folder. When that folder cannot take the copy the save fails,
  // naming both, rather than put a plain file where the link was.
  auto resolved = util::WriteTarget(path);
  if (!resolved) return Failure(resolved.error().message());
  // Refused before anything is written; the rename looks once more.
  if (auto st = util::CheckReplaceableTarget(path); !st) return Failure(st.error().message());
  const std::string target = resolved->string();
  auto named = [&](const util::Error& e) { return util::WriteError(e, target, path).message(); };
  std::uint64_t gen = 0;
  auto refusal = openLog_.Read([&](const auto& v) -> std::optional<SaveResult> {
    gen = v.generation();
    if (force) return std::nullopt;
    return StaleRefusal(path, v.log());
  });
  if (refusal) return *refusal;

  // A log installed while we waited must not be written here: Save and Save
  // As alike refuse, and a plain save also when the path moved.
  auto installedMeanwhile = [&](const model::LogFile& log, std::uint64_t nowGen) -> std::optional<SaveResult> {
    if (nowGen == gen && (!requireSamePath || log.FilePath == path)) return std::nullopt;
    SaveResult r;
    r.logChanged = true;
    r.message = "The open log changed while saving; nothing was written.";
    return r;
  };
  auto writeTemp = [&](util::TempFile& tmp, const model::LogFile& log) -> std::optional<SaveResult> {
    logstore::BufferedFileSink sink(tmp.fd, tmp.path);
    sink.StartWritesEarly();
    // The open log keeps what it holds; the file gets STATE corrected.
    model::LogFile corrected;
    auto st = adif::WriteADIF(sink, logstore::logFileForWrite(log, corrected));
    if (st) st = sink.Flush();
    // Complete, the copy takes the mode of the file it replaces (a new file
    // gets the usual one); until now it was private. Some file systems
    // cannot keep modes: the save goes on without.
    if (st) (void)::fchmod(tmp.fd, logstore::ModeForReplacing(target));
    auto closed = sink.Close();
    if (!st || !closed) return Failure("Failed to write ADIF: " + (!st ? st.error() : closed.error()).message());
    return std::nullopt;
  };

  // The file is written under the read lock, so that readers (a progress
  // run, the windows) go on meanwhile; the write lock is held only to put the
  // file in place and mark the log saved, and only when no change came in
  // between, so that the file on the disk is always the whole log as it is
  // marked saved. A change in between means writing once more; after a few
  // such turns the file is written under the write lock.
  constexpr int kTurns = 3;
  for (int turn = 1;; ++turn) {
    const bool whole = turn == kTurns;  // written under the write lock
    auto tmp = util::CreateTempFile(logstore::DirOf(target), logstore::BaseOf(target) + ".*.tmp");
    if (!tmp) {
      // A folder that is not there is told as such, not as a temporary file.
      if (tmp.error().is(util::kUnreachableTarget)) return Failure(named(tmp.error()));
      return Failure("Failed to create temp file: " + named(tmp.error()));
    }
    auto discard = [&] { ::unlink(tmp->path.c_str()); };
    std::uint64_t seen = 0;
    if (!whole) {
      auto failed = openLog_.Read([&](const auto& v) -> std::optional<SaveResult> {
        auto r = installedMeanwhile(v.log(), v.generation());
        if (!r) {
          seen = openLog_.ChangeCount();
          r = writeTemp(*tmp, v.log());
        } else {
          ::close(tmp->fd);
        }
        if (r) discard();
        return r;
      });
      if (failed) return *failed;
    }
    bool again = false;
    std::int64_t count = 0;
    auto failed = openLog_.Change([&](auto& v) -> std::optional<SaveResult> {
      if (auto r = installedMeanwhile(v.log(), v.generation())) {
        if (whole) ::close(tmp->fd);
        discard();
        return r;
      }
      if (whole) {
        if (auto r = writeTemp(*tmp, v.log())) {
          discard();
          return r;
        }
      } else if (openLog_.ChangeCount() != seen + 1) {  // this Change counts one
        discard();
        again = true;
        return std::nullopt;
      }
      if (!force)
        if (auto refusal = StaleRefusal(path, v.log())) {
          discard();
          return refusal;
        }
      if (auto st = logstore::RenameWithRetry(tmp->path, target); !st) {
        discard();
        return Failure("Failed to rename temp file: " + named(st.error()));
      }
      auto& log = v.log();
      log.FileModTime = logstore::StatModTime(path);
      log.FilePath = path;
      log.Modified = false;
      for (auto& q : log.QSOs) q.Modified = false;
      v.changes().Reset();
      count = static_cast<std::int64_t>(log.QSOs.size());
      return std::nullopt;
    });
    if (failed) return *failed;
    if (again) continue;
    recent_.Add(path);
    SaveResult r;
    r.success = true;
    r.message = "Saved successfully";
    r.filePath = path;
    r.qsoCount = count;
    return r;
  }
}

// ---- outside-change watcher ----

namespace {

void StopWatcherLocked(util::Task& w, std::optional<std::chrono::steady_clock::duration> limit) {
  if (!w) return;
  if (limit) {
    if (!w.stop(*limit)) logger::Printf("File watcher stop timed out; continuing shutdown");
  } else {
    w.stop();
  }
  w = util::Task();
}

}  // namespace

void LogService::broadcastFileChangedOnDisk(const std::string& path, logstore::FileTime modTime) {
  boost::json::object data;
  data["filePath"] = path;
  data["modTime"] = modTime ? util::FormatLocalRFC3339(*modTime) : std::string();
  broadcast("file-changed-on-disk", boost::json::value(std::move(data)));
}

void LogService::startFileWatcher() {
  util::MutexLock lock(fileWatchMu_);
  StopWatcherLocked(watcher_, std::nullopt);
  watcher_ = env_.tasks.start("file-watcher", [this](std::stop_token stop) {
    logstore::FileTime reported;
    while (!util::SleepUnlessStopped(stop, watchPeriod_.load())) {
      std::string path;
      logstore::FileTime recorded;
      openLog_.Read([&](const auto& v) {
        path = v.log().FilePath;
        recorded = v.log().FileModTime;
      });
      if (path.empty() || !recorded) continue;
      auto now = logstore::StatModTime(path);
      if (!now || now == recorded || now == reported) continue;
      broadcastFileChangedOnDisk(path, now);
      reported = now;
    }
  });
}

void LogService::stopFileWatcher() {
  util::MutexLock lock(fileWatchMu_);
  StopWatcherLocked(watcher_, std::nullopt);
}

void LogService::stopFileWatcherTimeout(std::chrono::steady_clock::duration limit) {
  util::MutexLock lock(fileWatchMu_);
  StopWatcherLocked(watcher_, limit);
}

bool LogService::fileWatcherRunning() {
  util::MutexLock lock(fileWatchMu_);
  return static_cast<bool>(watcher_);
}

// ---- the skimmer's watch log ----

util::Result<model::LogFile> LoadWatchLogFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return util::fail(fmt::format("open {}: {}", path, logstore::ErrnoText(errno)));
  auto parsed = adif::ParseReaderWithNotes(in, path);
  if (!parsed) return util::fail(parsed.error());
  model::LogFile log = std::move(parsed->log);
  log.FilePath = path;
  log.FileModTime = logstore::StatModTime(path);
  return log;
}

std::string LogService::wantWatchLogPath() const { return WatchLogPath(*settings()); }

bool LogService::reconcileSkimmerWatchLog() {
  std::string want = wantWatchLogPath();
  std::string current;
  {
    util::ReadLock lock(awardLogMu_);
    if (awardLogFile_) current = awardLogFile_->FilePath;
  }
  if (!want.empty()) {
    if (!current.empty() && logstore::NormalizeLogPath(want) == logstore::NormalizeLogPath(current)) return false;
    auto log = LoadWatchLogFile(want);
    if (log) return swapWatchLog(std::move(*log), want);
    logger::Printf("skimmer: standalone watch log load failed for {}: {} (falling back to active log)", want,
                   log.error().message());
    return swapWatchLog(std::nullopt, want);
  }
  if (current.empty()) return false;
  return swapWatchLog(std::nullopt, "");
}

bool LogService::swapWatchLog(std::optional<model::LogFile> log, const std::string& wantedPath) {
  util::WriteLock lock(awardLogMu_);
  if (wantWatchLogPath() != wantedPath) return false;
  if (!awardLogFile_ && !log) return false;
  awardLogChanges_.fetch_add(1);
  awardLogFile_ = std::move(log);
  return true;
}

void LogService::reloadWatchLogIfChanged() {
  std::string path;
  logstore::FileTime recorded;
  {
    util::ReadLock lock(awardLogMu_);
    if (!awardLogFile_ || awardLogFile_->FilePath.empty()) return;
    path = awardLogFile_->FilePath;
    recorded = awardLogFile_->FileModTime;
  }
  auto now = logstore::StatModTime(path);
  if (!now || (recorded && *now <= *recorded)) return;
  auto log = LoadWatchLogFile(path);
  if (!log) {
    // A file that cannot be opened ends the step quietly; one that cannot be
    // read is worth a line. Either way the older reading stays.
    if (!log.error().message().starts_with("open "))
      logger::Printf("skimmer: watch log re-parse failed for {}: {}", path, log.error().message());
    return;
  }
  log->FileModTime = now;
  util::WriteLock lock(awardLogMu_);
  if (awardLogFile_ && awardLogFile_->FilePath == path) {
    awardLogChanges_.fetch_add(1);
    awardLogFile_ = std::move(*log);
  }
}

void LogService::setAwardLog(std::optional<model::LogFile> log) {
  util::WriteLock lock(awardLogMu_);
  awardLogChanges_.fetch_add(1);
  awardLogFile_ = std::move(log);
}

void LogService::readAwardLogSlot(const std::function<void(const model::LogFile*)>& f) const {
  util::ReadLock lock(awardLogMu_);
  f(awardLogFile_ ? &*awardLogFile_ : nullptr);
}

void LogService::readAwardLogs(const std::function<void(const model::LogFile*, const model::LogFile&)>& f) const {
  util::ReadLock award(awardLogMu_);
  const model::LogFile* alternate = awardLogFile_ ? &*awardLogFile_ : nullptr;
  openLog_.Read([&](const auto& v) {
    f(alternate, v.log());
    return 0;
  });
}

// ---- the sprint bonus of the open log ----

std::pair<std::string, std::int64_t> LogService::sprintBonusOfLog() const {
  return openLog_.Read([](const auto& v) {
    return std::pair{v.log().SprintBonusStation, v.log().SprintAddlBonusPoints};
  });
}

// The bonus settings live in the open log; they are saved with it, so the
// change is recorded for the tracker and the log stays modified until then.
void LogService::setSprintBonusOfLog(const std::string& station, std::int64_t points) {
  openLog_.Change([&](auto& v) {
    v.log().SprintBonusStation = station;
    v.log().SprintAddlBonusPoints = points;
    v.log().Modified = true;
    v.changes().MarkUncountedChange();
  });
  signalStats();
}

}  // namespace vorq::app
