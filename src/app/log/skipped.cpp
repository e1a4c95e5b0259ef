// Skipped contacts (member contacts that do not qualify for club awards) and
// the import notes of the last merge, with their two report files.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include <fmt/format.h>

#include <limits>
#include "app/log/log_service.hpp"
#include "logstore/files.hpp"
#include "model/qso.hpp"
#include "platform/process.hpp"
#include "util/fileio.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace vorq::app {

namespace {

std::string dateText(const std::optional<model::Date>& d) {
  if (!d) return {};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d->year()), static_cast<unsigned>(d->month()),
                     static_cast<unsigned>(d->day()));
}

std::string executableDir(const LogEnv& env) {
  if (!env.execDir.empty()) return env.execDir;
  const std::string exe = platform::ExecutablePath();
  if (exe.empty()) return {};
  return fs::path(exe).parent_path().string();
}

// A folder we can write into: it exists and is writable, or its parent is.
bool writableFolder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return ::access(folder.c_str(), W_OK) == 0;
  return ::access(folder.parent_path().c_str(), W_OK) == 0;
}

// Through the one write path: a report beside the program or in the data
// folder is never written through another user's link, nor into a folder
// another user made or can write.
util::Status writeWhole(const std::string& path, std::string_view text) {
  auto st = util::WriteFileAtomic(path, text, 0644, /*sync=*/false, util::WritePlace::kOwn);
  if (st) return {};
  return util::fail(st.error().wrap(fmt::format("could not {} file", util::AtomicWriteVerb(st.error()))));
}

}  // namespace

// ---- report paths ----

std::string reportFileName(std::string_view fileName, std::string_view defaultName) {
  std::string base = fs::path(std::string(fileName)).filename().string();
  if (base.empty() || base == ".") return std::string(defaultName);
  return fs::path(base).replace_extension(".txt").string();
}

util::Result<std::string> LogService::reportPath(std::string_view folder, std::string_view fileName,
                                                 std::string_view defaultName) const {
  const std::string name = reportFileName(fileName, defaultName);
  const std::string exeDir = executableDir(env_);
  const std::string dataDir = env_.dataDir();
  if (exeDir.empty() && dataDir.empty()) return util::fail("could not determine executable path: unknown");
  // Beside the program when that folder can be written (or already holds
  // the file); otherwise the same folder name in the data directory.
  if (!exeDir.empty()) {
    const fs::path besideExe = fs::path(exeDir) / folder;
    std::error_code ec;
    if (writableFolder(besideExe) || fs::exists(besideExe / name, ec) || dataDir.empty()) {
      return (besideExe / name).string();
    }
  }
  return (fs::path(dataDir) / folder / name).string();
}

util::Result<std::string> LogService::writeReportFile(std::string_view folder, std::string_view fileName,
                                                      std::string_view defaultName, std::string_view text) const {
  auto path = reportPath(folder, fileName, defaultName);
  if (!path) return path;
  const fs::path dir = fs::path(*path).parent_path();
  if (auto made = util::MakeOwnFolder(dir, 0755); !made) {
    return util::fail(made.error().wrap(fmt::format("could not create directory {}", std::string(folder))));
  }
  if (auto st = writeWhole(*path, text); !st) return std::unexpected(st.error());
  return path;
}

// ---- skipped contacts ----

void LogService::clearSkippedQSOs() {
  util::MutexLock lk(skippedMu_);
  skipped_.clear();
  skippedKeys_.clear();
}

std::size_t LogService::skippedCount() {
  util::MutexLock lk(skippedMu_);
  return skipped_.size();
}

void LogService::trackSkippedQSO(const model::QSO& q, std::string_view reason) {
  SkippedQSOEntry e{dateText(q.Date), model::FormatHHMMSSColon(q.TimeOn), q.Call, q.Band, q.Mode, std::string(reason)};
  std::string key = e.date + "|" + e.timeOn + "|" + e.call + "|" + e.band;
  util::MutexLock lk(skippedMu_);
  if (!skippedKeys_.insert(std::move(key)).second) return;
  skipped_.push_back(std::move(e));
}

void LogService::analyzeQSOsForSkipReasons() {
  // The contacts that would not qualify, copied under the log's lock; the
  // member list is asked after it is released.
  std::vector<std::pair<model::QSO, std::string_view>> candidates;
  openLog_.Read([&](const auto& v) {
    for (const auto& q : v.qsos()) {
      if (util::TrimSpace(q.Band).empty()) {
        candidates.emplace_back(q, kSkipNoBand);
      } else if (!util::EqualFoldASCII(q.Mode, "CW")) {
        candidates.emplace_back(q, kSkipNonCW);
      }
    }
  });
  clearSkippedQSOs();
  for (const auto& [q, reason] : candidates) {
    if (members_->memberNumberOfContact(q).empty()) continue;
    trackSkippedQSO(q, reason);
  }
}

std::string formatSkippedReport(const std::vector<SkippedQSOEntry>& entries) {
  std::string out = "Skipped Log Entries\n===================\n\nThe following QSOs do not qualify for VORQ awards:\n\n";
  for (const auto& e : entries) {
    out += fmt::format("Date: {:<10}  Time: {:<5.5}  Call: {:<12}  Band: {:<4}  Mode: {:<4}  Reason: {}\n", e.date,
                       e.timeOn, e.call, e.band, e.mode, e.reason);
  }
  out += "\nEnd of List\n";
  return out;
}

std::string LogService::logBaseTxtName(std::string_view defaultName) const {
  const std::string path = openLogPath();
  if (path.empty()) return std::string(defaultName);
  return reportFileName(path, defaultName);
}

std::string LogService::GetSkippedQSOsFilePath() const {
  auto p = reportPath(kSkippedFolder, logBaseTxtName("skipped_log_entries.txt"), "skipped_log_entries.txt");
  return p ? *p : std::string();
}

util::Result<std::string> LogService::saveSkippedQSOsFile() {
  const std::string name = logBaseTxtName("skipped_log_entries.txt");
  std::string text;
  {
    util::MutexLock lk(skippedMu_);
    text = formatSkippedReport(skipped_);
  }
  return writeReportFile(kSkippedFolder, name, "skipped_log_entries.txt", text);
}

namespace {

util::Result<std::string> readWhole(const std::string& path) {
  if (path.empty()) return util::fail("could not determine file path");
  // The program's own report, written by it: no limit of a request's.
  return readFileText(path, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace

util::Result<std::string> LogService::GetSkippedQSOsFileContent() const { return readWhole(GetSkippedQSOsFilePath()); }

SkippedQSOResult LogService::GetSkippedQSOs() {
  SkippedQSOResult r;
  r.totalLoaded = currentQSOCount();
  const std::string name = logBaseTxtName("skipped_log_entries.txt");
  util::MutexLock lk(skippedMu_);
  r.skippedQSOs = skipped_;
  r.totalSkipped = static_cast<std::int64_t>(r.skippedQSOs.size());
  for (const auto& e : r.skippedQSOs) r.groupedByReason[e.reason].push_back(e);
  if (!r.skippedQSOs.empty()) {
    if (auto p = writeReportFile(kSkippedFolder, name, "skipped_log_entries.txt", formatSkippedReport(r.skippedQSOs))) {
      r.filePath = *p;
      r.fileExists = true;
    }
  }
  return r;
}

// ---- import notes ----

namespace {

}  // namespace

void LogService::setImportSummary(std::optional<adif::ImportSummary> s) {
  util::WriteLock lk(importMu_);
  importSummary_ = std::move(s);
}

ImportNotesResult LogService::GetImportNotes() const {
  ImportNotesResult r;
  util::ReadLock lk(importMu_);
  const auto& s = importSummary_;
  if (!s) return r;
  r.hasNotes = s->HasNotes();
  r.totalRecords = s->TotalRecords;
  r.loadedRecords = s->LoadedRecords;
  r.skippedRecords = s->SkippedRecords;
  r.orphanedFields = s->OrphanedFields;
  r.noteCount = static_cast<std::int64_t>(s->Notes.size());
  r.fileName = s->FileName;
  const auto p = reportPath(kImportNotesFolder, s->FileName, "import_notes.txt");
  const std::string path = p ? *p : std::string();
  std::error_code ec;
  if (!path.empty() && fs::exists(path, ec)) {
    r.filePath = path;
    r.fileExists = true;
  }
  return r;
}

std::string LogService::GetImportNotesFilePath() const {
  util::ReadLock lk(importMu_);
  if (!importSummary_) return {};
  auto p = reportPath(kImportNotesFolder, importSummary_->FileName, "import_notes.txt");
  return p ? *p : std::string();
}

util::Result<std::string> LogService::GetImportNotesFileContent() const { return readWhole(GetImportNotesFilePath()); }

util::Result<std::string> LogService::writeImportNotesFile(const std::optional<adif::ImportSummary>& summary) const {
  if (!summary || !summary->HasNotes()) return std::string();
  return writeReportFile(kImportNotesFolder, summary->FileName, "import_notes.txt",
                         summary->GenerateNotesFileContent());
}

}  // namespace vorq::app
