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

#include "app/app.hpp"
#include "logstore/files.hpp"
#include "app/app_files.hpp"
#include "app/app_qso.hpp"
#include "app/event_team_seams.hpp"
#include "model/qso.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace vorq::app {

namespace {

std::string dateText(const std::optional<model::Date>& d) {
  if (!d) return {};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d->year()), static_cast<unsigned>(d->month()),
                     static_cast<unsigned>(d->day()));
}

// An execDir set in paths wins over the real location. An empty answer means the folder is
// unknown.
std::string executableDir(App& app) {
  if (!app.paths.execDir.empty()) return app.paths.execDir;
  const std::string exe = platform::ExecutablePath();
  if (exe.empty()) return {};
  return fs::path(exe).parent_path().string();
}

// A folder we can write into: it exists and is writable, or its parent is.
bool writableFolder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return ::access(folder.c_str(), W_OK) == 0;
  // A missing folder still counts when its direct parent is writable, since writeReportFile can
  // create it there. Missing levels above that are not considered.
  return ::access(folder.parent_path().c_str(), W_OK) == 0;
}

util::Status writeWhole(const std::string& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return util::fail(fmt::format("could not create file: open {}: {}", path, logstore::ErrnoText(errno)));
  if (::fchmod(::fileno(f), 0644) != 0) { /* umask decides; not an error */ }
  const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Kept at once because fclose may change errno, and the message must name the failed write.
  const int werr = errno;
  // fclose runs whether or not the write worked, so the handle is released. Its own failure counts
  // too, as buffered bytes may be written out only then.
  if (std::fclose(f) != 0 || !wrote) {
    return util::fail(fmt::format("could not write file: write {}: {}", path, logstore::ErrnoText(wrote ? errno : werr)));
  }
  return {};
}

}  // namespace

// ---- report paths ----

std::string reportFileName(std::string_view fileName, std::string_view defaultName) {
  // Only the last path part is used and its extension is replaced: "logs/june.adi" gives
  // "june.txt". A path ending in a slash has no last part and gets the default name.
  std::string base = fs::path(std::string(fileName)).filename().string();
  if (base.empty() || base == ".") return std::string(defaultName);
  return fs::path(base).replace_extension(".txt").string();
}

util::Result<std::string> reportPath(App& app, std::string_view folder, std::string_view fileName,
                                     std::string_view defaultName) {
  const std::string name = reportFileName(fileName, defaultName);
  const std::string exeDir = executableDir(app);
  // Past this check at least one of the two folders is known, so the data directory is not empty
  // whenever the last return is reached.
  if (exeDir.empty() && app.DataDir().empty()) return util::fail("could not determine executable path: unknown");
  // Beside the program when that folder can be written (or already holds
  // the file); otherwise the same folder name in the data directory.
  if (!exeDir.empty()) {
    const fs::path besideExe = fs::path(exeDir) / folder;
    std::error_code ec;
    // Without a data directory the program's folder is chosen even if it cannot be written, and
    // the error then shows up in writeReportFile.
    if (writableFolder(besideExe) || fs::exists(besideExe / name, ec) || app.DataDir().empty()) {
      return (besideExe / name).string();
    }
  }
  return (fs::path(app.DataDir()) / folder / name).string();
}

util::Result<std::string> writeReportFile(App& app, std::string_view folder, std::string_view fileName,
                                          std::string_view defaultName, std::string_view text) {
  auto path = reportPath(app, folder, fileName, defaultName);
  if (!path) return path;
  const fs::path dir = fs::path(*path).parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return util::fail(fmt::format("could not create directory {}: {}", std::string(folder), ec.message()));
  ::chmod(dir.c_str(), 0755);
  if (auto st = writeWhole(*path, text); !st) return std::unexpected(st.error());
  return path;
}

// ---- skipped contacts ----

void clearSkippedQSOs(App& app) {
  std::lock_guard lk(app.skipped.mu);
  app.skipped.list.clear();
  app.skipped.keys.clear();
}

// Lists a contact once per date, time, call and band. The key is built before e is moved, and
// insert tells whether it is new: a repeat with the same four values is dropped and the first
// reason stays. The list and the key set change under one lock, so they stay in step.
void trackSkippedQSO(App& app, const model::QSO& q, std::string_view reason) {
  SkippedQSOEntry e{dateText(q.Date), model::FormatHHMMSSColon(q.TimeOn), q.Call, q.Band, q.Mode, std::string(reason)};
  std::string key = e.date + "|" + e.timeOn + "|" + e.call + "|" + e.band;
  std::lock_guard lk(app.skipped.mu);
  if (!app.skipped.keys.insert(std::move(key)).second) return;
  app.skipped.list.push_back(std::move(e));
}

void App::analyzeQSOsForSkipReasons() {
  clearSkippedQSOs(*this);
  logArea.openLog.Read([this](const auto& v) {
    for (const auto& q : v.qsos()) {
      // Contacts without a member number are not listed at all. The band is tested first, so a
      // contact that has no band and is not CW either is listed once, under the missing band.
      if (getVORQFromQSO(*this, q).empty()) continue;
      if (util::TrimSpace(q.Band).empty()) {
        trackSkippedQSO(*this, q, kSkipNoBand);
      } else if (util::ToUpper(q.Mode) != "CW") {
        trackSkippedQSO(*this, q, kSkipNonCW);
      }
    }
  });
}

std::string formatSkippedReport(const std::vector<SkippedQSOEntry>& entries) {
  std::string out = "Skipped Log Entries\n===================\n\nThe following QSOs do not qualify for VORQ awards:\n\n";
  for (const auto& e : entries) {
    // The time is cut as well as padded to five characters, so "14:05:30" prints as "14:05". The
    // other padded fields are not cut, so a longer call pushes the rest of its line to the right.
    out += fmt::format("Date: {:<10}  Time: {:<5.5}  Call: {:<12}  Band: {:<4}  Mode: {:<4}  Reason: {}\n", e.date,
                       e.timeOn, e.call, e.band, e.mode, e.reason);
  }
  out += "\nEnd of List\n";
  return out;
}

std::string logBaseTxtName(App& app, std::string_view defaultName) {
  const std::string path = GetFilePath(app);
  if (path.empty()) return std::string(defaultName);
  return reportFileName(path, defaultName);
}

std::string GetSkippedQSOsFilePath(App& app) {
  auto p = reportPath(app, kSkippedFolder, logBaseTxtName(app, "skipped_log_entries.txt"), "skipped_log_entries.txt");
  return p ? *p : std::string();
}

util::Result<std::string> saveSkippedQSOsFile(App& app) {
  const std::string name = logBaseTxtName(app, "skipped_log_entries.txt");
  std::string text;
  {
    std::lock_guard lk(app.skipped.mu);
    text = formatSkippedReport(app.skipped.list);
  }
  return writeReportFile(app, kSkippedFolder, name, "skipped_log_entries.txt", text);
}

namespace {

util::Result<std::string> readWhole(const std::string& path) {
  // The path getters answer an empty text when no path could be worked out or no import summary
  // exists; that becomes an error here.
  if (path.empty()) return util::fail("could not determine file path");
  return readFileText(path);
}

}  // namespace

util::Result<std::string> GetSkippedQSOsFileContent(App& app) { return readWhole(GetSkippedQSOsFilePath(app)); }

SkippedQSOResult GetSkippedQSOs(App& app) {
  SkippedQSOResult r;
  // The log is asked before skipped.mu is locked. analyzeQSOsForSkipReasons takes skipped.mu while
  // it reads the log, so taking the two in the opposite order here could deadlock.
  r.totalLoaded = currentQSOCount(app);
  const std::string name = logBaseTxtName(app, "skipped_log_entries.txt");
  std::lock_guard lk(app.skipped.mu);
  r.skippedQSOs = app.skipped.list;
  r.totalSkipped = static_cast<std::int64_t>(r.skippedQSOs.size());
  for (const auto& e : r.skippedQSOs) r.groupedByReason[e.reason].push_back(e);
  if (!r.skippedQSOs.empty()) {
    // A failed write does not fail the answer: the list is still returned, only without a file
    // path.
    if (auto p = writeReportFile(app, kSkippedFolder, name, "skipped_log_entries.txt", formatSkippedReport(r.skippedQSOs))) {
      r.filePath = *p;
      r.fileExists = true;
    }
  }
  return r;
}

// ---- import notes ----

namespace {

// Both callers pass a reference into the shared importSummary, so they hold importMu across this
// call.
std::string notesPathFor(App& app, const adif::ImportSummary& s) {
  auto p = reportPath(app, kImportNotesFolder, s.FileName, "import_notes.txt");
  return p ? *p : std::string();
}

}  // namespace

ImportNotesResult GetImportNotes(App& app) {
  ImportNotesResult r;
  std::shared_lock lk(app.logArea.importMu);
  const auto& s = app.logArea.importSummary;
  if (!s) return r;
  r.hasNotes = s->HasNotes();
  r.totalRecords = s->TotalRecords;
  r.loadedRecords = s->LoadedRecords;
  r.skippedRecords = s->SkippedRecords;
  r.orphanedFields = s->OrphanedFields;
  r.noteCount = static_cast<std::int64_t>(s->Notes.size());
  r.fileName = s->FileName;
  const std::string path = notesPathFor(app, *s);
  std::error_code ec;
  // Only looks for a report that is already there; writeImportNotesFile does the writing. The
  // error_code form keeps a failed lookup from throwing.
  if (!path.empty() && fs::exists(path, ec)) {
    r.filePath = path;
    r.fileExists = true;
  }
  return r;
}

std::string GetImportNotesFilePath(App& app) {
  std::shared_lock lk(app.logArea.importMu);
  if (!app.logArea.importSummary) return {};
  return notesPathFor(app, *app.logArea.importSummary);
}

util::Result<std::string> GetImportNotesFileContent(App& app) { return readWhole(GetImportNotesFilePath(app)); }

util::Result<std::string> writeImportNotesFile(App& app, const std::optional<adif::ImportSummary>& summary) {
  // Having nothing to report is a success with an empty path, so a caller must check for empty
  // text before treating the answer as a written file.
  if (!summary || !summary->HasNotes()) return std::string();
  return writeReportFile(app, kImportNotesFolder, summary->FileName, "import_notes.txt",
                         summary->GenerateNotesFileContent());
}

}  // namespace vorq::app
