#pragma once
// Test doubles for the Icom network protocol: a UDP peer on 127.0.0.1 that a
// test drives datagram by datagram, and a scripted network radio built on two
// of them (control port and CI-V port) that logs in, grants the CI-V stream,
// answers tokens, pings and CI-V frames, and can be told to refuse, to stay
// silent or to send whatever a test needs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "radio/icom_net_packets.hpp"
#include "radio/icom_net_stream.hpp"

namespace vorq::radio::testing {

using namespace std::chrono_literals;

// A UDP socket on 127.0.0.1 with a free port. Sends go to the address the
// last datagram came from.
class UdpPeer {
 public:
  UdpPeer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0) throw std::runtime_error("bind");
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UdpPeer() { ::close(fd_); }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  int port() const { return port_; }
  bool HasClient() const { return haveClient_; }

  // The next datagram within `limit`, from anyone.
  std::optional<Bytes> Recv(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    std::uint8_t buf[4096];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    {
      std::lock_guard lock(mu_);
      client_ = from;
      haveClient_ = true;
    }
    return Bytes(buf, buf + n);
  }

  // The first datagram within `limit` that passes `test`; others are dropped.
  std::optional<Bytes> RecvUntil(std::chrono::milliseconds limit, const std::function<bool(const Bytes&)>& test) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto p = Recv(left);
      if (p && test(*p)) return p;
    }
  }

  void Send(std::span<const std::uint8_t> data) {
    sockaddr_in to;
    {
      std::lock_guard lock(mu_);
      if (!haveClient_) return;
      to = client_;
    }
    (void)::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  sockaddr_in client_{};
  std::atomic<bool> haveClient_{false};
};

// The protocol's pace shortened for tests: silence and renewal take
// milliseconds. The renewal stays at a minute unless a test shortens it.
inline icomnet::Timings FastTimings() {
  icomnet::Timings t;
  t.areYouThere = 100ms;
  t.idleFast = 20ms;
  t.idleSlow = 100ms;
  t.ping = 20ms;
  t.silence = 300ms;
  t.readPause = 5ms;
  t.renewalAnswer = 100ms;
  t.renewalCheck = 10ms;
  t.release = 100ms;
  return t;
}

inline bool IsType(const Bytes& p, std::uint16_t type) {
  return p.size() >= icomnet::kHeaderLen && icomnet::Type(p) == type;
}

// A networked Icom radio on 127.0.0.1. Settings may be changed while it runs.
class FakeIcomRadio {
 public:
  static constexpr std::uint32_t kCtlID = 0xCAFE0001;
  static constexpr std::uint32_t kCivID = 0xCAFE0002;
  static constexpr icomnet::AuthID kAuth{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};

  std::atomic<int> answerAreYouThereFrom{1};  // answer from the n-th are-you-there on (0: never)
  std::atomic<bool> civHandshake{true};
  std::atomic<bool> refuseLogin{false};
  std::atomic<bool> sendToken{true};
  std::atomic<bool> sendCaps{true};
  std::atomic<bool> capsFirst{false};
  std::atomic<bool> grantZeroFirst{true};  // a status with port 0 before the real one
  std::atomic<bool> refuseStream{false};
  std::atomic<bool> answerRenewals{true};
  std::atomic<bool> silent{false};  // sends nothing at all
  std::atomic<bool> silentAfterHandshake{false};  // falls silent once the control stream is ready
  std::atomic<int> loseCivAnswers{0};  // numbers but does not send that many CI-V answers
  std::string radioName = "IC-705";
  std::string password = "secret";  // a login with another password is refused
  // Answers a CI-V frame with the frames to send back.
  std::function<std::vector<Bytes>(const Bytes&)> civ;

  FakeIcomRadio() {
    threads_.emplace_back([this] { serve(ctl_, kCtlID, false); });
    threads_.emplace_back([this] { serve(civPeer_, kCivID, true); });
  }
  ~FakeIcomRadio() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

  int controlPort() const { return ctl_.port(); }
  int civPort() const { return civPeer_.port(); }

  // Everything the program sent, per socket.
  std::vector<Bytes> controlSeen() const { return seen(false); }
  std::vector<Bytes> civSeen() const { return seen(true); }

  // Waits up to `limit` until `test` holds for what was seen.
  bool WaitFor(const std::function<bool()>& test, std::chrono::milliseconds limit = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (test()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return test();
  }
  std::size_t CountSeen(bool civStream, const std::function<bool(const Bytes&)>& test) const {
    std::size_t n = 0;
    for (const auto& p : seen(civStream)) n += test(p) ? 1 : 0;
    return n;
  }

  // A tracked packet from the radio on the control stream, numbered by it.
  void SendControl(Bytes p) { sendTracked(ctl_, kCtlID, std::move(p), false); }
  // A datagram sent exactly as given.
  void SendControlRaw(std::span<const std::uint8_t> p) { ctl_.Send(p); }
  void SendCivRaw(std::span<const std::uint8_t> p) { civPeer_.Send(p); }
  std::uint32_t clientControlID() const { return clientID_[0]; }
  std::uint32_t clientCivID() const { return clientID_[1]; }

 private:
  std::vector<Bytes> seen(bool civStream) const {
    std::lock_guard lock(mu_);
    return civStream ? civSeen_ : ctlSeen_;
  }

  void sendTracked(UdpPeer& peer, std::uint32_t self, Bytes p, bool civStream) {
    if (silent) return;
    const std::uint32_t client = clientID_[civStream ? 1 : 0];
    const auto n = static_cast<std::uint32_t>(p.size());
    for (int i = 0; i < 4; ++i) p[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    icomnet::SetSeq(p, seq_[civStream ? 1 : 0]++);
    for (int i = 0; i < 4; ++i) p[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(self >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) p[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(client >> (24 - 8 * i));
    {
      std::lock_guard lock(mu_);
      history_[civStream ? 1 : 0][icomnet::Seq(p)] = p;
    }
    if (civStream && loseCivAnswers > 0) {
      --loseCivAnswers;
      return;
    }
    peer.Send(p);
  }
  void sendControlPacket(UdpPeer& peer, std::uint16_t type, std::uint16_t seq, std::uint32_t self, bool civStream) {
    if (silent) return;
    peer.Send(icomnet::ControlPacket(type, seq, self, clientID_[civStream ? 1 : 0]));
  }

  void serve(UdpPeer& peer, std::uint32_t self, bool civStream) {
    int areYouThere = 0;
    while (!stop_) {
      auto got = peer.Recv(10ms);
      if (!got) continue;
      const Bytes& p = *got;
      {
        std::lock_guard lock(mu_);
        (civStream ? civSeen_ : ctlSeen_).push_back(p);
      }
      if (p.size() < icomnet::kHeaderLen) continue;
      clientID_[civStream ? 1 : 0] = icomnet::SenderID(p);
      const std::uint16_t type = icomnet::Type(p);
      if (type == icomnet::kTypeAreYouThere) {
        ++areYouThere;
        const int from = answerAreYouThereFrom;
        if (from > 0 && areYouThere >= from && (!civStream || civHandshake)) {
          sendControlPacket(peer, icomnet::kTypeIAmHere, 0, self, civStream);
        }
      } else if (type == icomnet::kTypeReady) {
        sendControlPacket(peer, icomnet::kTypeReady, 1, self, civStream);
        if (!civStream && silentAfterHandshake) silent = true;
      } else if (type == icomnet::kTypeRetransmit) {
        for (std::uint16_t n : icomnet::RetransmitNumbers(p)) {
          std::optional<Bytes> kept;
          {
            std::lock_guard lock(mu_);
            auto& h = history_[civStream ? 1 : 0];
            if (auto it = h.find(n); it != h.end()) kept = it->second;
          }
          if (kept && !silent) peer.Send(*kept);
        }
      } else if (icomnet::IsPingRequest(p)) {
        if (!silent) peer.Send(icomnet::PingReply(p, self, icomnet::SenderID(p)));
      } else if (type == icomnet::kTypeData && p.size() > icomnet::kHeaderLen) {
        civStream ? onCiv(p) : onControl(p);
      }
    }
  }

  void onControl(const Bytes& p) {
    if (p.size() == icomnet::kLoginLen) {
      renewedOnce_ = false;  // a new connection
      Bytes reply(icomnet::kLoginReplyLen, 0);
      const auto want = icomnet::EncodeCredential(password);
      const bool ok = !refuseLogin && std::equal(want.begin(), want.end(), p.begin() + 80);
      if (ok) {
        std::copy(kAuth.begin(), kAuth.end(), reply.begin() + 26);
      } else {
        reply[48] = reply[49] = reply[50] = 0xFF, reply[51] = 0xFE;
      }
      SendControl(reply);
    } else if (p.size() == icomnet::kTokenLen) {
      const std::uint8_t code = p[21];
      if (code == icomnet::kTokenRenew && !renewedOnce_) {
        renewedOnce_ = true;
        if (capsFirst) sendCapabilities();
        if (sendToken) sendTokenAnswer(5);
        if (!capsFirst) sendCapabilities();
      } else if (code == icomnet::kTokenRenew) {
        if (answerRenewals) sendTokenAnswer(5);
      } else if (code == icomnet::kTokenRelease) {
        sendTokenAnswer(1);
      }
    } else if (p.size() == icomnet::kConnInfoLen) {
      if (refuseStream) {
        Bytes st(icomnet::kStatusLen, 0);
        st[48] = st[49] = st[50] = 0xFF;
        SendControl(st);
        return;
      }
      if (grantZeroFirst) SendControl(Bytes(icomnet::kStatusLen, 0));
      Bytes st(icomnet::kStatusLen, 0);
      st[66] = static_cast<std::uint8_t>(civPort() >> 8);
      st[67] = static_cast<std::uint8_t>(civPort());
      SendControl(st);
    }
  }

  void sendTokenAnswer(std::uint8_t code) {
    Bytes t(icomnet::kTokenLen, 0);
    t[21] = code;
    SendControl(t);
  }
  void sendCapabilities() {
    if (!sendCaps) return;
    Bytes c(icomnet::kCapsHeadLen + icomnet::kCapsEntryLen, 0);
    std::fill_n(c.begin() + 66, 16, 0x42);
    std::copy(radioName.begin(), radioName.end(), c.begin() + 82);
    SendControl(c);
  }

  void onCiv(const Bytes& p) {
    if (p.size() <= icomnet::kCIVHeadLen || p[16] != icomnet::kCIVData || !civ) return;
    Bytes frame(p.begin() + icomnet::kCIVHeadLen, p.end());
    for (Bytes& answer : civ(frame)) {
      Bytes out = icomnet::CIVPacket(icomnet::kCIVData, answer, kCivID, clientID_[1]);
      sendTracked(civPeer_, kCivID, std::move(out), true);
    }
  }

  UdpPeer ctl_;
  UdpPeer civPeer_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint32_t> clientID_[2] = {0, 0};
  std::atomic<std::uint16_t> seq_[2] = {1, 1};
  bool renewedOnce_ = false;
  mutable std::mutex mu_;
  std::vector<Bytes> ctlSeen_, civSeen_;
  std::map<std::uint16_t, Bytes> history_[2];
  std::vector<std::thread> threads_;
};

}  // namespace vorq::radio::testing
