/*
 * Turns session folders back into contacts. A session's snapshot is loaded into a map keyed by
 * QsoKey, and its journal records are then applied over it in sequence order, so a later record
 * replaces an earlier one with the same key. MissingQSOs replays the chosen sessions into one
 * shared map and reports the contacts whose keys the open log lacks, while ReconstructSession
 * replays a single session and returns a whole log. They differ in what a deletion does: the first
 * keeps the contact and notes when it went, the second drops it. Because sessions share the map,
 * they have to be replayed oldest first.
 */
#include "logstore/replay.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_set>

#include <fmt/format.h>

#include "adif/reader.hpp"
#include "logstore/dx_state.hpp"
#include "logstore/files.hpp"
#include "logstore/journal.hpp"
#include "model/sort.hpp"

namespace fs = std::filesystem;

namespace vorq::logstore {

namespace {

void Log(const LogLineFn& fn, const std::string& line) {
  if (fn) fn(line);
}

// Position just after the last "<EOR>" (any case), or 0 when there is none.
std::size_t EndOfLastRecord(std::string_view text) {
  // Searches backwards, so the first hit is the last tag. Here i is the end of the five-character
  // window, and stopping at 5 keeps i - 5 from wrapping below zero. For "A<eor>xy" the windows
  // ending at 8 and 7 fail and 6 is returned.
  for (std::size_t i = text.size(); i >= 5; --i) {
    std::string_view tail = text.substr(i - 5, 5);
    // Setting bit 0x20 folds an ASCII capital to lower case: 'E' (0x45) becomes 'e' (0x65).
    if (tail[0] == '<' && tail[4] == '>' && (tail[1] | 0x20) == 'e' && (tail[2] | 0x20) == 'o' &&
        (tail[3] | 0x20) == 'r')
      return i;
  }
  return 0;
}

// The replay state shared by the sessions of one replay.
struct Replay {
  std::map<std::string, model::QSO> byKey;
  std::map<std::string, std::string> removed;  // key -> display stamp (missing-contacts mode)
};

// Applies one session's journal records to the replay. `noteRemovals`
// chooses the missing-contacts rule for deletions (keep the contact, note
// the removal) over the rebuild rule (forget the contact).
void ApplyJournal(Replay& r, std::vector<model::QSO> records, bool noteRemovals, const std::string& sessionName) {
  // Order decides the outcome: an insert numbered 4 and a delete numbered 5 for one key, applied
  // the other way round, would leave the contact in a rebuilt log.
  SortJournalBySeq(records);
  auto parsed = ParseSessionName(sessionName);
  std::string stamp = parsed ? parsed->display : std::string();
  for (auto& rec : records) {
    std::string op = rec.AppFields.Get(kJournalOpField);
    std::string key = QsoKey(rec);
    // Drops the key in both modes and notes no removal, so a contact is not reported as missing
    // under its old key. Nothing is inserted here; the contact under its new key has to come from
    // another record.
    if (op == "rekey") {
      r.byKey.erase(key);
    } else if (op == "delete") {
      // The contact stays in byKey, since MissingQSOs can only offer what is still there. A
      // deletion of the same key in a later session overwrites the stamp.
      if (noteRemovals) r.removed[key] = stamp;
      else r.byKey.erase(key);
    } else {
      // Any other operation inserts or replaces. The journal's own fields come off first so that
      // they do not end up in the contacts handed back.
      rec.AppFields.Erase(kJournalOpField);
      rec.AppFields.Erase(kJournalSeqField);
      r.byKey.insert_or_assign(std::move(key), std::move(rec));
    }
  }
}

// Snapshot into the map, then the journal. An unreadable snapshot fails the
// session; an unreadable journal is logged and counts as empty.
util::Status ReplaySession(Replay& r, const std::string& folder, const std::string& name, bool noteRemovals,
                           const LogLineFn& logLine, model::LogFile* snapshotOut = nullptr) {
  // A missing snapshot is not an error here: ParseADIFLogFile returns an empty log for it, and the
  // journal is still applied.
  auto snap = ParseADIFLogFile((fs::path(folder) / kSnapshotFile).string(), logLine);
  if (!snap) return util::fail(snap.error());
  // A snapshot copied from the log's file holds the states of DX contacts
  // as the file had them; the open log had them moved, as every open does.
  clearDXCountryStates(snap->QSOs);
  // The key is computed before the contact is moved from. Contacts with equal keys collapse into
  // the last one.
  for (auto& q : snap->QSOs) {
    std::string key = QsoKey(q);
    r.byKey.insert_or_assign(std::move(key), std::move(q));
  }
  // The contacts now live in the map and only moved-from shells remain, so they are cleared. The
  // caller gets the rest of the log file and refills the contacts from the map after the journal
  // has been applied.
  if (snapshotOut) {
    snap->QSOs.clear();
    *snapshotOut = std::move(*snap);
  }
  auto journal = ParseADIFLogFile((fs::path(folder) / kJournalFile).string(), logLine);
  std::vector<model::QSO> records;
  if (!journal) Log(logLine, fmt::format("journal: parse journal in {}: {}", name, journal.error().message()));
  else records = std::move(journal->QSOs);
  ApplyJournal(r, std::move(records), noteRemovals, name);
  return {};
}

bool FolderExists(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Whether the session folder belongs to the log with the given identity.
bool BelongsToLog(const std::string& folder, const SessionName& name, const std::string& logName,
                  const std::string& hash, const std::string& normPath) {
  // A hash in the folder name decides alone; the log name is compared only when there is no hash.
  if (!name.hash.empty() ? name.hash != hash : name.logName != logName) return false;
  auto meta = ReadSessionMetadata(folder);
  // Metadata can only overrule a match by name, for instance when two paths share the short hash.
  // If it is unreadable or holds no path, the match stands.
  return !meta || meta->empty() || NormalizeLogPath(*meta) == normPath;
}

}  // namespace

util::Result<model::LogFile> ParseADIFLogFile(const std::string& path, const LogLineFn& logLine) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    if (err == ENOENT) return model::LogFile{};
    return util::fail(fmt::format("open {}: {}", path, ErrnoText(err)));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return util::fail(fmt::format("read {}: {}", path, ErrnoText(errno)));
  std::string text = ss.str();
  std::size_t end = EndOfLastRecord(text);
  // What follows the last tag is normally just a line break and is left alone. With no tag at all,
  // end is 0 and the text goes to the parser whole, so a file holding only a header is not cut.
  std::string_view rest = std::string_view(text).substr(end);
  if (rest.find_first_not_of(" \t\r\n") != std::string_view::npos && end > 0) {
    Log(logLine, fmt::format("journal: ignored an incomplete record at the end of {}", path));
    text.resize(end);
  }
  return adif::ParseText(text, false).log;
}

void SortJournalBySeq(std::vector<model::QSO>& records) {
  // The whole field must be a number that fits: "12" gives 12, while "12x", an empty field or an
  // overflowing number gives 0.
  auto seqOf = [](const model::QSO& q) -> std::uint64_t {
    const std::string* s = q.AppFields.Find(kJournalSeqField);
    std::uint64_t v = 0;
    if (!s || s->empty()) return 0;
    auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
    return ec == std::errc() && p == s->data() + s->size() ? v : 0;
  };
  // Sorts pairs of number and index, so each number is parsed once and each record moved once.
  // Numbers 3, 1, 1 give the index order 1, 2, 0.
  std::vector<std::pair<std::uint64_t, std::size_t>> order;
  order.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) order.emplace_back(seqOf(records[i]), i);
  std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<model::QSO> sorted;
  sorted.reserve(records.size());
  for (auto& [seq, i] : order) sorted.push_back(std::move(records[i]));
  records = std::move(sorted);
}

util::Result<MissingResult> MissingQSOs(const std::string& sessionsDir, const std::string& session,
                                        const std::string& logPath, const std::vector<model::QSO>& logQSOs,
                                        const LogLineFn& logLine) {
  if (sessionsDir.empty()) return util::fail(kJournalNotConfigured);
  std::vector<std::string> chosen;
  if (!session.empty()) {
    // A session named by the caller is not checked against the open log, so BelongsToLog plays no
    // part here.
    auto folder = ResolveSessionPath(sessionsDir, session);
    if (!folder) return util::fail(folder.error());
    if (!FolderExists(*folder)) return util::fail("session not found: " + session);
    chosen.push_back(session);
  } else {
    // For an unsaved log the hash and normalised path are empty, so only folders without a hash,
    // named "newlog" and with no path in their metadata, can match.
    std::string logName = logPath.empty() ? std::string("newlog") : SanitizeBasename(logPath);
    std::string hash = LogIdentityHash(logPath);
    std::string norm = NormalizeLogPath(logPath);
    for (const auto& name : SubFolders(sessionsDir)) {
      auto parsed = ParseSessionName(name);
      if (parsed && BelongsToLog((fs::path(sessionsDir) / name).string(), *parsed, logName, hash, norm))
        chosen.push_back(name);
    }
    if (chosen.empty()) return MissingResult{};
  }

  Replay r;
  for (const auto& name : chosen) {
    // A session whose snapshot fails is logged and skipped. The failure comes before the map is
    // touched, so nothing of that session is mixed into the others.
    auto st = ReplaySession(r, (fs::path(sessionsDir) / name).string(), name, true, logLine);
    if (!st) Log(logLine, fmt::format("journal: parse snapshot in {}: {}", name, st.error().message()));
  }
  std::unordered_set<std::string> present;
  for (const auto& q : logQSOs) present.insert(QsoKey(q));
  MissingResult out;
  out.matched = true;
  for (auto& [key, q] : r.byKey) {
    if (present.contains(key)) continue;
    auto note = r.removed.find(key);
    out.entries.push_back(MissingEntry{q, note == r.removed.end() ? std::string() : note->second});
  }
  // Stamps have a fixed width, so text order is time order. The latest removals come first, and
  // contacts without a stamp come last because an empty string sorts lowest.
  std::stable_sort(out.entries.begin(), out.entries.end(), [](const MissingEntry& a, const MissingEntry& b) {
    if (a.removed != b.removed) return a.removed > b.removed;
    if (a.qso.Date != b.qso.Date) return a.qso.Date < b.qso.Date;
    if (a.qso.TimeOn != b.qso.TimeOn) return a.qso.TimeOn < b.qso.TimeOn;
    if (a.qso.Call != b.qso.Call) return a.qso.Call < b.qso.Call;
    return a.qso.Band < b.qso.Band;
  });
  return out;
}

util::Result<RebuiltLog> ReconstructSession(const std::string& sessionsDir, const std::string& session,
                                            const LogLineFn& logLine) {
  if (sessionsDir.empty()) return util::fail(kJournalNotConfigured);
  auto folder = ResolveSessionPath(sessionsDir, session);
  if (!folder) return util::fail(folder.error());
  if (!FolderExists(*folder)) return util::fail("session not found: " + session);
  Replay r;
  RebuiltLog out;
  auto st = ReplaySession(r, *folder, session, false, logLine, &out.log);
  if (!st) return util::fail(st.error().wrap("failed to parse snapshot"));
  out.log.QSOs.reserve(r.byKey.size());
  // The map yields contacts in key order, hence the sort by date that follows.
  for (auto& [key, q] : r.byKey) out.log.QSOs.push_back(std::move(q));
  model::SortQSOs(out.log.QSOs, "date", 1, model::SortTieOf(out.log));
  // Unreadable metadata does not fail the rebuild; the original path just stays empty.
  auto meta = ReadSessionMetadata(*folder);
  if (meta) out.originalPath = *meta;
  return out;
}

}  // namespace vorq::logstore
