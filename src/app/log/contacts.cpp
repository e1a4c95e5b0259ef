#include "app/log/log_service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <shared_mutex>

#include "config/config.hpp"
#include "logger/logger.hpp"
#include "logstore/files.hpp"
#include "logstore/journal.hpp"
#include "model/sort.hpp"
#include "sprints/calendar.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

std::string trimmed(std::string_view s) { return std::string(util::TrimSpace(s)); }

QSOData dataAt(const model::LogFile& log, std::size_t i) {
  QSOData d = qsoToQSOData(log.QSOs[i], static_cast<std::int64_t>(i) + 1);
  d.masterIndex = static_cast<std::int64_t>(i);
  return d;
}

// Tags a contact made inside a club sprint window with the sprint's event.
void tagEvent(const ContactPolicy& policy, model::QSO& q) {
  if (!q.VorqEvent.empty()) return;
  const auto t = qsoStartInstant(q);
  if (!t) return;
  if (auto w = policy.openSprintContaining(*t)) q.VorqEvent = sprints::ContestIDFor(w->type);
  if (!q.VorqEvent.empty()) return;
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(*t)};
  auto lpw = policy.sprintWindowFor(sprints::kLPW, static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()));
  if (lpw && lpw->start <= *t && *t < lpw->end) q.VorqEvent = sprints::ContestIDFor(sprints::kLPW);
}

// Reserves the journal numbers of an edit or restore: a "rekey" record with
// the replaced values when the journal key moved, then the "update".
struct EditJournal {
  std::optional<std::uint64_t> rekeySeq;
  std::uint64_t updateSeq = 0;
};
EditJournal reserveEdit(logstore::OpenLog::View& v, const model::QSO& before, const model::QSO& after) {
  EditJournal j;
  if (logstore::QsoKey(before) != logstore::QsoKey(after)) j.rekeySeq = v.ReserveJournalSeq();
  j.updateSeq = v.ReserveJournalSeq();
  return j;
}
void appendEdit(LogService& log, const EditJournal& j, const model::QSO& before, const model::QSO& after) {
  // A failure has told every window already; the edit stands.
  if (j.rekeySeq) (void)log.appendToJournal("rekey", *j.rekeySeq, before);
  (void)log.appendToJournal("update", j.updateSeq, after);
}

// Where the contact `at` names stands in `qsos` (see ContactRef). Nothing
// when it is gone (`gone` set) or, named by position alone, out of range.
std::optional<std::size_t> locate(const std::vector<model::QSO>& qsos, const ContactRef& at, bool& gone) {
  if (at.uid) {
    const std::size_t hint = at.index < 0 ? qsos.size() : static_cast<std::size_t>(at.index);
    auto found = logstore::FindContact(qsos, *at.uid, hint);
    gone = !found;
    return found;
  }
  gone = false;
  if (at.index < 0 || at.index >= static_cast<std::int64_t>(qsos.size())) return std::nullopt;
  return static_cast<std::size_t>(at.index);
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

std::string LogService::effectiveStationCall() const {
  const std::string header = openLog_.Read([](const auto& v) { return trimmed(v.log().StationCallsign); });
  if (!header.empty()) return header;
  return trimmed(settings()->myCallsign);
}

std::string LogService::effectiveOperatorCall() const {
  const auto [team, header] = openLog_.Read(
      [](const auto& v) { return std::pair{v.log().TeamLog, trimmed(v.log().OperatorCall)}; });
  const auto cfg = settings();
  if (team) {
    if (auto c = policy_->teamsSessionCall(); !c.empty()) return c;
    if (auto c = policy_->teamsOperatorCall(); !c.empty()) return c;
  } else if (!header.empty()) {
    return header;
  }
  if (auto c = trimmed(cfg->operatorCall); !c.empty()) return c;
  if (!team) {
    if (auto c = trimmed(cfg->myCallsign); !c.empty()) return c;
  }
  return effectiveStationCall();
}

std::string LogService::ownCallsign(std::string_view preferred) const {
  if (auto c = trimmed(preferred); !c.empty()) return c;
  const auto cfg = settings();
  if (auto c = trimmed(cfg->myCallsign); !c.empty()) return c;
  return trimmed(cfg->apMyCallsign);
}

std::pair<bool, std::string> LogService::isSelfQSO(std::string_view call) const {
  const std::string own = ownCallsign(effectiveStationCall());
  if (!own.empty() && util::EqualFoldASCII(own, call)) return {true, std::string(kSelfQSOWarning)};
  return {false, {}};
}

model::QSO LogService::newQSOFromInput(const ParsedQSOInput& p) const {
  model::QSO q;
  q.MyGrid = settings()->myGridsquare;
  q.Operator = effectiveOperatorCall();
  q.StationCallsign = effectiveStationCall();
  applyQSOInput(q, p);
  return q;
}

ParseOutcome LogService::parseAndValidateQSO(const AddQSOInput& in) const {
  ParseContext ctx;
  ctx.isSelfQSO = [this](std::string_view call) { return isSelfQSO(call).first; };
  ctx.clearDXCountryState = [](model::QSO& q) { return clearDXCountryState(q); };
  return parseQSOInput(in, ctx);
}

// ---- changes ----

namespace {

// The first steps of an add or an edit, before any lock: clean the texts,
// parse and check. A failure is written into the answer.
std::optional<ParsedQSOInput> cleanAndParse(const LogService& log, AddQSOInput& in, AddQSOResult& r) {
  sanitizeQSOTextFields(in);
  auto out = log.parseAndValidateQSO(in);
  if (!out.parsed) {
    r.message = std::move(out.message);
    r.warning = std::move(out.warning);
  }
  return std::move(out.parsed);
}

}  // namespace

AddQSOResult LogService::AddQSO(AddQSOInput in, const std::function<void()>& meanwhile,
                                std::optional<std::uint64_t> forGeneration) {
  AddQSOResult r;
  auto parsed = cleanAndParse(*this, in, r);
  if (!parsed) return r;
  model::QSO q = newQSOFromInput(*parsed);
  q.Modified = true;
  q.OriginalIndex = -1;
  tagEvent(*policy_, q);
  policy_->teamsPrepareQSOAs(q, policy_->teamsSessionCall());

  // The first change since the log was read: its session's snapshot can
  // be the file, and the record of this add the rest.
  std::optional<std::pair<std::uint64_t, std::string>> asRead;
  const std::optional<std::uint64_t> reserved = openLog_.Change([&](auto& v) -> std::optional<std::uint64_t> {
    if (forGeneration && *forGeneration != v.generation()) {
      r.message = kLogNoLongerOpen;
      return std::nullopt;
    }
    if (!v.log().Modified && !v.changes().StillModified()) asRead.emplace(v.generation(), v.log().FilePath);
    const std::size_t p = v.qsos().size();
    v.qsos().push_back(q);
    v.NumberContact(v.qsos().back());
    v.log().Modified = true;
    v.changes().MarkAdded(p);
    const std::size_t n = v.ResortOne(p)[p];
    r.success = true;
    r.message = "QSO added";
    r.qso = dataAt(v.log(), n);
    r.index = static_cast<std::int64_t>(n);
    const std::uint64_t seq = v.ReserveJournalSeq();
    queueContactNotice("qso-add", q);
    return seq;
  });
  if (!reserved) return r;
  const std::uint64_t seq = *reserved;
  auto journal = [&](int file) {
    if (asRead) ensureSessionFromReadFile(asRead->first, asRead->second, file);
    if (auto st = appendToJournal("add", seq, q); !st) {
      // The contact stays in the open log; the answer says that a crash
      // before the next save would lose it.
      r.warning = fmt::format(
          "QSO added, but it is not protected against a crash: the session journal could not be written ({}). "
          "Save the log to protect it.",
          st.error().message());
    }
    deliverContactNotices();
  };
  if (!asRead || !meanwhile) {
    journal(-1);
    return r;
  }
  // The first change of a log as read: the journal's session starts with a
  // copy of the file, which takes about as long as a save of the whole log.
  // The two run side by side. The file is opened here, before the save can
  // put another in its place, so that the copy is of the file as read.
  struct File {
    int fd;
    ~File() {
      if (fd >= 0) ::close(fd);
    }
  } file{::open(asRead->second.c_str(), O_RDONLY | O_CLOEXEC)};
  std::exception_ptr failed;
  {
    std::jthread side([&] {
      try {
        journal(file.fd);
      } catch (...) {
        failed = std::current_exception();
      }
    });
    meanwhile();
  }
  if (failed) std::rethrow_exception(failed);
  return r;
}

UpdateQSOResult LogService::UpdateQSO(UpdateQSOInput in) {
  ContactRef at{in.index};
  return UpdateQSO(at, std::move(in));
}

UpdateQSOResult LogService::UpdateQSO(ContactRef& at, UpdateQSOInput in) {
  return updateContact(at, std::move(in), nullptr, nullptr);
}

UpdateQSOResult LogService::updateContact(ContactRef& at, UpdateQSOInput in, const model::QSO* unlessChangedFrom,
                                          bool* changedMeanwhile) {
  UpdateQSOResult r;
  auto parsed = cleanAndParse(*this, in, r);
  if (!parsed) return r;
  const std::string ownCall = policy_->teamsSessionCall();
  const bool teamLog = policy_->teamsOneLogActive();

  model::QSO before, after;
  EditJournal journal;
  const bool changed = openLog_.Change([&](auto& v) {
    auto& qsos = v.qsos();
    bool gone = false;
    const auto found = locate(qsos, at, gone);
    if (!found) {
      r.message = gone ? kContactGone : "Invalid QSO index";
      return false;
    }
    const std::size_t i = *found;
    if (auto refusal = policy_->teamsLockoutViolation(teamLog, ownCall, qsos[i]); !refusal.empty()) {
      r.message = std::move(refusal);
      return false;
    }
    if (unlessChangedFrom && !(qsos[i] == *unlessChangedFrom)) {
      r.message = "The QSO changed meanwhile. Nothing was changed.";
      if (changedMeanwhile) *changedMeanwhile = true;
      return false;
    }
    at = {static_cast<std::int64_t>(i), qsos[i].Serial.value};
    before = qsos[i];
    v.changes().MarkEdited(i, before, /*count=*/false);
    model::QSO& q = qsos[i];
    applyQSOInput(q, *parsed);
    applyLoggedAsInput(q, in);
    q.Modified = true;
    policy_->teamsPrepareQSOAs(q, ownCall);
    v.log().Modified = true;
    after = q;
    std::size_t n = i;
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
    queueContactNotice("qso-edit", after);
    return true;
  });
  if (!changed) return r;
  appendEdit(*this, journal, before, after);
  deliverContactNotices();
  return r;
}

FillQSOOutcome LogService::FillQSO(ContactRef& at, const FillQSOInput& fill) {
  // The fields a lookup completes.
  static constexpr std::string AddQSOInput::*kFields[] = {
      &AddQSOInput::name,    &AddQSOInput::vorq, &AddQSOInput::qth,  &AddQSOInput::state,   &AddQSOInput::spc,
      &AddQSOInput::country, &AddQSOInput::dxcc, &AddQSOInput::grid, &AddQSOInput::comment,
  };
  // The contact is read, the fill decided on it and stored as an edit only
  // while the contact is still as read: a change that came in between (the
  // edit window, a teammate, a save) has the fill decided again.
  constexpr int kAttempts = 8;
  FillQSOOutcome out;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    bool gone = false;
    std::int64_t index = 0;
    auto seen = openLog_.Read([&](const auto& v) -> std::optional<model::QSO> {
      const auto found = locate(v.qsos(), at, gone);
      if (!found) return std::nullopt;
      index = static_cast<std::int64_t>(*found);
      return v.qsos()[*found];
    });
    if (!seen) {
      out.result.message = gone ? kContactGone : "Invalid QSO index";
      return out;
    }
    UpdateQSOInput in = editInputOf(*seen);
    in.index = index;
    bool any = false;
    for (const auto field : kFields) {
      const std::string_view value = util::TrimSpace(fill.fields.*field);
      std::string& stored = in.*field;
      if (value.empty() || util::TrimSpace(stored) != util::TrimSpace(fill.was.*field) || stored == value) continue;
      stored = std::string(value);
      any = true;
    }
    if (!any) {
      out.result = {true, "Nothing to fill", {}, qsoToQSOData(*seen, index + 1), index};
      out.result.qso.masterIndex = index;
      return out;
    }
    bool changedMeanwhile = false;
    out.result = updateContact(at, std::move(in), &*seen, &changedMeanwhile);
    if (!changedMeanwhile) {
      out.changed = out.result.success;
      return out;
    }
  }
  return out;
}

DeleteQSOResult LogService::DeleteQSO(std::int64_t index) {
  ContactRef at{index};
  return DeleteQSO(at);
}

DeleteQSOResult LogService::DeleteQSO(ContactRef& at) {
  ensureSession();
  const std::string ownCall = policy_->teamsSessionCall();
  const bool teamLog = policy_->teamsOneLogActive();
  model::QSO removed;
  std::uint64_t seq = 0;
  auto refused = openLog_.Change([&](auto& v) -> std::optional<DeleteQSOResult> {
    auto& qsos = v.qsos();
    bool gone = false;
    const auto found = locate(qsos, at, gone);
    if (gone) return DeleteQSOResult{false, std::string(kContactGone)};
    if (!found) {
      return DeleteQSOResult{false, fmt::format("Invalid QSO index {} (have {} QSOs)", at.index, qsos.size())};
    }
    const std::size_t i = *found;
    if (auto refusal = policy_->teamsLockoutViolation(teamLog, ownCall, qsos[i]); !refusal.empty()) {
      return DeleteQSOResult{false, std::move(refusal)};
    }
    at = {static_cast<std::int64_t>(i), qsos[i].Serial.value};
    v.log().Modified = v.changes().MarkDeleted(i);
    removed = std::move(qsos[i]);
    qsos.erase(qsos.begin() + static_cast<std::ptrdiff_t>(i));
    seq = v.ReserveJournalSeq();
    queueContactNotice("qso-delete", removed);
    return std::nullopt;
  });
  if (refused) return *refused;
  // A failure has told every window already; the deletion stands.
  (void)appendToJournal("delete", seq, removed);
  deliverContactNotices();
  return {true, "QSO deleted"};
}

namespace {

// Where each serial of `uids` stands in `qsos`, in the order of `uids`
// (a serial named again is left out): the position, or nothing for one no
// longer in the log. One pass over the log, whatever the number chosen.
std::vector<std::pair<std::uint64_t, std::optional<std::size_t>>> positionsOf(const std::vector<model::QSO>& qsos,
                                                                            const std::vector<std::uint64_t>& uids) {
  std::unordered_map<std::uint64_t, std::optional<std::size_t>> at;
  at.reserve(uids.size());
  for (auto uid : uids) at.try_emplace(uid);
  for (std::size_t i = 0; i < qsos.size(); ++i) {
    if (auto it = at.find(qsos[i].Serial.value); it != at.end()) it->second = i;
  }
  std::vector<std::pair<std::uint64_t, std::optional<std::size_t>>> out;
  out.reserve(at.size());
  for (auto uid : uids) {
    auto it = at.find(uid);
    if (it == at.end()) continue;
    out.emplace_back(uid, it->second);
    at.erase(it);
  }
  return out;
}

// Each chosen contact of `uids` still in the log that `refusal` (its reason,
// or empty) lets through is counted done and handed to `take` with its
// position; the others are refused in `res` with their reason.
template <typename Refusal, typename Take>
void forEachChosen(const std::vector<model::QSO>& qsos, const std::vector<std::uint64_t>& uids,
                   ChosenChangeResult& res, const Refusal& refusal, const Take& take) {
  for (const auto& [uid, found] : positionsOf(qsos, uids)) {
    std::string why = found ? refusal(*found) : std::string(kContactGone);
    if (!why.empty()) {
      res.refused.push_back({uid, std::move(why)});
      continue;
    }
    res.done.push_back(uid);
    take(uid, *found);
  }
}

// Takes the contacts at `ascending` (increasing positions) out of `qsos`,
// keeping the order of the rest; answers them in that order.
std::vector<model::QSO> removeAt(std::vector<model::QSO>& qsos, const std::vector<std::size_t>& ascending) {
  std::vector<model::QSO> out;
  out.reserve(ascending.size());
  std::size_t keep = 0, next = 0;
  for (std::size_t i = 0; i < qsos.size(); ++i) {
    if (next < ascending.size() && ascending[next] == i) {
      out.push_back(std::move(qsos[i]));
      ++next;
      continue;
    }
    if (keep != i) qsos[keep] = std::move(qsos[i]);
    ++keep;
  }
  qsos.erase(qsos.begin() + static_cast<std::ptrdiff_t>(keep), qsos.end());
  return out;
}

// Why the undo of the contact at i cannot be done, or empty: the team's
// lock-out, nothing unsaved, an edit without its earlier values.
std::string revertRefusal(logstore::OpenLog::View& v, std::size_t i, std::string lockout) {
  if (!lockout.empty()) return lockout;
  const model::QSO& q = v.qsos()[i];
  if (!q.Modified) return "QSO has no unsaved changes";
  if (!v.changes().IsAdded(i) && !v.changes().Original(q.OriginalIndex)) {
    return "No original snapshot available for this QSO";
  }
  return {};
}

// Puts the edited contact at i back to its values before the edits (its
// serial and team id kept); answers the values it replaced.
model::QSO restoreOriginal(logstore::OpenLog::View& v, std::size_t i) {
  auto& qsos = v.qsos();
  auto original = v.changes().TakeOriginal(i, qsos[i].OriginalIndex);
  model::QSO replaced = qsos[i];
  const std::string* id = replaced.AppFields.Find(kTeamQSOIDField);
  if (id && !id->empty() && !original->AppFields.Contains(kTeamQSOIDField)) {
    original->AppFields.Set(std::string(kTeamQSOIDField), *id);
  }
  original->Serial = qsos[i].Serial;  // the same contact, its earlier values
  qsos[i] = std::move(*original);
  return replaced;
}

}  // namespace

std::vector<std::pair<std::uint64_t, model::QSO>> LogService::takeOutChosen(logstore::OpenLog::View& v,
                                                                            std::vector<std::size_t> positions,
                                                                            bool forgetAdded) {
  std::sort(positions.begin(), positions.end());
  const bool modified =
      forgetAdded ? v.changes().ForgetAddedAll(positions) : v.changes().MarkDeletedAll(positions);
  v.log().Modified = modified;
  std::vector<std::pair<std::uint64_t, model::QSO>> out;
  out.reserve(positions.size());
  for (auto& q : removeAt(v.qsos(), positions)) {
    queueContactNotice("qso-delete", q);
    out.emplace_back(v.ReserveJournalSeq(), std::move(q));
  }
  return out;
}

ChosenChangeResult LogService::DeleteChosenQSOs(const std::vector<std::uint64_t>& uids) {
  ChosenChangeResult res;
  if (uids.empty()) {
    res.message = "No QSOs selected";
    return res;
  }
  ensureSession();
  const std::string ownCall = policy_->teamsSessionCall();
  const bool teamLog = policy_->teamsOneLogActive();
  std::vector<std::pair<std::uint64_t, model::QSO>> removed;  // journal number, contact
  openLog_.Change([&](auto& v) {
    auto& qsos = v.qsos();
    std::vector<std::size_t> chosen;
    forEachChosen(
        qsos, uids, res, [&](std::size_t i) { return policy_->teamsLockoutViolation(teamLog, ownCall, qsos[i]); },
        [&](std::uint64_t, std::size_t i) { chosen.push_back(i); });
    if (!chosen.empty()) removed = takeOutChosen(v, std::move(chosen), false);
  });
  // A failure has told every window already; the deletions stand.
  for (const auto& [seq, q] : removed) (void)appendToJournal("delete", seq, q);
  deliverContactNotices();
  res.success = true;
  res.message = fmt::format("Deleted {} of {} QSOs", res.done.size(), res.done.size() + res.refused.size());
  return res;
}

RevertQSOResult LogService::RevertQSO(std::int64_t index) {
  ContactRef at{index};
  return RevertQSO(at);
}

RevertQSOResult LogService::RevertQSO(ContactRef& at) {
  const std::string ownCall = policy_->teamsSessionCall();
  const bool teamLog = policy_->teamsOneLogActive();
  RevertQSOResult res;
  model::QSO reverted, replaced;
  std::optional<std::uint64_t> deleteSeq;
  EditJournal journal;
  const bool changed = openLog_.Change([&](auto& v) {
    auto& qsos = v.qsos();
    bool gone = false;
    const auto found = locate(qsos, at, gone);
    if (!found) {
      res.message = gone ? kContactGone : "Invalid QSO index";
      return false;
    }
    const std::size_t i = *found;
    res.message = revertRefusal(v, i, policy_->teamsLockoutViolation(teamLog, ownCall, qsos[i]));
    if (!res.message.empty()) return false;
    at = {static_cast<std::int64_t>(i), qsos[i].Serial.value};
    if (v.changes().IsAdded(i)) {
      v.log().Modified = v.changes().ForgetAdded(i);
      reverted = std::move(qsos[i]);
      qsos.erase(qsos.begin() + static_cast<std::ptrdiff_t>(i));
      res = {true, "New QSO removed", "deleted", 0};
      deleteSeq = v.ReserveJournalSeq();
      queueContactNotice("qso-delete", reverted);
      return true;
    }
    replaced = restoreOriginal(v, i);
    const std::size_t n = v.ResortOne(i)[i];
    v.log().Modified = v.changes().StillModified();
    res = {true, "QSO restored to original", "restored", static_cast<std::int64_t>(n)};
    reverted = qsos[n];
    journal = reserveEdit(v, replaced, reverted);
    queueContactNotice("qso-edit", reverted);
    return true;
  });
  if (!changed) return res;
  if (deleteSeq) {
    (void)appendToJournal("delete", *deleteSeq, reverted);
  } else {
    appendEdit(*this, journal, replaced, reverted);
  }
  deliverContactNotices();
  return res;
}

ChosenChangeResult LogService::RevertChosenQSOs(const std::vector<std::uint64_t>& uids) {
  ChosenChangeResult res;
  if (uids.empty()) {
    res.message = "No QSOs selected";
    return res;
  }
  const std::string ownCall = policy_->teamsSessionCall();
  const bool teamLog = policy_->teamsOneLogActive();
  struct Restored {
    EditJournal journal;
    model::QSO replaced, reverted;
  };
  std::vector<Restored> restored;
  std::vector<std::pair<std::uint64_t, model::QSO>> removed;  // journal number, contact
  openLog_.Change([&](auto& v) {
    auto& qsos = v.qsos();
    std::vector<std::size_t> added;
    const auto refusal = [&](std::size_t i) {
      return revertRefusal(v, i, policy_->teamsLockoutViolation(teamLog, ownCall, qsos[i]));
    };
    forEachChosen(qsos, uids, res, refusal, [&](std::uint64_t uid, std::size_t i) {
      if (v.changes().IsAdded(i)) {
        added.push_back(i);
        res.removed.push_back(uid);
        return;
      }
      // Restored in place; the list is sorted once they all are.
      model::QSO replaced = restoreOriginal(v, i);
      const EditJournal journal = reserveEdit(v, replaced, qsos[i]);
      queueContactNotice("qso-edit", qsos[i]);
      restored.push_back({journal, std::move(replaced), qsos[i]});
    });
    if (!added.empty()) removed = takeOutChosen(v, std::move(added), true);
    if (!restored.empty()) v.Resort();
    if (!res.done.empty()) v.log().Modified = v.changes().StillModified();
  });
  // A failure has told every window already; the undo stands.
  for (const auto& r : restored) appendEdit(*this, r.journal, r.replaced, r.reverted);
  for (const auto& [seq, q] : removed) (void)appendToJournal("delete", seq, q);
  deliverContactNotices();
  res.success = true;
  res.message = fmt::format("Reverted {} of {} QSOs", res.done.size(), res.done.size() + res.refused.size());
  return res;
}

// ---- reading ----

std::int64_t LogService::currentQSOCount() const {
  return openLog_.Read([](const auto& v) { return static_cast<std::int64_t>(v.qsos().size()); });
}

std::optional<QSOData> LogService::GetQSOByIndex(std::int64_t index, std::optional<std::uint64_t> uid) const {
  return openLog_.Read([&](const auto& v) -> std::optional<QSOData> {
    bool gone = false;
    const auto found = locate(v.qsos(), ContactRef{index, uid}, gone);
    if (!found) return std::nullopt;
    return dataAt(v.log(), *found);
  });
}

PageResult LogService::GetQSOPage(std::int64_t offset, std::int64_t limit) const {
  PageResult r;
  r.offset = offset;
  r.limit = limit;
  openLog_.Read([&](const auto& v) {
    r.total = static_cast<std::int64_t>(v.qsos().size());
    r.sortField = v.sortField();
    r.sortOrder = v.sortOrder();
    if (offset < 0 || offset >= r.total) return;
    const std::int64_t end = std::min(r.total, offset + std::max<std::int64_t>(limit, 0));
    r.rows.reserve(static_cast<std::size_t>(end - offset));
    for (std::int64_t i = offset; i < end; ++i) r.rows.push_back(dataAt(v.log(), static_cast<std::size_t>(i)));
  });
  return r;
}

SerialsResult LogService::GetSerials(std::int64_t offset, std::int64_t limit) const {
  SerialsResult r;
  r.offset = offset;
  openLog_.Read([&](const auto& v) {
    const auto& qsos = v.qsos();
    r.total = static_cast<std::int64_t>(qsos.size());
    if (offset < 0 || offset >= r.total) return;
    const std::int64_t end = limit < 1 ? r.total : std::min(r.total, offset + limit);
    r.uids.reserve(static_cast<std::size_t>(end - offset));
    for (std::int64_t i = offset; i < end; ++i) r.uids.push_back(qsos[static_cast<std::size_t>(i)].Serial.value);
  });
  return r;
}

void LogService::SortQSOsBy(std::string_view field, int order) {
  openLog_.Change([&](auto& v) {
    v.SetSortOrder(std::string(field), order);
    v.Resort();
  });
}

SearchResult LogService::SearchQSOs(const SearchRequest& req) const {
  std::optional<SprintParticipation> sprint;
  if (req.sprintOnly) sprint = policy_->activeSprintInfo();
  return openLog_.Read([&](const auto& v) {
    const auto& qsos = v.qsos();
    if (!sprint) return searchQSOs(qsos, nullptr, req);
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < qsos.size(); ++i) {
      if (qsoInActiveSprint(qsos[i], sprint)) candidates.push_back(i);
    }
    return searchQSOs(qsos, &candidates, req);
  });
}

// ---- immediate save ----

std::optional<SaveResult> LogService::immediateSave(bool announce) {
  const bool team = openLog_.Read([](const auto& v) { return v.log().TeamLog; });
  if (!team && !settings()->immediateSaveQso) return std::nullopt;
  const SaveResult s = SaveADIFFile(false);
  if (announce) announceImmediateSave(s);
  return s;
}

void LogService::announceImmediateSave(const SaveResult& s) {
  if (s.success) {
    boost::json::object data{{"filePath", s.filePath}, {"qsoCount", s.qsoCount}, {"silent", true}};
    broadcast("log-saved", boost::json::value(std::move(data)));
    return;
  }
  if (s.staleFile) {
    logger::Line("immediate-save: stale file detected, broadcasting file-changed-on-disk");
    // The file's own time, as the watcher sends it, so that the main
    // window's "Ignore" holds for this change and asks again for the next.
    const std::string path = openLogPath();
    broadcastFileChangedOnDisk(path, logstore::StatModTime(path));
    return;
  }
  logger::Printf("immediate-save failed: {}", s.message);
}

// ---- after a change ----

void LogService::afterContactChange(bool save) {
  signalStats();
  if (save) (void)immediateSave();
  observer_->contactsRefreshed();
}

void LogService::queueContactNotice(std::string kind, model::QSO q) {
  util::MutexLock lock(noticeMu_);
  notices_.emplace_back(std::move(kind), std::move(q));
}

void LogService::deliverContactNotices() {
  {
    util::MutexLock lock(noticeMu_);
    if (delivering_) return;  // that thread hands ours out too
    delivering_ = true;
  }
  for (;;) {
    std::pair<std::string, model::QSO> next;
    {
      util::MutexLock lock(noticeMu_);
      if (notices_.empty()) {
        delivering_ = false;
        return;
      }
      next = std::move(notices_.front());
      notices_.pop_front();
    }
    try {
      observer_->contactChanged(next.first, next.second);
    } catch (...) {
      util::MutexLock lock(noticeMu_);
      delivering_ = false;
      throw;
    }
  }
}

}  // namespace vorq::app
