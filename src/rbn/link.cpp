/*
 * Gives the feed client blocking socket calls and cuts the received bytes into lines of bounded
 * length. For a connect or a read, Link starts one asynchronous operation, and RunUntil drives the
 * private io_context until it completes or is cancelled. LineReader pulls bytes through ReadSome
 * into its buffer, and take hands out lines from there. Connect must succeed before data can flow.
 * Close may interrupt from another thread, so the operations test closed() again once they end.
 */
#include "rbn/link.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "util/syserr.hpp"
#include "util/text.hpp"

namespace vorq::rbn {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Runs the io_context until the operation started before completes or
// `deadline` passes; in the latter case cancels it and answers false.
bool RunUntil(asio::io_context& io, tcp::socket& sock, Link::Clock::time_point deadline) {
  // A context that ran out of work stays stopped, and run_until would then return at once without
  // doing the new operation.
  io.restart();
  io.run_until(deadline);
  if (io.stopped()) return true;
  boost::system::error_code ignored;
  sock.cancel(ignored);
  io.restart();
  // The cancelled operation's handler must still run here: it writes by reference to the caller's
  // locals, which are gone once the caller returns.
  io.run();
  return false;
}

// The system's text, in the lower-case form of our messages.
std::string Text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category()) {
    return util::ErrnoText(ec.value());
  }
  std::string m = ec.message();
  if (!m.empty()) m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
  return m;
}

}  // namespace

std::string JoinHostPort(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

Link::Link() : sock_(io_) {}

util::Error Link::opError(std::string_view op, const boost::system::error_code& ec) const {
  return util::Error(fmt::format("{} tcp {}: {}", op, addr_, Text(ec)));
}

util::Status Link::Connect(const asio::ip::address& addr, int port, std::chrono::milliseconds limit) {
  addr_ = JoinHostPort(addr.to_string(), port);
  const tcp::endpoint ep(addr, static_cast<unsigned short>(port));
  {
    // Opening and publishing fd_ under one lock leaves Close two cases: it came first and closed_
    // stops the dial, or it finds the descriptor to shut down.
    util::MutexLock lk(mu_);
    if (closed_) return util::fail(ErrClosed);
    boost::system::error_code ec;
    sock_.open(ep.protocol(), ec);
    if (ec) return util::fail(fmt::format("dial tcp {}: socket: {}", addr_, Text(ec)));
    fd_ = sock_.native_handle();
  }
  boost::system::error_code result = asio::error::would_block;
  sock_.async_connect(ep, [&](const boost::system::error_code& ec) { result = ec; });
  if (!RunUntil(io_, sock_, Clock::now() + limit)) {
    return util::fail(fmt::format("dial tcp {}: i/o timeout", addr_), &ErrTimeout);
  }
  if (closed()) return util::fail(ErrClosed);
  if (result) return util::fail(fmt::format("dial tcp {}: connect: {}", addr_, Text(result)));
  return {};
}

util::Status Link::SetKeepAlive(std::chrono::seconds period) {
  const int fd = nativeHandle();
  const int on = 1;
  const int secs = static_cast<int>(period.count());
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs) != 0) {
    return util::fail(util::SysError("setsockopt", addr_, errno));
  }
  return {};
}

util::Status Link::ReadSome(std::string& buf, std::size_t max, Clock::time_point deadline) {
  if (closed()) return util::fail(ErrClosed);
  const std::size_t old = buf.size();
  buf.resize(old + max);
  boost::system::error_code result = asio::error::would_block;
  std::size_t got = 0;
  sock_.async_read_some(asio::buffer(buf.data() + old, max), [&](const boost::system::error_code& ec, std::size_t n) {
    result = ec;
    got = n;
  });
  const bool done = RunUntil(io_, sock_, deadline);
  // Shrinks to what came: with 100 bytes held, max 4096 and 37 received, the size goes from 100 to
  // 4196 to 137. Bytes that arrive just as the deadline passes are kept too.
  buf.resize(old + got);
  // Our own shutdown can end a read just as the peer's close does, so this test comes before the
  // EOF one.
  if (closed()) return util::fail(ErrClosed);
  if (!done) return util::fail(fmt::format("read tcp {}: i/o timeout", addr_), &ErrTimeout);
  if (result == asio::error::eof) return util::fail(ErrEOF);
  if (result) return util::fail(opError("read", result));
  return {};
}

util::Status Link::WriteAll(std::string_view data) {
  if (closed()) return util::fail(ErrClosed);
  boost::system::error_code ec;
  // Has no deadline: it blocks until the data is all written, an error occurs or Close shuts the
  // socket down.
  asio::write(sock_, asio::buffer(data.data(), data.size()), ec);
  if (closed()) return util::fail(ErrClosed);
  if (ec) return util::fail(opError("write", ec));
  return {};
}

void Link::Close() {
  util::MutexLock lk(mu_);
  closed_ = true;
  // Shutting down (rather than closing) leaves the descriptor to its owner,
  // so it cannot be reused under a read in progress; the read wakes at once.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool Link::closed() const {
  util::MutexLock lk(mu_);
  return closed_;
}

int Link::nativeHandle() {
  util::MutexLock lk(mu_);
  return fd_;
}

std::string LineReader::take(std::size_t at) {
  const std::size_t len = at - pos_;  // without the delimiter
  std::string line;
  if (len <= kMaxLineBytes) {
    line.assign(buf_, pos_, len + 1);
  } else {
    line.reserve(kMaxLineBytes + 1);
    line.assign(buf_, pos_, kMaxLineBytes);
    line += buf_[at];
    dropped_ += len - kMaxLineBytes;
  }
  // A line trimmed earlier by ReadThrough can end with exactly kMaxLineBytes left, so its length
  // alone would not show the cut; cutting_ does, and the line counts once.
  if (len > kMaxLineBytes || cutting_) ++cutLines_;
  cutting_ = false;
  pos_ = scan_ = at + 1;
  return line;
}

util::Result<std::string> LineReader::ReadThrough(char delim, Link::Clock::time_point deadline) {
  if (delim != delim_) {
    delim_ = delim;
    // Bytes searched for the old delimiter were not searched for the new one.
    scan_ = pos_;
  }
  for (;;) {
    if (std::size_t at = buf_.find(delim, scan_); at != std::string::npos) return take(at);
    if (buf_.size() - pos_ > kMaxLineBytes) {
      // Past the limit with no delimiter yet: what is beyond the kept part
      // goes now, so a line without end costs no more memory than a short one.
      dropped_ += buf_.size() - pos_ - kMaxLineBytes;
      buf_.resize(pos_ + kMaxLineBytes);
      cutting_ = true;
    }
    scan_ = buf_.size();
    // Removes taken bytes once they fill about half the buffer, which keeps the copying small.
    // With 6000 bytes and pos_ at 5000, the last 1000 move to the front and scan_ goes from 6000
    // to 1000.
    if (pos_ > 0 && pos_ >= buf_.size() / 2) {
      buf_.erase(0, pos_);
      scan_ -= pos_;
      pos_ = 0;
    }
    if (auto st = link_.ReadSome(buf_, chunk_, deadline); !st) return util::fail(st.error());
  }
}

std::size_t LineReader::TakeBuffered(std::vector<std::string>& out) {
  if (delim_ != '\n') {
    delim_ = '\n';
    scan_ = pos_;
  }
  std::size_t n = 0;
  for (;;) {
    std::size_t at = buf_.find('\n', scan_);
    if (at == std::string::npos) {
      // An unfinished line stays buffered, and the next search starts behind what was looked at
      // here.
      scan_ = buf_.size();
      return n;
    }
    out.push_back(take(at));
    ++n;
  }
}

}  // namespace vorq::rbn
