#pragma once
// Test doubles of the radio package: a transport whose radio is a script.
#include <chrono>
#include <algorithm>
#include <stdexcept>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "platform/spawn.hpp"
#include "radio/transport.hpp"
#include "util/mutex.hpp"

namespace vorq::radio::testing {

// Each write takes the next entry of `answers` and makes its chunks readable,
// one chunk per read (a read may take less than a chunk). With nothing to
// read, a read waits out its time-out and returns 0 bytes, as a serial port
// does; with `errorWhenIdle` it fails instead, as a network read does.
class ScriptTransport final : public Transport {
 public:
  std::deque<std::vector<Bytes>> answers;
  std::vector<Bytes> writes;
  std::deque<Bytes> pending;  // readable now
  std::optional<util::Error> writeError;
  std::optional<util::Error> errorWhenIdle;
  std::chrono::milliseconds timeout{-1};

  util::Status Close() override { return {}; }
  util::Status Open() override { return {}; }
  util::Status SetReadTimeout(std::chrono::milliseconds d) override {
    timeout = d;
    return {};
  }
  util::Result<std::size_t> Write(std::span<const std::uint8_t> data) override {
    if (writeError) return util::fail(*writeError);
    writes.emplace_back(data.begin(), data.end());
    if (!answers.empty()) {
      for (auto& chunk : answers.front()) pending.push_back(chunk);
      answers.pop_front();
    }
    return data.size();
  }
  util::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (pending.empty()) {
      if (errorWhenIdle) return util::fail(*errorWhenIdle);
      std::this_thread::sleep_for(timeout.count() < 0 ? std::chrono::milliseconds(50) : timeout);
      return std::size_t{0};
    }
    Bytes& front = pending.front();
    std::size_t n = std::min(buf.size(), front.size());
    std::copy_n(front.begin(), n, buf.begin());
    front.erase(front.begin(), front.begin() + static_cast<long>(n));
    if (front.empty()) pending.pop_front();
    return n;
  }
};

// Bytes from hexadecimal pairs separated by blanks ("FE FE 94 E0 03 FD").
inline Bytes Hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Reads what arrives on `fd` for the peer's scripts: bytes come in as they
// arrive, and `respond` is called with everything not yet consumed; it
// erases what it understood and answers the bytes to send back.
using Responder = std::function<Bytes(Bytes& inbox)>;

inline void ServeBytes(int fd, const std::atomic<bool>& stop, const Responder& respond) {
  Bytes inbox;
  std::uint8_t buf[512];
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return;
    }
    inbox.insert(inbox.end(), buf, buf + n);
    Bytes out = respond(inbox);
    if (!out.empty() && ::write(fd, out.data(), out.size()) < 0) return;
  }
}

// A pair of connected pseudo-terminals made by socat; the code under test
// opens one end as its serial port, a scripted radio serves the other.
class SocatPair {
 public:
  explicit SocatPair(const std::filesystem::path& dir) : a_((dir / "radio-a").string()), b_((dir / "radio-b").string()) {
    auto p = platform::startProcess({"socat", "pty,raw,echo=0,link=" + a_, "pty,raw,echo=0,link=" + b_},
                                    {.newProcessGroup = true, .discardOutput = true});
    if (!p) throw std::runtime_error(p.error().message());
    proc_ = *p;
    for (int i = 0; i < 1000 && !(std::filesystem::exists(a_) && std::filesystem::exists(b_)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!std::filesystem::exists(b_)) throw std::runtime_error("socat made no ptys");
  }
  ~SocatPair() { Stop(); }
  // Ends socat: both ports vanish.
  void Stop() {
    if (proc_) proc_->terminate(std::chrono::milliseconds(2000));
  }
  const std::string& program() const { return a_; }
  const std::string& radio() const { return b_; }

 private:
  std::string a_, b_;
  std::shared_ptr<platform::Process> proc_;
};

// A radio on a serial device: reads what the program sends and answers
// through `respond` until destroyed.
class ScriptedRadio {
 public:
  ScriptedRadio(const std::string& path, Responder respond) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open " + path);
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd_, TCSANOW, &t);
    thread_ = std::thread([this, respond = std::move(respond)] { ServeBytes(fd_, stop_, respond); });
  }
  ~ScriptedRadio() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A TCP peer on 127.0.0.1 that accepts one connection and runs `script` on
// it (the socket, and a flag raised when the test ends).
class TcpPeer {
 public:
  using Script = std::function<void(int fd, const std::atomic<bool>& stop)>;
  explicit TcpPeer(Script script) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_, 4) != 0) {
      throw std::runtime_error("listen");
    }
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
      pollfd p{listen_, POLLIN, 0};
      while (!stop_) {
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        script(fd, stop_);
        ::close(fd);
        return;
      }
    });
  }
  ~TcpPeer() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  int port() const { return port_; }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Whether `cond` holds within `limit`: for what a scripted peer does on its
// own thread after the program's call has returned (a write no answer
// acknowledges, say).
template <class Cond>
bool Eventually(Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A port of the loopback that is free now (for sockets of `type`).
inline int FreeLoopbackPort(int type) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A free port of the loopback (for sockets of `type`: SOCK_STREAM or
// SOCK_DGRAM) that no other test process takes at the same time: a port
// given free can be given again to a test started a moment later, so each
// one taken is claimed, for the life of the process, by an abstract socket
// name of its own (the kernel frees the name when the process ends). Every
// port a test listens on, or keeps closed, is taken here.
inline int ClaimedPort(int type) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int port = FreeLoopbackPort(type);
    const std::string name = std::string("vorq-test-port-") + (type == SOCK_DGRAM ? "udp-" : "tcp-") + std::to_string(port);
    sockaddr_un claim{};
    claim.sun_family = AF_UNIX;
    std::copy(name.begin(), name.end(), claim.sun_path + 1);  // sun_path[0] == 0: the abstract namespace
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The whole address, padded with zeros: the form Node.js gives such a
    // name, so that the end-to-end tests' claims are the same names.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&claim), sizeof claim) == 0) return port;  // fd held until exit
    if (fd >= 0) ::close(fd);
  }
  throw std::runtime_error("no port could be claimed for the test");
}

// A free TCP port on 127.0.0.1, claimed for this test process.
inline int FreeTcpPort() { return ClaimedPort(SOCK_STREAM); }

// Whether a rigctld answers "f" on the port. An accepted connection alone
// proves nothing: while nothing listens yet, a connect to a port of the
// ephemeral range can be given that same port as its source and connect to
// itself, and another test's listener may have taken the port meanwhile.
inline bool AnswersAFrequency(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string line;
  char c = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::send(fd, "f\n", 2, MSG_NOSIGNAL) == 2) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (line.size() < 64 && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      if (::recv(fd, &c, 1, 0) != 1 || c == '\n') break;
      line += c;
    }
  }
  ::close(fd);
  return c == '\n' && !line.empty() && std::all_of(line.begin(), line.end(), [](char d) { return d >= '0' && d <= '9'; });
}

// Hamlib's rigctld serving its dummy rig (model 1) on a free port of
// 127.0.0.1, stopped when destroyed.
class DummyRigctld {
 public:
  DummyRigctld() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = FreeTcpPort();
      auto p = platform::startProcess({"rigctld", "-m", "1", "-T", "127.0.0.1", "-t", std::to_string(port_)},
                                      {.newProcessGroup = true, .discardOutput = true});
      if (!p) throw std::runtime_error(p.error().message());
      proc_ = *p;
      for (int i = 0; i < 500 && proc_->running(); ++i) {
        if (AnswersAFrequency(port_)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      proc_->terminate(std::chrono::milliseconds(2000));  // the port was taken meanwhile; another one
    }
    throw std::runtime_error("rigctld did not start");
  }
  ~DummyRigctld() { proc_->terminate(std::chrono::milliseconds(2000)); }
  int port() const { return port_; }

 private:
  int port_ = 0;
  std::shared_ptr<platform::Process> proc_;
};

}  // namespace vorq::radio::testing
