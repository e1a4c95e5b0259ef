// The team log merge: the relay's replica of the event's contacts turned
// into lines of the open team log once a second, and the own contacts the
// relay client sends again after it adopts an event session.
//
// The merge owns no lock of its own: it reads the session (its lock) before
// it changes the open log, and changes the log only through TeamsLog::change,
// which takes the log's write lock after the journal's. What follows a change
// (the push, the statistics, the save, the observers) runs after the lock is
// released. The resync takes resyncMu_ before all of them and holds it across
// the save, so two resyncs never mint ids at the same time.
#include <algorithm>
#include <set>
#include <filesystem>
#include <fstream>
#include <unordered_set>

#include "adif/reader.hpp"
#include "app/teams/teams_service.hpp"
#include "logger/logger.hpp"
#include "sprints/calendar.hpp"
#include "util/text.hpp"

namespace vorq::app::teams {

namespace json = boost::json;
using vorq::teams::OutgoingQSO;
using vorq::teams::ReplicatedQSO;

namespace {

std::string_view teamIDOf(const model::QSO& q) {
  const std::string* id = q.AppFields.Find(kTeamQSOIDField);
  return id ? std::string_view(*id) : std::string_view();
}

bool sameSession(const std::weak_ptr<Session>& w, const std::shared_ptr<Session>& s) {
  return !w.owner_before(s) && !s.owner_before(w);
}

// A teammate's record as a line of the team log: its own id field, if any,
// gives way to the id the relay keeps it under.
std::optional<model::QSO> parseUnderID(const ReplicatedQSO& r) {
  auto q = teamsParseWireRecord(r.adif);
  if (q) q->AppFields.Set(kTeamQSOIDField, r.id);
  return q;
}

// Removes the contacts at `gone` (highest first) from the log in one pass;
// the tracker drops each one's mark and moves the higher ones down, its
// counts following its marks (a merged removal is no deletion of the user's).
void removeLines(logstore::OpenLog::View& v, const std::vector<std::size_t>& gone) {
  for (std::size_t p : gone) (void)v.changes().ForgetAdded(p);
  auto& qsos = v.qsos();
  std::vector<bool> drop(qsos.size(), false);
  for (std::size_t p : gone) drop[p] = true;
  std::size_t out = 0;
  for (std::size_t i = 0; i < qsos.size(); ++i) {
    if (drop[i]) continue;
    if (out != i) qsos[out] = std::move(qsos[i]);
    ++out;
  }
  qsos.resize(out);
}

std::unordered_map<std::string, std::size_t> indexByID(const std::vector<model::QSO>& qsos) {
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(qsos.size());
  for (std::size_t i = 0; i < qsos.size(); ++i) {
    if (const std::string_view id = teamIDOf(qsos[i]); !id.empty()) index.insert_or_assign(std::string(id), i);
  }
  return index;
}

}  // namespace

std::string teamsAbsPath(const std::string& p) {
  std::error_code ec;
  std::filesystem::path a = std::filesystem::absolute(p, ec);
  if (ec) return p;
  return a.lexically_normal().string();
}

bool TeamsService::teamsMaterialize(TeamsApplied& applied) {
  auto s = teamsSession();
  if (!s || !env_.log || !teamsOneLogActive()) return false;
  const std::string ownPrefix = util::ToUpper(s->identity().call) + "-";
  const bool haveOwn = ownPrefix.size() > 1;

  // A replica that has not changed since the last look holds nothing new:
  // every record in it was considered then.
  const uint64_t version = s->ReplicaVersion();
  if (applied.read && applied.version == version && sameSession(applied.sess, s)) return false;
  // A new event session numbers its records from 1 again: what was applied
  // under the old numbers says nothing of the new ones.
  const auto event = s->EventAndStation().first;
  if (!event) return false;
  // So does a replica filled again from record 1 of the same event session
  // (the relay lost records, and gave their numbers to new ones).
  const uint64_t resets = s->ReplicaResets();
  if (event->epoch != applied.epoch || resets != applied.resets) {
    applied.clear();
    applied.epoch = event->epoch;
    applied.resets = resets;
  }
  const std::vector<ReplicatedQSO> all = s->ReplicatedAll();
  applied.sess = s;
  applied.version = version;
  applied.read = true;

  // Own contacts are only named here (an empty placeholder): the operator's
  // copy always wins, and the relay's is read only when the log lacks it.
  struct Upsert {
    std::string id;
    std::optional<model::QSO> qso;  // none: an own contact
  };
  std::vector<Upsert> upserts;
  std::unordered_set<std::string> deletes;
  std::vector<const ReplicatedQSO*> teammates;
  teammates.reserve(all.size());
  // The operator's deletes, read once an own contact is met.
  std::optional<std::set<std::string, std::less<>>> ownDeleted;
  for (const ReplicatedQSO& r : all) {
    auto [it, fresh] = applied.seqs.try_emplace(r.id, r.seq);
    if (!fresh) {
      if (it->second >= r.seq) continue;
      it->second = r.seq;
    }
    if (r.deleted) {
      deletes.insert(r.id);
    } else if (haveOwn && r.id.starts_with(ownPrefix)) {
      // An own contact the operator deleted stays deleted, whatever the
      // relay still holds of it.
      if (!ownDeleted) ownDeleted = teamsOwnDeleted();
      if (!ownDeleted->contains(r.id)) upserts.push_back({r.id, std::nullopt});
    } else {
      teammates.push_back(&r);
    }
  }
  // Read before the log is locked. (Reading them on several threads costs
  // more processor time than it saves: the threads' memory is handed back
  // to the system at once.)
  upserts.reserve(upserts.size() + teammates.size());
  for (const ReplicatedQSO* r : teammates) {
    if (auto q = parseUnderID(*r)) {
      upserts.push_back({r->id, std::move(q)});
    } else {
      logger::Printf("teams: dropping unparseable record {}", r->id);
    }
  }
  if (upserts.empty() && deletes.empty()) return false;

  const std::string path = teamsActiveTeamLogPath();
  bool open = false, changed = false;
  std::size_t count = 0;
  uint64_t gen = 0;
  const bool ran = env_.log->change([&](logstore::OpenLog::View& v) {
    if (path.empty() || v.log().FilePath.empty() || teamsAbsPath(v.log().FilePath) != path) return;
    open = true;
    auto& qsos = v.qsos();
    auto index = indexByID(qsos);

    std::vector<std::size_t> gone;
    for (const std::string& id : deletes) {
      if (auto it = index.find(id); it != index.end()) gone.push_back(it->second);
    }
    if (!gone.empty()) {
      std::sort(gone.begin(), gone.end(), std::greater<>());
      removeLines(v, gone);
      index = indexByID(qsos);
      changed = true;
    }

    qsos.reserve(qsos.size() + upserts.size());
    std::unordered_map<std::string_view, const ReplicatedQSO*> records;  // built when an own contact is missing
    for (Upsert& u : upserts) {
      auto at = index.find(u.id);
      if (!u.qso) {
        if (at != index.end()) continue;
        if (records.empty()) {
          for (const ReplicatedQSO& r : all)
            if (!r.deleted) records.try_emplace(r.id, &r);
        }
        auto r = records.find(u.id);
        if (r == records.end()) continue;
        u.qso = parseUnderID(*r->second);
        if (!u.qso) continue;
      }
      if (at != index.end()) {
        // The teammate's latest version of the same contact: it stays the
        // contact a window of this program names (its serial goes along).
        u.qso->OriginalIndex = qsos[at->second].OriginalIndex;
        u.qso->Serial = qsos[at->second].Serial;
        qsos[at->second] = std::move(*u.qso);
      } else {
        u.qso->OriginalIndex = -1;
        index.emplace(u.id, qsos.size());
        qsos.push_back(std::move(*u.qso));
      }
      changed = true;
    }
    if (changed) {
      (void)v.Resort();
      v.log().Modified = true;
    }
    count = qsos.size();
    gen = v.generation();
  });
  if (!ran || !open) {
    // Nothing was applied: every record is considered again once the team
    // log is open.
    applied.clear();
    return false;
  }
  if (!changed) return false;

  env_.push.Broadcast("team-log-updated", json::value{{"logGen", gen}, {"qsoCount", count}});
  env_.log->signalStats();
  (void)teamsAutosave();
  if (!teamsOneLogActive()) applied.clear();
  env_.log->contactsRefreshed();
  return true;
}

std::vector<OutgoingQSO> TeamsService::teamsResyncQSOs(const vorq::teams::EventWindow& w) {
  auto s = teamsSession();
  if (!s || !env_.log) return {};
  const auto [event, teamStation] = s->EventAndStation();
  if (!event) return {};
  const std::string station(util::TrimSpace(teamStation));
  const std::string own = util::ToUpper(s->identity().call);
  const std::string ownPrefix = own + "-";
  const auto ownOfEvent = [&](const model::QSO& q) {
    if (!util::EqualFoldASCII(util::TrimSpace(q.StationCallsign.view()), station)) return false;
    if (const std::string_view id = teamIDOf(q); !id.empty() && !id.starts_with(ownPrefix)) return false;
    const auto t = sprints::qsoDateTimeUTC(q);
    return t && *t >= w.start && *t < w.end;
  };

  // A contact the operator deleted is not sent again, even from a file that
  // was saved before the delete.
  const auto deleted = teamsOwnDeleted();
  std::vector<model::QSO> kept;
  if (!teamsOneLogActive()) {
    // The team log's file as it was last saved; no lock is needed for it.
    const std::string path = teamsActiveTeamLogPath();
    if (path.empty()) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    auto r = adif::parseReaderInternal(in, false);
    if (!r) {
      logger::Printf("teams: resync: team log unreadable: {}", r.error().message());
      return {};
    }
    for (model::QSO& q : r->log.QSOs) {
      if (!ownOfEvent(q) || deleted.contains(teamIDOf(q))) continue;
      if (teamIDOf(q).empty()) {
        logger::Printf("teams: resync: skipping id-less own record {} (team log not open)", q.Call.view());
        continue;
      }
      kept.push_back(std::move(q));
    }
  } else {
    util::MutexLock resync(resyncMu_);
    const std::string path = teamsActiveTeamLogPath();
    bool open = false;
    std::unordered_set<std::string> minted;
    const bool ran = env_.log->change([&](logstore::OpenLog::View& v) {
      if (path.empty() || v.log().FilePath.empty() || teamsAbsPath(v.log().FilePath) != path) return;
      open = true;
      for (model::QSO& q : v.qsos()) {
        if (!ownOfEvent(q) || deleted.contains(teamIDOf(q))) continue;
        if (teamIDOf(q).empty()) {
          std::string id = mintTeamQSOID(own);
          q.AppFields.Set(kTeamQSOIDField, id);
          v.log().Modified = true;
          minted.insert(std::move(id));
        }
        kept.push_back(q);
      }
    });
    if (!ran || !open) return {};
    // An id reaches the relay only once the team log holding it is saved:
    // otherwise a restart would mint another id for the same contact.
    if (!minted.empty() && !teamsAutosave()) {
      std::erase_if(kept, [&](const model::QSO& q) { return minted.contains(std::string(teamIDOf(q))); });
      (void)env_.log->change([&](logstore::OpenLog::View& v) {
        for (model::QSO& q : v.qsos()) {
          if (const std::string_view id = teamIDOf(q); !id.empty() && minted.contains(std::string(id)))
            q.AppFields.Erase(kTeamQSOIDField);
        }
      });
      logger::Printf("teams: resync floor: {} minted ids withheld until the team log saves", minted.size());
    }
  }

  std::vector<OutgoingQSO> out;
  out.reserve(kept.size() + deleted.size());
  for (const model::QSO& q : kept) out.push_back({std::string(teamIDOf(q)), teamsWireADIF(q)});
  // The operator's deletes go too: a teammate whose team log still holds
  // such a contact (it was away when the delete went) learns of it only
  // from the event session it comes back to. Absence from the resend says
  // nothing: the owner may be away itself.
  for (const std::string& id : deleted) {
    if (id.starts_with(ownPrefix)) out.push_back({id, "", true});
  }
  return out;
}

}  // namespace vorq::app::teams
