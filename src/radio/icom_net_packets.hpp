#pragma once
// The datagrams of the Icom network protocol: CI-V over UDP to an IC-705,
// IC-7610 or IC-7850/51 with Network Control on.
//
// Every datagram starts with a 16-byte header: total length (32-bit LE), type
// (16-bit LE), sequence (16-bit LE), sender's stream identifier (32-bit BE)
// and receiver's (32-bit BE). Bytes a layout does not name are zero. This
// file builds what the program sends and recognises what the radio sends;
// when things are sent and what silence means is the business of the stream
// and the session.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "radio/transport.hpp"

namespace vorq::radio::icomnet {

inline constexpr int kControlPort = 50001;
inline constexpr int kCIVPort = 50002;
inline constexpr std::size_t kHeaderLen = 16;

// Packet types (header bytes 4-5).
inline constexpr std::uint16_t kTypeData = 0;  // idle packet, or any packet with a body
inline constexpr std::uint16_t kTypeRetransmit = 1;
inline constexpr std::uint16_t kTypeAreYouThere = 3;
inline constexpr std::uint16_t kTypeIAmHere = 4;
inline constexpr std::uint16_t kTypeDisconnect = 5;
inline constexpr std::uint16_t kTypeReady = 6;  // are-you-ready from us, ready from the radio
inline constexpr std::uint16_t kTypePing = 7;

inline constexpr std::size_t kPingLen = 21;
inline constexpr std::size_t kLoginLen = 128;
inline constexpr std::size_t kLoginReplyLen = 96;
inline constexpr std::size_t kTokenLen = 64;
inline constexpr std::size_t kConnInfoLen = 144;
inline constexpr std::size_t kStatusLen = 80;
inline constexpr std::size_t kCapsHeadLen = 66;
inline constexpr std::size_t kCapsEntryLen = 102;
inline constexpr std::size_t kCIVHeadLen = 21;
inline constexpr std::size_t kMaxCIVPayload = 234;
// At most this many numbers of one retransmit request are served.
inline constexpr std::size_t kMaxRetransmitServed = 50;

// CI-V packet kinds (byte 16).
inline constexpr std::uint8_t kCIVData = 0xC1;
inline constexpr std::uint8_t kCIVOpenClose = 0xC0;
inline constexpr std::uint8_t kCIVOpen = 0x05;
inline constexpr std::uint8_t kCIVClose = 0x00;

// Token request codes (byte 21 of a token packet).
inline constexpr std::uint8_t kTokenRelease = 1;
inline constexpr std::uint8_t kTokenConfirm = 2;
inline constexpr std::uint8_t kTokenRenew = 5;

using AuthID = std::array<std::uint8_t, 6>;
using CapID = std::array<std::uint8_t, 16>;
using Credential = std::array<std::uint8_t, 16>;

// The program's identifier for a stream: third and fourth octet of the local
// IPv4 address, then the local UDP port.
std::uint32_t StreamID(std::array<std::uint8_t, 4> localAddr, std::uint16_t localPort);

// Header fields of a datagram of at least 16 bytes.
std::uint32_t Length(std::span<const std::uint8_t> p);
std::uint16_t Type(std::span<const std::uint8_t> p);
std::uint16_t Seq(std::span<const std::uint8_t> p);
std::uint32_t SenderID(std::span<const std::uint8_t> p);
std::uint32_t ReceiverID(std::span<const std::uint8_t> p);
void SetSeq(std::span<std::uint8_t> p, std::uint16_t seq);

// The substitution table that the login's text encoding indexes (127 bytes).
std::span<const std::uint8_t, 127> CredentialTable();

// The user name or password as the login carries it: the first 16 bytes of
// its UTF-8 form, each substituted through the table by its position.
Credential EncodeCredential(std::string_view text);

// A header-only packet of `type` (length 16).
Bytes ControlPacket(std::uint16_t type, std::uint16_t seq, std::uint32_t local, std::uint32_t remote);

Bytes PingRequest(std::uint16_t pingSeq, std::uint32_t local, std::uint32_t remote,
                  std::array<std::uint8_t, 4> random);
// The answer to the radio's ping request `req` (21 bytes, byte 16 = 0).
Bytes PingReply(std::span<const std::uint8_t> req, std::uint32_t local, std::uint32_t remote);

// The login (type 0, tracked; its stream sequence is set when it is sent).
Bytes LoginPacket(std::uint16_t innerSeq, std::uint32_t local, std::uint32_t remote, std::string_view user,
                  std::string_view password, std::array<std::uint8_t, 2> random);
Bytes TokenPacket(std::uint8_t code, std::uint16_t innerSeq, std::uint32_t local, std::uint32_t remote,
                  const AuthID& auth);

struct ConnInfo {
  AuthID auth{};
  CapID cap{};
  std::string radioName;  // cut to 32 bytes
  std::string user;
  std::uint16_t civPort = 0;    // local port of the CI-V stream's socket
  std::uint16_t audioPort = 0;  // local port of the audio socket
};
Bytes ConnInfoPacket(std::uint16_t innerSeq, std::uint32_t local, std::uint32_t remote, const ConnInfo& info);

// A CI-V packet; its CI-V sequence (bytes 19-20) is stamped when it is sent.
// The payload must hold 1 to 234 bytes.
Bytes CIVPacket(std::uint8_t kind, std::span<const std::uint8_t> payload, std::uint32_t local, std::uint32_t remote);
void SetCIVSeq(std::span<std::uint8_t> p, std::uint16_t civSeq);

// --- Recognising what the radio sends (each test includes the length). ---
bool IsPing(std::span<const std::uint8_t> p);
bool IsPingRequest(std::span<const std::uint8_t> p);
bool IsRetransmit(std::span<const std::uint8_t> p);
bool IsTracked(std::span<const std::uint8_t> p);
bool IsCIVData(std::span<const std::uint8_t> p);
bool IsIAmHere(std::span<const std::uint8_t> p);
bool IsReady(std::span<const std::uint8_t> p);
bool IsLoginReply(std::span<const std::uint8_t> p);
bool IsTokenAnswer(std::span<const std::uint8_t> p);
bool IsReleaseAnswer(std::span<const std::uint8_t> p);
bool IsCapabilities(std::span<const std::uint8_t> p);
bool IsStatus(std::span<const std::uint8_t> p);
bool IsConnInfo(std::span<const std::uint8_t> p);

// A login reply whose bytes 48-51 are FF FF FF FE.
bool LoginRefused(std::span<const std::uint8_t> reply);
AuthID LoginAuthID(std::span<const std::uint8_t> reply);

struct Capabilities {
  CapID cap{};
  std::string radioName;  // trailing zero bytes removed
};
// The first radio of a capabilities packet.
Capabilities ParseCapabilities(std::span<const std::uint8_t> p);

// A status packet whose bytes 48-50 are FF FF FF.
bool StatusRefused(std::span<const std::uint8_t> status);
// The CI-V port granted (bytes 66-67, BE); 0 when nothing is granted yet.
std::uint16_t StatusPort(std::span<const std::uint8_t> status);

// The sequence numbers a retransmit request asks for: bytes 6-7 of a 16-byte
// request, else the LE numbers listed from byte 16 on, at most 50.
std::vector<std::uint16_t> RetransmitNumbers(std::span<const std::uint8_t> p);

// The CI-V bytes of a CI-V packet from the radio (bytes 21 to the end).
std::span<const std::uint8_t> CIVPayload(std::span<const std::uint8_t> p);

// The one-line text under which an unexpected control message is logged.
std::string ControlMessageText(std::span<const std::uint8_t> p);

}  // namespace vorq::radio::icomnet
