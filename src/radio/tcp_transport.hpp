#pragma once
// A radio that offers its text CAT protocol on a TCP port (the Elecraft K4
// on 9200).
//
// The radio may greet with a banner and telnet option requests; Open listens
// for 500 ms, answers the requests (accepting ECHO and SUPPRESS-GO-AHEAD,
// refusing the rest) and keeps the plain text as the banner. Reads drop CR
// and LF; every write is followed by CR LF. The read time-out is an absolute
// deadline: set once, it ends every later read that passes it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "radio/net_conn.hpp"
#include "radio/transport.hpp"
#include "util/mutex.hpp"

namespace vorq::radio {

inline constexpr int kK4Port = 9200;

struct TelnetChunk {
  Bytes plain;                 // the bytes that are not telnet commands
  std::vector<Bytes> replies;  // answers to option requests, in order
};

// Splits one received chunk into plain bytes and the answers its option
// requests need. No state carries over from one chunk to the next.
TelnetChunk FilterTelnet(std::span<const std::uint8_t> chunk);

class TCPTransport final : public Transport {
 public:
  TCPTransport(std::string host, int port,
               std::chrono::milliseconds dialLimit = std::chrono::seconds(5),
               std::chrono::milliseconds greeting = std::chrono::milliseconds(500));
  ~TCPTransport() override;

  util::Status Close() override;
  util::Status Open() override;
  util::Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
  util::Status SetReadTimeout(std::chrono::milliseconds d) override;
  util::Result<std::size_t> Write(std::span<const std::uint8_t> data) override;

  // What the radio sent in its greeting, telnet commands removed.
  std::string Banner() const;
  std::string Address() const { return JoinHostPort(host_, port_); }

 private:
  std::shared_ptr<NetConn> conn() const;

  const std::string host_;
  const int port_;
  const std::chrono::milliseconds dialLimit_;
  const std::chrono::milliseconds greeting_;
  mutable util::Mutex mu_;
  std::shared_ptr<NetConn> conn_ GUARDED_BY(mu_);
  std::string banner_ GUARDED_BY(mu_);
};

}  // namespace vorq::radio
