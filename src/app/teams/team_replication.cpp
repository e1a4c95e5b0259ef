// Contacts of the team event on their way to the relay: the team id a
// contact gets, which contacts belong to the event, the record that goes on
// the wire, and the sends through the outbox. A failed edit or delete of an
// own contact is kept (the newest per id) and sent again once the relay
// client has adopted the same event session anew and resent its adds, so
// that a change made while the relay could not be reached is not lost.
#include <sys/random.h>

#include <cerrno>
#include <random>

#include "adif/writer.hpp"
#include "app/teams/teams_service.hpp"
#include "logger/logger.hpp"
#include "sprints/calendar.hpp"
#include "util/text.hpp"

namespace vorq::app::teams {

namespace {

constexpr std::string_view kAdd = "qso-add";
constexpr std::string_view kEdit = "qso-edit";
constexpr std::string_view kDelete = "qso-delete";

void secureRandom(unsigned char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::getrandom(buf + got, n - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r < 0 && errno != EINTR) {
      break;
    }
  }
  if (got == n) return;
  // No getrandom (an old kernel): the library's device is the system's
  // random source too.
  std::random_device dev;
  for (; got < n; ++got) buf[got] = static_cast<unsigned char>(dev());
}

// The longest prefix of at most `n` bytes that does not end inside a
// character.
std::size_t cutAtCharacter(std::string_view s, std::size_t n) {
  if (n >= s.size()) return s.size();
  for (int back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80; ++back) --n;
  return n;
}

// Whether the relay client can take `id` as one of `call`'s: the call in
// upper case, "-", a suffix, at most the relay's id length.
bool ownSendableID(std::string_view id, std::string_view call) {
  const std::string prefix = util::ToUpper(call) + "-";
  return id.size() > prefix.size() && id.size() <= vorq::teams::kMaxQSOIDBytes && id.starts_with(prefix);
}

}  // namespace

std::string mintTeamQSOID(std::string_view call) {
  unsigned char bytes[16];
  secureRandom(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = util::ToUpper(call);
  id.reserve(id.size() + 1 + 2 * sizeof bytes);
  id.push_back('-');
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0x0F]);
  }
  return id;
}

std::string teamsRenderADIF(const model::QSO& q) {
  std::string text = adif::FormatQSORecord(q);
  if (text.size() <= vorq::teams::kMaxADIFBytes) return text;
  model::QSO cut = q;
  for (model::Text model::QSO::*field : {&model::QSO::Comment, &model::QSO::QTH, &model::QSO::Name}) {
    while (text.size() > vorq::teams::kMaxADIFBytes) {
      const std::string value = (cut.*field).str();
      if (value.empty()) break;
      const std::size_t excess = text.size() - vorq::teams::kMaxADIFBytes;
      const std::size_t keep = excess >= value.size() ? 0 : cutAtCharacter(value, value.size() - excess);
      cut.*field = std::string_view(value).substr(0, keep);
      text = adif::FormatQSORecord(cut);
    }
  }
  return text;
}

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
    const std::string record = teamsRenderADIF(send.qso);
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
