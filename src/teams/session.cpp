// The life of a session: start, the connection task with its back-off, one
// connection (dial, hello, create or join, serve), the keep-alive and
// activation checks, the welcome and the adoption of an event session, and
// the stop.
#include "teams/session.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "logger/logger.hpp"
#include "teams/ws_dialer.hpp"
#include "util/fmt_text.hpp"
#include "util/text.hpp"

namespace vorq::teams {

using namespace std::chrono_literals;

namespace {

constexpr auto kDialLimit = 15s;
constexpr auto kActivateSpacing = 10s;
constexpr auto kMaxBackoff = 60s;
constexpr std::size_t kMaxTeamName = 32;
// Decoded frames the reader gathers before it waits for the serving loop:
// so many, or so many bytes of their messages.
constexpr std::size_t kMaxHandoff = 256;
constexpr std::size_t kMaxHandoffBytes = kMaxReadBytes;

class RealWaitsImpl final : public Waits {
 public:
  explicit RealWaitsImpl(std::function<util::SysTime()> now) : now_(std::move(now)) {}
  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, util::SysTime until,
                 std::stop_token stop, const std::function<bool()>& ready) override {
    auto left = std::chrono::duration_cast<std::chrono::steady_clock::duration>(until - now_());
    return cv.wait_until(lock, stop, std::chrono::steady_clock::now() + left, ready);
  }

 private:
  std::function<util::SysTime()> now_;
};

}  // namespace

std::shared_ptr<Waits> RealWaits(std::function<util::SysTime()> now) {
  return std::make_shared<RealWaitsImpl>(std::move(now));
}

util::Result<std::unique_ptr<Session>> NewSession(Config cfg) {
  if (!cfg.now) return util::fail("teams: Config.Now is required");
  if (cfg.relayURL.empty()) cfg.relayURL = kDefaultRelayURL;
  if (!cfg.dialer) cfg.dialer = std::make_shared<WebSocketDialer>();
  if (!cfg.tokens) cfg.tokens = NewMemoryTokenStore();
  if (!cfg.waits) cfg.waits = RealWaits(cfg.now);
  if (cfg.activateEvery <= Duration::zero()) cfg.activateEvery = 60s;
  if (cfg.pingIdle <= Duration::zero()) cfg.pingIdle = 30s;
  if (cfg.pongWait <= Duration::zero()) cfg.pongWait = 10s;
  if (cfg.reconnectDelay <= Duration::zero()) cfg.reconnectDelay = 2s;
  if (cfg.writeLimit <= Duration::zero()) cfg.writeLimit = 10s;
  if (cfg.resendPause <= Duration::zero()) cfg.resendPause = 400ms;
  return std::unique_ptr<Session>(new Session(std::move(cfg)));
}

Session::Session(Config cfg) : cfg_(std::move(cfg)) {}

Session::~Session() {
  shutdown(util::Error(kSessionClosed));
  if (task_.joinable() && task_.get_id() != std::this_thread::get_id()) task_.join();
  std::jthread resend;
  {
    std::lock_guard lock(mu_);
    resend = std::move(resend_);
  }
}  // the resend, if any, is stopped and joined

util::Status Session::StartCreate(std::string_view team, std::string_view station) {
  auto name = util::TrimSpace(team);
  if (name.empty() || name.size() > kMaxTeamName) {
    return util::fail(fmt::format("teams: team name must be 1 to {} characters", kMaxTeamName));
  }
  auto st = util::ToUpper(util::TrimSpace(station));
  if (st.size() < 3 || st.size() > 12) return util::fail("teams: station callsign must be 3 to 12 characters");
  {
    std::lock_guard lock(mu_);
    if (!started_) stationArg_ = st;
  }
  return start(std::string(frame::kCreate), std::string(name), "", "");
}

util::Status Session::StartJoin(std::string_view code, std::string_view token) {
  auto c = util::ToUpper(util::TrimSpace(code));
  if (c.empty()) return util::fail("teams: join code required");
  std::string tok(token);
  if (tok.empty()) tok = cfg_.tokens->Token(c, cfg_.identity.call);
  return start(std::string(frame::kJoin), "", c, tok);
}

util::Status Session::start(std::string mode, std::string teamName, std::string code, std::string token) {
  std::lock_guard lock(mu_);
  if (started_) return util::fail("teams: session already started");
  started_ = true;
  mode_ = std::move(mode);
  teamName_ = std::move(teamName);
  code_ = std::move(code);
  token_ = std::move(token);
  task_ = std::jthread([this] { run(cancel_.get_token()); });
  return {};
}

void Session::notifyUpdate() {
  if (cfg_.onUpdate) cfg_.onUpdate();
}

void Session::run(std::stop_token stop) {
  Duration delay = cfg_.reconnectDelay;
  util::Error last;
  std::mutex waitMu;
  std::condition_variable_any waitCv;
  for (;;) {
    last = connectAndServe(stop);
    const bool fatal = last.is(kFatal);
    bool closed = false;
    {
      std::lock_guard lock(mu_);
      // A working link starts the spacing again: one the relay welcomed
      // and whose catch-up it answered (or that had none to ask for). A
      // welcome followed by a refused catch-up is the relay asking to be
      // called less often.
      if (connected_ && !syncSentAt_) delay = cfg_.reconnectDelay;
      connected_ = false;
      synced_ = false;
      conn_.reset();
      unechoed_.clear();
      pingSentAt_.reset();
      syncSentAt_.reset();
      closed = closed_;
      unavailable_ = !fatal && !closed;
      if (unavailable_) {
        interruption_ = last;
      } else {
        interruption_.reset();
      }
    }
    syncedCv_.notify_all();  // a resend waiting for this connection's replay
    notifyUpdate();
    if (fatal || closed || stop.stop_requested()) break;

    // Jitter from [0, delay/2) keeps a team's members from all coming back
    // in the same instant after the relay restarts.
    Duration jitter{};
    if (delay.count() >= 2) {
      std::lock_guard lock(mu_);
      jitter = Duration(std::uniform_int_distribution<Duration::rep>(0, delay.count() / 2 - 1)(rng_));
    }
    logger::Printf("teams: relay connection ended: {}; trying again in {}", util::CutForLog(last.message()),
                   util::FormatDuration(std::chrono::duration_cast<std::chrono::milliseconds>(delay + jitter)));
    std::unique_lock wl(waitMu);
    (void)cfg_.waits->WaitUntil(waitCv, wl, cfg_.now() + delay + jitter, stop, [] { return false; });
    if (stop.stop_requested()) break;
    if (delay < kMaxBackoff) delay *= 2;
  }

  std::optional<util::Error> why;
  {
    std::lock_guard lock(mu_);
    if (!endErr_) endErr_ = last;
    closed_ = true;
    unavailable_ = false;
    if (!endErr_->is(kSessionClosed)) why = endErr_;
  }
  if (cfg_.onClosed) cfg_.onClosed(why);
}

util::Error Session::connectAndServe(std::stop_token stop) {
  std::string mode, code, token, teamName, station;
  {
    std::lock_guard lock(mu_);
    mode = mode_;
    code = code_;
    token = token_;
    teamName = teamName_;
    station = stationArg_;
    lastReject_.reset();
  }
  const bool create = mode == frame::kCreate;
  auto url = RelayWSURL(cfg_.relayURL, create ? "" : code);
  if (!url) return FatalError{std::string(errcode::kBadPayload), url.error().message()}.error();

  auto dialed = cfg_.dialer->Dial(Context::WithTimeout(kDialLimit, stop), *url);
  if (!dialed) return dialed.error();
  Conn conn(std::move(*dialed));
  {
    std::lock_guard lock(mu_);
    if (closed_) {
      (void)conn->Close();
      return util::Error(kSessionClosed);
    }
    conn_ = conn;
    ++connNumber_;
    unechoed_.clear();
    pingSentAt_.reset();
    syncSentAt_.reset();
    lastSentAt_ = lastAnswerAt_ = cfg_.now();
  }
  const auto& id = cfg_.identity;
  auto st = write(conn, EncodeHello(cfg_.app, id.call, id.nr, id.name), cfg_.writeLimit, stop);
  if (st) {
    st = write(conn, create ? EncodeCreate(teamName, station) : EncodeJoin(code, token), cfg_.writeLimit, stop);
  }
  util::Error err = st ? serve(conn, stop) : st.error();
  (void)conn->Close();  // the connection is over either way
  return err;
}

util::Error Session::serve(const Conn& conn, std::stop_token stop) {
  std::stop_source child;
  std::stop_callback link(stop, [&child] { child.request_stop(); });
  auto childStop = child.get_token();

  // The reader hands over every frame it has decoded since the serving loop
  // last looked, in arrival order: a replay after "sync" is applied in runs
  // rather than with a wake-up of this task for each record. It waits only
  // while a full batch is still untaken, so a relay that floods the session
  // is not read further than that.
  struct Handoff {
    std::mutex mu;
    std::condition_variable_any cv;
    std::vector<ServerFrame> frames;
    std::size_t bytes = 0;  // of the frames' messages
    std::optional<util::Error> err;
    bool full() const { return frames.size() >= kMaxHandoff || bytes >= kMaxHandoffBytes; }
  } h;
  std::jthread reader([&h, &conn, childStop] {
    for (;;) {
      auto msg = conn->ReadFrame(Context{childStop, std::nullopt});
      std::optional<ServerFrame> f;
      if (msg) {
        f = DecodeServerFrame(*msg);
        if (!f) continue;  // not a frame of ours: read on
      }
      std::unique_lock lock(h.mu);
      if (!msg) {
        h.err = msg.error();
        h.cv.notify_all();
        return;
      }
      h.cv.wait(lock, childStop, [&h] { return !h.full(); });
      if (childStop.stop_requested()) return;
      h.frames.push_back(std::move(*f));
      h.bytes += msg->size();
      // The serving loop waits only for an empty batch; while it applies
      // one, the next is gathered without waking it.
      if (h.frames.size() == 1) h.cv.notify_all();
    }
  });
  struct EndReader {
    std::stop_source& child;
    std::jthread& reader;
    ~EndReader() {
      child.request_stop();
      reader.join();
    }
  } endReader{child, reader};

  const Duration keepEvery = cfg_.pingIdle / 3;
  util::SysTime t0 = cfg_.now();
  util::SysTime lastRecv = t0;
  util::SysTime nextKeep = t0 + keepEvery, nextAct = t0 + cfg_.activateEvery;
  auto advance = [](util::SysTime& next, Duration every, util::SysTime now) {
    // A ticker drops the ticks it missed.
    do next += every;
    while (next <= now);
  };

  std::vector<ServerFrame> batch;
  for (;;) {
    std::unique_lock lock(h.mu);
    (void)cfg_.waits->WaitUntil(h.cv, lock, std::min(nextKeep, nextAct), childStop,
                                [&h] { return !h.frames.empty() || h.err.has_value(); });
    if (childStop.stop_requested()) return util::Error(kSessionClosed);
    if (!h.frames.empty()) {
      if (h.full()) h.cv.notify_all();  // the reader waits for room
      batch.swap(h.frames);
      h.bytes = 0;
      lock.unlock();
      auto t = cfg_.now();
      auto err = applyFrames(conn, batch, childStop);
      batch.clear();
      if (err) return *err;
      lastRecv = t;
      // Frames that never stop coming must not keep the checks from
      // running: they run when due, between two batches.
      if (cfg_.now() < std::min(nextKeep, nextAct)) continue;
    } else {
      if (h.err) return *h.err;
      lock.unlock();
    }

    auto t = cfg_.now();
    if (t >= nextKeep) {
      advance(nextKeep, keepEvery, t);
      // Frames may keep coming (the teammates') while the relay no longer
      // processes what this connection writes, or the relay may write
      // nothing more to it: either way an answer it owes is overdue. A
      // link quiet either way, or one on which the relay has answered
      // nothing for as long, is asked with a ping.
      std::optional<util::Error> overdue;
      bool ping = false;
      {
        std::lock_guard sl(mu_);
        overdue = overdueLocked(t);
        if (!overdue && !pingSentAt_ &&
            (t - lastRecv > cfg_.pingIdle || t - lastSentAt_ > cfg_.pingIdle || t - lastAnswerAt_ > cfg_.pingIdle)) {
          pingSentAt_ = t;  // before the write: the pong may come first
          ping = true;
        }
      }
      if (overdue) return *overdue;
      if (ping) {
        if (auto st = write(conn, EncodePing(), cfg_.writeLimit, childStop); !st) return st.error();
      }
    }
    if (t >= nextAct) {
      advance(nextAct, cfg_.activateEvery, t);
      if (auto st = maybeActivate(conn); !st) return st.error();
    }
  }
}

util::Status Session::write(const Conn& conn, const util::Result<std::string>& frame, Duration limit,
                            std::stop_token stop) {
  if (!frame) return std::unexpected(frame.error());
  auto st = conn->WriteFrame(Context::WithTimeout(limit, stop), *frame);
  if (st) {
    std::lock_guard lock(mu_);
    if (conn_ == conn) lastSentAt_ = cfg_.now();
  }
  return st;
}

std::optional<util::Error> Session::applyWelcome(const Conn& conn, ServerFrame& f) {
  std::string code, token;
  {
    std::lock_guard lock(mu_);
    mode_ = frame::kJoin;
    team_ = f.team;
    station_ = f.station;
    code_ = f.code;
    if (!f.token.empty()) token_ = f.token;
    roster_.clear();
    for (auto& m : f.members) roster_[m.call] = m;
    connected_ = true;
    // Still unavailable after a failure: the relay answered the join, but
    // whether it answers (or writes) anything after it shows only later.
    (void)noteAnswerLocked(true);
    lastReject_.reset();
    code = code_;
    token = token_;
  }
  if (!token.empty()) cfg_.tokens->SetToken(code, cfg_.identity.call, token);
  if (auto err = applySessionChange(conn, std::move(f.session))) return err;
  // Without an event session nothing else asks the relay for an answer on
  // this connection: a ping does, so that it shows at once whether the
  // relay hears it.
  bool ping = false;
  {
    std::lock_guard lock(mu_);
    if (unavailable_ && conn_ == conn && !syncSentAt_ && !pingSentAt_) {
      pingSentAt_ = cfg_.now();
      ping = true;
    }
  }
  if (ping) {
    if (auto st = write(conn, EncodePing(), cfg_.writeLimit); !st) return st.error();
  }
  return std::nullopt;
}

std::optional<util::Error> Session::applySessionChange(const Conn& conn, std::optional<SessionInfo> s) {
  if (auto err = adoptSession(conn, std::move(s))) return err;
  if (auto st = sendPending(conn); !st) return st.error();
  if (auto st = maybeActivate(conn); !st) return st.error();
  notifyUpdate();
  return std::nullopt;
}

std::optional<util::Error> Session::adoptSession(const Conn& conn, std::optional<SessionInfo> s) {
  int64_t after = 0;
  std::string epoch;
  uint64_t number = 0;
  {
    std::lock_guard lock(mu_);
    const bool same = session_ && s && session_->epoch == s->epoch;
    if (!s) {
      session_.reset();
      resetSessionStateLocked();
      syncSentAt_.reset();  // no replay to wait for
    } else {
      session_ = *s;
      if (!same) resetSessionStateLocked();
      after = lastSeq_;
      epoch = s->epoch;
      number = connNumber_;
      // Noted before the write: the replay may end before it returns.
      if (conn_ == conn && !syncSentAt_) syncSentAt_ = cfg_.now();
      syncFloor_ = seen_.empty() ? 0 : *seen_.rbegin();
    }
  }
  syncedCv_.notify_all();  // a resend waiting for another epoch's replay
  if (!s) return std::nullopt;
  if (auto st = write(conn, EncodeSync(after, epoch), cfg_.writeLimit); !st) return st.error();
  {
    std::lock_guard lock(mu_);
    startResendLocked(s->event, epoch, number, false);
  }
  syncedCv_.notify_all();  // the resend before, waiting
  return std::nullopt;
}

void Session::startResendLocked(const EventWindow& window, const std::string& epoch, uint64_t connection,
                                bool sameVersion) {
  if (!cfg_.resyncQSOs || closed_) return;
  // The resend before this one (of a connection that ended, or of an
  // earlier adoption) sees the generation move on and ends at its next
  // look, without its write being cut off; the new one reaps it before it
  // begins, so the connection task never waits for it and at most one
  // resend works at a time.
  const uint64_t generation = ++resendGen_;
  resend_ = std::jthread([this, prev = std::move(resend_), window, epoch, connection, generation,
                          sameVersion](std::stop_token stop) mutable {
    {
      std::stop_callback forward(stop, [&prev] { prev.request_stop(); });
      if (prev.joinable()) prev.join();
    }
    resendOwnQSOs(stop, window, epoch, connection, generation, sameVersion);
  });
}

util::Status Session::maybeActivate(const Conn& conn) {
  if (!cfg_.eventCalendar) return {};
  auto t = cfg_.now();
  bool due = false;
  {
    std::lock_guard lock(mu_);
    const bool running = session_ && t < session_->event.end;
    due = connected_ && !running && (!lastActivateAt_ || t - *lastActivateAt_ >= kActivateSpacing);
    if (due) lastActivateAt_ = t;
  }
  if (!due) return {};
  auto window = cfg_.eventCalendar(t);
  if (!window) return {};
  auto frame = EncodeActivate(*window);
  if (!frame) return {};  // a label too long to send: nothing to ask for
  return write(conn, frame, cfg_.writeLimit);
}

void Session::shutdown(const util::Error& why) {
  Conn conn;
  std::jthread resend;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    if (!endErr_) endErr_ = why;
    conn = conn_;
    resend = std::move(resend_);
  }
  cancel_.request_stop();
  if (conn) (void)conn->Close();
  syncedCv_.notify_all();
  resend.request_stop();
  if (resend.joinable()) resend.join();
  if (task_.joinable() && task_.get_id() != std::this_thread::get_id()) task_.join();
}

void Session::Leave() {
  Conn conn;
  std::string code;
  {
    std::lock_guard lock(mu_);
    if (!closed_) conn = conn_;
    code = code_;
  }
  if (conn) (void)write(conn, EncodeLeave(), 3s);  // leaving goes on whatever the relay says
  if (!code.empty()) cfg_.tokens->DeleteToken(code, cfg_.identity.call);
  shutdown(util::Error(kSessionClosed));
}

void Session::Stop() { shutdown(util::Error(kSessionClosed)); }

util::Result<Session::Conn> Session::openConn() const {
  std::lock_guard lock(mu_);
  if (!conn_ || closed_) return util::fail("teams: not connected");
  return conn_;
}

util::Status Session::Activate(const EventWindow& window) {
  auto conn = openConn();
  if (!conn) return std::unexpected(conn.error());
  return write(*conn, EncodeActivate(window), 5s);
}

std::optional<util::Error> Session::Err() const {
  std::lock_guard lock(mu_);
  if (!endErr_ || endErr_->is(kSessionClosed) || !closed_) return std::nullopt;
  return endErr_;
}

std::pair<std::string, std::string> Session::Membership() const {
  std::lock_guard lock(mu_);
  return {code_, token_};
}

}  // namespace vorq::teams
