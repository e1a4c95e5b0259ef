/*
 * Implements exports, ADIF merging, the change query, plain file helpers and the station identity
 * of the open log. Log state is reached through openLog.Read and openLog.Change, whose callbacks
 * copy out or alter what they need; formatting and report writing happen after the callback
 * returns. Exports work on copies of the contacts and answer with text and a suggested file name,
 * not a file on disk. A merge adds contacts, re-sorts the log and rebuilds the change tracker in
 * one Change, then refreshes the skip list and writes the reports.
 */
#include "app/app_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include <fmt/format.h>

#include "adif/reader.hpp"
#include "util/fileio.hpp"
#include "util/syserr.hpp"
#include "adif/writer.hpp"
#include "app/app.hpp"
#include "logstore/files.hpp"
#include "app/app_qso.hpp"
#include "app/event_team_seams.hpp"
#include "app/qso_input.hpp"
#include "config/config.hpp"
#include "exports/exports.hpp"
#include "logger/logger.hpp"
#include "model/sort.hpp"
#include "util/byte_sink.hpp"
#include "util/call.hpp"
#include "util/task.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace vorq::app {

namespace {

// The last element of a slash-separated path.
std::string lastElement(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are gone by now, so "/logs/field.adi/" gives "field.adi". A path made only of
  // slashes gives an empty string.
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Cuts at the last dot only: "field.day.adi" becomes "field.day". A name whose sole dot comes
// first, such as ".adi", becomes empty.
std::string withoutExtension(std::string name) {
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  else if (dot == 0) name.clear();
  return name;
}

// Writes into memory through a sink that refers to out, so out must outlive the sink.
util::Result<std::string> writeADIFText(const model::LogFile& log) {
  std::string out;
  util::StringSink sink(out);
  if (auto st = adif::WriteADIF(sink, log); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace

// Renames the keys that C++ could not use as member names, such as Operator, which goes out as
// "operator".
boost::json::value toJSON(const LogStationIdentity& v) {
  auto j = util::json::toValue(v);
  fixKeywordKeys(j);
  return j;
}

// ---- exports ----

util::Result<std::vector<model::QSO>> selectQSOsByIndex(const std::vector<model::QSO>& qsos,
                                                        const std::vector<std::int64_t>& indices) {
  // Keeps the caller's order and repeats a contact whose index is given twice. One bad index fails
  // the whole selection, so a caller never gets a partial list.
  std::vector<model::QSO> out;
  out.reserve(indices.size());
  for (auto i : indices) {
    if (i < 0 || i >= static_cast<std::int64_t>(qsos.size())) return util::fail(fmt::format("invalid QSO index: {}", i));
    out.push_back(qsos[static_cast<std::size_t>(i)]);
  }
  return out;
}

namespace {

// Copies the chosen contacts and the log's path in one read.
util::Result<std::pair<std::vector<model::QSO>, std::string>> selectFromOpenLog(
    App& app, const std::vector<std::int64_t>& indices) {
  // Taking contacts and path under one Read keeps the export's file name tied to the log the
  // contacts came from.
  return app.logArea.openLog.Read(
      [&](const auto& v) -> util::Result<std::pair<std::vector<model::QSO>, std::string>> {
        auto sel = selectQSOsByIndex(v.qsos(), indices);
        if (!sel) return std::unexpected(sel.error());
        return std::pair{std::move(*sel), v.log().FilePath};
      });
}

// Takes the contacts by value because it clears fields on them; the open log keeps its own.
ExportSelectedResult adifExport(std::vector<model::QSO> qsos, std::string filename) {
  for (auto& q : qsos) clearDXCountryState(q);
  model::LogFile log;
  log.QSOs = std::move(qsos);
  auto text = writeADIFText(log);
  if (!text) return {false, "Failed to generate ADIF: " + text.error().message(), {}, {}};
  return {true, {}, std::move(*text), std::move(filename)};
}

}  // namespace

// The ADIF-only export. For "/logs/field.adi" the name is "field_selected.adi"; a log without a
// path gives "selected_qsos.adi", unlike the format-aware export, which falls back to "log".
ExportSelectedResult ExportSelectedQSOs(App& app, const std::vector<std::int64_t>& indices) {
  if (indices.empty()) return {false, "No QSOs selected", {}, {}};
  auto sel = selectFromOpenLog(app, indices);
  if (!sel) return {false, sel.error().message(), {}, {}};
  const std::string& path = sel->second;
  std::string name = path.empty() ? "selected_qsos.adi" : withoutExtension(lastElement(path)) + "_selected.adi";
  return adifExport(std::move(sel->first), std::move(name));
}

// An empty delimiter is passed on, so the "delimited" format takes its delimiter from the settings
// here.
ExportSelectedResult ExportSelectedQSOsWithFormat(App& app, const std::vector<std::int64_t>& indices,
                                                  std::string_view format) {
  if (indices.empty()) return {false, "No QSOs selected", {}, {}};
  auto sel = selectFromOpenLog(app, indices);
  if (!sel) return {false, sel.error().message(), {}, {}};
  return exportQSOsWithFormat(app, std::move(sel->first), sel->second, format, "_selected", "");
}

// Copies the whole log out inside the Read, so the text is generated without holding up the log.
ExportSelectedResult ExportAllQSOs(App& app, std::string_view format, std::string_view delimiter) {
  auto [qsos, path] = app.logArea.openLog.Read([](const auto& v) { return std::pair{v.qsos(), v.log().FilePath}; });
  if (qsos.empty()) return {false, "No QSOs to export", {}, {}};
  return exportQSOsWithFormat(app, std::move(qsos), path, format, "", delimiter);
}

// Shared end of the format-aware exports. The name is the log's base name, the suffix and the
// extension: "/logs/field.adi" with "_selected" and "csv" gives "field_selected.csv".
ExportSelectedResult exportQSOsWithFormat(App& app, std::vector<model::QSO> qsos, const std::string& logPath,
                                          std::string_view format, std::string_view suffix,
                                          std::string_view delimiter) {
  for (auto& q : qsos) clearDXCountryState(q);
  std::string content, ext, failure;
  util::StringSink sink(content);
  util::Status st;
  if (format == "csv") {
    st = exports::WriteCSV(sink, qsos), ext = ".csv", failure = "Failed to generate CSV: ";
  } else if (format == "pipe") {
    st = exports::WritePipe(sink, qsos), ext = ".txt", failure = "Failed to generate pipe-delimited: ";
  } else if (format == "delimited") {
    // The caller's delimiter wins, then the configured one, then the default when no settings are
    // loaded.
    std::string name(delimiter);
    if (name.empty()) {
      auto cfg = app.LoadConfig();
      name = cfg ? cfg->csvDelimiter : config::DefaultConfig().csvDelimiter;
    }
    // An unknown name falls back to comma. This has to come before the extension is chosen, since
    // only comma gives ".csv" and the other two give ".txt".
    if (name != "semicolon" && name != "pipe") name = "comma";
    st = exports::WriteDelimited(sink, qsos, name), ext = name == "comma" ? ".csv" : ".txt";
    failure = "Failed to generate delimited: ";
  } else {
    // Any other format name, including an empty one, is exported as ADIF.
    model::LogFile log;
    log.QSOs = std::move(qsos);
    st = adif::WriteADIF(sink, log), ext = ".adi", failure = "Failed to generate ADIF: ";
  }
  if (!st) return {false, failure + st.error().message(), {}, {}};
  const std::string base = logPath.empty() ? "log" : withoutExtension(lastElement(logPath));
  return {true, {}, std::move(content), base + std::string(suffix) + ext};
}

// ---- merge ----

namespace {

// Runs in stages: keep the import summary, merge inside one Change, then write the reports. A
// report that can't be written is logged but leaves success true, because the contacts are already
// in the log.
MergeADIFResult mergeParsed(App& app, adif::ParseResult parsed) {
  MergeADIFResult res;
  auto& qsos = parsed.log.QSOs;
  if (qsos.empty()) {
    res.message = "No QSOs found in imported file";
    return res;
  }
  // A local copy, so the notes file written further down describes this import even if the shared
  // summary is replaced meanwhile.
  const std::optional<adif::ImportSummary> summary = parsed.summary;
  {
    std::unique_lock lk(app.logArea.importMu);
    app.logArea.importSummary = parsed.summary;
  }
  std::int64_t added = 0, dupes = 0;
  res.qsoCount = app.logArea.openLog.Change([&](auto& v) {
    auto& log = v.log();
    auto& changes = v.changes();
    // Holds the keys of the contacts already in the log and grows as contacts are added, so a
    // contact repeated within the imported file is also skipped.
    std::set<std::string> keys;
    for (const auto& q : log.QSOs) keys.insert(makeQSOKey(q));
    // Identities of the tracked contacts, which the re-sort moves.
    std::set<std::int64_t> editedOriginals;
    // Counts per key rather than a plain set, because two contacts added earlier may share a key
    // and both must still be marked as added after the sort.
    std::map<std::string, std::int64_t> addedKeys;
    for (auto p : changes.EditedPositions()) {
      // The bounds check passes over tracked positions past the end of the list.
      if (p < log.QSOs.size() && log.QSOs[p].OriginalIndex >= 0) editedOriginals.insert(log.QSOs[p].OriginalIndex);
    }
    for (auto p : changes.AddedPositions()) {
      if (p < log.QSOs.size()) ++addedKeys[makeQSOKey(log.QSOs[p])];
    }
    for (auto& q : qsos) {
      std::string key = makeQSOKey(q);
      if (!keys.insert(key).second) {
        ++dupes;
        continue;
      }
      q.Modified = true;
      // A negative index marks a contact with no place in the file on disk, which is how the
      // rebuild below tells new contacts from loaded ones.
      q.OriginalIndex = -1;
      // The contact is moved from here, so its key had to be computed before this line.
      log.QSOs.push_back(std::move(q));
      ++addedKeys[key];
      ++added;
    }
    if (added > 0) {
      log.Modified = true;
      // Sorts by the view's current order, which shifts positions; the tracker's old positions are
      // wrong from here until RebuildPositions().
      model::SortQSOsWithIndexMap(log.QSOs, v.sortField(), v.sortOrder());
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
        // Each match uses up one count. With a count of 2 for a key, the first two unsaved
        // contacts with that key are marked as added and a third would not be.
        if (auto it = addedKeys.find(makeQSOKey(q)); it != addedKeys.end() && it->second > 0 && q.OriginalIndex < 0) {
          newOnes.insert(i);
          --it->second;
        }
      }
      // Hands over both sets together, covering earlier changes as well as the contacts of this
      // merge.
      changes.RebuildPositions(newOnes, edited);
    }
    return static_cast<std::int64_t>(log.QSOs.size());
  });
  res.success = true;
  // The nouns follow the counts: one added and two duplicates give "Added 1 QSO, skipped 2
  // duplicates".
  res.message = fmt::format("Added {} {}, skipped {} {}", added, added == 1 ? "QSO" : "QSOs", dupes,
                            dupes == 1 ? "duplicate" : "duplicates");
  res.addedCount = added;
  res.skippedCount = dupes;
  res.totalProcessed = added + dupes;
  res.logGen = app.logArea.openLog.Generation();
  if (summary && summary->HasNotes()) {
    res.importNoteCount = static_cast<std::int64_t>(summary->Notes.size());
    if (auto p = writeImportNotesFile(app, summary)) {
      res.importNotesFile = *p;
    } else {
      logger::Printf("Warning: could not write import notes file: {}", p.error().message());
    }
  }
  // Must follow the merge, so that the list counted below takes in the new contacts.
  app.analyzeQSOsForSkipReasons();
  std::size_t listed = 0;
  {
    // The lock covers only the count and is released before the report is written.
    std::lock_guard lk(app.skipped.mu);
    listed = app.skipped.list.size();
  }
  if (listed > 0) {
    res.nonQualifyingCount = static_cast<std::int64_t>(listed);
    if (auto p = saveSkippedQSOsFile(app)) {
      res.skippedQSOsFile = *p;
    } else {
      logger::Printf("Warning: could not write skipped QSOs file: {}", p.error().message());
    }
  }
  return res;
}

}  // namespace

// Malformed input can surface as a parse error or as an exception; both become a result with
// success false and a message, so no standard exception leaves this function.
MergeADIFResult MergeADIFFile(App& app, std::string_view content) {
  try {
    std::istringstream in{std::string(content)};
    auto parsed = adif::ParseReaderWithNotes(in, "merged_file.adi");
    if (!parsed) {
      MergeADIFResult r;
      r.message = "Failed to parse ADIF file: " + parsed.error().message();
      return r;
    }
    return mergeParsed(app, std::move(*parsed));
  } catch (const std::exception& e) {
    logger::Printf("MergeADIFFile panic: {}\n{}", e.what(), util::CurrentStack());
    MergeADIFResult r;
    r.message = fmt::format(
        "Could not merge ADIF file: the file appears to be malformed ({}). See the VORQLogger console window for "
        "details.",
        e.what());
    return r;
  }
}

// ---- change query and accessors ----

ChangesResult GetChanges(App& app) {
  return app.logArea.openLog.Read([](const auto& v) {
    const auto c = v.changes().Counts();
    ChangesResult r{c.added, c.edited, c.deleted, c.total(), c.total() > 0};
    // A header edit sets Modified without touching the counts. It is reported as one change, so
    // total can be 1 while added, edited and deleted are all 0.
    if (v.log().Modified && r.total == 0) {
      r.total = 1;
      r.hasChanges = true;
    }
    return r;
  });
}

std::string GetFilePath(App& app) { return app.openLogPath(); }

// Overwrites an existing target in place, so a failure midway can leave it partly written; the
// returned status tells the caller.
util::Status copyFile(const std::string& source, const std::string& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return util::fail(fmt::format("open {}: {}", source, logstore::ErrnoText(errno)));
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    // Saved first, because close() may overwrite errno before the message is built.
    const int e = errno;
    ::close(in);
    return util::fail(fmt::format("open {}: {}", target, logstore::ErrnoText(e)));
  }
  char buf[65536];
  util::Status st;
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      st = util::fail(fmt::format("read {}: {}", source, logstore::ErrnoText(errno)));
      break;
    }
    if (n == 0) break;
    // write() may take less than it was given. If 40000 of 65536 bytes are taken, the next call
    // starts at offset 40000 with 25536 left.
    for (ssize_t off = 0; off < n;) {
      const ssize_t m = ::write(out, buf + off, static_cast<std::size_t>(n - off));
      if (m < 0) {
        if (errno == EINTR) continue;
        st = util::fail(fmt::format("write {}: {}", target, logstore::ErrnoText(errno)));
        break;
      }
      off += m;
    }
    // The break above leaves only the inner loop; this one ends the copy.
    if (!st) break;
  }
  ::close(in);
  // Some write errors show only at close, so the target's close is checked. An earlier error is
  // kept, as it names the first cause.
  if (::close(out) != 0 && st) st = util::fail(fmt::format("close {}: {}", target, logstore::ErrnoText(errno)));
  return st;
}

util::Result<std::string> readFileText(const std::string& path) {
  auto bytes = util::ReadFileBytes(path);
  if (!bytes) return util::fail(fmt::format("read {}: {}", path, util::ErrnoText(bytes.error())));
  return std::move(*bytes);
}

std::string writeTextFile(std::string_view path, std::string_view content) {
  if (path.empty()) return "path is required";
  const fs::path cleaned = fs::path(std::string(path)).lexically_normal();
  if (!cleaned.is_absolute()) return "path must be absolute";
  for (const auto& part : cleaned) {
    if (part == "..") return "path contains '..'";
  }
  std::string p = cleaned.string();
  // Normalizing keeps a trailing slash, so "/logs/a.txt/" is reduced to "/logs/a.txt"; the root
  // "/" is left alone.
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  if (auto st = util::WriteFileAtomic(p, content, 0644, /*sync=*/false); !st) return st.error().message();
  return {};
}

// ---- station identity ----

bool identityCallRejected(std::string_view current, std::string_view next) {
  const std::string_view n = util::TrimSpace(next);
  // A blank call is accepted, which lets the user clear the header value.
  if (n.empty()) return false;
  // An unchanged call passes even if it would fail validation, so an odd call loaded from a file
  // doesn't block editing the other one.
  if (util::EqualFoldASCII(n, util::TrimSpace(current))) return false;
  return !util::ValidIdentityCall(n);
}

LogStationIdentity GetLogStationIdentity(App& app) {
  LogStationIdentity id;
  // These fields come from one Read, so the generation returned belongs to the header calls and
  // path beside it.
  app.logArea.openLog.Read([&](const auto& v) {
    const auto& log = v.log();
    id.logGen = v.generation();
    id.headerStation = std::string(util::TrimSpace(log.StationCallsign));
    id.headerOperator = std::string(util::TrimSpace(log.OperatorCall));
    id.teamLog = log.TeamLog;
    id.logPath = log.FilePath;
  });
  id.station = effectiveStationCall(app);
  id.Operator = effectiveOperatorCall(app);
  id.logName = id.logPath.empty() ? "" : lastElement(id.logPath);
  return id;
}

// Blank calls clear the header fields. Without a generation the change applies to whichever log is
// open.
util::Status SetLogStationIdentity(App& app, std::optional<std::uint64_t> generation, std::string_view station,
                                   std::string_view op) {
  const std::string s = util::Normalize(station), o = util::Normalize(op);
  bool stationChanged = false;
  auto st = app.logArea.openLog.Change([&](auto& v) -> util::Status {
    auto& log = v.log();
    // Checked inside the Change, so the log can't be swapped between the test and the write.
    if (generation && *generation != v.generation()) {
      return util::fail("the open log changed, so its calls were not changed");
    }
    if (log.TeamLog) return util::fail("team logs use the team station call");
    // Both calls are tested before either is stored, so a refusal leaves the header untouched.
    if (identityCallRejected(log.StationCallsign, s) || identityCallRejected(log.OperatorCall, o)) {
      return util::fail("enter a callsign such as QX9ZZQ or EA8/QX9ZZQ");
    }
    // Compared before the assignment below replaces the old call. A difference in letter case
    // alone does not count as a change.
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
  // Runs after the Change has ended, and only for a new station call; an operator change alone
  // triggers neither step.
  if (stationChanged) {
    onOperatorCallsignChanged(app);
    app.signalStats();
  }
  return {};
}

}  // namespace vorq::app
