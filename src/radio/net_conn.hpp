#pragma once
// A TCP connection to a radio or to a rig-control daemon, shared by the
// transports and backends that speak over the network.
//
// Reads are bounded by an absolute deadline (none until one is set); Close
// shuts the socket down, which wakes a read in progress, and the descriptor
// itself closes when the last user lets go.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace vorq::radio {

// "host:port", the host in brackets when it holds a colon ("[fe80::1]:9200").
std::string JoinHostPort(std::string_view host, int port);

class NetConn {
 public:
  NetConn(int fd, std::string addr) : fd_(fd), addr_(std::move(addr)) {}
  ~NetConn();
  NetConn(const NetConn&) = delete;
  NetConn& operator=(const NetConn&) = delete;

  // Connects to the first address of `host` that answers within `limit`.
  // Errors read "dial tcp <addr>: ..."; one that ran out of time is of kind
  // kTimeout.
  static util::Result<std::shared_ptr<NetConn>> Dial(const std::string& host, int port,
                                                     std::chrono::milliseconds limit);

  // One receive of what is there (at least one byte), bounded by the
  // deadline: "read tcp <addr>: i/o timeout" (kind kTimeout) when it passes,
  // "EOF" when the peer closed.
  util::Result<std::size_t> RecvSome(std::span<std::uint8_t> buf);
  // What is readable now without waiting (possibly nothing); fails as
  // RecvSome does when the peer closed.
  util::Result<std::size_t> RecvReady(std::span<std::uint8_t> buf);
  util::Status SendAll(std::span<const std::uint8_t> data);
  util::Status SendAll(std::string_view text) {
    return SendAll(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

  // Every later read fails once `d` from now has passed.
  void SetDeadlineIn(std::chrono::nanoseconds d);
  void ClearDeadline() { deadline_ = 0; }

  // Shuts the connection down; reads and writes then fail. An error only
  // when the system refuses, not when the peer already went away.
  util::Status Shutdown();
  bool closed() const { return closed_; }
  const std::string& addr() const { return addr_; }

 private:
  util::Error opError(std::string_view op, int err) const;

  const int fd_;
  const std::string addr_;
  std::atomic<std::int64_t> deadline_{0};  // steady-clock ns; 0 means none
  std::atomic<bool> closed_{false};
};

// The kind of an end of stream: the peer closed the connection.
inline constexpr util::Sentinel kEOF{"EOF"};

}  // namespace vorq::radio
