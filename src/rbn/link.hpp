#pragma once
// One TCP connection to the feed, used by one thread at a time (the dial,
// then the reader), with reads bounded by a deadline. Close may come from any
// thread: it shuts the socket down, which ends a connect, read or write in
// progress; the descriptor itself is released with the last reference.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "util/error.hpp"
#include "util/mutex.hpp"

namespace vorq::rbn {

// The kinds a caller tells apart: the deadline passed, the peer closed.
inline constexpr util::Sentinel ErrTimeout{"i/o timeout"};
inline constexpr util::Sentinel ErrEOF{"EOF"};
inline constexpr util::Sentinel ErrClosed{"use of closed network connection"};

// "host:port", the host in square brackets when its text holds a colon.
std::string JoinHostPort(std::string_view host, int port);

class Link {
 public:
  using Clock = std::chrono::steady_clock;

  Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Opens a TCP connection to `addr`; errors read "dial tcp <addr>: ..."
  // (kind ErrTimeout when `limit` passed first).
  util::Status Connect(const boost::asio::ip::address& addr, int port, std::chrono::milliseconds limit);
  // TCP keep-alive on, the idle time and the probe interval both `period`.
  util::Status SetKeepAlive(std::chrono::seconds period);

  // Appends what arrives (at least one byte, at most `max`) to `buf`, waiting
  // until `deadline`: "read tcp <addr>: i/o timeout" (ErrTimeout) when it
  // passes, ErrEOF when the peer closed, ErrClosed after Close.
  util::Status ReadSome(std::string& buf, std::size_t max, Clock::time_point deadline);
  util::Status WriteAll(std::string_view data);

  void Close();
  bool closed() const;
  // The remote address with its port ("127.0.0.1:7000").
  const std::string& addr() const { return addr_; }
  // The socket's descriptor (-1 before Connect): for inspecting its options.
  int nativeHandle();

  // Bytes that arrived with the login's last prompt line and belong to the
  // feed: the reader starts with them.
  std::string carry;

 private:
  util::Error opError(std::string_view op, const boost::system::error_code& ec) const;

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket sock_;
  std::string addr_;
  mutable util::Mutex mu_;  // a leaf: Close against the socket's opening
  bool closed_ GUARDED_BY(mu_) = false;
  int fd_ GUARDED_BY(mu_) = -1;
};

// The most of one line a reader keeps, its delimiter aside. A feed line
// (a spot, a prompt, an announcement) is under 100 bytes; a peer that sends
// more without a line end is not a feed, and holding all of it would let it
// fill the memory.
inline constexpr std::size_t kMaxLineBytes = 4096;

// Reads lines through a buffer of its own: `bufferBytes` per receive. Of a
// line longer than kMaxLineBytes only the first kMaxLineBytes are kept (with
// the delimiter); the rest is dropped as it arrives, so the buffer stays
// within a few times kMaxLineBytes + `bufferBytes` bytes.
class LineReader {
 public:
  LineReader(Link& link, std::size_t bufferBytes, std::string start = {})
      : link_(link), chunk_(bufferBytes), buf_(std::move(start)) {}

  // Everything up to and including the first `delim` (cut as above),
  // waiting until `deadline`. After an error the bytes already received stay
  // for the next call.
  util::Result<std::string> ReadThrough(char delim, Link::Clock::time_point deadline);
  // Complete lines already received, without waiting: appends each (with its
  // line feed, cut as above) to `out`; answers how many.
  std::size_t TakeBuffered(std::vector<std::string>& out);
  // What is received and not yet taken.
  std::string Rest() { return buf_.substr(pos_); }

  // Lines cut so far (one still arriving included), and the bytes dropped
  // from them.
  std::size_t cutLines() const { return cutLines_ + (cutting_ ? 1 : 0); }
  std::uint64_t droppedBytes() const { return dropped_; }
  // The room the buffer holds now (for the tests of its bound).
  std::size_t capacity() const { return buf_.capacity(); }

 private:
  // Takes [pos_, at] as a line: its first kMaxLineBytes and the delimiter.
  std::string take(std::size_t at);

  Link& link_;
  std::size_t chunk_;
  std::string buf_;
  std::size_t pos_ = 0;   // start of what is not yet taken
  std::size_t scan_ = 0;  // where the search for `delim_` goes on
  char delim_ = '\n';
  bool cutting_ = false;  // the line being read is already too long
  std::size_t cutLines_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace vorq::rbn
