/*
 * Changes and reads the open contact log. An add, edit, delete or revert first gathers the team
 * and call details it needs, then alters the contacts inside one OpenLog change that also reserves
 * the journal numbers, then appends the journal records, and last hands the contact to team
 * replication. Contacts are addressed by their position in the sorted log, so a re-sort can move
 * one and the answer then gives its new position. Saving is a separate step after the change.
 */
#include "app/app_qso.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <shared_mutex>

#include "app/app.hpp"
#include "app/event_team_seams.hpp"
#include "config/config.hpp"
#include "logger/logger.hpp"
#include "logstore/files.hpp"
#include "logstore/journal.hpp"
#include "model/sort.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

std::shared_ptr<const config::Config> settingsOf(App& app) {
  auto cfg = app.LoadConfig();
  if (!cfg) cfg = std::make_shared<const config::Config>(config::DefaultConfig());
  return cfg;
}

std::string trimmed(std::string_view s) { return std::string(util::TrimSpace(s)); }

// The number passed on counts from 1 while masterIndex counts from 0: position 4 gives 5 and 4.
// The position must be valid, as nothing here checks it.
QSOData dataAt(const model::LogFile& log, std::size_t i) {
  QSOData d = qsoToQSOData(log.QSOs[i], static_cast<std::int64_t>(i) + 1);
  d.masterIndex = static_cast<std::int64_t>(i);
  return d;
}

// Tags a contact made inside a club sprint window with the sprint's event.
void tagEvent(App& app, model::QSO& q) {
  if (!q.VorqEvent.empty()) return;
  const auto t = qsoStartInstant(q);
  if (!t) return;
  if (auto w = openSprintContaining(app, *t)) {
    static const std::pair<std::string_view, std::string_view> kTags[] = {
        {"VQP", "VORQ-VQP"}, {"LPW", "VORQ-LPW"},   {"QDR", "VORQ-QDR"},
        {"GRM", "VORQ-GRM"}, {"QDR-A", "VORQ-QDRA"}, {"QDR-E", "VORQ-QDRE"}};
    for (auto [type, tag] : kTags) {
      if (w->type == type) q.VorqEvent = tag;
    }
  }
  // Goes on without a tag when no open sprint covers the contact or its type is not in the table.
  // The LPW window for the contact's own month and year is then tried; its start counts as inside
  // and its end as outside, so a window from 00:00 to 02:00 takes 01:59 but not 02:00.
  if (!q.VorqEvent.empty()) return;
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(*t)};
  auto lpw = sprintWindowFor(app, "LPW", static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()));
  if (lpw && lpw->start <= *t && *t < lpw->end) q.VorqEvent = "VORQ-LPW";
}

// Reserves the journal numbers of an edit or restore: a "rekey" record with
// the replaced values when the journal key moved, then the "update".
struct EditJournal {
  std::optional<std::uint64_t> rekeySeq;
  std::uint64_t updateSeq = 0;
};
EditJournal reserveEdit(logstore::OpenLog::View& v, const model::QSO& before, const model::QSO& after) {
  EditJournal j;
  // A moved key takes its number first, so the rekey record is numbered ahead of the update it
  // belongs to. Both numbers must be taken inside the change that made the edit.
  if (logstore::QsoKey(before) != logstore::QsoKey(after)) j.rekeySeq = v.ReserveJournalSeq();
  j.updateSeq = v.ReserveJournalSeq();
  return j;
}
void appendEdit(App& app, const EditJournal& j, const model::QSO& before, const model::QSO& after) {
  // A failure has told every window already; the edit stands.
  if (j.rekeySeq) (void)app.appendToJournal("rekey", *j.rekeySeq, before);
  (void)app.appendToJournal("update", j.updateSeq, after);
}

}  // namespace

boost::json::value toJSON(const AddQSOResult& r) {
  auto v = util::json::toValue(r);
  fixKeywordKeys(v);
  return v;
}

boost::json::value toJSON(const PageResult& r) {
  auto v = util::json::toValue(r);
  fixKeywordKeys(v);
  return v;
}

// ---- calls in force ----

std::string effectiveStationCall(App& app) {
  const std::string header = app.logArea.openLog.Read([](const auto& v) { return trimmed(v.log().StationCallsign); });
  if (!header.empty()) return header;
  return trimmed(settingsOf(app)->myCallsign);
}

std::string effectiveOperatorCall(App& app) {
  const auto [team, header] = app.logArea.openLog.Read(
      [](const auto& v) { return std::pair{v.log().TeamLog, trimmed(v.log().OperatorCall)}; });
  const auto cfg = settingsOf(app);
  // In a team log the order is session call, team operator call, operatorCall setting, station
  // call; the header's operator is passed over, and myCallsign can come in only through the
  // station call. In other logs it is header, operatorCall, myCallsign, station call.
  if (team) {
    if (auto c = teamsSessionCall(app); !c.empty()) return c;
    if (auto c = teamsOperatorCall(app); !c.empty()) return c;
  } else if (!header.empty()) {
    return header;
  }
  if (auto c = trimmed(cfg->operatorCall); !c.empty()) return c;
  if (!team) {
    if (auto c = trimmed(cfg->myCallsign); !c.empty()) return c;
  }
  return effectiveStationCall(app);
}

std::string ownCallsign(App& app, std::string_view preferred) {
  if (auto c = trimmed(preferred); !c.empty()) return c;
  const auto cfg = settingsOf(app);
  if (auto c = trimmed(cfg->myCallsign); !c.empty()) return c;
  return trimmed(cfg->apMyCallsign);
}

std::pair<bool, std::string> isSelfQSO(App& app, std::string_view call) {
  const std::string own = ownCallsign(app, effectiveStationCall(app));
  if (!own.empty() && util::EqualFoldASCII(own, call)) return {true, std::string(kSelfQSOWarning)};
  return {false, {}};
}

model::QSO newQSOFromInput(App& app, const ParsedQSOInput& p) {
  model::QSO q;
  q.MyGrid = settingsOf(app)->myGridsquare;
  q.Operator = effectiveOperatorCall(app);
  q.StationCallsign = effectiveStationCall(app);
  applyQSOInput(q, p);
  return q;
}

ParseOutcome parseAndValidateQSO(App& app, const AddQSOInput& in) {
  ParseContext ctx;
  ctx.isSelfQSO = [&app](std::string_view call) { return isSelfQSO(app, call).first; };
  ctx.clearDXCountryState = [](model::QSO& q) { return clearDXCountryState(q); };
  return parseQSOInput(in, ctx);
}

// ---- changes ----

namespace {

// The first steps of an add or an edit, before any lock: clean the texts,
// parse and check. A failure is written into the answer.
std::optional<ParsedQSOInput> cleanAndParse(App& app, AddQSOInput& in, AddQSOResult& r) {
  // Cleans the caller's own input in place, which matters to UpdateQSO: it uses the same object
  // again for applyLoggedAsInput. An empty return means failure, with the reason already in r and
  // success still false.
  sanitizeQSOTextFields(in);
  auto out = parseAndValidateQSO(app, in);
  if (!out.parsed) {
    r.message = std::move(out.message);
    r.warning = std::move(out.warning);
  }
  return std::move(out.parsed);
}

}  // namespace

AddQSOResult AddQSO(App& app, AddQSOInput in) {
  AddQSOResult r;
  auto parsed = cleanAndParse(app, in, r);
  if (!parsed) return r;
  model::QSO q = newQSOFromInput(app, *parsed);
  q.Modified = true;
  q.OriginalIndex = -1;
  tagEvent(app, q);
  teamsPrepareQSO(app, q);

  // The log gets a copy, so q stays usable for the journal and replication. MarkAdded names the
  // contact by its place at the end, so it comes before the sort. ResortOne answers a table from
  // old to new positions: with 10 contacts p is 10, and if the new one sorts to position 3, entry
  // 10 holds 3 and that is the index returned.
  const std::uint64_t seq = app.logArea.openLog.Change([&](auto& v) {
    const std::size_t p = v.qsos().size();
    v.qsos().push_back(q);
    v.log().Modified = true;
    v.changes().MarkAdded(p);
    const std::size_t n = v.ResortOne(p)[p];
    r.success = true;
    r.message = "QSO added";
    r.qso = dataAt(v.log(), n);
    r.index = static_cast<std::int64_t>(n);
    return v.ReserveJournalSeq();
  });
  if (auto st = app.appendToJournal("add", seq, q); !st) {
    // The contact stays in the open log; the answer says that a crash
    // before the next save would lose it.
    r.warning = fmt::format(
        "QSO added, but it is not protected against a crash: the session journal could not be written ({}). "
        "Save the log to protect it.",
        st.error().message());
  }
  teamsReplicate(app, "qso-add", q);
  return r;
}

UpdateQSOResult UpdateQSO(App& app, UpdateQSOInput in) {
  UpdateQSOResult r;
  auto parsed = cleanAndParse(app, in, r);
  if (!parsed) return r;
  const std::string ownCall = teamsSessionCall(app);
  const bool teamLog = teamsOneLogActive(app);

  model::QSO before, after;
  EditJournal journal;
  const bool changed = app.logArea.openLog.Change([&](auto& v) {
    auto& qsos = v.qsos();
    // The checks leave before anything is touched, so a refused edit changes no contact, reserves
    // no journal number and is not replicated.
    if (in.index < 0 || in.index >= static_cast<std::int64_t>(qsos.size())) {
      r.message = "Invalid QSO index";
      return false;
    }
    const auto i = static_cast<std::size_t>(in.index);
    if (auto refusal = teamsLockoutViolation(teamLog, ownCall, qsos[i]); !refusal.empty()) {
      r.message = std::move(refusal);
      return false;
    }
    // The old contact is copied and handed to the change tracking before applyQSOInput writes
    // through q; afterwards the old values, which the rekey record and a later revert need, would
    // be gone.
    before = qsos[i];
    v.changes().MarkEdited(i, before, /*count=*/false);
    model::QSO& q = qsos[i];
    applyQSOInput(q, *parsed);
    applyLoggedAsInput(q, in);
    q.Modified = true;
    teamsPrepareQSOAs(app, q, ownCall);
    v.log().Modified = true;
    // Copied before the sort because q refers to a slot, and after ResortOne that slot may hold
    // another contact.
    after = q;
    std::size_t n = i;
    // A deferred sort leaves the contact at i, so the returned index is unchanged, but the log may
    // no longer be in its stated order and is marked so.
    if (in.deferSort) {
      v.changes().Recount();
      v.MarkOrderUnknown();
    } else {
      n = v.ResortOne(i)[i];
    }
    r.success = true;
    r.message = "QSO updated";
    r.qso = dataAt(v.log(), n);
    r.index = static_cast<std::int64_t>(n);
    journal = reserveEdit(v, before, after);
    return true;
  });
  if (!changed) return r;
  appendEdit(app, journal, before, after);
  teamsReplicate(app, "qso-edit", after);
  return r;
}

DeleteQSOResult DeleteQSO(App& app, std::int64_t index) {
  app.ensureSession();
  const std::string ownCall = teamsSessionCall(app);
  const bool teamLog = teamsOneLogActive(app);
  model::QSO removed;
  std::uint64_t seq = 0;
  auto refused = app.logArea.openLog.Change([&](auto& v) -> std::optional<DeleteQSOResult> {
    auto& qsos = v.qsos();
    if (index < 0 || index >= static_cast<std::int64_t>(qsos.size())) {
      return DeleteQSOResult{false, fmt::format("Invalid QSO index {} (have {} QSOs)", index, qsos.size())};
    }
    const auto i = static_cast<std::size_t>(index);
    if (auto refusal = teamsLockoutViolation(teamLog, ownCall, qsos[i]); !refusal.empty()) {
      return DeleteQSOResult{false, std::move(refusal)};
    }
    // MarkDeleted needs i while it still names this contact, so it runs before the erase; its
    // answer decides whether the log counts as changed. The contact is moved out for the journal
    // and replication, and the contacts behind it then slide down by one position.
    v.log().Modified = v.changes().MarkDeleted(i);
    removed = std::move(qsos[i]);
    qsos.erase(qsos.begin() + index);
    seq = v.ReserveJournalSeq();
    return std::nullopt;
  });
  if (refused) return *refused;
  (void)app.appendToJournal("delete", seq, removed);  // a failure has told every window; the deletion stands
  teamsReplicate(app, "qso-delete", removed);
  return {true, "QSO deleted"};
}

namespace {

struct RevertInner {
  RevertQSOResult result;
  std::string kind;
  model::QSO qso;
};

// Undoes the unsaved changes of one contact in one of two ways: one marked as added is removed, an
// edited one gets its stored original back. kind and qso tell RevertQSO what to replicate, and
// deleteSeq is set only when the contact was removed.
RevertInner revertQSOInner(App& app, std::int64_t index, const std::string& ownCall, bool teamLog) {
  RevertInner out;
  auto& res = out.result;
  model::QSO replaced;
  std::optional<std::uint64_t> deleteSeq;
  EditJournal journal;
  const bool changed = app.logArea.openLog.Change([&](auto& v) {
    auto& qsos = v.qsos();
    if (index < 0 || index >= static_cast<std::int64_t>(qsos.size())) {
      res.message = "Invalid QSO index";
      return false;
    }
    const auto i = static_cast<std::size_t>(index);
    if (auto refusal = teamsLockoutViolation(teamLog, ownCall, qsos[i]); !refusal.empty()) {
      res.message = std::move(refusal);
      return false;
    }
    if (!qsos[i].Modified) {
      res.message = "QSO has no unsaved changes";
      return false;
    }
    // Taking back an add leaves nothing to restore, so the contact is erased. ForgetAdded runs
    // first, while i still names it, and its answer becomes the log's Modified flag.
    if (v.changes().IsAdded(i)) {
      v.log().Modified = v.changes().ForgetAdded(i);
      out.qso = std::move(qsos[i]);
      qsos.erase(qsos.begin() + index);
      res = {true, "New QSO removed", "deleted", 0};
      out.kind = "qso-delete";
      deleteSeq = v.ReserveJournalSeq();
      return true;
    }
    if (!v.changes().Original(qsos[i].OriginalIndex)) {
      res.message = "No original snapshot available for this QSO";
      return false;
    }
    auto original = v.changes().TakeOriginal(i, qsos[i].OriginalIndex);
    replaced = qsos[i];
    // The snapshot may lack a team id that the contact carries now. The id is copied over so that
    // the restored contact keeps it in the log and in the replicated edit; an id field already in
    // the snapshot is left alone.
    const std::string* id = replaced.AppFields.Find(kTeamQSOIDField);
    if (id && !id->empty() && !original->AppFields.Contains(kTeamQSOIDField)) {
      original->AppFields.Set(std::string(kTeamQSOIDField), *id);
    }
    qsos[i] = *original;
    const std::size_t n = v.ResortOne(i)[i];
    v.log().Modified = v.changes().StillModified();
    res = {true, "QSO restored to original", "restored", static_cast<std::int64_t>(n)};
    out.kind = "qso-edit";
    out.qso = std::move(*original);
    journal = reserveEdit(v, replaced, out.qso);
    return true;
  });
  if (!changed) return out;
  if (deleteSeq) {
    (void)app.appendToJournal("delete", *deleteSeq, out.qso);  // told to every window; the deletion stands
  } else {
    appendEdit(app, journal, replaced, out.qso);
  }
  return out;
}

}  // namespace

RevertQSOResult RevertQSO(App& app, std::int64_t index) {
  const std::string ownCall = teamsSessionCall(app);
  const bool teamLog = teamsOneLogActive(app);
  auto inner = revertQSOInner(app, index, ownCall, teamLog);
  if (inner.result.success) teamsReplicate(app, inner.kind, inner.qso);
  return inner.result;
}

// ---- reading ----

std::pair<bool, std::int64_t> GetCurrentQSOs(App& app) { return {true, currentQSOCount(app)}; }

std::int64_t currentQSOCount(App& app) {
  return app.logArea.openLog.Read([](const auto& v) { return static_cast<std::int64_t>(v.qsos().size()); });
}

std::optional<QSOData> GetQSOByIndex(App& app, std::int64_t index) {
  return app.logArea.openLog.Read([&](const auto& v) -> std::optional<QSOData> {
    if (index < 0 || index >= static_cast<std::int64_t>(v.qsos().size())) return std::nullopt;
    return dataAt(v.log(), static_cast<std::size_t>(index));
  });
}

PageResult GetQSOPage(App& app, std::int64_t offset, std::int64_t limit) {
  PageResult r;
  r.offset = offset;
  r.limit = limit;
  app.logArea.openLog.Read([&](const auto& v) {
    r.total = static_cast<std::int64_t>(v.qsos().size());
    r.sortField = v.sortField();
    r.sortOrder = v.sortOrder();
    if (offset < 0 || offset >= r.total) return;
    // A negative limit counts as 0. With 120 contacts, offset 100 and limit 50, the end is
    // min(120, 150) = 120, which gives 20 rows.
    const std::int64_t end = std::min(r.total, offset + std::max<std::int64_t>(limit, 0));
    r.rows.reserve(static_cast<std::size_t>(end - offset));
    for (std::int64_t i = offset; i < end; ++i) r.rows.push_back(dataAt(v.log(), static_cast<std::size_t>(i)));
  });
  return r;
}

void SortQSOsBy(App& app, std::string_view field, int order) {
  app.logArea.openLog.Change([&](auto& v) {
    v.SetSortOrder(std::string(field), order);
    v.Resort();
  });
}

SearchResult SearchQSOs(App& app, const SearchRequest& req) {
  std::optional<SprintParticipation> sprint;
  // Fetched before the log is read. When no sprint is active this stays empty and the whole log is
  // searched, even with sprintOnly.
  if (req.sprintOnly) sprint = activeSprintInfo(app);
  return app.logArea.openLog.Read([&](const auto& v) {
    const auto& qsos = v.qsos();
    if (!sprint) return searchQSOs(qsos, nullptr, req);
    // Holds log positions. The list is passed on even when it is empty, while nullptr is kept for
    // a search without a sprint.
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < qsos.size(); ++i) {
      if (qsoInActiveSprint(qsos[i], sprint)) candidates.push_back(i);
    }
    return searchQSOs(qsos, &candidates, req);
  });
}

// ---- immediate save ----

std::optional<SaveResult> immediateSave(App& app) {
  const bool team = app.logArea.openLog.Read([](const auto& v) { return v.log().TeamLog; });
  if (!team && !settingsOf(app)->immediateSaveQso) return std::nullopt;
  const SaveResult s = app.SaveADIFFile(false);
  if (s.success) {
    boost::json::object data{{"filePath", s.filePath}, {"qsoCount", s.qsoCount}, {"silent", true}};
    app.broadcast("log-saved", boost::json::value(std::move(data)));
    return s;
  }
  // A stale file is a case of its own: the windows are told that the file changed on disk. Other
  // failures are only logged here and reach the caller through the result.
  if (s.staleFile) {
    logger::Line("immediate-save: stale file detected, broadcasting file-changed-on-disk");
    // The file's own time, as the watcher sends it, so that the main
    // window's "Ignore" holds for this change and asks again for the next.
    const std::string path = app.openLogPath();
    app.broadcastFileChangedOnDisk(path, logstore::StatModTime(path));
    return s;
  }
  logger::Printf("immediate-save failed: {}", s.message);
  return s;
}

}  // namespace vorq::app
