// Contacts of the team event on their way to the relay: the team id a
// contact gets, which contacts belong to the event, the record that goes on
// the wire, and the sends through the team log's outbox. Every own change
// stays in the outbox until the relay's echo of it is in the session's
// replica; each connection that has caught up with the event session gets
// again, in order, every change not yet written on it (team_outbox.hpp).
#include "app/teams/teams_service.hpp"
#include "logger/logger.hpp"
#include "sprints/calendar.hpp"
#include "util/text.hpp"

namespace vorq::app::teams {

namespace {

constexpr std::string_view kAdd = "qso-add";
constexpr std::string_view kEdit = "qso-edit";
constexpr std::string_view kDelete = "qso-delete";

}  // namespace

std::string TeamsService::teamsSessionCall() const {
  auto s = teamsSession();
  return s ? s->identity().call : std::string();
}

std::shared_ptr<Session> TeamsService::teamsReplicationTarget(const model::QSO& q) const {
  auto s = teamsSession();
  if (!s) return nullptr;
  const auto [event, station] = s->EventAndStation();
  if (!event) return nullptr;
  if (!util::EqualFoldASCII(util::TrimSpace(q.StationCallsign.view()), util::TrimSpace(station))) return nullptr;
  const auto t = sprints::qsoDateTimeUTC(q);
  if (!t || *t < event->event.start || *t >= event->event.end) return nullptr;
  return s;
}

void TeamsService::teamsPrepareQSO(model::QSO& q) const { teamsPrepareQSOAs(q, teamsSessionCall()); }

void TeamsService::teamsPrepareQSOAs(model::QSO& q, std::string_view call) const {
  if (util::TrimSpace(call).empty()) return;
  if (!teamsReplicationTarget(q)) return;
  if (const std::string* id = q.AppFields.Find(kTeamQSOIDField); id && !id->empty()) return;
  q.AppFields.Set(kTeamQSOIDField, mintTeamQSOID(util::TrimSpace(call)));
}

void TeamsService::teamsReplicate(std::string_view op, const model::QSO& q) {
  if (op != kAdd && op != kEdit && op != kDelete) return;
  const std::string* id = q.AppFields.Find(kTeamQSOIDField);
  if (!id || id->empty()) return;
  std::shared_ptr<Session> s;
  if (op == kAdd) {
    s = teamsReplicationTarget(q);
  } else {
    // Edits and deletes concern the team only while its log is the one
    // being changed.
    s = teamsSession();
    if (s && !teamsOneLogActive()) s.reset();
  }
  if (!s) return;
  const auto event = s->EventAndStation().first;
  const std::string teamLog = teamsActiveTeamLogPath();
  if (!event || teamLog.empty()) return;
  OutboxChange c{.op = std::string(op), .id = *id, .adif = op == kDelete ? "" : teamsWireADIF(q), .epoch = event->epoch};
  {
    util::MutexLock lk(outMu_);
    lastOwnChange_[c.id] = {++ownChanges_, c.epoch};
    TeamOutbox* box = outboxLocked(teamLog);
    box->add(std::move(c));
    saveOutboxLocked();
  }
  schedulePump();
}

uint64_t TeamsService::teamsOwnChangeMark() const {
  util::MutexLock lk(outMu_);
  return ownChanges_;
}

bool TeamsService::teamsOwnChangeQueued(std::string_view id, std::string_view epoch, uint64_t mark) const {
  util::MutexLock lk(outMu_);
  if (outbox_ && outbox_->hasChange(id, epoch)) return true;
  const auto it = lastOwnChange_.find(id);
  return it != lastOwnChange_.end() && it->second.number > mark && it->second.epoch == epoch;
}

TeamOutbox* TeamsService::outboxLocked(const std::string& teamLog) const {
  if (teamLog.empty()) return nullptr;
  if (!outbox_ || outbox_->teamLog() != teamLog) {
    outbox_ = TeamOutbox::Load(teamLog);
    // A damaged file found: the Team window says so.
    if (outbox_->damage()) dirty_.store(true);
  }
  return &*outbox_;
}

void TeamsService::saveOutboxLocked() {
  if (!outbox_) return;
  // Kept in memory either way; the next change tries the file again.
  if (auto st = outbox_->save(); !st) logger::Printf("teams: outbox save: {}", st.error().message());
}

void TeamsService::teamsOnSynced(Session* from, const std::string& epoch, uint64_t connection) {
  auto s = teamsSession();
  if (!s || s.get() != from) return;
  const std::string teamLog = teamsActiveTeamLogPath();
  if (teamLog.empty()) return;
  std::vector<std::string> ids;
  {
    util::MutexLock lk(outMu_);
    ids = outboxLocked(teamLog)->pendingIDs();
  }
  // The replay is in the replica now: what the relay processed before the
  // connection broke is settled there, not sent twice.
  const auto replica = s->ReplicatedOf(ids);
  {
    util::MutexLock lk(outMu_);
    TeamOutbox* box = outboxLocked(teamLog);
    const bool settled = box->settle(replica);
    if (box->resume(epoch, connection) || settled) saveOutboxLocked();
    readySess_ = s;
    readyConn_ = connection;
  }
  schedulePump();
}

void TeamsService::teamsSettleOutbox() {
  std::string teamLog;
  std::vector<std::string> ids;
  {
    util::MutexLock lk(outMu_);
    if (!outbox_ || outbox_->entries().empty()) return;
    teamLog = outbox_->teamLog();
    ids = outbox_->pendingIDs();
  }
  auto s = teamsSession();
  if (!s) return;
  const auto replica = s->ReplicatedOf(ids);
  util::MutexLock lk(outMu_);
  if (outbox_ && outbox_->teamLog() == teamLog && outbox_->settle(replica)) saveOutboxLocked();
}

void TeamsService::teamsOnOwnRefused(Session* from, uint64_t connection, bool forGood) {
  auto s = teamsSession();
  if (!s || s.get() != from) return;
  dirty_.store(true);
  // Refused for good: the next connection's catch-up sends them again.
  if (forGood) return;
  // What the relay took after all has its echo on the way: settled first,
  // so that only the refused go again.
  teamsSettleOutbox();
  util::MutexLock lk(outMu_);
  if (outbox_) (void)outbox_->unsend(connection);
}

void TeamsService::teamsRetryOutbox() {
  {
    util::MutexLock lk(outMu_);
    if (!outbox_ || readyConn_ == 0 || !outbox_->nextUnsent()) return;
  }
  schedulePump();
}

void TeamsService::schedulePump() {
  {
    util::MutexLock lk(outMu_);
    if (pumpQueued_) return;
    pumpQueued_ = true;
  }
  teamsEnqueue([this] {
    {
      util::MutexLock lk(outMu_);
      pumpQueued_ = false;
    }
    teamsPumpOutbox();
  });
}

void TeamsService::teamsPumpOutbox() {
  auto s = teamsSession();
  if (!s) return;
  // A change sent again after a refusal may have been taken after all.
  teamsSettleOutbox();
  bool wrote = false;
  for (;;) {
    OutboxChange c;
    std::string teamLog;
    uint64_t serial = 0, ready = 0;
    {
      util::MutexLock lk(outMu_);
      if (!outbox_ || readyConn_ == 0 || readySess_.lock() != s) break;
      const TeamOutbox::Entry* e = outbox_->nextUnsent();
      if (!e) break;
      c = e->change;
      serial = e->serial;
      teamLog = outbox_->teamLog();
      ready = readyConn_;
      // Marked before the write: a refusal that comes while it is under
      // way marks it unsent again, and stays so.
      outbox_->markSent(serial, ready);
    }
    // Only on the connection that caught up: one opened since has its own
    // catch-up coming, after which the change goes (once) in its order.
    const auto sent = s->QSOSend(c.op, c.id, c.adif, ready);
    wrote = wrote || sent.has_value();
    util::MutexLock lk(outMu_);
    if (!outbox_ || outbox_->teamLog() != teamLog) break;
    if (sent) continue;
    outbox_->markSent(serial, 0);
    // The relay asked to slow down: the pump goes again once a tick finds
    // the pause over (teamsRetryOutbox).
    if (sent.error().is(vorq::teams::kHeldOff)) break;
    logger::Printf("teams: replicate {} {}: {}", c.op, c.id, sent.error().message());
    if (sent.error().is(vorq::teams::kRecordRefused)) {
      // It would only be refused again.
      outbox_->drop(serial);
      saveOutboxLocked();
      continue;
    }
    // Not connected, no event session, a failed write: the next catch-up
    // sends it (unless one came meanwhile).
    if (readyConn_ == ready) readyConn_ = 0;
    break;
  }
  // Teammates see the operator's contact count move with each contact.
  if (wrote) teamsPublishStatus();
}

std::vector<OutboxChange> TeamsService::outboxPending() const {
  const std::string teamLog = teamsActiveTeamLogPath();
  util::MutexLock lk(outMu_);
  std::vector<OutboxChange> out;
  if (TeamOutbox* box = outboxLocked(teamLog)) {
    for (const auto& e : box->entries()) out.push_back(e.change);
  }
  return out;
}

std::string TeamsService::outboxNotice() const {
  util::MutexLock lk(outMu_);
  return outbox_ && outbox_->damage() ? outbox_->damage()->notice() : std::string();
}

std::set<std::string, std::less<>> TeamsService::teamsOwnDeleted() const {
  const std::string teamLog = teamsActiveTeamLogPath();
  util::MutexLock lk(outMu_);
  TeamOutbox* box = outboxLocked(teamLog);
  return box ? box->deleted() : std::set<std::string, std::less<>>{};
}

}  // namespace vorq::app::teams
