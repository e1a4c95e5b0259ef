// What the relay's frames do to a session's state, how the application reads
// it, and the sends.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "logger/logger.hpp"
#include "teams/session.hpp"
#include "util/fmt_text.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vorq::teams {

using namespace std::chrono_literals;

namespace {

constexpr auto kSendLimit = 5s;

std::size_t countChars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) util::DecodeUTF8(s, i);
  return n;
}

bool isQSOType(std::string_view t) { return t == frame::kQSOAdd || t == frame::kQSOEdit || t == frame::kQSODelete; }

// Whether `id` belongs to `call`: the text before its first "-" is the call
// in upper case. Calls are ASCII as a rule, compared without a copy.
bool ownedBy(std::string_view id, std::string_view call) {
  auto dash = id.find('-');
  if (dash == std::string_view::npos) return false;
  const auto prefix = id.substr(0, dash);
  if (std::any_of(call.begin(), call.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return util::ToUpper(call) == prefix;
  }
  if (prefix.size() != call.size()) return false;
  for (std::size_t i = 0; i < call.size(); ++i) {
    const char c = call[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool positionChanged(const Status& a, const Status& b) {
  if (a.band != b.band || a.op != b.op) return true;
  if (a.freq.has_value() != b.freq.has_value()) return true;
  if (!a.freq) return false;
  return std::llround(*a.freq * 10) != std::llround(*b.freq * 10);
}

std::optional<util::Error> Session::applyFrame(const Conn& conn, ServerFrame f) {
  if (f.t == frame::kWelcome) return applyWelcome(conn, f);
  if (f.t == frame::kSession) return applySessionChange(conn, std::move(f.session));
  if (f.t == frame::kRoster) {
    std::map<std::string, MemberInfo> next;
    for (auto& m : f.members) next[m.call] = m;  // a call listed twice: the later entry
    {
      std::lock_guard lock(mu_);
      presenceLinesLocked(next);
      roster_ = std::move(next);
      if (!f.station.empty()) station_ = f.station;
    }
    notifyUpdate();
    return std::nullopt;
  }
  if (f.t == frame::kSynced) {
    bool current = false;
    uint64_t number = 0;
    int64_t floor = 0;
    {
      std::lock_guard lock(mu_);
      if (session_ && f.epoch == session_->epoch) {
        current = conn_ == conn;
        number = connNumber_;
        if (current && syncSentAt_ && f.seq < syncFloor_) {
          // Every record the relay wrote before it answered the "sync" has
          // a number up to this one: records applied above it were lost by
          // the relay (it restarted without them, keeping the event
          // session), and their numbers go to new records, which would be
          // dropped as applied. What it holds is asked for from record 1,
          // and own contacts it lacks are sent again.
          floor = syncFloor_;
          resetSessionStateLocked();
          session_->seq = f.seq;
          syncFloor_ = 0;
          syncSentAt_ = cfg_.now();
          startResendLocked(session_->event, f.epoch, number, true);
        } else {
          synced_ = true;
          lastSeq_ = std::max(lastSeq_, f.seq);
          if (current) syncSentAt_.reset();
        }
      }
      (void)noteAnswerLocked();
    }
    syncedCv_.notify_all();
    if (floor > 0) {
      logger::Printf("teams: the relay's records of the event session end at {}, below {} already applied: it lost "
                     "records; asking for all it holds",
                     f.seq, floor);
      if (auto st = write(conn, EncodeSync(0, f.epoch), cfg_.writeLimit); !st) return st.error();
      notifyUpdate();
      return std::nullopt;
    }
    if (current && cfg_.onSynced) cfg_.onSynced(f.epoch, number);
    notifyUpdate();
    return std::nullopt;
  }
  if (f.t == frame::kPong) {
    bool available = false;
    {
      std::lock_guard lock(mu_);
      available = noteAnswerLocked();
    }
    if (available) notifyUpdate();
    return std::nullopt;
  }
  if (f.t == frame::kError) {
    bool available = false, refused = false;
    uint64_t number = 0;
    {
      // An answer: the relay processes what this connection writes, though
      // it refused something.
      std::lock_guard lock(mu_);
      available = noteAnswerLocked();
      refused = noteRefusalLocked(conn, f);
      number = connNumber_;
    }
    if (refused) {
      syncedCv_.notify_all();  // the resend, waiting for its echoes
      if (cfg_.onOwnRefused) cfg_.onOwnRefused(number, f.code == errcode::kSessionFull);
    }
    if (available || refused) notifyUpdate();
    if (isTerminal(f.code)) {
      if (f.code == errcode::kEvicted) {
        std::string code;
        {
          std::lock_guard lock(mu_);
          token_.clear();
          code = code_;
        }
        cfg_.tokens->DeleteToken(code, cfg_.identity.call);
      }
      return FatalError{f.code, f.msg}.error();
    }
    if (!f.to.empty()) {
      if (cfg_.onDMFailed) cfg_.onDMFailed(f.to, f.msg);
      return std::nullopt;
    }
    if (f.code == errcode::kSessionActive) return std::nullopt;
    bool kept = false, catchUpRefused = false;
    {
      std::lock_guard lock(mu_);
      if (!lastReject_) {
        lastReject_ = Reject{f.code, f.msg};
        kept = true;
      }
      // A catch-up the relay refused to pace us will never be answered on
      // this connection: rather than wait out its deadline with the gap
      // unfilled, ask again on a new connection after the reconnect delay,
      // which grows with each try.
      catchUpRefused = f.code == errcode::kRateLimited && conn_ == conn && syncSentAt_.has_value();
    }
    if (kept) notifyUpdate();
    if (catchUpRefused) {
      return util::Error(fmt::format("teams: catch-up refused by the relay: {}", util::CutForLog(f.msg)));
    }
    return std::nullopt;
  }
  if (f.isRecord()) {
    applyRecord(f);
    return std::nullopt;
  }
  if ((f.t == frame::kChat || f.t == frame::kDM) && f.from) {
    // A live message, outside the record numbering; one of the operator's
    // own answers what this connection wrote.
    if (util::EqualFoldASCII(f.from->call, cfg_.identity.call)) {
      bool available = false;
      {
        std::lock_guard lock(mu_);
        available = noteAnswerLocked();
      }
      if (available) notifyUpdate();
    }
    if (f.t == frame::kDM) {
      if (cfg_.onDM) cfg_.onDM(DM{*f.from, f.to, f.text, f.ts, 0, true});
      return std::nullopt;
    }
    ChatLine line{f.from->call, f.from->nr, f.text, f.ts, 0, false};
    {
      std::lock_guard lock(mu_);
      appendChatLocked(line);
    }
    if (cfg_.onChat) cfg_.onChat(line);
    notifyUpdate();
  }
  return std::nullopt;
}

std::optional<util::Error> Session::applyFrames(const Conn& conn, std::vector<ServerFrame>& frames,
                                                std::stop_token stop) {
  // One update for each run of records: whoever watches reads the state
  // after it, and sees every record of the run applied.
  bool changed = false;
  for (std::size_t i = 0; i < frames.size();) {
    if (stop.stop_requested()) return util::Error(kSessionClosed);
    if (frames[i].isRecord()) {
      i = applyRecordRun(frames, i, changed);
      continue;
    }
    if (changed) {
      notifyUpdate();
      changed = false;
    }
    if (auto err = applyFrame(conn, std::move(frames[i++]))) return err;
  }
  if (changed) notifyUpdate();
  return std::nullopt;
}

void Session::applyRecord(ServerFrame& f) {
  RecordEffects fx;
  bool applied = false, available = false;
  {
    std::lock_guard lock(mu_);
    const bool wasUnavailable = unavailable_;
    applied = applyRecordLocked(f, fx);
    available = wasUnavailable && !unavailable_;
  }
  if (!applied) {
    // An own record already applied may still end the unavailability.
    if (available) notifyUpdate();
    return;
  }
  recordEffects(f, fx);
  notifyUpdate();
}

std::size_t Session::applyRecordRun(std::vector<ServerFrame>& frames, std::size_t i, bool& applied) {
  RecordEffects fx;
  const ServerFrame* told = nullptr;
  {
    std::lock_guard lock(mu_);
    // An own record, even one already applied, may end the unavailability.
    if (unavailable_) applied = true;
    while (i < frames.size() && frames[i].isRecord()) {
      auto& f = frames[i++];
      if (!applyRecordLocked(f, fx)) continue;
      applied = true;
      // A record that calls out ends the run, so that its callback sees the
      // state as of that record.
      if (fx.dm || fx.announce || fx.notOwner) {
        told = &f;
        break;
      }
    }
  }
  if (told) recordEffects(*told, fx);
  return i;
}

bool Session::applyRecordLocked(ServerFrame& f, RecordEffects& fx) {
  // The relay's record of what this member sent: it processes what this
  // connection writes (a replay of older ones answers the "sync").
  if (util::EqualFoldASCII(f.from->call, cfg_.identity.call)) (void)noteAnswerLocked();
  if (!session_ || f.epoch != session_->epoch || !seen_.insert(f.seq).second) return false;
  // Before its connection's replay has ended a record may lie above a hole.
  if (synced_) lastSeq_ = std::max(lastSeq_, f.seq);
  session_->seq = std::max(session_->seq, f.seq);
  if (f.t == frame::kDM) {
    fx.dm = DM{*f.from, f.to, f.text, f.ts, f.seq, synced_};
  } else if (f.t == frame::kChat || f.t == frame::kJoined || f.t == frame::kLeft) {
    ChatLine line = f.t == frame::kChat ? ChatLine{f.from->call, f.from->nr, f.text, f.ts, f.seq, false}
                                        : ChatLine{f.from->call, f.from->nr,
                                                   f.t == frame::kJoined ? "joined the team" : "left the team",
                                                   f.ts, f.seq, true};
    if (synced_) fx.announce = line;
    appendChatLocked(std::move(line));
  } else if (f.t == frame::kStatus) {
    statuses_[f.from->call] = Status{f.band, f.freq, f.op, f.qsos, f.rate30, f.score};
  } else if (isQSOType(f.t)) {
    // A client sends only its own contacts; one that sends another's is
    // faulty or tampered with, and must not overwrite a teammate's log.
    fx.notOwner = !ownedBy(f.id, f.from->call);
    if (!fx.notOwner && util::EqualFoldASCII(f.from->call, cfg_.identity.call)) noteOwnEchoLocked(f.id);
    if (!fx.notOwner) applyQSORecordLocked(f);
  }
  return true;
}

void Session::recordEffects(const ServerFrame& f, RecordEffects& fx) {
  if (fx.notOwner) logger::Printf("teams: dropping {} {} from {}: not its owner", util::CutForLog(f.t), util::CutForLog(f.id),
                                 util::CutForLog(f.from->call));
  if (fx.dm && cfg_.onDM) cfg_.onDM(*fx.dm);
  if (fx.announce && cfg_.onChat) cfg_.onChat(*fx.announce);
  fx = {};
}

void Session::applyQSORecordLocked(ServerFrame& f) {
  auto it = qsos_.find(f.id);
  if (it != qsos_.end() && it->second.seq >= f.seq) return;
  replicaVersion_.fetch_add(1, std::memory_order_release);
  if (f.t == frame::kQSODelete) {
    if (it == qsos_.end()) it = qsos_.emplace(f.id, ReplicatedQSO{f.id, *f.from, 0, "", false}).first;
    it->second.seq = f.seq;
    it->second.deleted = true;
    it->second.adif.clear();
    return;
  }
  if (it == qsos_.end()) {
    qsos_.emplace_hint(it, f.id, ReplicatedQSO{f.id, std::move(*f.from), f.seq, std::move(f.adif), false});
    return;
  }
  // In place: the entry's strings keep their storage.
  it->second.from = std::move(*f.from);
  it->second.seq = f.seq;
  it->second.adif = std::move(f.adif);
  it->second.deleted = false;
}

void Session::presenceLinesLocked(const std::map<std::string, MemberInfo>& next) {
  std::string ts;
  for (const auto& [call, m] : next) {  // byte order
    auto old = roster_.find(call);
    if (old == roster_.end() || call == cfg_.identity.call || old->second.online == m.online) continue;
    if (ts.empty()) ts = util::FormatRFC3339(cfg_.now());
    appendChatLocked(ChatLine{m.call, m.nr, m.online ? "is back online" : "went offline", ts, 0, true});
  }
}

void Session::resetSessionStateLocked() {
  statuses_.clear();
  qsos_.clear();
  replicaVersion_.fetch_add(1, std::memory_order_release);
  replicaResets_.fetch_add(1, std::memory_order_release);
  seen_.clear();
  lastSeq_ = 0;
  synced_ = false;
  // What the relay refused of the event session before is the new one's
  // resend's to send; a full history was that event session's.
  refusedIDs_.clear();
  ownRefusal_.reset();
  refusedPause_ = {};
  heldOffUntil_ = {};
  historyFull_ = false;
  // The relay replays the new epoch's records; live and presence lines stay.
  std::erase_if(chat_, [](const ChatLine& l) { return l.seq > 0; });
}

void Session::appendChatLocked(ChatLine line) {
  chat_.push_back(std::move(line));
  if (chat_.size() > kMaxChatLines) chat_.erase(chat_.begin(), chat_.begin() + (chat_.size() - kMaxChatLines));
}

util::Status Session::sendPending(const Conn& conn) {
  std::optional<Status> st;
  {
    std::lock_guard lock(mu_);
    if (!pending_ || !session_) return {};
    sentPos_ = pending_;
    st = pending_;
  }
  auto frame = EncodeStatus(*st);
  if (!frame) return {};  // a status too long to send is not sent
  return write(conn, frame, cfg_.writeLimit);
}

void Session::resendOwnQSOs(std::stop_token stop, EventWindow window, std::string epoch, uint64_t connection,
                            uint64_t generation, bool sameVersion) {
  // The relay's replay comes first: what it holds of the operator's own is
  // in the replica once it has ended, and only the rest goes (a program
  // started again asks for the whole epoch and holds every own contact).
  // The connection gives up waiting for it past the keep-alive bound. A
  // later resend supersedes this one.
  auto gone = [&] {
    return closed_ || resendGen_ != generation || connNumber_ != connection || !conn_ || !session_ ||
           session_->epoch != epoch;
  };
  {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested() && !gone() && !synced_) {
      (void)cfg_.waits->WaitUntil(syncedCv_, lock, cfg_.now() + cfg_.pingIdle, stop,
                                  [&] { return gone() || synced_; });
    }
    if (stop.stop_requested() || gone()) return;
  }
  const uint64_t mark = cfg_.ownChangeMark ? cfg_.ownChangeMark() : 0;
  std::vector<OutgoingQSO> list;
  if (cfg_.resyncQSOs) list = cfg_.resyncQSOs(window);
  // Whether the relay holds what the entry says: the contact (in any
  // version, as a later change goes on its own, unless `sameVersion`), or
  // its deletion.
  auto holds = [this, sameVersion](const OutgoingQSO& q) {
    auto it = qsos_.find(q.id);
    if (it == qsos_.end()) return false;
    if (q.deleted) return it->second.deleted;
    return !sameVersion || (!it->second.deleted && it->second.adif == q.adif);
  };
  uint64_t refusals = 0;
  {
    std::lock_guard lock(mu_);
    std::erase_if(list, holds);
    refusals = refusals_;
  }
  // Rounds: the list is written, then its echoes are awaited. A change the
  // relay refuses (it asks to slow down) ends the round; after the pause it
  // asked for, what it does not hold yet is written again, each after the
  // resend's pause.
  std::size_t written = 0;
  for (bool paced = false; !list.empty(); paced = true) {
    std::size_t i = 0;
    for (; i < list.size(); ++i) {
      {
        std::unique_lock lock(mu_);
        if (refusals_ != refusals) break;
        if (paced || written >= kResendBurst) {
          (void)cfg_.waits->WaitUntil(syncedCv_, lock, cfg_.now() + cfg_.resendPause, stop, gone);
        }
        while (!stop.stop_requested() && !gone() && cfg_.now() < heldOffUntil_) {
          (void)cfg_.waits->WaitUntil(syncedCv_, lock, heldOffUntil_, stop, gone);
        }
        if (stop.stop_requested() || gone()) return;
      }
      std::lock_guard writing(qsoWriteMu_);
      Conn conn;
      {
        std::lock_guard lock(mu_);
        if (gone()) return;
        if (refusals_ != refusals) break;
        // Sent by an own change meanwhile, and echoed.
        if (holds(list[i])) continue;
        conn = conn_;
      }
      // Written under qsoWriteMu_: an own change made meanwhile waits for
      // this write, so it is not overtaken by the older copy.
      if (cfg_.ownChangeQueued && cfg_.ownChangeQueued(list[i].id, epoch, mark)) {
        list[i].id.clear();  // the change's to send
        continue;
      }
      auto frame = list[i].deleted ? EncodeQSO(frame::kQSODelete, list[i].id, "")
                                   : EncodeQSO(frame::kQSOAdd, list[i].id, list[i].adif);
      uint64_t note = 0;
      {
        std::lock_guard lock(mu_);
        if (frame) note = noteOwnWriteLocked(conn, list[i].id);
      }
      if (!write(conn, frame, kSendLimit, stop)) {
        std::lock_guard lock(mu_);
        forgetOwnWriteLocked(note);
        return;
      }
      ++written;
    }
    std::erase_if(list, [](const OutgoingQSO& q) { return q.id.empty(); });
    // The echoes, or a refusal. Echoes that never come give the connection
    // up (the keep-alive check), which ends this resend.
    std::unique_lock lock(mu_);
    for (;;) {
      std::erase_if(list, holds);
      if (stop.stop_requested() || gone() || list.empty()) return;
      if (refusals_ != refusals) break;
      (void)cfg_.waits->WaitUntil(syncedCv_, lock, cfg_.now() + cfg_.pingIdle, stop,
                                  [&] { return gone() || refusals_ != refusals || std::all_of(list.begin(), list.end(), holds); });
    }
    refusals = refusals_;
    // Refused for good: the next connection's resend tries again.
    if (historyFull_) return;
    // The pause the relay asked for, during which the echoes of what it
    // took after all come in.
    while (!stop.stop_requested() && !gone() && cfg_.now() < heldOffUntil_) {
      (void)cfg_.waits->WaitUntil(syncedCv_, lock, heldOffUntil_, stop, gone);
    }
  }
}

std::pair<std::optional<SessionInfo>, std::string> Session::EventAndStation() const {
  std::lock_guard lock(mu_);
  return {session_, station_};
}

SessionSnapshot Session::Snapshot() const {
  std::lock_guard lock(mu_);
  SessionSnapshot s;
  s.unavailable = unavailable_;
  s.team = team_;
  s.station = station_;
  s.code = code_;
  s.session = session_;
  s.synced = synced_;
  s.chat = chat_;
  s.lastReject = lastReject_;
  // A welcome alone does not make a connection after a failure usable: the
  // relay must have answered on it.
  s.connected = connected_ && !unavailable_;
  if (unavailable_) s.interruption = interruption_;
  s.ownRefused = refusedIDs_.size();
  s.ownRefusal = ownRefusal_;
  s.historyFull = historyFull_;
  s.members.reserve(roster_.size());
  for (const auto& [call, m] : roster_) {  // the map keeps byte order
    TeamMember tm{.call = m.call, .nr = m.nr, .name = m.name, .online = m.online};
    if (auto st = statuses_.find(call); st != statuses_.end()) {
      tm.hasStatus = true;
      tm.band = st->second.band;
      tm.freq = st->second.freq;
      tm.op = st->second.op;
      tm.qsos = st->second.qsos;
      tm.rate30 = st->second.rate30;
      tm.score = st->second.score;
      s.teamScore += tm.score;
    }
    s.members.push_back(std::move(tm));
  }
  return s;
}

void Session::VisitReplicated(const std::function<void(const ReplicatedQSO&)>& f) const {
  std::lock_guard lock(mu_);
  for (const auto& [id, e] : qsos_) f(e);
}

std::vector<ReplicatedQSO> Session::ReplicatedAll() const {
  std::vector<ReplicatedQSO> out;
  {
    std::lock_guard lock(mu_);
    out.reserve(qsos_.size());
    for (const auto& [id, e] : qsos_) out.push_back(e);
  }
  // The map is in id order already, so a stable sort by number keeps ids in
  // byte order within one number.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
  return out;
}

void Session::SetStatus(const Status& status) {
  Conn conn;
  {
    std::lock_guard lock(mu_);
    pending_ = status;
    if (!conn_ || closed_ || !session_ || (sentPos_ && !positionChanged(*sentPos_, status))) return;
    sentPos_ = status;
    conn = conn_;
  }
  (void)write(conn, EncodeStatus(status), kSendLimit);  // a lost status goes again with the next change
}

util::Status Session::SendChat(std::string_view text) {
  auto t = util::TrimSpace(text);
  auto n = countChars(t);
  if (n < 1 || n > kMaxTextChars) return util::fail(fmt::format("teams: chat must be 1 to {} characters", kMaxTextChars));
  auto conn = openConn();
  if (!conn) return std::unexpected(conn.error());
  return write(*conn, EncodeChat(t), kSendLimit);
}

util::Status Session::SendDM(std::string_view to, std::string_view text) {
  auto call = util::ToUpper(util::TrimSpace(to));
  auto t = util::TrimSpace(text);
  auto n = countChars(t);
  if (call.empty() || n < 1 || n > kMaxTextChars) {
    return util::fail(fmt::format("teams: dm needs a callsign and text of 1 to {} characters", kMaxTextChars));
  }
  auto conn = openConn();
  if (!conn) return std::unexpected(conn.error());
  return write(*conn, EncodeDM(call, t), kSendLimit);
}

util::Status Session::Evict(std::string_view call) {
  auto c = util::ToUpper(util::TrimSpace(call));
  if (c.empty()) return util::fail("teams: callsign required");
  if (c == util::ToUpper(cfg_.identity.call)) return util::fail("teams: use Leave to quit the team yourself");
  auto conn = openConn();
  if (!conn) return std::unexpected(conn.error());
  return write(*conn, EncodeEvict(c), kSendLimit);
}

namespace {
util::Status sent(const util::Result<uint64_t>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}
}  // namespace

util::Status Session::QSOAdd(std::string_view id, std::string_view adif) {
  return sent(QSOSend(frame::kQSOAdd, id, adif));
}
util::Status Session::QSOEdit(std::string_view id, std::string_view adif) {
  return sent(QSOSend(frame::kQSOEdit, id, adif));
}
util::Status Session::QSODelete(std::string_view id) { return sent(QSOSend(frame::kQSODelete, id, "")); }

util::Result<uint64_t> Session::QSOSend(FrameType type, std::string_view id, std::string_view adif,
                                        uint64_t onConnection) {
  const std::string prefix = util::ToUpper(cfg_.identity.call) + "-";
  if (id.size() > kMaxQSOIDBytes || !id.starts_with(prefix) || id.size() <= prefix.size()) {
    return util::fail(fmt::format("teams: qso id must be {} plus a unique suffix, at most {} characters",
                                  util::Quote(prefix), kMaxQSOIDBytes),
                      &kRecordRefused);
  }
  if (type != frame::kQSODelete && (adif.empty() || adif.size() > kMaxADIFBytes)) {
    return util::fail(
        fmt::format("teams: adif record required, at most {} bytes (truncate free-text fields first)", kMaxADIFBytes),
        &kRecordRefused);
  }
  auto frame = EncodeQSO(type, id, type == frame::kQSODelete ? std::string_view() : adif);
  if (!frame) return util::fail(frame.error().message(), &kRecordRefused);
  std::lock_guard writing(qsoWriteMu_);
  Conn conn;
  uint64_t number = 0, note = 0;
  {
    std::lock_guard lock(mu_);
    if (!conn_ || closed_ || (onConnection != 0 && connNumber_ != onConnection)) {
      return util::fail("teams: not connected");
    }
    if (!session_) return util::fail("teams: no active event session");
    if (cfg_.now() < heldOffUntil_) return util::fail(std::string(kHeldOff.text), &kHeldOff);
    conn = conn_;
    number = connNumber_;
    note = noteOwnWriteLocked(conn, id);
  }
  if (auto st = write(conn, frame, kSendLimit); !st) {
    std::lock_guard lock(mu_);
    forgetOwnWriteLocked(note);
    return std::unexpected(st.error());
  }
  return number;
}

uint64_t Session::noteOwnWriteLocked(const Conn& conn, std::string_view id) {
  // The oldest unechoed write is what counts: past the bound, later ones
  // need not be kept.
  if (conn_ != conn || unechoed_.size() >= kMaxUnechoed) return 0;
  unechoed_.push_back({std::string(id), cfg_.now(), ++notes_});
  return notes_;
}

void Session::forgetOwnWriteLocked(uint64_t note) {
  if (note != 0) std::erase_if(unechoed_, [note](const Unechoed& e) { return e.note == note; });
}

void Session::noteOwnEchoLocked(std::string_view id) {
  // The relay processes a connection's frames in order: the echo of one
  // write answers for every write before it.
  auto it = std::find_if(unechoed_.begin(), unechoed_.end(), [&](const Unechoed& e) { return e.id == id; });
  if (it != unechoed_.end()) {
    unechoed_.erase(unechoed_.begin(), it + 1);
    // The relay takes own changes again: a later refusal pauses anew from
    // the first pause.
    refusedPause_ = {};
    syncedCv_.notify_all();  // the resend, waiting for its echoes
  }
  if (auto r = refusedIDs_.find(id); r != refusedIDs_.end()) {
    refusedIDs_.erase(r);
    if (refusedIDs_.empty()) ownRefusal_.reset();
  }
}

bool Session::noteRefusalLocked(const Conn& conn, const ServerFrame& f) {
  // A terminal code ends the connection; one with a recipient answers a
  // direct message; "session-active" an activation.
  if (isTerminal(f.code) || !f.to.empty() || f.code == errcode::kSessionActive) return false;
  if (f.code == errcode::kSessionFull && session_) historyFull_ = true;
  if (conn_ != conn || unechoed_.empty()) return false;
  // The relay answers a connection's frames in order, and every write of
  // an own change before the refused frame has had its echo by now: the
  // refused one is among those still waiting. Those the relay took after
  // all have their echo on its way, which settles them again.
  for (const Unechoed& e : unechoed_) refusedIDs_.insert(e.id);
  unechoed_.clear();  // no echo is coming for the refused one
  ownRefusal_ = Reject{f.code, f.msg};
  ++refusals_;
  refusedPause_ = refusedPause_ == Duration{} ? Duration(kRefusedPause)
                                               : std::min<Duration>(refusedPause_ * 2, kMaxRefusedPause);
  heldOffUntil_ = cfg_.now() + refusedPause_;
  return true;
}

bool Session::noteAnswerLocked(bool welcome) {
  lastAnswerAt_ = cfg_.now();
  pingSentAt_.reset();
  // Sharing needs the catch-up to have ended, too.
  if (welcome || !connected_ || !unavailable_ || syncSentAt_) return false;
  unavailable_ = false;
  interruption_.reset();
  return true;
}

std::optional<util::Error> Session::overdueLocked(util::SysTime now) const {
  const Duration bound = cfg_.pingIdle + cfg_.pongWait;
  if (pingSentAt_ && now - *pingSentAt_ > cfg_.pongWait) return util::Error("teams: ping timeout", &kRelayNotAnswering);
  if (syncSentAt_ && now - *syncSentAt_ > bound) {
    return util::Error(fmt::format("teams: catch-up not answered within {}", util::FormatDuration(bound)),
                       &kRelayNotAnswering);
  }
  if (!unechoed_.empty() && now - unechoed_.front().at > bound) {
    return util::Error(fmt::format("teams: own change not echoed within {}", util::FormatDuration(bound)),
                       &kRelayNotAnswering);
  }
  return std::nullopt;
}

std::vector<ReplicatedQSO> Session::ReplicatedOf(const std::vector<std::string>& ids) const {
  std::vector<ReplicatedQSO> out;
  std::lock_guard lock(mu_);
  for (const std::string& id : ids) {
    if (auto it = qsos_.find(id); it != qsos_.end()) out.push_back(it->second);
  }
  return out;
}

}  // namespace vorq::teams
