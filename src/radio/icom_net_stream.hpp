#pragma once
// One UDP stream of an Icom network connection (the control stream or the
// CI-V stream): what the radio's protocol expects of each end on top of plain
// datagrams.
//
// - A handshake (are-you-there / I-am-here / are-you-ready / ready) learns
//   the radio's stream identifier. From then on a datagram whose sender or
//   receiver identifier is not this stream's is dropped unseen: the socket is
//   connected to the radio, and nothing else may speak for it.
// - Tracked packets (type 0) are numbered and the last 256 kept, so the
//   radio's retransmit requests are served from that history; received
//   numbers are checked against a ring of the last 64 (duplicates dropped)
//   and small gaps are asked for again.
// - The keepalive sends idle packets (every 100 ms while data flows, else
//   every second) and pings every 500 ms, and stops the stream with
//   kLostConnection after 5 s without any datagram.
// - Pings and retransmit requests of the radio are answered here; CI-V bytes
//   go to the data callback; everything else waits in a receive queue of 256
//   datagrams for the session to pick from. A full queue stops the stream
//   rather than stalling the socket.
//
// All socket reads and timers run on one I/O thread per stream. Datagrams
// are written with one system call each, from whichever thread sends.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "radio/transport.hpp"
#include "util/error.hpp"
#include "util/mutex.hpp"

namespace vorq::radio::icomnet {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The protocol's pace. Tests shorten it; the program uses the defaults.
struct Timings {
  milliseconds areYouThere{1000};  // wait per are-you-there of the handshake
  milliseconds idleFast{100};      // idle packets while tracked data flows
  milliseconds idleSlow{1000};     // idle packets otherwise
  milliseconds ping{500};
  milliseconds silence{5000};   // no datagram for longer: the stream is lost
  milliseconds readPause{50};   // after a failed socket read
  milliseconds renewal{60000};  // between token renewals
  milliseconds renewalAnswer{3000};
  milliseconds renewalCheck{250};
  milliseconds release{500};  // the login release at close
};

inline constexpr std::size_t kQueueCapacity = 256;
inline constexpr std::size_t kHistorySize = 256;
inline constexpr std::size_t kRecentSize = 64;
// Gaps up to this size are asked for again; larger jumps are accepted as they are.
inline constexpr int kMaxGapRequested = 10;

using Test = std::function<bool(std::span<const std::uint8_t>)>;

class LanStream {
 public:
  using DataFn = std::function<void(std::span<const std::uint8_t>)>;
  using NotifyFn = std::function<void()>;

  // Resolves host (IPv4) and connects a UDP socket to it; starts receiving.
  // `notify` is called (on the I/O thread) whenever a datagram is queued or
  // the stream stops.
  static util::Result<std::unique_ptr<LanStream>> Open(std::string name, const std::string& host, int port,
                                                        DataFn onData, Timings timings, NotifyFn notify = {});
  ~LanStream();
  LanStream(const LanStream&) = delete;
  LanStream& operator=(const LanStream&) = delete;

  // True when the radio answered the handshake before `deadline`.
  bool Handshake(Clock::time_point deadline);
  // The first queued datagram that passes `test` (others are discarded), or
  // none at the deadline or when the stream stops.
  std::optional<Bytes> Expect(Clock::time_point deadline, const Test& test);
  // The next queued datagram without waiting.
  std::optional<Bytes> TryTake();

  // Numbered, kept for retransmission, and sent. `stamp` may write into the
  // packet under the send lock before it is numbered.
  void SendTracked(Bytes packet);
  void SendTrackedStamped(Bytes packet, const std::function<void(std::span<std::uint8_t>)>& stamp);
  // Sent as it is.
  void Send(std::span<const std::uint8_t> packet);

  // Starts the idle packets, pings and the silence watch.
  void Keepalive();
  // Stops the stream with `err` (the first call only).
  void Fail(util::Error err);
  bool Stopped() const;
  // The error the stream stopped with; kLostConnection when it stopped without one.
  util::Error Err() const;
  // Disconnects (when the radio is known), stops and releases the socket.
  // Waits for the I/O thread. At most once; later calls do nothing.
  void Close();

  const std::string& name() const { return name_; }
  std::uint32_t localID() const { return localSID_; }
  std::uint32_t remoteID() const { return remoteSID_.load(); }
  std::uint16_t localPort() const { return localPort_; }

  struct Impl;

 private:
  LanStream(std::string name, DataFn onData, Timings timings, NotifyFn notify);

  void onDatagram(std::span<const std::uint8_t> p);
  // True when `s` is a duplicate; asks for a small gap before it.
  bool track(std::uint16_t s);
  void serveRetransmit(std::span<const std::uint8_t> p);
  void stop(std::optional<util::Error> err);
  void write(std::span<const std::uint8_t> p);
  void scheduleIdle(milliseconds after);
  void schedulePing();
  void sendTrackedLocked(Bytes packet) REQUIRES(sendMu_);

  const std::string name_;
  const DataFn onData_;
  const Timings timings_;
  const NotifyFn notify_;
  std::unique_ptr<Impl> impl_;
  std::thread io_;
  std::uint32_t localSID_ = 0;
  std::uint16_t localPort_ = 0;
  std::atomic<std::uint32_t> remoteSID_{0};

  util::Mutex sendMu_;
  std::uint16_t seq_ GUARDED_BY(sendMu_) = 1;
  std::uint16_t pingSeq_ GUARDED_BY(sendMu_) = 0;
  std::array<std::optional<Bytes>, kHistorySize> history_ GUARDED_BY(sendMu_);
  std::atomic<Clock::rep> lastTracked_{0};
  std::atomic<Clock::rep> lastRX_{0};

  // Touched by the I/O thread only.
  bool inSeen_ = false;
  std::uint16_t inNext_ = 0;
  std::array<std::uint16_t, kRecentSize> inRecent_{};
  std::uint64_t inRecentN_ = 0;

  mutable util::Mutex mu_;
  std::condition_variable_any cv_;
  std::deque<Bytes> rx_ GUARDED_BY(mu_);
  bool done_ GUARDED_BY(mu_) = false;
  std::optional<util::Error> failErr_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace vorq::radio::icomnet
