/*
 * Opens TCP connections under a time limit and moves bytes over them. Dial connects in
 * non-blocking mode, then hands out a blocking socket; reads wait in poll and receive without
 * blocking, while writes may block. Two atomics link the threads that share a connection: the
 * deadline, which RecvSome reads afresh on each round, and the closed flag, which Shutdown sets to
 * make later reads and writes fail.
 */
#include "radio/net_conn.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "radio/transport.hpp"
#include "util/syserr.hpp"

namespace vorq::radio {

using Clock = std::chrono::steady_clock;

std::string JoinHostPort(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

NetConn::~NetConn() { ::close(fd_); }

util::Error NetConn::opError(std::string_view op, int err) const {
  return util::Error(fmt::format("{} tcp {}: {}", op, addr_, util::ErrnoText(err)));
}

util::Result<std::shared_ptr<NetConn>> NetConn::Dial(const std::string& host, int port,
                                                     std::chrono::milliseconds limit) {
  const std::string addr = JoinHostPort(host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list); rc != 0) {
    return util::fail(fmt::format("dial tcp: lookup {}: {}", host, ::gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, ::freeaddrinfo);
  // The clock starts after the name lookup, so the lookup does not count against the limit. All
  // addresses share this one deadline.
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
      // No further address is tried after a timeout, because the shared deadline has been used up.
      if (r == 0) {
        ::close(fd);
        return util::fail(fmt::format("dial tcp {}: i/o timeout", addr), &kTimeout);
      }
      // Writability only says that the attempt has ended; SO_ERROR tells how. Its value goes into
      // errno so that the common failure path below can record it.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
      errno = err;
    }
    // Blocking mode is restored because SendAll relies on send waiting for buffer space and treats
    // EAGAIN as a failure.
    if (rc == 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return std::make_shared<NetConn>(fd, addr);
    }
    lastErr = errno;
    ::close(fd);
  }
  return util::fail(fmt::format("dial tcp {}: connect: {}", addr, util::ErrnoText(lastErr)));
}

util::Result<std::size_t> NetConn::RecvSome(std::span<std::uint8_t> buf) {
  for (;;) {
    if (closed_) return util::fail("use of closed network connection");
    int wait = -1;
    if (std::int64_t d = deadline_.load(); d != 0) {
      auto left = std::chrono::nanoseconds(d) - Clock::now().time_since_epoch();
      if (left <= std::chrono::nanoseconds::zero()) {
        return util::fail(fmt::format("read tcp {}: i/o timeout", addr_), &kTimeout);
      }
      // Rounding up keeps the loop from spinning near the deadline: with 300 µs left, poll waits 1
      // ms instead of 0.
      wait = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      return util::fail(opError("read", errno));
    }
    if (r == 0) continue;  // the deadline check above answers
    // Shutdown also wakes poll, so the flag is checked again; otherwise a local close would be
    // reported as EOF from the peer.
    if (closed_) return util::fail("use of closed network connection");
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return util::fail(kEOF);
    if (errno == EAGAIN || errno == EINTR) continue;
    return util::fail(opError("read", errno));
  }
}

// Ignores the deadline, and an interrupted call counts as nothing to read. The buffer must not be
// empty, since recv would then return 0, which is taken for EOF.
util::Result<std::size_t> NetConn::RecvReady(std::span<std::uint8_t> buf) {
  if (closed_) return util::fail("use of closed network connection");
  ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
  if (n > 0) return static_cast<std::size_t>(n);
  if (n == 0) return util::fail(kEOF);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::size_t{0};
  return util::fail(opError("read", errno));
}

// Loops because send may accept only part of the data. The read deadline does not apply, and
// MSG_NOSIGNAL turns a broken connection into an error instead of SIGPIPE.
util::Status NetConn::SendAll(std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    if (closed_) return util::fail("use of closed network connection");
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::fail(opError("write", errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void NetConn::SetDeadlineIn(std::chrono::nanoseconds d) {
  deadline_ = (Clock::now() + d).time_since_epoch().count();
}

util::Status NetConn::Shutdown() {
  // Set before the shutdown so that a reader it wakes already sees the flag.
  closed_ = true;
  if (::shutdown(fd_, SHUT_RDWR) != 0 && errno != ENOTCONN) {
    return util::fail(util::Error("close tcp: " + util::ErrnoText(errno)));
  }
  return {};
}

}  // namespace vorq::radio
