// The open log: loading, replacing, saving, the recent list, the
// outside-change watcher and the skimmer's watch log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "adif/reader.hpp"
#include "adif/writer.hpp"
#include "app/app.hpp"
#include "app/qso_input.hpp"
#include "web/ws_hub.hpp"
#include "config/config.hpp"
#include "logger/logger.hpp"
#include "logstore/file_sink.hpp"
#include "logstore/files.hpp"
#include "model/sort.hpp"
#include "util/fmt_text.hpp"
#include "util/text.hpp"
#include "util/timefmt.hpp"

namespace fs = std::filesystem;

namespace vorq::app {

namespace {

// Both counting helpers below count under this form, so " w1aw" and "W1AW" add to the same entry.
std::string TrimmedUpper(std::string_view s) { return util::ToUpper(util::TrimSpace(s)); }

// The value most contacts carry (trimmed, upper-cased, empty skipped); ties
// go to the bytewise first.
template <typename Field>
std::string DominantCall(const std::vector<model::QSO>& qsos, Field field) {
  // The ordered map settles ties: the loop that picks the winner walks it in bytewise key order.
  std::map<std::string, int> counts;
  for (const auto& q : qsos) {
    std::string v = TrimmedUpper(field(q));
    if (!v.empty()) ++counts[v];
  }
  std::string best;
  int bestCount = 0;
  // Strictly greater keeps the earlier key on a tie: with K1A 2, N2B 2 and W3C 1 the answer is
  // K1A. When no contact has a value the loop does not run and the result is empty.
  for (const auto& [call, n] : counts)
    if (n > bestCount) best = call, bestCount = n;
  return best;
}

// The log's station call as a load sees it, and whether it was derived.
std::pair<std::string, bool> LogStationCallForLoad(const model::LogFile& log) {
  // A call in the header wins over the contacts. It is trimmed but keeps its case, while a derived
  // call comes back upper-cased.
  std::string header(util::TrimSpace(log.StationCallsign));
  if (!header.empty()) return {header, false};
  // Without a header call the contacts decide, first by station call, then by operator. The flag
  // is false when neither gives a call, so an empty answer is not reported as derived.
  std::string station = DominantCall(log.QSOs, [](const model::QSO& q) -> const std::string& { return q.StationCallsign; });
  if (!station.empty()) return {station, true};
  std::string op = DominantCall(log.QSOs, [](const model::QSO& q) -> const std::string& { return q.Operator; });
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
  // The stable sort leaves equal counts in the map's alphabetical order: A 1, B 3, C 1 gives B, A,
  // C.
  std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (auto& [call, n] : list) out.push_back(call);
  return out;
}

int MaxRecentLogs(const App& app) {
  auto cfg = app.LoadConfig();
  // A missing config and a limit that is not above zero both fall back to 10.
  return cfg && cfg->maxRecentLogs > 0 ? static_cast<int>(cfg->maxRecentLogs) : 10;
}

std::string JournalBase(const App& app) {
  auto cfg = app.LoadConfig();
  // A configured snapshot directory goes before the app's own journal directory. The journal asks
  // through a hook, so the config is consulted at each call and not fixed at construction.
  if (cfg && !cfg->snapshotDir.empty()) return cfg->snapshotDir;
  return app.journalDir;
}

}  // namespace

// The journal and the recent list receive callbacks instead of values, so the directory, the limit
// and the no-recents flag are looked up when needed. The callbacks keep a reference to app, which
// must outlive this object. The second hook hands the log to the journal's writer inside a read of
// the open log, so the log cannot change while it is being written.
LogArea::LogArea(App& app)
    : journal(logstore::Journal::Hooks{
          [&app] { return JournalBase(app); },
          [&app](const auto& write) { app.logArea.openLog.Read([&](const auto& v) { write(v.log()); }); },
          [](const std::string& line) { logger::Printf("{}", line); },
          [] { return std::chrono::system_clock::now(); },
          // Changes the journal cannot hold are lost in a crash until the log
          // is saved: every window hears of it, and of the journal's return.
          [&app](const std::string& error) {
            app.broadcast("journal-write-failed", boost::json::value{{"error", error}});
          },
          [&app] { app.broadcast("journal-write-recovered"); }}),
      recent([&app] { return app.DataDir(); }, [&app] { return MaxRecentLogs(app); },
             [&app] { return app.shell.noRecents; }) {}

void App::broadcast(std::string_view type, std::optional<boost::json::value> data) {
  wsHub.Broadcast(type, data);
}

void App::sendToWindow(std::string_view windowType, std::string_view type, std::optional<boost::json::value> data) {
  wsHub.SendToWindow(windowType, type, data);
}

// ---- loading ----

LoadResult App::loadADIFFile(const std::string& path, bool warmSked) {
  LoadResult installed;  // the answer once the new log is in force
  // Tells the handler at the end on which side of the install an exception was thrown.
  bool isInstalled = false;
  // Opening and parsing happen before the open log is touched, so a failure there leaves the old
  // log in force. After the install the recent list, watcher, journal, import summary and skimmer
  // are brought in line with the new log, and the answer stays a success even if one of those
  // steps throws.
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      LoadResult r;
      r.message = "Failed to open file: " + logstore::ErrnoText(errno);
      return r;
    }
    auto parsed = adif::ParseReaderWithNotes(in, path);
    if (!parsed) {
      LoadResult r;
      r.message = "Failed to parse ADIF: " + parsed.error().message();
      return r;
    }
    model::LogFile log = std::move(parsed->log);
    // The log still belongs to this call alone, so its contacts can be changed without the open
    // log's lock.
    for (auto& q : log.QSOs) clearDXCountryState(q);

    log.FilePath = path;
    // This time is the baseline for two later comparisons: the stale check of a save and the
    // watcher's test for outside changes.
    log.FileModTime = logstore::StatModTime(path);
    // Install, sort order and sorting form one change, so no reader meets the new log unsorted. A
    // file holding contacts of days 3, 1 and 2 is first seen as 1, 2, 3. Count and generation are
    // taken inside the same change and therefore belong to this install.
    const auto [count, gen] = logArea.openLog.Change([&](auto& v) {
      const auto gen = v.Install(std::move(log));
      v.SetSortOrder("date", 1);
      v.Resort();  // contact changes may now place by binary search
      return std::pair{static_cast<std::int64_t>(v.qsos().size()), gen};
    });
    isInstalled = true;
    installed.success = true;
    installed.message = "Loaded successfully";
    installed.qsoCount = count;
    installed.filePath = path;
    installed.logGen = gen;

    logArea.recent.Add(path);
    // Saves cut off by a crash leave their temporary copies beside the log;
    // those of an earlier run are of no use to anyone.
    for (const auto& name : logstore::RemoveStaleSaveTempFiles(path, logstore::ProcessStart()))
      logger::Printf("Removed {} left by an interrupted save", name);
    startFileWatcher();
    logArea.journal.ClearSession();
    if (warmSked) warmSkedCache();
    {
      std::unique_lock lock(logArea.importMu);
      // The log was moved out of the parse result earlier, but the summary was left in place, so
      // it can still be moved from here.
      logArea.importSummary = std::move(parsed->summary);
    }
    // One read gathers these fields, so they describe the same log. The list of station calls is
    // filled just for a derived call; it is empty when that call came from the operator field,
    // because then no contact has a station call.
    logArea.openLog.Read([&](const auto& v) {
      std::tie(installed.logStationCall, installed.logStationCallDerived) = LogStationCallForLoad(v.log());
      if (installed.logStationCallDerived) installed.logStationCalls = QSOStationCalls(v.qsos());
      installed.logOperatorCall = v.log().OperatorCall;
      installed.logTeamLog = v.log().TeamLog;
    });
    const std::string& stationCall = installed.logStationCall;

    analyzeQSOsForSkipReasons();
    // To find contacts with oneself the call is sought in the log, then in myCallsign, then in
    // apMyCallsign. The fallback serves this count alone: the station call in the answer stays as
    // the log gave it.
    std::string own(util::TrimSpace(stationCall));
    if (auto cfg = LoadConfig(); own.empty() && cfg) {
      own = std::string(util::TrimSpace(cfg->myCallsign));
      if (own.empty()) own = std::string(util::TrimSpace(cfg->apMyCallsign));
    }
    if (auto self = countSelfQSOs(own); self > 0) {
      installed.selfQSOCount = self;
      installed.selfQSOCallsign = util::ToUpper(own);
    }
    reconcileSkimmerWatchLog();
    // The refresh runs as its own task, so the caller gets the answer without waiting for it. The
    // watch log has been settled by the line before.
    tasks.start("skimmer-refresh", [this](std::stop_token) { refreshSkimmerFromMemory(); });
    return installed;
  } catch (const std::exception& e) {
    logger::Printf("LoadADIFFile panic for {}: {}\n{}", util::Quote(path), e.what(), util::CurrentStack());
    // Once the new log is installed it is the log in force: say so, whatever
    // failed afterwards, so the windows follow the log that is really open.
    if (isInstalled) return installed;
    LoadResult r;
    r.message = fmt::format(
        "Could not load {}: the file appears to be malformed ({}). See the VORQLogger console window for details.",
        util::Quote(logstore::BaseOf(path)), e.what());
    return r;
  }
}

void App::resetToEmptyLog() {
  // The watcher goes first, as the empty log has no file to watch. The install also raises the
  // generation, which makes a save still waiting for the lock refuse instead of writing an empty
  // log over the file.
  stopFileWatcher();
  logArea.openLog.Change([](auto& v) { v.Install(model::LogFile{}); });
  logArea.journal.ClearSession();
}

void App::detachLogFromPath(const std::string& path) {
  // The path is compared and cleared in one change, so a log opened from elsewhere in the meantime
  // keeps its path. The contacts stay; a later plain save then answers that no file path is set.
  const bool detached = logArea.openLog.Change([&](auto& v) {
    if (v.log().FilePath != path) return false;
    v.log().FilePath.clear();
    v.log().FileModTime.reset();
    return true;
  });
  // Another log is open, so its watcher must go on running.
  if (!detached) return;
  stopFileWatcher();
  logArea.recent.Remove(path);
}

std::int64_t App::countSelfQSOs(const std::string& call) const {
  if (call.empty()) return 0;
  const std::string want = util::ToUpper(call);
  return logArea.openLog.Read([&](const auto& v) -> std::int64_t {
    // A team log reports no contacts with oneself, whatever calls it holds.
    if (v.log().TeamLog) return 0;
    return std::count_if(v.qsos().begin(), v.qsos().end(),
                         [&](const model::QSO& q) { return util::ToUpper(q.Call) == want; });
  });
}

StartupLogResult App::ResolveStartupLog() const {
  auto list = logArea.recent.LoadRaw();
  // Just the first entry of the recent list is considered. An answer with both fields empty means
  // there is nothing to reopen; a file that cannot be found gives an empty path and its base name,
  // so the caller can still name it.
  if (list.empty()) return {};
  const std::string& first = list.front();
  std::string watch = wantWatchLogPath();
  // The watch log is never reopened as the operator's log.
  if (!watch.empty() && logstore::NormalizeLogPath(watch) == logstore::NormalizeLogPath(first)) return {};
  struct stat st{};
  if (::stat(first.c_str(), &st) != 0) return StartupLogResult{"", logstore::BaseOf(first)};
  return StartupLogResult{first, ""};
}

std::string App::openLogPath() const {
  // The caller gets a copy made under the lock. The open log may change right afterwards, so code
  // that acts on the path has to check it again, as saveToPath does.
  return logArea.openLog.Read([](const auto& v) { return v.log().FilePath; });
}

// ---- saving ----

SaveResult App::SaveADIFFile(bool force) {
  std::string path = openLogPath();
  if (path.empty()) {
    SaveResult r;
    r.message = "No file path set. Use Save As.";
    return r;
  }
  // The path was read in a separate step; the last argument makes the save refuse if the open log
  // has another path by the time it is written.
  return saveToPath(path, force, true);
}

namespace {

// The stale check: nothing when the target is not the recorded file or
// nothing was recorded; otherwise a refusal when the file is gone or carries
// another modification time.
std::optional<SaveResult> StaleRefusal(const std::string& target, const model::LogFile& log) {
  // Saving a.adi as b.adi skips the check, since the recorded time says nothing about b.adi.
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
  // A difference in either direction counts, so a file replaced by an older copy is caught too. A
  // time that cannot be read does not block the save.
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

// A save has three steps: a stale check under the read lock, a temporary file created with no lock
// held, then writing, a second check and the rename inside one change. The generation noted in the
// first step ties the last one to the same log.
SaveResult App::saveToPath(const std::string& path, bool force, bool requireSamePath) {
  std::uint64_t gen = 0;
  auto refusal = logArea.openLog.Read([&](const auto& v) -> std::optional<SaveResult> {
    // Noted before the force test, because a forced save skips the stale checks but must still
    // refuse when another log was installed.
    gen = v.generation();
    if (force) return std::nullopt;
    return StaleRefusal(path, v.log());
  });
  if (refusal) return *refusal;
  // The copy is made in the target's own folder because a rename works only within one file
  // system. There it replaces the old file in one step, so a reader finds either the old or the
  // new file complete.
  auto tmp = logstore::CreateTempFile(logstore::DirOf(path), logstore::BaseOf(path) + ".*.tmp");
  if (!tmp) return Failure("Failed to create temp file: " + tmp.error().message());
  // This removes just the name. The descriptor is closed separately: by hand in the first refusal,
  // through the sink after that.
  auto discard = [&] { ::unlink(tmp->path.c_str()); };

  std::int64_t count = 0;
  // The change lasts through the writing and the rename, so no contact can be added or edited
  // between being written and being marked as saved. An empty result means success.
  auto failed = logArea.openLog.Change([&](auto& v) -> std::optional<SaveResult> {
    // A log installed while we waited must not be written here: Save and
    // Save As alike refuse, and a plain save also when the path moved.
    if (v.generation() != gen || (requireSamePath && v.log().FilePath != path)) {
      ::close(tmp->fd);
      discard();
      SaveResult r;
      r.logChanged = true;
      r.message = "The open log changed while saving; nothing was written.";
      return r;
    }
    {
      logstore::BufferedFileSink sink(tmp->fd, tmp->path);
      model::LogFile corrected;
      const model::LogFile* toWrite = &v.log();
      // The log is copied only if some contact needs its state cleared, which spares the usual
      // save a second copy of every contact. The open log itself is not altered, and the copy is
      // declared outside the branch because toWrite may point to it.
      const bool needsCopy = std::any_of(v.qsos().begin(), v.qsos().end(),
                                         [](const model::QSO& q) { return needsDXCountryStateClear(q); });
      if (needsCopy) {
        corrected = v.log();
        for (auto& q : corrected.QSOs) clearDXCountryState(q);
        toWrite = &corrected;
      }
      auto st = adif::WriteADIF(sink, *toWrite);
      if (st) st = sink.Flush();
      // Complete, the copy takes the mode of the file it replaces (a new
      // file gets the usual one); until now it was private. Some file
      // systems cannot keep modes: the save goes on without.
      if (st) (void)::fchmod(tmp->fd, logstore::ModeForReplacing(path));
      // Close runs after a failed write as well, so the descriptor is released, and its own error
      // counts because a write error may surface only then. If both failed, the first error is the
      // one reported.
      auto closed = sink.Close();
      if (!st || !closed) {
        discard();
        return Failure("Failed to write ADIF: " + (!st ? st.error() : closed.error()).message());
      }
    }
    // The file may have been changed while the copy was being written, so the check is repeated
    // right before the rename.
    if (!force)
      if (auto refusal = StaleRefusal(path, v.log())) {
        discard();
        return refusal;
      }
    // Up to here the old file has not been touched. A failure leaves it whole, and the contacts
    // keep their modified marks.
    if (auto st = logstore::RenameWithRetry(tmp->path, path); !st) {
      discard();
      return Failure("Failed to rename temp file: " + st.error().message());
    }
    auto& log = v.log();
    // Recording the new file's time keeps the watcher and the next stale check from taking this
    // save for an outside change. Setting the path in the same change makes a Save As target the
    // open log's file.
    log.FileModTime = logstore::StatModTime(path);
    log.FilePath = path;
    log.Modified = false;
    for (auto& q : log.QSOs) q.Modified = false;
    v.changes().Reset();
    count = static_cast<std::int64_t>(log.QSOs.size());
    return std::nullopt;
  });
  if (failed) return *failed;
  logArea.recent.Add(path);
  SaveResult r;
  r.success = true;
  r.message = "Saved successfully";
  r.filePath = path;
  r.qsoCount = count;
  return r;
}

// ---- outside-change watcher ----

namespace {

void StopWatcherLocked(util::Task& w, std::optional<std::chrono::milliseconds> limit) {
  // The caller must hold fileWatchMu, which guards the handle.
  if (!w) return;
  if (limit) {
    if (!w.stop(*limit)) logger::Printf("File watcher stop timed out; continuing shutdown");
  } else {
    w.stop();
  }
  // The handle is emptied even after a timeout, so a later stop returns at once.
  w = util::Task();
}

}  // namespace

void App::broadcastFileChangedOnDisk(const std::string& path, logstore::FileTime modTime) {
  boost::json::object data;
  data["filePath"] = path;
  data["modTime"] = modTime ? util::FormatLocalRFC3339(*modTime) : std::string();
  broadcast("file-changed-on-disk", boost::json::value(std::move(data)));
}

void App::startFileWatcher() {
  std::lock_guard lock(logArea.fileWatchMu);
  // The earlier watcher is stopped first, so changes are not announced twice.
  StopWatcherLocked(logArea.watcher, std::nullopt);
  logArea.watcher = tasks.start("file-watcher", [this](std::stop_token stop) {
    // The last time announced. With 10:00 recorded and the file at 10:05, one message goes out and
    // later rounds stay quiet; a further change to 10:07 is announced again.
    logstore::FileTime reported;
    // The period is loaded anew for each round, so a changed value takes effect after the current
    // sleep.
    while (!util::SleepUnlessStopped(stop, logArea.watchPeriod.load())) {
      std::string path;
      logstore::FileTime recorded;
      // Path and time are copied together so they belong to the same log; the file is then
      // examined without the lock.
      logArea.openLog.Read([&](const auto& v) {
        path = v.log().FilePath;
        recorded = v.log().FileModTime;
      });
      if (path.empty() || !recorded) continue;
      auto now = logstore::StatModTime(path);
      // A file that is gone has no time and is not announced here; the stale check of a save
      // reports it.
      if (!now || now == recorded || now == reported) continue;
      broadcastFileChangedOnDisk(path, now);
      reported = now;
    }
  });
}

void App::stopFileWatcher() {
  std::lock_guard lock(logArea.fileWatchMu);
  StopWatcherLocked(logArea.watcher, std::nullopt);
}

void App::stopFileWatcherTimeout(std::chrono::milliseconds limit) {
  std::lock_guard lock(logArea.fileWatchMu);
  StopWatcherLocked(logArea.watcher, limit);
}

// ---- the skimmer's watch log ----

namespace {

util::Result<model::LogFile> LoadWatchLogFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The message must begin with "open ": reloadWatchLogIfChanged tells a file it could not open
  // from one it could not parse by that prefix.
  if (!in) return util::fail(fmt::format("open {}: {}", path, logstore::ErrnoText(errno)));
  auto parsed = adif::ParseReaderWithNotes(in, path);
  if (!parsed) return util::fail(parsed.error());
  model::LogFile log = std::move(parsed->log);
  log.FilePath = path;
  log.FileModTime = logstore::StatModTime(path);
  return log;
}

}  // namespace

std::string App::wantWatchLogPath() const {
  auto cfg = LoadConfig();
  // An empty answer means that no watch log is wanted; a blank path counts the same as another
  // mode.
  if (!cfg || cfg->skimmerConfig.mode != "standalone") return {};
  return std::string(util::TrimSpace(cfg->skimmerConfig.watchLogPath));
}

bool App::reconcileSkimmerWatchLog() {
  // Compares the path the settings ask for with the one held, and loads only if they differ. The
  // result is true when the held log was replaced or dropped. The lock is released before the file
  // is read, so a slow load does not hold up others.
  std::string want = wantWatchLogPath();
  std::string current;
  {
    std::shared_lock lock(logArea.awardLogMu);
    if (logArea.awardLogFile) current = logArea.awardLogFile->FilePath;
  }
  if (!want.empty()) {
    if (!current.empty() && logstore::NormalizeLogPath(want) == logstore::NormalizeLogPath(current)) return false;
    auto log = LoadWatchLogFile(want);
    if (log) return swapWatchLog(std::move(*log), want);
    logger::Printf("skimmer: standalone watch log load failed for {}: {} (falling back to active log)", want,
                   log.error().message());
    // The log held until now came from another path, so it is dropped as well. With nothing held,
    // the next reconcile tries the load again.
    return swapWatchLog(std::nullopt, want);
  }
  if (current.empty()) return false;
  return swapWatchLog(std::nullopt, "");
}

bool App::swapWatchLog(std::optional<model::LogFile> log, const std::string& wantedPath) {
  std::unique_lock lock(logArea.awardLogMu);
  // The settings may have changed while the file was loading; a result for a path no longer wanted
  // is thrown away.
  if (wantWatchLogPath() != wantedPath) return false;
  if (!logArea.awardLogFile && !log) return false;
  logArea.awardLogFile = std::move(log);
  return true;
}

void App::reloadWatchLogIfChanged() {
  std::string path;
  logstore::FileTime recorded;
  {
    // Path and time are noted under a shared lock, and the file is examined and parsed with no
    // lock held.
    std::shared_lock lock(logArea.awardLogMu);
    if (!logArea.awardLogFile || logArea.awardLogFile->FilePath.empty()) return;
    path = logArea.awardLogFile->FilePath;
    recorded = logArea.awardLogFile->FileModTime;
  }
  auto now = logstore::StatModTime(path);
  // Just a newer time leads to a reload, unlike a save's stale check. Without a recorded time the
  // file is read again.
  if (!now || (recorded && *now <= *recorded)) return;
  auto log = LoadWatchLogFile(path);
  if (!log) {
    // A file that cannot be opened ends the step quietly; one that cannot be
    // read is worth a line. Either way the older reading stays.
    if (!log.error().message().starts_with("open "))
      logger::Printf("skimmer: watch log re-parse failed for {}: {}", path, log.error().message());
    return;
  }
  // The time from before the parse replaces the one taken after it. If the file is written during
  // the reading, the next check sees a newer time and reads it again.
  log->FileModTime = now;
  std::unique_lock lock(logArea.awardLogMu);
  // Another watch log may have been swapped in meanwhile; this reading then no longer applies.
  if (logArea.awardLogFile && logArea.awardLogFile->FilePath == path) logArea.awardLogFile = std::move(*log);
}

}  // namespace vorq::app

namespace vorq::app {

std::string App::GetFilePath() const { return openLogPath(); }

std::vector<std::string> App::loadRecentFiles() const { return logArea.recent.Load(); }

void App::startJournalSession() { logArea.journal.StartSession(); }

void App::trimRecentFiles() { logArea.recent.Trim(); }

std::pair<std::string, std::int64_t> App::sprintBonusOfLog() {
  // Both values come from one read, so a station is not paired with the points of another setting.
  return logArea.openLog.Read([](const auto& v) {
    return std::pair{v.log().SprintBonusStation, v.log().SprintAddlBonusPoints};
  });
}

// The bonus settings live in the open log; they are saved with it, so the
// change is recorded for the tracker and the log stays modified until then.
void App::setSprintBonusOfLog(const std::string& station, std::int64_t points) {
  logArea.openLog.Change([&](auto& v) {
    v.log().SprintBonusStation = station;
    v.log().SprintAddlBonusPoints = points;
    v.log().Modified = true;
    v.changes().MarkUncountedChange();
  });
}

}  // namespace vorq::app
