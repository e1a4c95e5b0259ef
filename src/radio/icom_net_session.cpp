/*
 * Runs one network session with an Icom radio over two UDP streams, one for control and one for
 * CI-V. Open() logs in, obtains a token and the radio's capabilities, asks for the CI-V stream and
 * then starts a thread that keeps the token renewed. Incoming CI-V payloads pass through deliver()
 * into a bounded queue that NextCIV() empties, and the first failure from any side is kept and
 * reported there once the queue is empty. Close() stops the thread first and then takes the login
 * and the streams down.
 */
#include "radio/icom_net_session.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <random>

#include "logger/logger.hpp"
#include "radio/icom_net_errors.hpp"
#include "util/fmt_text.hpp"
#include "util/syserr.hpp"

namespace vorq::radio::icomnet {

// Prints a message once and counts immediate repeats, which are reported when a different text
// arrives. A, A, A, B gives A, "repeated 2 more times", B. `any_` tells "nothing logged yet" apart
// from an empty last text.
void NoticeLog::log(const std::string& text) {
  if (any_ && text == last_) {
    ++repeats_;
    return;
  }
  flush();
  out_("icom network: " + text);
  last_ = text;
  any_ = true;
}

void NoticeLog::flush() {
  if (repeats_ < 1) return;
  out_(fmt::format("icom network: previous radio message repeated {} more {}", repeats_,
                   repeats_ == 1 ? "time" : "times"));
  repeats_ = 0;
}

LanSession::LanSession(std::string host, std::string user, SessionOptions opts)
    : host_(std::move(host)), user_(std::move(user)), opts_(std::move(opts)) {}

LanSession::~LanSession() { Close(); }

void LanSession::logf(const std::string& line) const {
  if (opts_.log) {
    opts_.log(line);
  } else {
    logger::Line(line);
  }
}

// Given to both streams as their notify callback. The flag is set under the lock, so a wake that
// comes while renewLoop() is busy is still seen at its next wait.
void LanSession::wake() {
  util::MutexLock lock(wakeMu_);
  woken_ = true;
  wakeCv_.notify_all();
}

namespace {

// An unconnected IPv4 UDP socket on any local port; answers the descriptor
// and its port.
util::Result<std::pair<int, std::uint16_t>> OpenAudioSocket() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return util::fail(util::ErrnoText(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // Saved first, because close() may overwrite errno.
    int err = errno;
    ::close(fd);
    return util::fail(util::ErrnoText(err));
  }
  return std::pair{fd, ntohs(a.sin_port)};
}

}  // namespace

// All waits share the one deadline. On failure, whatever was opened so far stays in the members,
// and Close() releases it.
util::Status LanSession::Open(int port, std::string_view password, Clock::time_point deadline) {
  const Timings& t = opts_.timings;
  auto notify = [this] { wake(); };

  // 1-3: the control stream, its handshake and keepalive.
  auto ctl = LanStream::Open("control", host_, port, {}, t, notify);
  if (!ctl) return util::fail(ctl.error());
  ctl_ = std::move(*ctl);
  if (!ctl_->Handshake(deadline)) {
    logf(fmt::format("icom network: no answer from {}:{}", host_, port));
    return util::fail(kRadioNoAnswer);
  }
  ctl_->Keepalive();
  logf(fmt::format("icom network: control stream open to {}:{}", host_, port));
  const std::uint32_t local = ctl_->localID(), remote = ctl_->remoteID();

  // 4-5: the login.
  std::random_device rd;
  std::array<std::uint8_t, 2> random{static_cast<std::uint8_t>(rd()), static_cast<std::uint8_t>(rd())};
  ctl_->SendTracked(LoginPacket(innerSeq_++, local, remote, user_, password, random));
  auto reply = ctl_->Expect(deadline, IsLoginReply);
  if (!reply) return util::fail(kRadioNoAnswer);
  if (LoginRefused(*reply)) {
    logf("icom network: login refused (user name or password)");
    return util::fail(kRadioRefusedLogin);
  }
  authID_ = LoginAuthID(*reply);
  // From here on Close() sends a token release, even if a later step of Open() fails.
  authed_ = true;
  logf(fmt::format("icom network: login accepted by {}", host_));

  // 6-7: the token and the radio's capabilities, in either order.
  ctl_->SendTracked(TokenPacket(kTokenConfirm, innerSeq_++, local, remote, authID_));
  // IsTokenAnswer() accepts code 5 alone, so it is this renewal, not the confirmation before it,
  // whose answer ends the token wait below.
  ctl_->SendTracked(TokenPacket(kTokenRenew, innerSeq_++, local, remote, authID_));
  bool token = false, caps = false;
  while (!(token && caps)) {
    auto p = ctl_->Expect(deadline, [](std::span<const std::uint8_t> d) { return IsTokenAnswer(d) || IsCapabilities(d); });
    if (!p) {
      logf(fmt::format("icom network: no token answer or capabilities (token {}, capabilities {})", token, caps));
      return util::fail(kRadioNoAnswer);
    }
    if (IsTokenAnswer(*p)) {
      token = true;
    } else {
      Capabilities c = ParseCapabilities(*p);
      capID_ = c.cap;
      radioName_ = std::move(c.radioName);
      caps = true;
    }
  }

  // 8-10: the CI-V stream, the audio socket, the request for the stream.
  auto deliverFn = [this](std::span<const std::uint8_t> p) { deliver(p); };
  // Opened before any port is granted, because the connection request must name this stream's
  // local port.
  auto civ = LanStream::Open("civ", host_, kCIVPort, deliverFn, t, notify);
  if (!civ) return util::fail(civ.error());
  data_ = std::move(*civ);
  auto audio = OpenAudioSocket();
  if (!audio) return util::fail(audio.error().wrap("icom network: audio port"));
  audioFd_ = audio->first;
  ConnInfo info{authID_, capID_, radioName_, user_, data_->localPort(), audio->second};
  ctl_->SendTracked(ConnInfoPacket(innerSeq_++, local, remote, info));

  // 11-12: wait for a granted port; port 0 means not yet.
  std::uint16_t granted = 0;
  // A status with port 0 keeps the loop waiting; a refusal and a missed deadline both end as
  // kRadioBusy.
  while (granted == 0) {
    auto st = ctl_->Expect(deadline, IsStatus);
    if (!st || StatusRefused(*st)) {
      logf("icom network: stream request refused");
      return util::fail(kRadioBusy);
    }
    granted = StatusPort(*st);
  }
  logf(fmt::format("icom network: stream granted for {}, CI-V port {}", util::Quote(radioName_), granted));
  if (granted != kCIVPort) {
    data_->Close();
    // Leaves data_ null if the reopening fails, a state that SendCIV() and Close() both check for.
    data_.reset();
    auto again = LanStream::Open("civ", host_, granted, deliverFn, t, notify);
    if (!again) return util::fail(again.error());
    data_ = std::move(*again);
  }

  // 13-14: the CI-V stream's handshake, opening it, the renewal task.
  if (!data_->Handshake(deadline)) {
    logf(fmt::format("icom network: no answer on CI-V port {}", granted));
    return util::fail(kRadioNoAnswer);
  }
  data_->Keepalive();
  static constexpr std::uint8_t kOpen[] = {kCIVOpen};
  SendCIV(kCIVOpenClose, kOpen);
  civOpen_ = true;
  logf(fmt::format("icom network: connected to {}, CI-V port {}", radioName_, granted));
  // Started last: renewLoop() uses ctl_ and data_ without null checks, and takes over innerSeq_
  // and the control stream's incoming packets from this thread.
  renew_ = std::thread([this] { renewLoop(); });
  return {};
}

void LanSession::SendCIV(std::uint8_t kind, std::span<const std::uint8_t> payload) {
  if (!data_) return;
  data_->SendTrackedStamped(CIVPacket(kind, payload, data_->localID(), data_->remoteID()),
                            [this](std::span<std::uint8_t> p) { SetCIVSeq(p, dataSeq_++); });
}

// The first error wins, so the "closed" error from Close() does not hide an earlier cause.
void LanSession::FailWith(util::Error err) {
  util::MutexLock lock(civMu_);
  if (failErr_) return;
  failErr_ = std::move(err);
  civCv_.notify_all();
}

std::optional<util::Error> LanSession::Failure() const {
  util::MutexLock lock(civMu_);
  return failErr_;
}

void LanSession::deliver(std::span<const std::uint8_t> payload) {
  {
    util::MutexLock lock(civMu_);
    if (civ_.size() < kQueueCapacity) {
      civ_.emplace_back(payload.begin(), payload.end());
      civCv_.notify_all();
      return;
    }
  }
  // FailWith() locks civMu_ itself, hence the inner scope above that gives the lock up first. The
  // payload that did not fit is dropped and the session fails, rather than going on with a gap in
  // the data.
  FailWith(util::Error("icom network: CI-V receive queue overflow"));
}

// Queued payloads come out before a failure is reported. An empty optional means that the time ran
// out with neither.
util::Result<std::optional<Bytes>> LanSession::NextCIV(Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  util::MutexLock lock(civMu_);
  for (;;) {
    if (!civ_.empty()) {
      Bytes p = std::move(civ_.front());
      civ_.pop_front();
      return std::optional<Bytes>(std::move(p));
    }
    if (failErr_) return util::fail(*failErr_);
    // A payload or failure can arrive just as the wait times out, so both are checked again; if
    // either is there, the loop goes round and returns it.
    if (civCv_.wait_until(civMu_, deadline) == std::cv_status::timeout && civ_.empty() && !failErr_) {
      return std::optional<Bytes>();
    }
  }
}

void LanSession::renewLoop() {
  const Timings& t = opts_.timings;
  NoticeLog notices([this](const std::string& line) { logf(line); });
  auto nextRenew = Clock::now() + t.renewal;
  auto nextCheck = Clock::now() + t.renewalCheck;
  // When the radio must have answered the renewal in flight; the far future
  // while none is waiting for an answer.
  constexpr auto kNoneDue = Clock::time_point::max();
  auto answerDue = kNoneDue;
  for (;;) {
    {
      util::MutexLock lock(wakeMu_);
      if (renewDone_) break;
      // Cleared before the streams are drained: a packet that arrives during the drain sets it
      // again and the wait below returns at once.
      woken_ = false;
    }
    while (auto p = ctl_->TryTake()) {
      if (IsTokenAnswer(*p)) {
        answerDue = kNoneDue;
      } else {
        notices.log(ControlMessageText(*p));
      }
    }
    while (data_->TryTake()) {
    }
    if (data_->Stopped()) {
      util::Error err = data_->Err();
      logf("icom network: CI-V stream ended: " + err.message());
      FailWith(err);
      break;
    }
    if (ctl_->Stopped()) {
      util::Error err = ctl_->Err();
      logf("icom network: control stream ended: " + err.message());
      FailWith(err);
      break;
    }
    const auto now = Clock::now();
    if (now >= nextRenew) {
      ctl_->SendTracked(TokenPacket(kTokenRenew, innerSeq_++, ctl_->localID(), ctl_->remoteID(), authID_));
      // An unanswered renewal keeps its original due time; sending another one must not push the
      // limit back.
      if (answerDue == kNoneDue) answerDue = now + t.renewalAnswer;
      nextRenew += t.renewal;
    }
    if (now >= nextCheck) {
      if (now > answerDue) {
        logf("icom network: token renewal not answered in " + util::FormatDuration(t.renewalAnswer));
        FailWith(util::Error(kLostConnection));
        break;
      }
      nextCheck += t.renewalCheck;
      // Skips checks missed during a stall. With a 10 s interval, a check due at 10 and run at 35
      // would next be due at 20, so it is set to 45.
      if (nextCheck <= now) nextCheck = now + t.renewalCheck;
    }
    util::MutexLock lock(wakeMu_);
    wakeCv_.wait_until(wakeMu_, std::min(nextRenew, nextCheck), [this]() NO_THREAD_SAFETY_ANALYSIS {
      return woken_ || renewDone_;
    });
  }
  notices.flush();
}

void LanSession::Close() {
  if (closed_) return;
  closed_ = true;
  if (renew_.joinable()) {
    {
      util::MutexLock lock(wakeMu_);
      renewDone_ = true;
      wakeCv_.notify_all();
    }
    // After the join this thread alone uses innerSeq_ and reads the control stream, so the renewal
    // loop cannot take the release answer awaited below.
    renew_.join();
  }
  if (civOpen_) {
    static constexpr std::uint8_t kClose[] = {kCIVClose};
    SendCIV(kCIVOpenClose, kClose);
  }
  if (authed_ && ctl_) {
    const auto until = Clock::now() + opts_.timings.release;
    ctl_->SendTracked(TokenPacket(kTokenRelease, innerSeq_++, ctl_->localID(), ctl_->remoteID(), authID_));
    const bool answered = ctl_->Expect(until, IsReleaseAnswer).has_value();
    // The full release time is waited out even when the answer came early; both streams stay open
    // until then.
    std::this_thread::sleep_until(until);
    logf(fmt::format("icom network: login release sent, radio answered: {}", answered));
  }
  if (data_) data_->Close();
  if (ctl_) ctl_->Close();
  if (audioFd_ >= 0) ::close(audioFd_), audioFd_ = -1;
  if (authed_) logf("icom network: goodbye sent on both streams");
  FailWith(util::Error("icom network: closed"));
}

}  // namespace vorq::radio::icomnet
