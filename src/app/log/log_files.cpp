/*
 * Exports contacts from the open log, merges an ADIF text into it, and reads or sets its station
 * calls. Exports copy what they need in one Read and format the copy afterwards, so the open log
 * is not changed by them. Merging and setting the calls work inside one Change, where contacts,
 * flags and the change tracker are updated together; signals to the rest of the program follow
 * once it has ended. Helpers for names, text files and size messages serve these paths.
 */
#include "app/log/log_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <unordered_set>

#include <fmt/format.h>

#include "adif/reader.hpp"
#include "util/fileio.hpp"
#include "util/syserr.hpp"
#include "adif/writer.hpp"
#include "config/config.hpp"
#include "config/max_upload.hpp"
#include "config/store.hpp"
#include "logstore/files.hpp"
#include "exports/exports.hpp"
#include "logger/logger.hpp"
#include "logger/entries.hpp"
#include "model/sort.hpp"
#include "util/byte_sink.hpp"
#include "util/call.hpp"
#include "util/task.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace vorq::app {

namespace {

// Cuts at the last dot only: "main.backup.adi" gives "main.backup", and a name without a dot stays
// whole. A name whose only dot comes first, such as ".adi", is all extension and gives an empty
// string.
std::string withoutExtension(std::string name) {
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  else if (dot == 0) name.clear();
  return name;
}

util::Result<std::string> writeADIFText(const model::LogFile& log) {
  std::string out;
  util::StringSink sink(out);
  if (auto st = adif::WriteADIF(sink, log); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace

// Trailing slashes are dropped first, so "/logs/main/" gives "main" and not an empty name. A path
// of slashes alone gives an empty string.
std::string lastPathElement(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string fileStem(std::string_view path) { return withoutExtension(lastPathElement(path)); }

boost::json::value toJSON(const LogStationIdentity& v) {
  auto j = util::json::toValue(v);
  fixKeywordKeys(j);
  return j;
}

// ---- exports ----

util::Result<std::vector<model::QSO>> selectQSOsByIndex(const std::vector<model::QSO>& qsos,
                                                        const std::vector<std::int64_t>& indices) {
  std::vector<model::QSO> out;
  out.reserve(indices.size());
  for (auto i : indices) {
    // One index out of range fails the whole selection. Otherwise the result follows the order of
    // indices, repeats included: 2, 0, 2 gives three contacts.
    if (i < 0 || i >= static_cast<std::int64_t>(qsos.size())) return util::fail(fmt::format("invalid QSO index: {}", i));
    out.push_back(qsos[static_cast<std::size_t>(i)]);
  }
  return out;
}

// Answers in log order, each matching contact once, whatever the order of serials. With serials 7,
// 3, 7, 99 and a log holding 3, 5, 7 the result is 3, 7; the unknown 99 is passed over.
std::vector<model::QSO> selectQSOsBySerial(const std::vector<model::QSO>& qsos,
                                           const std::vector<std::uint64_t>& serials) {
  const std::unordered_set<std::uint64_t> chosen(serials.begin(), serials.end());
  std::vector<model::QSO> out;
  // The result can't exceed either size, so a long list of unknown serials reserves no more than
  // the log holds.
  out.reserve(std::min(chosen.size(), qsos.size()));
  for (const auto& q : qsos) {
    if (chosen.contains(q.Serial.value)) out.push_back(q);
  }
  return out;
}

namespace {

// The name an ADIF export of chosen contacts proposes.
std::string selectedADIFName(const std::string& logPath) {
  // "/logs/main.adi" proposes "main_selected.adi".
  return logPath.empty() ? "selected_qsos.adi" : withoutExtension(lastPathElement(logPath)) + "_selected.adi";
}

// Copies the chosen contacts and the log's path in one read.
util::Result<std::pair<std::vector<model::QSO>, std::string>> selectFromOpenLog(
    const logstore::OpenLog& openLog, const std::vector<std::int64_t>& indices) {
  return openLog.Read(
      [&](const auto& v) -> util::Result<std::pair<std::vector<model::QSO>, std::string>> {
        auto sel = selectQSOsByIndex(v.qsos(), indices);
        if (!sel) return std::unexpected(sel.error());
        return std::pair{std::move(*sel), v.log().FilePath};
      });
}

// Takes the contacts by value, so clearing their country state touches the export's copy and not
// the open log.
ExportSelectedResult adifExport(std::vector<model::QSO> qsos, std::string filename) {
  for (auto& q : qsos) clearDXCountryState(q);
  model::LogFile log;
  log.QSOs = std::move(qsos);
  auto text = writeADIFText(log);
  if (!text) return {false, "Failed to generate ADIF: " + text.error().message(), {}, {}};
  return {true, {}, std::move(*text), std::move(filename)};
}

}  // namespace

ExportSelectedResult LogService::ExportSelectedQSOs(const std::vector<std::int64_t>& indices) const {
  if (indices.empty()) return {false, "No QSOs selected", {}, {}};
  auto sel = selectFromOpenLog(openLog_, indices);
  if (!sel) return {false, sel.error().message(), {}, {}};
  return adifExport(std::move(sel->first), selectedADIFName(sel->second));
}

// Contacts no longer in the log are left out silently; the call fails only when none is left. The
// count in the result lets the caller see how many were written.
ExportSelectedResult LogService::ExportChosenQSOs(const std::vector<std::uint64_t>& serials,
                                                  std::string_view format) const {
  if (serials.empty()) return {false, "No QSOs selected", {}, {}};
  auto [qsos, path] = openLog_.Read(
      [&](const auto& v) { return std::pair{selectQSOsBySerial(v.qsos(), serials), v.log().FilePath}; });
  if (qsos.empty()) return {false, "The selected QSOs are no longer in the log", {}, {}};
  // Taken before qsos is moved into the export.
  const auto count = static_cast<std::int64_t>(qsos.size());
  auto res = format.empty() || format == "adif" ? adifExport(std::move(qsos), selectedADIFName(path))
                                                : exportQSOsWithFormat(std::move(qsos), path, format, "_selected", "");
  if (res.success) res.count = count;
  return res;
}

ExportSelectedResult LogService::ExportSelectedQSOsWithFormat(const std::vector<std::int64_t>& indices,
                                                              std::string_view format) const {
  if (indices.empty()) return {false, "No QSOs selected", {}, {}};
  auto sel = selectFromOpenLog(openLog_, indices);
  if (!sel) return {false, sel.error().message(), {}, {}};
  return exportQSOsWithFormat(std::move(sel->first), sel->second, format, "_selected", "");
}

ExportSelectedResult LogService::ExportAllQSOs(std::string_view format, std::string_view delimiter) const {
  // The whole list is copied, so writing a long export does not run inside the read.
  auto [qsos, path] = openLog_.Read([](const auto& v) { return std::pair{v.qsos(), v.log().FilePath}; });
  if (qsos.empty()) return {false, "No QSOs to export", {}, {}};
  return exportQSOsWithFormat(std::move(qsos), path, format, "", delimiter);
}

// Shared writer of the formats. Each branch sets the text, the extension and the prefix of the
// error message, so one check after them handles a failed write. A format name not known here ends
// in the last branch as ADIF.
ExportSelectedResult LogService::exportQSOsWithFormat(std::vector<model::QSO> qsos, const std::string& logPath,
                                                      std::string_view format, std::string_view suffix,
                                                      std::string_view delimiter) const {
  for (auto& q : qsos) clearDXCountryState(q);
  std::string content, ext, failure;
  util::StringSink sink(content);
  util::Status st;
  if (format == "csv") {
    st = exports::WriteCSV(sink, qsos), ext = ".csv", failure = "Failed to generate CSV: ";
  } else if (format == "pipe") {
    st = exports::WritePipe(sink, qsos), ext = ".txt", failure = "Failed to generate pipe-delimited: ";
  } else if (format == "delimited") {
    std::string name(delimiter);
    // The caller's delimiter goes first, then the setting. A name other than "semicolon" or "pipe"
    // becomes "comma", so "tab" would give a comma-separated ".csv"; the other two get ".txt".
    if (name.empty()) {
      name = settings()->csvDelimiter;
    }
    if (name != "semicolon" && name != "pipe") name = "comma";
    st = exports::WriteDelimited(sink, qsos, name), ext = name == "comma" ? ".csv" : ".txt";
    failure = "Failed to generate delimited: ";
  } else {
    model::LogFile log;
    log.QSOs = std::move(qsos);
    st = adif::WriteADIF(sink, log), ext = ".adi", failure = "Failed to generate ADIF: ";
  }
  if (!st) return {false, failure + st.error().message(), {}, {}};
  // For "/logs/main.adi", suffix "_selected" and CSV this gives "main_selected.csv"; a log never
  // saved uses "log" as its base.
  const std::string base = logPath.empty() ? "log" : withoutExtension(lastPathElement(logPath));
  return {true, {}, std::move(content), base + std::string(suffix) + ext};
}

// ---- merge ----

namespace {

// Adds the contacts of `qsos` the open log lacks (by duplicate key), keeping
// the tracker's picture of edited and added contacts through the re-sort.
// Answers (added, duplicates).
std::pair<std::int64_t, std::int64_t> mergeInto(logstore::OpenLog::View& v, std::vector<model::QSO>& qsos) {
  std::int64_t added = 0, dupes = 0;
  auto& log = v.log();
  auto& changes = v.changes();
  std::set<std::string> keys;
  for (const auto& q : log.QSOs) keys.insert(makeQSOKey(q));
  // Identities of the tracked contacts, which the re-sort moves.
  std::set<std::int64_t> editedOriginals;
  // Counted per key, not just noted, because contacts already in the log may share a key.
  std::map<std::string, std::int64_t> addedKeys;
  // Positions are valid only until the sort below, so they are turned into identities now: the
  // OriginalIndex for edited contacts, the key for added ones. Positions past the end are ignored.
  for (auto p : changes.EditedPositions()) {
    if (p < log.QSOs.size() && log.QSOs[p].OriginalIndex >= 0) editedOriginals.insert(log.QSOs[p].OriginalIndex);
  }
  for (auto p : changes.AddedPositions()) {
    if (p < log.QSOs.size()) ++addedKeys[makeQSOKey(log.QSOs[p])];
  }
  for (auto& q : qsos) {
    std::string key = makeQSOKey(q);
    // The insert both tests and records the key, so repeats within the import count as duplicates
    // too. With B in the log, importing A, A, B adds one and skips two.
    if (!keys.insert(key).second) {
      ++dupes;
      continue;
    }
    q.Modified = true;
    // A negative index means the contact has no place in the loaded file, which is how the scan
    // below tells it from an original.
    q.OriginalIndex = -1;
    log.QSOs.push_back(std::move(q));
    // Uses the key made before the contact was moved from.
    ++addedKeys[key];
    ++added;
  }
  if (added > 0) {
    log.Modified = true;
    // Uses the order in force, so the merged contacts take their places among the old ones.
    // Positions held by the tracker no longer fit from here until RebuildPositions.
    model::SortQSOsWithIndexMap(log.QSOs, v.sortField(), v.sortOrder(), model::SortTieOf(log));
    std::set<std::size_t> edited, newOnes;
    for (std::size_t i = 0; i < log.QSOs.size(); ++i) {
      const auto& q = log.QSOs[i];
      // An edited contact keeps its file position as identity. Every
      // original kept by the tracker names one too.
      if (q.OriginalIndex >= 0 &&
          (editedOriginals.contains(q.OriginalIndex) || changes.Original(q.OriginalIndex))) {
        edited.insert(i);
        continue;
      }
      // Each match uses up one of the key's count, so no more contacts are marked as added than
      // were tracked or merged under that key.
      if (auto it = addedKeys.find(makeQSOKey(q)); it != addedKeys.end() && it->second > 0 && q.OriginalIndex < 0) {
        newOnes.insert(i);
        --it->second;
      }
    }
    // Needed only after a sort: when nothing was added, no contact moved and the tracker's
    // positions still hold.
    changes.RebuildPositions(newOnes, edited);
  }
  return {added, dupes};
}

}  // namespace

// Parses the text, merges the new contacts, then writes the notes and skipped-contact files. Text
// that does not parse or holds no contacts returns before the open log is touched. A standard
// exception is logged with a stack and answered as a message instead of reaching the caller.
MergeADIFResult LogService::MergeADIFFile(std::string_view content) {
  MergeADIFResult res;
  try {
    std::istringstream in{std::string(content)};
    auto parsed = adif::ParseReaderWithNotes(in, "merged_file.adi");
    if (!parsed) {
      res.message = "Failed to parse ADIF file: " + parsed.error().message();
      return res;
    }
    auto& qsos = parsed->log.QSOs;
    if (qsos.empty()) {
      res.message = "No QSOs found in imported file";
      return res;
    }
    // Merged contacts enter the open log as loaded ones do.
    for (auto& q : qsos) clearDXCountryState(q);
    const std::optional<adif::ImportSummary> summary = parsed->summary;
    setImportSummary(parsed->summary);
    std::int64_t added = 0, dupes = 0;
    // The change returns the log's new size, while the two counts leave through the captured
    // variables.
    res.qsoCount = openLog_.Change([&](auto& v) {
      std::tie(added, dupes) = mergeInto(v, qsos);
      return static_cast<std::int64_t>(v.qsos().size());
    });
    res.success = true;
    res.message = fmt::format("Added {} {}, skipped {} {}", added, added == 1 ? "QSO" : "QSOs", dupes,
                              dupes == 1 ? "duplicate" : "duplicates");
    res.addedCount = added;
    res.skippedCount = dupes;
    // Equals the number of contacts parsed, as mergeInto counts each one either as added or as
    // duplicate.
    res.totalProcessed = added + dupes;
    res.logGen = openLog_.Generation();
    if (summary && summary->HasNotes()) {
      res.importNoteCount = static_cast<std::int64_t>(summary->Notes.size());
      if (auto p = writeImportNotesFile(summary)) {
        res.importNotesFile = *p;
      } else {
        // Only logged: the contacts are already in the log, so a notes file that can't be written
        // does not turn the merge into a failure.
        logger::Printf("Warning: could not write import notes file: {}", p.error().message());
      }
    }
    // Has to run before skippedCount() is read, so that the merged contacts are part of the
    // analysis.
    analyzeQSOsForSkipReasons();
    if (const std::size_t listed = skippedCount(); listed > 0) {
      res.nonQualifyingCount = static_cast<std::int64_t>(listed);
      if (auto p = saveSkippedQSOsFile()) {
        res.skippedQSOsFile = *p;
      } else {
        logger::Printf("Warning: could not write skipped QSOs file: {}", p.error().message());
      }
    }
    return res;
  } catch (const std::exception& e) {
    logger::LineWithStack(fmt::format("MergeADIFFile panic: {}", e.what()), util::CurrentStack());
    MergeADIFResult r;
    r.message = fmt::format(
        "Could not merge ADIF file: the file appears to be malformed ({}). See the VORQLogger console window for "
        "details.",
        e.what());
    return r;
  }
}

// ---- change query and accessors ----

ChangesResult LogService::GetChanges() const {
  return openLog_.Read([](const auto& v) {
    const auto c = v.changes().Counts();
    ChangesResult r{c.added, c.edited, c.deleted, c.total(), c.total() > 0};
    // A log can be modified with no contact counted, for example after SetLogStationIdentity. It
    // is reported as one change, while added, edited and deleted stay 0.
    if (v.log().Modified && r.total == 0) {
      r.total = 1;
      r.hasChanges = true;
    }
    return r;
  });
}

// Reads a whole file of at most maxBytes. EFBIG gets the longer text with size and limit; other
// errors get their usual wording.
util::Result<std::string> readFileText(const std::string& path, std::uint64_t maxBytes) {
  auto bytes = util::ReadRegularFile(path, maxBytes);
  if (!bytes) {
    return util::fail(fmt::format("read {}: {}", path,
                                  bytes.error() == EFBIG ? fileTooLargeText(path, maxBytes)
                                                         : util::RegularFileErrorText(bytes.error())));
  }
  return std::move(*bytes);
}

namespace {
// Bytes in one MB as shown to the user, 1024 * 1024.
constexpr double kMB = 1'048'576.0;
}  // namespace

std::string fileTooLargeText(const std::string& path, std::uint64_t maxBytes) {
  // Rounded up to whole MB: 104857600 bytes show as 100, one byte more as 101.
  const auto limitMb = static_cast<std::uint64_t>(std::ceil(static_cast<double>(maxBytes) / kMB));
  struct stat st{};
  // The size is asked for separately, only for the message. When that fails, the text names the
  // limit alone.
  if (::stat(path.c_str(), &st) != 0) {
    return fmt::format("file too large: over the limit of {} MB{}", limitMb,
                       config::MaxUploadAdvice(std::nullopt, " to open it"));
  }
  // A file of 157286400 bytes shows as 150.0 MB.
  return fmt::format("file too large: it is {:.1f} MB and the limit is {} MB{}", static_cast<double>(st.st_size) / kMB,
                     limitMb, config::MaxUploadAdvice(static_cast<std::uint64_t>(st.st_size), " to open it"));
}

// Answers an empty string on success and the reason otherwise, so a caller tests for empty to know
// that the file was written.
std::string writeTextFile(std::string_view path, std::string_view content) {
  if (path.empty()) return "path is required";
  // Normalised by text alone, without looking at the disk: "/logs/./out//a.txt" becomes
  // "/logs/out/a.txt".
  const fs::path cleaned = fs::path(std::string(path)).lexically_normal();
  if (!cleaned.is_absolute()) return "path must be absolute";
  for (const auto& part : cleaned) {
    if (part == "..") return "path contains '..'";
  }
  std::string p = cleaned.string();
  // Normalising keeps a trailing slash, which is dropped here; the root "/" stays as it is.
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  if (auto st = util::WriteFileAtomic(p, content, 0644, /*sync=*/false); !st) return st.error().message();
  return {};
}

// ---- station identity ----

bool identityCallRejected(std::string_view current, std::string_view next) {
  const std::string_view n = util::TrimSpace(next);
  // An empty call is accepted, which lets the user clear the header.
  if (n.empty()) return false;
  // A call that stays the same apart from case and outer spaces passes unchecked, so an unusual
  // call already in the header does not block a change to the other one.
  if (util::EqualFoldASCII(n, util::TrimSpace(current))) return false;
  return !util::ValidIdentityCall(n);
}

// The header fields hold what the log itself says, trimmed, and come from one read together with
// the generation. station and Operator hold the effective calls, which the two methods below work
// out.
LogStationIdentity LogService::GetLogStationIdentity() const {
  LogStationIdentity id;
  openLog_.Read([&](const auto& v) {
    const auto& log = v.log();
    id.logGen = v.generation();
    id.headerStation = std::string(util::TrimSpace(log.StationCallsign));
    id.headerOperator = std::string(util::TrimSpace(log.OperatorCall));
    id.teamLog = log.TeamLog;
    id.logPath = log.FilePath;
  });
  id.station = effectiveStationCall();
  id.Operator = effectiveOperatorCall();
  id.logName = id.logPath.empty() ? "" : lastPathElement(id.logPath);
  return id;
}

// Sets both calls of the open log. The checks stand before the first write, so a refusal leaves
// the log as it was. Without a generation the change applies to whichever log is open.
util::Status LogService::SetLogStationIdentity(std::optional<std::uint64_t> generation, std::string_view station,
                                               std::string_view op) {
  const std::string s = util::Normalize(station), o = util::Normalize(op);
  bool stationChanged = false;
  auto st = openLog_.Change([&](auto& v) -> util::Status {
    auto& log = v.log();
    // Compared inside the same change as the write, so calls entered for one log do not land in
    // another opened meanwhile.
    if (generation && *generation != v.generation()) {
      return util::fail("the open log changed, so its calls were not changed");
    }
    if (log.TeamLog) return util::fail("team logs use the team station call");
    if (identityCallRejected(log.StationCallsign, s) || identityCallRejected(log.OperatorCall, o)) {
      return util::fail("enter a callsign such as QX9ZZQ or EA8/QX9ZZQ");
    }
    // Must be worked out before the next line overwrites the old call. A difference in case or
    // outer spaces does not count as a change.
    stationChanged = !util::EqualFoldASCII(s, util::TrimSpace(log.StationCallsign));
    log.StationCallsign = s;
    log.OperatorCall = o;
    log.Modified = true;
    // The tracker does not count header changes; without this mark a later
    // delete or revert would recompute Modified from the counts alone and
    // the new calls could be lost at exit.
    v.changes().MarkUncountedChange();
    return {};
  });
  if (!st) return st;
  // Signals go out after the change has ended, and only for the station call; a new operator call
  // alone sends none.
  if (stationChanged) {
    observer_->stationCallChanged();
    signalStats();
  }
  return {};
}

}  // namespace vorq::app
