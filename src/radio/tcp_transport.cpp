#include "radio/tcp_transport.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>

#include "util/syserr.hpp"

namespace vorq::radio {

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;
constexpr std::uint8_t kEcho = 1, kSuppressGoAhead = 3;

util::Error Eof() { return util::Error("EOF"); }

}  // namespace

// One open connection. Close shuts it down, which wakes a read or write in
// progress; the descriptor itself closes when the last user lets go.
struct TCPTransport::Conn {
  explicit Conn(int f, std::string a) : fd(f), addr(std::move(a)) {}
  ~Conn() { ::close(fd); }
  const int fd;
  const std::string addr;
  std::atomic<std::int64_t> deadline{0};  // steady-clock ns; 0 means none
  std::atomic<bool> closed{false};

  util::Error opError(std::string_view op, int err) const {
    return util::Error(fmt::format("{} tcp {}: {}", op, addr, util::ErrnoText(err)));
  }

  // One receive, bounded by the deadline.
  util::Result<std::size_t> recvSome(std::span<std::uint8_t> buf) {
    for (;;) {
      if (closed) return util::fail("use of closed network connection");
      int wait = -1;
      if (std::int64_t d = deadline.load(); d != 0) {
        auto left = std::chrono::nanoseconds(d) - Clock::now().time_since_epoch();
        if (left <= std::chrono::nanoseconds::zero()) {
          return util::fail(fmt::format("read tcp {}: i/o timeout", addr), &kTimeout);
        }
        wait = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
      }
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, wait);
      if (r < 0) {
        if (errno == EINTR) continue;
        return util::fail(opError("read", errno));
      }
      if (r == 0) continue;  // the deadline check above answers
      if (closed) return util::fail("use of closed network connection");
      ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) return util::fail(Eof());
      if (errno == EAGAIN || errno == EINTR) continue;
      return util::fail(opError("read", errno));
    }
  }

  util::Status sendAll(std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
      if (closed) return util::fail("use of closed network connection");
      ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return util::fail(opError("write", errno));
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }
};

std::string JoinHostPort(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

TelnetChunk FilterTelnet(std::span<const std::uint8_t> chunk) {
  TelnetChunk out;
  const std::size_t n = chunk.size();
  for (std::size_t i = 0; i < n;) {
    if (chunk[i] != IAC) {
      out.plain.push_back(chunk[i++]);
      continue;
    }
    if (i + 1 >= n) break;  // a lone IAC at the end
    std::uint8_t cmd = chunk[i + 1];
    if (cmd == SB) {
      std::size_t j = i + 2;
      while (j + 1 < n && !(chunk[j] == IAC && chunk[j + 1] == SE)) ++j;
      if (j + 1 >= n) break;  // no end within the chunk
      i = j + 2;
      continue;
    }
    if (cmd == IAC) {
      out.plain.push_back(IAC);
      i += 2;
      continue;
    }
    if (cmd < SB) {
      i += 2;
      continue;
    }
    if (cmd == WILL || cmd == WONT || cmd == DO || cmd == DONT) {
      if (i + 2 >= n) break;  // the option byte is missing
      std::uint8_t opt = chunk[i + 2];
      bool wanted = opt == kEcho || opt == kSuppressGoAhead;
      if (cmd == WILL) out.replies.push_back({IAC, wanted ? DO : DONT, opt});
      if (cmd == DO) out.replies.push_back({IAC, wanted ? WILL : WONT, opt});
      i += 3;
      continue;
    }
    i += 2;  // not reached: every command byte is handled above
  }
  return out;
}

TCPTransport::TCPTransport(std::string host, int port, std::chrono::milliseconds dialLimit,
                           std::chrono::milliseconds greeting)
    : host_(std::move(host)), port_(port), dialLimit_(dialLimit), greeting_(greeting) {}

TCPTransport::~TCPTransport() { (void)Close(); }

std::shared_ptr<TCPTransport::Conn> TCPTransport::conn() const {
  util::MutexLock lock(mu_);
  return conn_;
}

namespace {

// Connects to the first address of `host` that answers within `limit`.
util::Result<int> Dial(const std::string& host, int port, std::chrono::milliseconds limit) {
  const std::string addr = JoinHostPort(host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list); rc != 0) {
    return util::fail(fmt::format("dial tcp: lookup {}: {}", host, ::gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, ::freeaddrinfo);
  const auto deadline = Clock::now() + limit;
  int lastErr = ECONNREFUSED;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{fd, POLLOUT, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
      if (r == 0) {
        ::close(fd);
        return util::fail(fmt::format("dial tcp {}: i/o timeout", addr), &kTimeout);
      }
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
      errno = err;
    }
    if (rc == 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    lastErr = errno;
    ::close(fd);
  }
  return util::fail(fmt::format("dial tcp {}: connect: {}", addr, util::ErrnoText(lastErr)));
}

}  // namespace

util::Status TCPTransport::Open() {
  const std::string addr = Address();
  auto fd = Dial(host_, port_, dialLimit_);
  if (!fd) return util::fail(fd.error().wrap("connect TCP " + addr));
  auto c = std::make_shared<Conn>(*fd, addr);
  {
    util::MutexLock lock(mu_);
    if (conn_) conn_->closed = true, ::shutdown(conn_->fd, SHUT_RDWR);
    conn_ = c;
    banner_.clear();
  }

  // Listen to the greeting: answer option requests, keep the plain text.
  c->deadline = (Clock::now() + greeting_).time_since_epoch().count();
  std::string banner;
  std::optional<util::Error> failure;
  std::uint8_t buf[256];
  for (;;) {
    auto r = c->recvSome(buf);
    if (!r) {
      if (!r.error().is(kTimeout)) failure = r.error();
      break;
    }
    TelnetChunk chunk = FilterTelnet(std::span(buf, *r));
    banner.append(chunk.plain.begin(), chunk.plain.end());
    for (const auto& reply : chunk.replies) {
      if (auto st = c->sendAll(reply); !st) {
        failure = st.error().wrap("IAC reply");
        break;
      }
    }
    if (failure) break;
  }
  c->deadline = 0;

  util::MutexLock lock(mu_);
  if (failure) {
    if (conn_ == c) conn_.reset();
    c->closed = true;
    ::shutdown(c->fd, SHUT_RDWR);
    return util::fail(failure->wrap("telnet negotiation"));
  }
  banner_ = std::move(banner);
  return {};
}

util::Status TCPTransport::Close() {
  util::MutexLock lock(mu_);
  if (!conn_) return {};
  conn_->closed = true;
  int rc = ::shutdown(conn_->fd, SHUT_RDWR);
  int err = errno;
  conn_.reset();
  // A peer that already went away leaves nothing to shut down.
  if (rc != 0 && err != ENOTCONN) return util::fail(util::Error("close tcp: " + util::ErrnoText(err)));
  return {};
}

util::Result<std::size_t> TCPTransport::Read(std::span<std::uint8_t> buf) {
  auto c = conn();
  if (!c) return util::fail("connection closed");
  auto r = c->recvSome(buf);
  if (!r) return r;
  auto end = std::remove_if(buf.begin(), buf.begin() + static_cast<long>(*r),
                            [](std::uint8_t b) { return b == '\r' || b == '\n'; });
  return static_cast<std::size_t>(end - buf.begin());
}

util::Status TCPTransport::SetReadTimeout(std::chrono::milliseconds d) {
  auto c = conn();
  if (!c) return util::fail("connection closed");
  c->deadline = (Clock::now() + d).time_since_epoch().count();
  return {};
}

util::Result<std::size_t> TCPTransport::Write(std::span<const std::uint8_t> data) {
  auto c = conn();
  if (!c) return util::fail("connection closed");
  if (auto st = c->sendAll(data); !st) return util::fail(st.error());
  static constexpr std::uint8_t kCRLF[] = {'\r', '\n'};
  if (auto st = c->sendAll(kCRLF); !st) return util::fail(st.error());
  return data.size();
}

std::string TCPTransport::Banner() const {
  util::MutexLock lock(mu_);
  return banner_;
}

}  // namespace vorq::radio
