/*
 * Carries datagrams between a UDP socket and the session and adds numbering, repeats and liveness
 * checks. Incoming data runs from receive through onDatagram, which answers, drops, hands to the
 * callback or queues it for Expect and TryTake. One mutex guards the outgoing numbers and history,
 * the other the queue and the stop state. Handshake comes before Keepalive, because identifier
 * checks and gap tracking start only once the radio's identifier is known.
 */
#include "radio/icom_net_stream.hpp"

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include <random>

#include "radio/icom_net_errors.hpp"
#include "radio/icom_net_packets.hpp"
#include "util/fmt_text.hpp"

namespace vorq::radio::icomnet {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// Anything beyond this length in a datagram is cut off by the receive.
constexpr std::size_t kMaxDatagram = 2048;

// Times are kept as plain tick counts so that they fit into atomics shared by the sending threads
// and the I/O thread.
Clock::rep Now() { return Clock::now().time_since_epoch().count(); }
Clock::duration Since(Clock::rep t) { return Clock::now().time_since_epoch() - Clock::duration(t); }

}  // namespace

struct LanStream::Impl {
  // Declared first so that it is destroyed last, after the socket and timers that depend on it.
  asio::io_context io;
  udp::socket sock{io};
  asio::steady_timer idle{io};
  asio::steady_timer ping{io};
  asio::steady_timer pause{io};
  // Reused for every read: onDatagram must copy what it keeps before the next receive starts.
  std::array<std::uint8_t, kMaxDatagram> buf{};
  std::mt19937 rng{std::random_device{}()};
  bool keepalive = false;  // I/O thread only

  // One read is outstanding at a time, and each completion starts the next. A stopped stream
  // starts none, which ends the chain.
  void receive(LanStream& s) {
    sock.async_receive(asio::buffer(buf), [this, &s](const boost::system::error_code& ec, std::size_t n) {
      if (s.Stopped()) return;
      if (ec) {
        // A refused port (ICMP) or another transient error: read again shortly.
        pause.expires_after(s.timings_.readPause);
        pause.async_wait([this, &s](const boost::system::error_code& e) {
          if (!e) receive(s);
        });
        return;
      }
      s.onDatagram(std::span<const std::uint8_t>(buf.data(), n));
      receive(s);
    });
  }
};

LanStream::LanStream(std::string name, DataFn onData, Timings timings, NotifyFn notify)
    : name_(std::move(name)),
      onData_(std::move(onData)),
      timings_(timings),
      notify_(std::move(notify)),
      impl_(std::make_unique<Impl>()) {}

LanStream::~LanStream() { Close(); }

util::Result<std::unique_ptr<LanStream>> LanStream::Open(std::string name, const std::string& host, int port,
                                                          DataFn onData, Timings timings, NotifyFn notify) {
  std::unique_ptr<LanStream> s(new LanStream(std::move(name), std::move(onData), timings, std::move(notify)));
  Impl& im = *s->impl_;
  boost::system::error_code ec;
  udp::resolver resolver(im.io);
  auto results = resolver.resolve(udp::v4(), host, std::to_string(port), ec);
  if (ec || results.empty()) {
    std::string why = ec ? ec.message() : "no IPv4 address";
    return util::fail(fmt::format("radio address {}: {}", util::Quote(host), why));
  }
  const udp::endpoint remote = results.begin()->endpoint();
  const std::string remoteText = fmt::format("{}:{}", remote.address().to_string(), remote.port());
  // Connecting makes the kernel drop datagrams from other addresses and fixes the local address,
  // which the identifier below is built from.
  if (im.sock.open(udp::v4(), ec); !ec) im.sock.connect(remote, ec);
  if (ec) return util::fail(fmt::format("open UDP to {}: {}", remoteText, ec.message()));
  const udp::endpoint local = im.sock.local_endpoint(ec);
  if (ec) return util::fail(fmt::format("open UDP to {}: {}", remoteText, ec.message()));
  s->localPort_ = local.port();
  s->localSID_ = StreamID(local.address().to_v4().to_bytes(), local.port());
  // Counts opening as a sign of life; a zero here would look like a very long silence to the first
  // ping.
  s->lastRX_ = Now();
  // The read must be pending before the thread starts, since run() returns at once when there is
  // no work. The references stay valid when the stream's pointer is handed out, as both objects
  // live on the heap.
  im.receive(*s);
  s->io_ = std::thread([&im] { im.io.run(); });
  return s;
}

// Calls the system directly, not through the I/O thread, so any thread may send. With a full
// socket buffer the packet is dropped instead of blocking the caller.
void LanStream::write(std::span<const std::uint8_t> p) {
  // Write errors are not reported: lasting trouble shows up as silence.
  (void)::send(impl_->sock.native_handle(), p.data(), p.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void LanStream::Send(std::span<const std::uint8_t> packet) { write(packet); }

void LanStream::SendTracked(Bytes packet) { SendTrackedStamped(std::move(packet), {}); }

void LanStream::SendTrackedStamped(Bytes packet, const std::function<void(std::span<std::uint8_t>)>& stamp) {
  util::MutexLock lock(sendMu_);
  // Stamping under the same lock as the numbering keeps an inner sequence in step with the
  // stream's when several threads send.
  if (stamp) stamp(packet);
  sendTrackedLocked(std::move(packet));
}

void LanStream::sendTrackedLocked(Bytes packet) {
  SetSeq(packet, seq_);
  // Bare headers do not count as traffic; otherwise the idle packets would keep themselves at the
  // fast pace.
  if (packet.size() > kHeaderLen) lastTracked_ = Now();
  write(packet);
  // The slot of this number held the packet sent 256 numbers ago.
  history_[seq_ % kHistorySize] = std::move(packet);
  ++seq_;
}

void LanStream::onDatagram(std::span<const std::uint8_t> p) {
  // Everything below reads header fields, so shorter datagrams must go first.
  if (p.size() < kHeaderLen) return;
  const std::uint32_t remote = remoteSID_.load();
  if (remote != 0 && (SenderID(p) != remote || ReceiverID(p) != localSID_)) return;
  // Set after the identifier check, so foreign datagrams do not hide a silent radio.
  lastRX_ = Now();
  if (IsPing(p)) {
    // Zero marks a request. A reply needs nothing more than the time noted above.
    if (p[16] == 0) write(PingReply(p, localSID_, remote));
    return;
  }
  if (IsRetransmit(p)) {
    serveRetransmit(p);
    return;
  }
  if (IsTracked(p) && remote != 0) {
    if (track(Seq(p))) return;
    // An idle packet has done its work once its number is recorded.
    if (p.size() == kHeaderLen) return;
  }
  if (onData_ && IsCIVData(p)) {
    onData_(CIVPayload(p));
    return;
  }
  bool queued = false;
  {
    util::MutexLock lock(mu_);
    if (done_) return;
    if (rx_.size() < kQueueCapacity) {
      rx_.emplace_back(p.begin(), p.end());
      cv_.notify_all();
      queued = true;
    }
  }
  if (!queued) {
    // Called after the block above has released the lock, because stopping takes the same one.
    Fail(util::Error(fmt::format("{} stream: receive queue overflow", name_)));
    return;
  }
  if (notify_) notify_();
}

// With 10 expected, 13 gives a distance of 3 and asks for 10, 11 and 12; 8 gives 65534, which
// means late, and is still delivered. The 16-bit arithmetic also covers the wrap: with 65535
// expected, 1 asks for 65535 and 0.
bool LanStream::track(std::uint16_t s) {
  // Unfilled slots hold 0 and would make a genuine number 0 look like a duplicate.
  const std::size_t known = std::min<std::uint64_t>(inRecentN_, kRecentSize);
  for (std::size_t i = 0; i < known; ++i) {
    if (inRecent_[i] == s) return true;
  }
  inRecent_[inRecentN_ % kRecentSize] = s;
  ++inRecentN_;
  if (!inSeen_) {
    inSeen_ = true;
    inNext_ = static_cast<std::uint16_t>(s + 1);
    return false;
  }
  const auto d = static_cast<std::uint16_t>(s - inNext_);
  if (d >= 32768) return false;  // an older datagram arriving late
  if (d >= 1 && d <= kMaxGapRequested) {
    const std::uint32_t remote = remoteSID_.load();
    for (std::uint16_t n = inNext_; n != s; ++n) write(ControlPacket(kTypeRetransmit, n, localSID_, remote));
  }
  inNext_ = static_cast<std::uint16_t>(s + 1);
  return false;
}

void LanStream::serveRetransmit(std::span<const std::uint8_t> p) {
  const std::uint32_t remote = remoteSID_.load();
  util::MutexLock lock(sendMu_);
  for (std::uint16_t n : RetransmitNumbers(p)) {
    const auto& kept = history_[n % kHistorySize];
    // Numbers 5 and 261 share a slot, so the kept packet may be a newer one.
    if (kept && Seq(*kept) == n) {
      write(*kept);
    } else {
      // A packet no longer kept is answered with an empty one of the same number, which fills the
      // radio's gap.
      write(ControlPacket(kTypeData, n, localSID_, remote));
    }
  }
}

// The test runs with the queue locked, so it must not call back into methods that take that lock.
std::optional<Bytes> LanStream::Expect(Clock::time_point deadline, const Test& test) {
  util::MutexLock lock(mu_);
  for (;;) {
    // A stopped stream answers nothing, whatever it still holds.
    if (done_) return std::nullopt;
    while (!rx_.empty()) {
      Bytes p = std::move(rx_.front());
      rx_.pop_front();
      if (test(p)) return p;
    }
    // A datagram that slipped in just as the time ran out still gets one more pass.
    if (cv_.wait_until(mu_, deadline) == std::cv_status::timeout && rx_.empty()) return std::nullopt;
  }
}

// Unlike Expect, this still hands out what was queued before the stream stopped.
std::optional<Bytes> LanStream::TryTake() {
  util::MutexLock lock(mu_);
  if (rx_.empty()) return std::nullopt;
  Bytes p = std::move(rx_.front());
  rx_.pop_front();
  return p;
}

bool LanStream::Handshake(Clock::time_point deadline) {
  std::optional<Bytes> here;
  for (int i = 0; i < 3 && !here && Clock::now() < deadline; ++i) {
    write(ControlPacket(kTypeAreYouThere, 0, localSID_, 0));
    // Three tries of one second by default, each cut short by the overall deadline.
    here = Expect(std::min(deadline, Clock::now() + timings_.areYouThere), IsIAmHere);
  }
  if (!here) return false;
  // Stored before the next packet goes out, so the radio's reply is already checked against it.
  remoteSID_ = SenderID(*here);
  write(ControlPacket(kTypeReady, 1, localSID_, remoteSID_.load()));
  return Expect(deadline, IsReady).has_value();
}

void LanStream::Keepalive() {
  // The timers belong to the I/O thread, so starting them is posted there. A second call finds the
  // flag set and does nothing.
  asio::post(impl_->io, [this] {
    if (impl_->keepalive || Stopped()) return;
    impl_->keepalive = true;
    scheduleIdle(timings_.idleFast);
    schedulePing();
  });
}

void LanStream::scheduleIdle(milliseconds after) {
  impl_->idle.expires_after(after);
  impl_->idle.async_wait([this](const boost::system::error_code& ec) {
    if (ec || Stopped()) return;
    SendTracked(ControlPacket(kTypeData, 0, localSID_, remoteSID_.load()));
    // By default, content sent 600 ms ago keeps the pace at 100 ms; after 1200 ms without any it
    // drops to one second.
    scheduleIdle(Since(lastTracked_.load()) < timings_.idleSlow ? timings_.idleFast : timings_.idleSlow);
  });
}

void LanStream::schedulePing() {
  impl_->ping.expires_after(timings_.ping);
  impl_->ping.async_wait([this](const boost::system::error_code& ec) {
    if (ec || Stopped()) return;
    // Checked once per ping, so with the defaults a loss is noticed up to about half a second
    // after the limit.
    if (Since(lastRX_.load()) > timings_.silence) {
      Fail(util::Error(kLostConnection));
      return;
    }
    {
      util::MutexLock lock(sendMu_);
      std::array<std::uint8_t, 4> random{};
      for (auto& b : random) b = static_cast<std::uint8_t>(impl_->rng());
      write(PingRequest(pingSeq_++, localSID_, remoteSID_.load(), random));
    }
    schedulePing();
  });
}

void LanStream::stop(std::optional<util::Error> err) {
  {
    util::MutexLock lock(mu_);
    if (done_) return;
    failErr_ = std::move(err);
    done_ = true;
    cv_.notify_all();
  }
  // Called without the lock, so the callback may query the stream. It runs on whichever thread
  // stopped it.
  if (notify_) notify_();
}

void LanStream::Fail(util::Error err) { stop(std::move(err)); }

bool LanStream::Stopped() const {
  util::MutexLock lock(mu_);
  return done_;
}

util::Error LanStream::Err() const {
  util::MutexLock lock(mu_);
  return failErr_ ? *failErr_ : util::Error(kLostConnection);
}

void LanStream::Close() {
  {
    util::MutexLock lock(mu_);
    // Separate from the stopped state: a stream that failed by itself still has a thread to join.
    if (closed_) return;
    closed_ = true;
  }
  if (const std::uint32_t remote = remoteSID_.load(); remote != 0) {
    for (int i = 0; i < 2; ++i) write(ControlPacket(kTypeDisconnect, 0, localSID_, remote));
  }
  // Stops first, which releases a waiting Expect and keeps handlers from starting new work.
  stop(std::nullopt);
  impl_->io.stop();
  // Must not be reached from the data or notify callback on the I/O thread, which would then wait
  // for itself.
  if (io_.joinable()) io_.join();
  // Shut down rather than closed: a sender that still holds the stream gets
  // an error from the kernel instead of writing to a reused descriptor. The
  // descriptor itself goes with the stream.
  boost::system::error_code ec;
  impl_->sock.shutdown(udp::socket::shutdown_both, ec);
}

}  // namespace vorq::radio::icomnet
