// Contacts of the team event on their way to the relay: the team id a
// contact gets, which contacts belong to the event, the record that goes on
// the wire, and the sends through the outbox. A failed edit or delete of an
// own contact is kept (the newest per id) and sent again once the relay
// client has adopted the same event session anew and resent its adds, so
// that a change made while the relay could not be reached is not lost.
#include "app/teams/teams_service.hpp"
#include "logger/logger.hpp"
#include "sprints/calendar.hpp"
#include "util/text.hpp"

namespace vorq::app::teams {

namespace {

constexpr std::string_view kAdd = "qso-add";
constexpr std::string_view kEdit = "qso-edit";
constexpr std::string_view kDelete = "qso-delete";

// Whether the relay client can take `id` as one of `call`'s: the call in
// upper case, "-", a suffix, at most the relay's id length.
bool ownSendableID(std::string_view id, std::string_view call) {
  const std::string prefix = util::ToUpper(call) + "-";
  return id.size() > prefix.size() && id.size() <= vorq::teams::kMaxQSOIDBytes && id.starts_with(prefix);
}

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
  teamsEnqueueSend(TeamSend{.op = std::string(op), .id = *id, .qso = q, .epoch = event ? event->epoch : ""},
                   std::move(s));
}

void TeamsService::teamsEnqueueSend(TeamSend send, std::shared_ptr<Session> s) {
  if (send.stamp == 0) {
    util::MutexLock lk(outMu_);
    send.stamp = ++sendStamp_;
  }
  teamsEnqueue([this, send = std::move(send), s = std::move(s)] { teamsSendNow(send, s); });
}

void TeamsService::teamsSendNow(const TeamSend& send, const std::shared_ptr<Session>& s) {
  util::Status st;
  bool fits = true;
  if (send.op == kAdd || send.op == kEdit) {
    const std::string record = teamsWireADIF(send.qso);
    fits = record.size() <= vorq::teams::kMaxADIFBytes;
    st = send.op == kAdd ? s->QSOAdd(send.id, record) : s->QSOEdit(send.id, record);
  } else if (send.op == kDelete) {
    st = s->QSODelete(send.id);
  } else {
    teamsPublishStatus();
    return;
  }
  {
    util::MutexLock lk(outMu_);
    auto it = kept_.find(send.id);
    const bool newerKept = it != kept_.end() && it->second.stamp > send.stamp;
    if (st) {
      // Sent: what was kept for this id is settled, unless it is newer.
      if (it != kept_.end() && !newerKept) {
        kept_.erase(it);
        pendingDeletes_.erase(send.id);
      }
    } else if (send.op != kAdd && !newerKept && fits && ownSendableID(send.id, s->identity().call)) {
      // A refusal of the id or the record would only come again; anything
      // else (no connection, no event session, a failed write) may pass
      // after the next adoption. A lost add needs no keeping: the resync
      // after that adoption sends every own contact the relay lacks.
      kept_.insert_or_assign(send.id, send);
      if (send.op == kDelete) {
        pendingDeletes_.insert(send.id);
      } else {
        pendingDeletes_.erase(send.id);
      }
    }
  }
  if (!st) logger::Printf("teams: replicate {} {}: {}", send.op, send.id, st.error().message());
  teamsPublishStatus();
}

void TeamsService::teamsResendKept(const Session* from, const std::string& epoch) {
  auto s = teamsSession();
  if (!s || s.get() != from) return;
  std::vector<TeamSend> again;
  {
    util::MutexLock lk(outMu_);
    for (auto it = kept_.begin(); it != kept_.end();) {
      if (it->second.epoch == epoch) {
        again.push_back(it->second);
        ++it;
        continue;
      }
      // Another event session: its contacts are not this one's.
      pendingDeletes_.erase(it->first);
      it = kept_.erase(it);
    }
  }
  // Kept until sent: a delete waiting here still keeps the merge from
  // bringing its contact back.
  for (TeamSend& k : again) teamsEnqueueSend(std::move(k), s);
}

std::vector<std::string> TeamsService::keptSendIds() const {
  util::MutexLock lk(outMu_);
  std::vector<std::string> ids;
  for (const auto& [id, k] : kept_) ids.push_back(id);
  return ids;
}

}  // namespace vorq::app::teams
