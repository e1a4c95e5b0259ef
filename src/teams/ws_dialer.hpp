#pragma once
// The relay connection over WebSocket (ws:// or wss://). For wss:// the
// relay's certificate chain is checked against the system's trust store
// (OpenSSL's default paths, which honour SSL_CERT_FILE), the host name is
// sent for SNI and the certificate must name the host, or the address for an
// IP literal: relay tokens travel over this link.
#include <cstddef>

#include "teams/transport.hpp"

namespace vorq::teams {

// The longest message read from the relay; a longer one ends the connection.
inline constexpr std::size_t kMaxReadBytes = 1 << 20;

class WebSocketDialer final : public Dialer {
 public:
  util::Result<std::unique_ptr<FrameConn>> Dial(const Context& ctx, const std::string& url) override;
};

}  // namespace vorq::teams
