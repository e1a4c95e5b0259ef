/*
 * Runs the logger's side of a team: it starts, joins and ends relay sessions, keeps direct
 * messages and unread marks, and queues outgoing work. One session is current, in sess_; callbacks
 * bring their session's pointer, and state is changed only if that is still the current one. mu_
 * guards the session and its message state, outMu_ the outbox, waitMu_ the wake counter. An ended
 * session moves to retired_ and is stopped later, outside mu_, because its callbacks take mu_ too.
 * Disconnecting and leaving flush the outbox before the session ends.
 */
#include "app/teams/teams_service.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "logger/logger.hpp"
#include "teams/frame.hpp"
#include "util/fmt_text.hpp"
#include "util/text.hpp"

namespace vorq::app::teams {

namespace json = boost::json;
namespace errcode = vorq::teams::errcode;
using namespace std::chrono_literals;

// ---- pure helpers ----------------------------------------------------------

json::value ToJSON(const TeamsActionResult& r) {
  // success is in every answer; an empty message, code or team is left out, so a reader must take
  // a missing key as empty.
  json::object o{{"success", r.success}};
  if (!r.message.empty()) o["message"] = r.message;
  if (!r.code.empty()) o["code"] = r.code;
  if (!r.team.empty()) o["team"] = r.team;
  return o;
}

json::value ToJSON(const TeamsDMPayload& m) {
  // failed and seen appear only when true, so a missing key means false; own and live are written
  // either way.
  json::object o{{"id", m.id}, {"own", m.own}};
  if (m.failed) o["failed"] = true;
  o["live"] = m.live;
  if (m.seen) o["seen"] = true;
  o["from"] = m.from;
  o["fromNr"] = m.fromNr;
  o["to"] = m.to;
  o["text"] = m.text;
  o["ts"] = m.ts;
  return o;
}

std::string normalizeRelayURL(std::string_view text) {
  std::string_view s = text;
  if (s.ends_with('/')) s.remove_suffix(1);
  s = util::TrimSpace(s);
  if (s.starts_with("http://")) return "ws://" + std::string(s.substr(7)) + "/v1/ws";
  if (s.starts_with("https://")) return "wss://" + std::string(s.substr(8)) + "/v1/ws";
  return std::string(s);
}

// Accepts a code as people type it: " ab-12 cd" becomes AB12CD. Other characters stay in, so that
// TeamsJoin can refuse them.
std::string normalizeTeamCode(std::string_view text) {
  std::string out;
  for (char c : util::ToUpper(util::TrimSpace(text))) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '-') continue;
    out.push_back(c);
  }
  return out;
}

std::string MaskCode(std::string_view code) {
  // Codes of up to two characters come back unmasked; the early return also keeps size() - 2 from
  // wrapping below zero. AB12CD becomes AB****.
  if (code.size() <= 2) return std::string(code);
  return std::string(code.substr(0, 2)) + std::string(code.size() - 2, '*');
}

std::string teamsFriendlyError(const std::optional<util::Error>& err) {
  if (!err) return {};
  static const std::map<std::string, std::string, std::less<>> kTexts{
      {std::string(errcode::kEvicted),
       "You have been removed from this team. Rejoin with the team code if that was a mistake."},
      {std::string(errcode::kExpired), "This team has expired after long inactivity. Create it again to keep going."},
      {std::string(errcode::kBadCode), "Team not found. Ask a teammate for the current code."},
      {std::string(errcode::kBadToken),
       "This logger's saved membership for this team is no longer valid. Press Connect to rejoin."},
      {std::string(errcode::kTeamFull), "This team is full."},
      {std::string(errcode::kCallTaken),
       "This callsign joined from another computer. Try again 5 minutes after it disconnects, or ask a teammate to "
       "Remove you on Manage."},
      {std::string(errcode::kSuperseded),
       "Your callsign connected to this team from another computer, so this one was disconnected. Press Connect "
       "here to take the seat back."},
      {std::string(errcode::kVersionUnsupported),
       "This version of VORQ Logger is too old for the Teams server. Please update."},
  };
  // A fatal code listed in the table decides first. A code that is not listed falls through to the
  // address check and then to the general text.
  if (auto it = kTexts.find(vorq::teams::FatalCode(*err)); it != kTexts.end()) return it->second;
  // The address itself is refused: no retry would help, so say what would.
  if (vorq::teams::IsPlainWSRefusal(*err)) return std::string(kPlainWSText);
  return "Teams server unavailable, please try again later.";
}

std::string teamsRetryText(const std::optional<util::Error>& interruption) {
  if (interruption && interruption->is(vorq::teams::kRelayNotAnswering)) return std::string(kNotAnsweringText);
  return std::string(kUnavailableText);
}

std::string teamsSharingText(const vorq::teams::SessionSnapshot& snap) {
  // A full history outranks refused changes, so the count is not mentioned when both apply.
  if (snap.historyFull) return std::string(kHistoryFullText);
  // Both the count and the refusal are needed, since the texts below read the refusal's code and
  // message. An empty text means there is nothing to report.
  if (snap.ownRefused == 0 || !snap.ownRefusal) return {};
  const std::size_t n = snap.ownRefused;
  const std::string waiting =
      n == 1 ? std::string("1 of your QSO changes is waiting") : fmt::format("{} of your QSO changes are waiting", n);
  if (snap.ownRefusal->code == errcode::kRateLimited) {
    return "The Teams server is asking us to slow down: " + waiting +
           " and will be sent again shortly. Logging continues as normal.";
  }
  // The server's own words are preferred; its code stands in when it sent none.
  const std::string& why = snap.ownRefusal->msg.empty() ? snap.ownRefusal->code : snap.ownRefusal->msg;
  return "The Teams server refused QSO changes (" + why + "): " + waiting + " and will be sent again.";
}

std::string NoWelcomeMessage(const vorq::teams::SessionSnapshot& snap) {
  // Without a reject the connection state tells the two cases apart: a relay that was reached but
  // stayed silent, and one that was not connected.
  if (!snap.lastReject) {
    return snap.connected ? "Connected to the Teams server, but it did not answer in time. Please try again."
                          : "Teams server unavailable, please try again later.";
  }
  const auto& [code, msg] = *snap.lastReject;
  // Rate limiting and a full history get their own texts even if the server sent a message. The
  // bad-payload advice is used only when there was no message, and a bare code is the last resort.
  if (code == errcode::kRateLimited) return "The Teams server is asking us to slow down. Wait a minute and try again.";
  if (code == errcode::kSessionFull) return std::string(kHistoryFullText);
  if (!msg.empty()) return "The Teams server rejected the request: " + msg;
  if (code == errcode::kBadPayload) return "The Teams server rejected the request. Check the team name and station callsign.";
  return "The Teams server rejected the request (" + code + ").";
}

std::string teamsEventNameFromLogPath(std::string_view path) {
  const std::string base = std::filesystem::path(std::string(path)).filename().string();
  // The part before the first underscore is the log type: VORQ-QDRA_x.adi gives VORQ-QDRA and so
  // QDR-A. Without an underscore find returns npos and the whole file name is looked up. The match
  // is exact, so VORQ-QDR does not catch VORQ-QDRA.
  const std::string head = base.substr(0, base.find('_'));
  static const std::map<std::string, std::string, std::less<>> kTypes{
      {"VORQ-GRM", "GRM"},   {"VORQ-QDR", "QDR"}, {"VORQ-QDRA", "QDR-A"},
      {"VORQ-QDRE", "QDR-E"}, {"VORQ-VQP", "VQP"}, {"VORQ-LPW", "LPW"},
  };
  if (auto it = kTypes.find(head); it != kTypes.end()) return it->second;
  return "a team event";
}

std::string teamsLogReminder(std::string_view path) {
  const std::string name = teamsEventNameFromLogPath(path);
  // Compares with the fallback text of teamsEventNameFromLogPath, so both strings have to change
  // together.
  if (name == "a team event") return "Reminder: The team log is still open.";
  return "Reminder: The " + name + " team log is still open.";
}

// Reads the digits at the start: "123A" gives 123, while "A12" and an empty text give 0. Digits
// too many for int64_t also give 0, which teamsIdentityFor treats as no number.
int64_t LeadingNumber(std::string_view text) {
  std::string_view s = util::TrimSpace(text);
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + n, v);
  (void)ptr;
  if (ec != std::errc()) return 0;  // none, or too long to be a member number
  return v;
}

namespace {

constexpr std::string_view kNoCallsign = "no callsign configured; set Station Call in Settings";
constexpr std::string_view kNotAMember =
    "your callsign was not found in the membership database; run Tools > Update Membership Data and check Station "
    "Call in Settings";

TeamsActionResult failure(std::string message) { return {.success = false, .message = std::move(message)}; }

// Expects text already in upper case, since small letters are refused. An empty text passes, so
// TeamsCreate checks for that first.
bool validStation(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/'; });
}

}  // namespace

// ---- the service -------------------------------------------------------------

TeamsService::TeamsService(TeamsEnv env) : env_(std::move(env)) {}

TeamsService::~TeamsService() {
  std::shared_ptr<Session> s;
  std::vector<std::shared_ptr<Session>> retired;
  {
    util::MutexLock lk(mu_);
    s = std::move(sess_);
    // Both are taken out under mu_ and dealt with after it is released. The locals are destroyed
    // before the members, so the retired sessions go while the mutexes their callbacks use still
    // exist.
    retired.swap(retired_);
  }
  if (s) s->Stop();
  // The outbox's actions refer to this service: they get their time, then
  // the drain task, idle or not, ends before the service goes.
  teamsFlushOutbox(env_.flushLimit);
  util::Task drain;
  {
    util::MutexLock lk(outMu_);
    drain = outTask_;
  }
  // Stopped outside outMu_, because the drain needs that mutex to finish.
  if (drain) drain.stop();
}

std::string TeamsService::teamsOperatorCall() const {
  auto cfg = env_.settings.LoadConfig();
  if (!cfg) return {};
  std::string call = UpperCall(cfg->operatorCall);
  // The operator's call goes before the station's own callsign. The result is empty when neither
  // is set or the settings cannot be loaded.
  if (call.empty()) call = UpperCall(cfg->myCallsign);
  return call;
}

util::Result<Identity> TeamsService::teamsIdentity() const {
  std::string call = teamsOperatorCall();
  if (call.empty()) return util::fail(std::string(kNoCallsign));
  return teamsIdentityFor(call);
}

// The membership database is asked first, and the settings fill number and name separately: a
// member found with a number but no name keeps that number and takes the name from the settings. A
// missing name is accepted; a number of 0 or less from both sources is a failure.
util::Result<Identity> TeamsService::teamsIdentityFor(const std::string& call) const {
  int64_t nr = 0;
  std::string name;
  membership::MemberDBPtr db = env_.members ? env_.members() : nullptr;
  if (db) {
    if (const membership::Member* m = db->LookupCall(call)) {
      nr = LeadingNumber(m->VORQNr);
      name = std::string(util::TrimSpace(m->Name));
    }
  }
  auto cfg = env_.settings.LoadConfig();
  if (nr <= 0 && cfg) nr = LeadingNumber(cfg->apMyVORQ);
  if (name.empty() && cfg) name = std::string(util::TrimSpace(cfg->apMyFirstName));
  if (nr <= 0) return util::fail(std::string(kNotAMember));
  return Identity{.call = UpperCall(call), .nr = nr, .name = std::move(name)};
}

// Builds a session without starting it. With full false it gets no callbacks, so it cannot touch
// the service's state; teamsSideLeave relies on that to run one beside the current session. The
// callbacks capture this, so the service has to outlive its sessions.
util::Result<std::shared_ptr<Session>> TeamsService::newSession(const Identity& id, bool full) {
  vorq::teams::Config cfg;
  cfg.relayURL = env_.relayURL;
  cfg.app = "VORQLogger " + env_.appVersion;
  cfg.identity = id;
  cfg.now = env_.now;
  cfg.dialer = env_.dialer;
  cfg.tokens = env_.store;
  // The callbacks learn their session once it exists; none arrives before
  // the session is started, which is after this returns.
  auto self = std::make_shared<std::atomic<Session*>>(nullptr);
  if (full) {
    cfg.eventCalendar = [this](util::SysTime t) { return teamsEventCalendar(t); };
    cfg.onUpdate = [this] {
      dirty_.store(true);
      wakeWaiters();
      // The replica may hold a teammate's new contact.
      wantMerge();
    };
    cfg.onClosed = [this, self](const std::optional<util::Error>& err) {
      // The end is noted before the waiters are woken, so a waiting teamsStartSession finds it
      // when it looks again.
      teamsOnClosed(self->load(), err);
      wakeWaiters();
    };
    cfg.onDM = [this, self](const vorq::teams::DM& dm) { teamsOnDM(self->load(), dm); };
    cfg.onChat = [this, self](const vorq::teams::ChatLine& line) { teamsOnChat(self->load(), line); };
    cfg.onDMFailed = [this, self](const std::string& to, const std::string& text) {
      teamsOnDMFailed(self->load(), to, text);
    };
    cfg.onSynced = [this, self](const std::string& epoch, uint64_t connection) {
      teamsOnSynced(self->load(), epoch, connection);
    };
    cfg.onOwnRefused = [this, self](uint64_t connection, bool forGood) {
      teamsOnOwnRefused(self->load(), connection, forGood);
    };
    cfg.resyncQSOs = [this](const vorq::teams::EventWindow& w) { return teamsResyncQSOs(w); };
    cfg.ownChangeMark = [this] { return teamsOwnChangeMark(); };
    cfg.ownChangeQueued = [this](const std::string& id, const std::string& epoch, uint64_t mark) {
      return teamsOwnChangeQueued(id, epoch, mark);
    };
  }
  auto made = vorq::teams::NewSession(std::move(cfg));
  if (!made) return util::fail(made.error());
  std::shared_ptr<Session> s(std::move(*made));
  // From here the callbacks can compare their session with sess_. Before this they would pass
  // null, which the handlers shown below ignore.
  self->store(s.get());
  return s;
}

void TeamsService::wakeWaiters() {
  {
    std::lock_guard lk(waitMu_);
    // Counted under waitMu_, so a wake that falls between reading the counter and starting to wait
    // still shows as a changed number.
    ++wakes_;
  }
  waitCv_.notify_all();
}

// The caller holds mu_. The session is only set aside here, because stopping it under mu_ could
// wait for a callback that wants the same mutex.
void TeamsService::retireLocked(std::shared_ptr<Session> s) {
  if (s) retired_.push_back(std::move(s));
}

void TeamsService::reapRetired() {
  std::vector<std::shared_ptr<Session>> gone;
  {
    util::MutexLock lk(mu_);
    gone.swap(retired_);
  }
  // Each release joins the session's task, which may be in a callback that
  // waits for mu_: released outside it.
  for (auto& s : gone) s->Stop();
}

// Makes the new session current before starting it, because the callbacks are ignored for a
// session that is not in sess_. If the start is refused, the earlier session and its messages are
// put back. After that it waits for the welcome, seen as a team name in the snapshot. A null
// session in the result means nothing was started; after a failed wait the session is returned, so
// that TeamsJoin can read why it ended.
std::pair<TeamsActionResult, std::shared_ptr<Session>> TeamsService::teamsStartSession(const StartFn& start) {
  reapRetired();
  auto id = teamsIdentity();
  if (!id) return {failure(id.error().message()), nullptr};
  auto made = newSession(*id, true);
  if (!made) return {failure(made.error().message()), nullptr};
  std::shared_ptr<Session> s = std::move(*made);

  struct Earlier {
    std::shared_ptr<Session> sess;
    bool eventOn = false;
    std::string lastErr;
    std::deque<TeamsDMPayload> dms;
    std::map<std::string, int64_t> dmSeen;
    TeamsUnread unread;
  } prev;
  {
    util::MutexLock lk(mu_);
    prev = {sess_, eventOn_, lastErr_, dms_, dmSeen_, unread_};
    sess_ = s;
    eventOn_ = false;
    lastErr_.clear();
    dms_.clear();
    dmSeen_.clear();
    unread_ = {};
  }
  if (auto st = start(*s); !st) {
    {
      util::MutexLock lk(mu_);
      // mu_ was free during the start, so another call may have replaced the session by now; its
      // state must then stay as it is.
      if (sess_ == s) {
        sess_ = prev.sess;
        eventOn_ = prev.eventOn;
        lastErr_ = prev.lastErr;
        dms_ = std::move(prev.dms);
        dmSeen_ = std::move(prev.dmSeen);
        unread_ = std::move(prev.unread);
      }
    }
    return {failure(st.error().message()), nullptr};
  }
  if (prev.sess) {
    // The earlier session is given up only once the new one has started. Queued changes get their
    // time before it stops, and the resume keys go if its event was on, since they belong to that
    // session.
    teamsFlushOutbox(env_.flushLimit);
    prev.sess->Stop();
    if (prev.eventOn) teamsClearResume();
  }
  // Released now, so that the old session is not kept through the whole welcome wait.
  prev.sess.reset();

  const auto deadline = std::chrono::steady_clock::now() + env_.welcomeWait;
  while (true) {
    uint64_t seen;
    {
      std::lock_guard lk(waitMu_);
      // Read before looking at the session. If a wake comes between that look and the wait below,
      // wakes_ differs from seen and the wait returns at once.
      seen = wakes_;
    }
    if (auto err = s->Err()) {
      // The Team window's status says it too, whether or not the session's
      // own end has been noted yet.
      {
        util::MutexLock lk(mu_);
        if (sess_ == s) lastErr_ = teamsFriendlyError(err);
      }
      teamsClear(s.get());
      return {failure(teamsFriendlyError(err)), s};
    }
    vorq::teams::SessionSnapshot snap = s->Snapshot();
    if (!snap.team.empty()) {
      // Team name and station are stored under the code once the relay has confirmed them.
      if (!snap.code.empty()) env_.store->setMeta(snap.code, snap.team, snap.station);
      dirty_.store(true);
      return {{.success = true, .code = snap.code, .team = snap.team}, s};
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    std::unique_lock lk(waitMu_);
    // Waits for a wake, but no longer than welcomePoll or the time left, so a change that came
    // without a callback is still found on the next round.
    waitCv_.wait_for(lk, std::min<std::chrono::steady_clock::duration>(left, env_.welcomePoll),
                     [&] { return wakes_ != seen; });
  }
  // Taken before the stop, so that the message and the log describe the session as it was when the
  // time ran out.
  vorq::teams::SessionSnapshot snap = s->Snapshot();
  teamsClear(s.get());
  // teamsClear has put the session in retired_, if it was still current, and reapRetired will stop
  // it again, so Stop must bear a second call.
  s->Stop();
  logger::Printf("teams: no welcome within {} (connected={}, unavailable={}, reject={})",
                 util::FormatDuration(env_.welcomeWait), snap.connected, snap.unavailable, snap.lastReject.has_value());
  return {failure(NoWelcomeMessage(snap)), s};
}

// The caller holds mu_. lastErr_ is left alone, so the reason a session ended can still be shown
// after it is gone.
void TeamsService::forgetSessionLocked() {
  eventOn_ = false;
  joinedEnd_.reset();
  joinedLabel_.clear();
  dms_.clear();
  dmSeen_.clear();
}

// Acts only if s is still the current session, so a late call for an old one cannot clear its
// successor. It retires the session and does not stop it, because teamsOnClosed calls this from
// the session's own callback, where waiting for that session would block.
void TeamsService::teamsClear(Session* s) {
  {
    util::MutexLock lk(mu_);
    if (s != nullptr && sess_.get() == s) {
      retireLocked(std::move(sess_));
      sess_.reset();
      forgetSessionLocked();
      unread_ = {};
    }
  }
  dirty_.store(true);
}

TeamsActionResult TeamsService::TeamsCreate(const std::string& name, const std::string& station) {
  const std::string n(util::TrimSpace(name));
  const std::string st = UpperCall(station);
  if (n.empty() || st.empty()) return failure("Team name and station callsign are both required.");
  if (n.size() > kMaxTeamNameBytes) return failure(fmt::format("Team name is limited to {} characters.", kMaxTeamNameBytes));
  if (!validStation(st)) return failure("Station callsign may contain only letters, digits, and a slash.");
  return teamsStartSession([&](Session& s) { return s.StartCreate(n, st); }).first;
}

TeamsActionResult TeamsService::TeamsJoin(const std::string& raw) {
  const std::string code = normalizeTeamCode(raw);
  if (code.empty()) return failure("Enter the team code.");
  // Six letters or digits must be left after normalizing: "ab-12 cd" passes, "AB12C" does not.
  if (code.size() != 6 || !std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      })) {
    return failure("Invalid code.");
  }
  auto join = [&](Session& s) { return s.StartJoin(code, ""); };
  auto [res, s] = teamsStartSession(join);
  if (res.success || !s) return res;
  auto err = s->Err();
  // Only a refused token is worth another try. The store is told of it first, so that the second
  // join does not offer it again.
  if (!err || vorq::teams::FatalCode(*err) != errcode::kBadToken) return res;
  const auto [sessCode, token] = s->Membership();
  const std::string call = s->identity().call;
  env_.store->rejectToken(code, call, token);
  logger::Printf("teams: bad-token on join (team {}, call {}); retrying once without a token", MaskCode(code), call);
  // The second result is returned whatever it is, so a relay that keeps refusing cannot cause a
  // loop.
  return teamsStartSession(join).first;
}

// Ends the connection but keeps the membership and the resume keys, unlike TeamsLeaveTeam.
void TeamsService::teamsDisconnect() {
  reapRetired();
  std::shared_ptr<Session> s;
  {
    util::MutexLock lk(mu_);
    // Taken out before the flush, so callbacks arriving meanwhile find another session, or none,
    // in sess_ and leave the state alone.
    s = std::move(sess_);
    sess_.reset();
    forgetSessionLocked();
  }
  if (s) {
    teamsFlushOutbox(env_.flushLimit);
    s->Stop();
  }
  dirty_.store(true);
}

TeamsActionResult TeamsService::TeamsLeaveTeam(const std::string& raw) {
  reapRetired();
  const std::string code = UpperCall(raw);
  std::shared_ptr<Session> cur = teamsSession();
  // An empty code means the current team. A code other than the current team's goes to the stored
  // memberships and leaves the connection untouched.
  if (!code.empty() && (!cur || cur->Membership().first != code)) return teamsLeaveStored(code);
  std::shared_ptr<Session> s;
  bool wasOn = false;
  {
    util::MutexLock lk(mu_);
    // The session may have ended since it was read above, so it is taken afresh under mu_ and may
    // now be null.
    s = std::move(sess_);
    sess_.reset();
    wasOn = eventOn_;
    eventOn_ = false;
    joinedEnd_.reset();
    joinedLabel_.clear();
    dms_.clear();
    dmSeen_.clear();
  }
  if (!s) return failure("Not connected to a team.");
  // Queued changes go out first, while this logger is still a member.
  teamsFlushOutbox(env_.flushLimit);
  s->Leave();
  teamsClearResume();
  if (wasOn) teamsNotifyEnded("Left the team");
  dirty_.store(true);
  return {.success = true, .message = "You have left the team."};
}

// Leaves the team once for every callsign that holds a token for it, and reports the weakest
// outcome: results 3 and 1 give 1, so the text says the team no longer exists. Each callsign may
// take up to the welcome wait.
TeamsActionResult TeamsService::teamsLeaveStored(const std::string& code) {
  std::optional<KnownTeam> known;
  for (KnownTeam& k : env_.store->list()) {
    if (k.code == code) {
      known = std::move(k);
      break;
    }
  }
  if (!known) return failure("You are not a member of that team on this logger.");
  std::vector<std::string> calls = env_.store->tokenCalls(code);
  if (calls.empty()) calls.push_back(teamsOperatorCall());
  int lowest = 3;
  for (const std::string& call : calls) {
    // No call at all is the missing station call, not an unknown member.
    auto id = call.empty() ? teamsIdentity() : teamsIdentityFor(call);
    // Without an identity the leave stops here, and the stored membership is kept.
    if (!id) return failure(id.error().message());
    lowest = std::min(lowest, teamsSideLeave(code, *id));
  }
  // Forgotten even at result 0; the message then says that the server could not confirm it.
  env_.store->forget(code);
  // The resume keys may belong to another team, which must keep them.
  if (auto cfg = env_.settings.LoadConfig(); cfg && cfg->teamsResumeCode == code) teamsClearResume();
  dirty_.store(true);
  const std::string name = known->name.empty() ? code : known->name;
  std::string msg;
  switch (lowest) {
    case 3: msg = "You have left \"" + name + "\"."; break;
    case 2: msg = "\"" + name + "\" no longer lists you. Removed from this logger."; break;
    case 1: msg = "\"" + name + "\" no longer exists. Removed from this logger."; break;
    default:
      msg = "Removed \"" + name +
            "\" from this logger. The Teams server could not confirm it, so the team may still list you until a "
            "teammate removes you.";
  }
  return {.success = true, .message = std::move(msg)};
}

// Joins with a session of its own just to leave again, and returns how far it got: 3 left, 2 no
// longer a member, 1 the team is gone, 0 unknown. teamsLeaveStored takes the minimum, so the order
// of these numbers matters.
int TeamsService::teamsSideLeave(const std::string& code, const Identity& id) {
  auto made = newSession(id, false);
  if (!made) {
    logger::Printf("teams: side leave of {} as {}: {}", MaskCode(code), id.call, made.error().message());
    return 0;
  }
  std::shared_ptr<Session> s = std::move(*made);
  if (auto st = s->StartJoin(code, ""); !st) {
    logger::Printf("teams: side leave of {} as {}: {}", MaskCode(code), id.call, st.error().message());
    return 0;
  }
  const auto deadline = std::chrono::steady_clock::now() + env_.welcomeWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto err = s->Err()) {
      const std::string fc = vorq::teams::FatalCode(*err);
      if (fc == errcode::kEvicted || fc == errcode::kBadToken) return 2;
      if (fc == errcode::kExpired || fc == errcode::kBadCode) return 1;
      return 0;
    }
    if (!s->Snapshot().team.empty()) {
      s->Leave();
      return 3;
    }
    // This session has no callbacks to wake anyone, so its state is polled.
    std::this_thread::sleep_for(env_.welcomePoll);
  }
  s->Stop();
  logger::Printf("teams: side leave of {} as {} got no welcome within {}", MaskCode(code), id.call,
                 util::FormatDuration(env_.welcomeWait));
  return 0;
}

// An empty optional means no session; otherwise the session's own status is passed on. Direct
// messages and removals keep the same convention.
std::optional<util::Status> TeamsService::SendChat(const std::string& text) {
  auto s = teamsSession();
  if (!s) return std::nullopt;
  return s->SendChat(text);
}

std::optional<util::Status> TeamsService::SendDM(const std::string& to, const std::string& text) {
  auto s = teamsSession();
  if (!s) return std::nullopt;
  return s->SendDM(to, text);
}

std::optional<util::Status> TeamsService::Evict(const std::string& call) {
  auto s = teamsSession();
  if (!s) return std::nullopt;
  return s->Evict(call);
}

std::shared_ptr<Session> TeamsService::teamsSession() const {
  util::MutexLock lk(mu_);
  // Hands out a share of the session, so a caller can go on using it after mu_ is released, even
  // if it is replaced meanwhile.
  return sess_;
}

bool TeamsService::teamsConnected() const {
  auto s = teamsSession();
  return s && s->Snapshot().connected;
}

void TeamsService::teamsOnClosed(Session* s, const std::optional<util::Error>& err) {
  if (s == nullptr || !err) return;
  const auto [code, token] = s->Membership();
  const std::string call = s->identity().call;
  const std::string fc = vorq::teams::FatalCode(*err);
  if (!code.empty()) {
    // A removal deletes this callsign's token, a team that is gone is forgotten whole, and a bad
    // token is rejected by its value. Other endings, such as a callsign connected elsewhere, keep
    // the membership for a later connect.
    if (fc == errcode::kEvicted) {
      env_.store->DeleteToken(code, call);
    } else if (fc == errcode::kExpired || fc == errcode::kBadCode) {
      env_.store->forget(code);
    } else if (fc == errcode::kBadToken) {
      env_.store->rejectToken(code, call, token);
    }
  }
  bool wasOn = false;
  {
    util::MutexLock lk(mu_);
    if (sess_.get() == s) {
      // Read before teamsClear, which resets eventOn_; otherwise the end of the event would go
      // unannounced.
      wasOn = eventOn_;
      lastErr_ = teamsFriendlyError(err);
      eventOn_ = false;
    }
  }
  teamsClear(s);
  if (wasOn) {
    teamsClearResume();
    teamsNotifyEnded(fc == errcode::kEvicted ? "You were removed from the team" : "Your team session ended");
  }
  logger::Printf("teams: session ended (team {}, call {}): {}", MaskCode(code), call, util::CutForLog(err->message()));
  if (vorq::teams::IsPlainWSRefusal(*err)) {
    logger::Printf("teams: relay address {} refused: {}", env_.relayURL, vorq::teams::kPlainWSRefused);
  }
}

void TeamsService::teamsOnChat(Session* s, const vorq::teams::ChatLine& line) {
  // The operator's own lines do not count as unread; the callsigns are compared without regard to
  // case.
  if (s == nullptr || util::EqualFoldASCII(line.call, s->identity().call)) return;
  if (line.system) {
    // A system line has the callsign put in front: W1AW with the text "joined" reads "W1AW
    // joined".
    teamsNoteUnread(s, "system", line.call, line.call + " " + line.text, line.ts);
  } else {
    teamsNoteUnread(s, "chat", line.call, line.text, line.ts);
  }
}

void TeamsService::teamsNoteUnread(Session* s, const std::string& kind, const std::string& call,
                                   const std::string& text, const std::string& ts) {
  {
    util::MutexLock lk(mu_);
    if (s == nullptr || sess_.get() != s) return;
    unread_.latest = TeamsUnreadItem{kind, call, text, ts};
    // The count stays put only when the Team window is both open and in front. The latest item is
    // replaced in either case.
    if (!(winFront_ && env_.push.HasWindowType("teams"))) ++unread_.count;
  }
  dirty_.store(true);
}

void TeamsService::TeamsWindowFocus(bool front) {
  {
    util::MutexLock lk(mu_);
    winFront_ = front;
    // Coming to the front clears the count but keeps the latest item; going to the back changes
    // neither.
    if (front) unread_.count = 0;
  }
  dirty_.store(true);
}

util::Status TeamsService::TeamsSetChimeMuted(bool muted) {
  auto st = env_.settings.UpdateConfig([muted](config::Config& c) -> util::Status {
    c.teamsChimeMuted = muted;
    return {};
  });
  if (!st) return st;
  dirty_.store(true);
  return {};
}

void TeamsService::teamsOnDM(Session* s, const vorq::teams::DM& dm) {
  if (s == nullptr) return;
  TeamsDMPayload m{.own = util::EqualFoldASCII(dm.from.call, s->identity().call),
                   .live = dm.live,
                   .from = dm.from.call,
                   .fromNr = dm.from.nr,
                   .to = dm.to,
                   .text = dm.text,
                   .ts = dm.ts};
  {
    util::MutexLock lk(mu_);
    if (sess_.get() != s) return;
    // Numbered under the same lock as the append, so ids rise in list order. The sequence is not
    // reset along with the messages, so ids go on rising from one team to the next.
    m.id = ++dmSeq_;
    dms_.push_back(m);
    while (dms_.size() > kMaxDMs) dms_.pop_front();
  }
  // Sent after mu_ is released, so a push does not hold up the other users of the state.
  env_.push.Broadcast("teams-dm", ToJSON(m));
  // Own messages and those not marked live are kept and shown, but do not count as unread.
  if (!m.own && m.live) teamsNoteUnread(s, "dm", m.from, m.text, m.ts);
}

void TeamsService::teamsOnDMFailed(Session* s, const std::string& to, const std::string& text) {
  TeamsDMPayload m{.failed = true, .live = true, .to = to, .text = text, .ts = util::FormatRFC3339(env_.now())};
  {
    util::MutexLock lk(mu_);
    // A refusal for a session that is no longer the current one concerns
    // nobody: nothing is kept and nothing is told.
    if (s == nullptr || sess_.get() != s) return;
    m.id = ++dmSeq_;
    dms_.push_back(m);
    while (dms_.size() > kMaxDMs) dms_.pop_front();
  }
  env_.push.Broadcast("teams-dm-failed", ToJSON(m));
  // With no Team window open to show the failed message, a general notice tells the operator
  // instead.
  if (!env_.push.HasWindowType("teams")) {
    env_.push.Broadcast("teams-notice", json::value{{"message", "Message not delivered"}, {"level", "warning"}});
  }
}

void TeamsService::TeamsDMSeen(const std::string& call, int64_t id) {
  const std::string peer = UpperCall(call);
  if (peer.empty() || id <= 0) return;
  util::MutexLock lk(mu_);
  int64_t& mark = dmSeen_[peer];
  // The mark moves only forward: after 7, a late 5 leaves it at 7. A callsign seen for the first
  // time starts at 0.
  mark = std::max(mark, id);
}

TeamsUnread TeamsService::unread() const {
  util::MutexLock lk(mu_);
  return unread_;
}

std::vector<TeamsDMPayload> TeamsService::dms() const {
  util::MutexLock lk(mu_);
  return {dms_.begin(), dms_.end()};
}

std::map<std::string, int64_t> TeamsService::dmSeen() const {
  util::MutexLock lk(mu_);
  return dmSeen_;
}

std::string TeamsService::lastError() const {
  util::MutexLock lk(mu_);
  return lastErr_;
}

void TeamsService::installForTest(std::shared_ptr<Session> s) {
  util::MutexLock lk(mu_);
  sess_ = std::move(s);
}

// ---- outbox ------------------------------------------------------------------

void TeamsService::teamsEnqueue(std::function<void()> action) {
  bool start = false;
  {
    util::MutexLock lk(outMu_);
    if (outQ_.size() >= kOutboxCapacity) {
      // When the queue is full the oldest action makes room, so the newest change is still queued.
      outQ_.pop_front();
      logger::Printf("teams: outbox full ({}), oldest frame dropped", kOutboxCapacity);
    }
    outQ_.push_back(std::move(action));
    // outRunning_ says that work is queued or being done, which is what a flush waits for.
    // outTaskAlive_ says that a drain task exists, perhaps idle. Both are set under one lock, so
    // two callers cannot both start a drain.
    outRunning_ = true;
    start = !outTaskAlive_;
    outTaskAlive_ = true;
  }
  if (!start) {
    outCv_.notify_one();
    return;
  }
  // Started outside outMu_, which the new task takes at once.
  util::Task task = env_.tasks.start("teams-outbox", [this](std::stop_token stop) { drainOutbox(stop); });
  util::MutexLock lk(outMu_);
  if (!task) {
    // Shutting down: no drain will come, so no flush waits for one.
    outRunning_ = false;
    outTaskAlive_ = false;
    return;
  }
  outTask_ = std::move(task);
}

void TeamsService::drainOutbox(std::stop_token stop) {
  while (true) {
    std::function<void()> action;
    {
      util::MutexLock lk(outMu_);
      if (outQ_.empty()) {
        // Reached after the previous action has returned, so nothing is queued or running and a
        // flush may go ahead. The task then lingers a while, to spare a new start for the next
        // action.
        outRunning_ = false;
        outCv_.wait_for(outMu_, stop, kOutboxLinger, [&]() NO_THREAD_SAFETY_ANALYSIS { return !outQ_.empty(); });
        if (outQ_.empty()) {
          // Cleared under the lock that found the queue empty: a later enqueue sees no task and
          // starts one, so no action is left waiting for a drain that has ended.
          outTaskAlive_ = false;
          return;
        }
      }
      action = std::move(outQ_.front());
      outQ_.pop_front();
    }
    // Run without outMu_, so others can queue work while an action is slow.
    runQueued(action);
  }
}

// An exception costs one action, not the drain. If it ended the task, outRunning_ would stay set
// and each flush would wait out its limit.
void TeamsService::runQueued(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    logger::Printf("teams: outbox write panicked: {}", e.what());
  } catch (...) {
    logger::Printf("teams: outbox write panicked: {}", "unknown exception");
  }
}

// Polls every 20 ms until the outbox is idle or the limit has passed; on a timeout the remaining
// actions stay queued. A queued action must not call this, as it would wait for itself until the
// limit.
void TeamsService::teamsFlushOutbox(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    {
      util::MutexLock lk(outMu_);
      if (!outRunning_) return;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(20ms);
  }
  logger::Printf("teams: outbox flush timed out after {}", util::FormatDuration(limit));
}

std::size_t TeamsService::outboxLength() const {
  util::MutexLock lk(outMu_);
  return outQ_.size();
}

void TeamsService::teamsShutdown() {
  if (auto s = teamsSession()) {
    teamsFlushOutbox(env_.flushLimit);
    s->Stop();
  }
  reapRetired();
}

// ---- event end and resume keys -------------------------------------------------

void TeamsService::teamsNotifyEnded(const std::string& reason) {
  std::string text;
  // An open team log matters more than the reason, so the reminder replaces it. The reason is
  // given without a full stop, which is added here.
  if (auto path = openTeamLogPath()) {
    text = teamsLogReminder(*path);
  } else {
    text = reason.empty() ? "The team event has ended." : reason + ".";
  }
  env_.push.Broadcast("teams-notice", json::value{{"message", text}, {"level", "info"}, {"dialog", true}});
  logger::Printf("teams: participation ended: {}", text);
}

void TeamsService::teamsPersistResume(const std::string& label) {
  auto s = teamsSession();
  if (!s) return;
  // The code comes from the session and the label from the caller; both are saved in one update so
  // that they belong together. Without a session or a code nothing is written.
  const std::string code = s->Membership().first;
  if (code.empty()) return;
  auto st = env_.settings.UpdateConfig([&](config::Config& c) -> util::Status {
    c.teamsResumeCode = code;
    c.teamsResumeEvent = label;
    return {};
  });
  if (!st) logger::Printf("teams: persist resume: {}", st.error().message());
}

void TeamsService::teamsClearResume() {
  auto cfg = env_.settings.LoadConfig();
  // Spares a write when both keys are already empty. If the settings cannot be loaded, the update
  // is still tried and its failure logged.
  if (cfg && cfg->teamsResumeCode.empty() && cfg->teamsResumeEvent.empty()) return;
  auto st = env_.settings.UpdateConfig([](config::Config& c) -> util::Status {
    c.teamsResumeCode.clear();
    c.teamsResumeEvent.clear();
    return {};
  });
  if (!st) logger::Printf("teams: clear resume: {}", st.error().message());
}

}  // namespace vorq::app::teams
