/*
 * Builds the packets of the radio's network protocol and recognises and reads the ones that come
 * in, without any I/O of its own. The builders start from Packet, which fills the header of a
 * zeroed buffer, and then write their fields at fixed offsets. The header's length, type and
 * sequence are little-endian, its two ids big-endian. Login, token, connection-info and CI-V
 * packets are made with sequence 0, which SetSeq can replace. The field readers expect a packet
 * long enough for their offsets, so the matching Is... test comes first.
 */
#include "radio/icom_net_packets.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "util/fmt_text.hpp"
#include "util/text.hpp"

namespace vorq::radio::icomnet {

namespace {

// Valid indexes are 0 to 126; EncodeCredential folds its sums into that range.
constexpr std::uint8_t kTable[127] = {
#include "icom_credential_table.inc"
};

// The first byte is the lowest. Each byte is widened before its shift, because a uint8_t promotes
// to int and a top byte of 0x80 or more would reach the sign bit.
std::uint32_t Le32(std::span<const std::uint8_t> p, std::size_t at) {
  return std::uint32_t(p[at]) | std::uint32_t(p[at + 1]) << 8 | std::uint32_t(p[at + 2]) << 16 |
         std::uint32_t(p[at + 3]) << 24;
}
std::uint16_t Le16(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<std::uint16_t>(p[at] | p[at + 1] << 8);
}
std::uint32_t Be32(std::span<const std::uint8_t> p, std::size_t at) {
  return std::uint32_t(p[at]) << 24 | std::uint32_t(p[at + 1]) << 16 | std::uint32_t(p[at + 2]) << 8 |
         std::uint32_t(p[at + 3]);
}
std::uint16_t Be16(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<std::uint16_t>(p[at] << 8 | p[at + 1]);
}
void PutLe16(std::span<std::uint8_t> p, std::size_t at, std::uint16_t v) {
  p[at] = static_cast<std::uint8_t>(v);
  p[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void PutBe16(std::span<std::uint8_t> p, std::size_t at, std::uint16_t v) {
  p[at] = static_cast<std::uint8_t>(v >> 8);
  p[at + 1] = static_cast<std::uint8_t>(v);
}
void PutBe32(std::span<std::uint8_t> p, std::size_t at, std::uint32_t v) {
  // The shifts run 24, 16, 8, 0, so 48000 (0xBB80) is written as 00 00 BB 80.
  for (int i = 0; i < 4; ++i) p[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A zeroed packet of `len` bytes with its header filled in.
Bytes Packet(std::size_t len, std::uint16_t type, std::uint16_t seq, std::uint32_t local, std::uint32_t remote) {
  // The builders rely on the zeros: bytes they do not set go out as 0. The length written below
  // counts the whole packet, header included.
  Bytes p(len, 0);
  const auto n = static_cast<std::uint32_t>(len);
  for (int i = 0; i < 4; ++i) p[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  PutLe16(p, 4, type);
  PutLe16(p, 6, seq);
  PutBe32(p, 8, local);
  PutBe32(p, 12, remote);
  return p;
}

// The body common to login, token and connection-info packets: the length
// after the header (BE), the marker 01, the request code, the inner sequence.
void InnerHead(Bytes& p, std::uint8_t code, std::uint16_t innerSeq) {
  PutBe32(p, 16, static_cast<std::uint32_t>(p.size() - kHeaderLen));
  p[20] = 0x01;
  p[21] = code;
  // Byte 22 stays zero, and the number begins at the odd offset 23.
  PutLe16(p, 23, innerSeq);
}

// Longer text is cut to its room; shorter text is followed by the zeros already there.
void PutText(Bytes& p, std::size_t at, std::string_view text, std::size_t room) {
  std::copy_n(text.begin(), std::min(text.size(), room), p.begin() + static_cast<long>(at));
}

}  // namespace

std::uint32_t StreamID(std::array<std::uint8_t, 4> localAddr, std::uint16_t localPort) {
  return std::uint32_t(localAddr[2]) << 24 | std::uint32_t(localAddr[3]) << 16 | localPort;
}

std::uint32_t Length(std::span<const std::uint8_t> p) { return Le32(p, 0); }
std::uint16_t Type(std::span<const std::uint8_t> p) { return Le16(p, 4); }
std::uint16_t Seq(std::span<const std::uint8_t> p) { return Le16(p, 6); }
std::uint32_t SenderID(std::span<const std::uint8_t> p) { return Be32(p, 8); }
std::uint32_t ReceiverID(std::span<const std::uint8_t> p) { return Be32(p, 12); }
void SetSeq(std::span<std::uint8_t> p, std::uint16_t seq) { PutLe16(p, 6, seq); }

std::span<const std::uint8_t, 127> CredentialTable() { return std::span<const std::uint8_t, 127>(kTable); }

Credential EncodeCredential(std::string_view text) {
  Credential out{};
  // Text beyond the array's size is dropped, and places after a shorter text stay zero.
  const std::size_t n = std::min<std::size_t>(text.size(), out.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The position is added to the character, so a repeated letter picks another entry each time.
    // 'z' (122) at position 3 gives 125 and is used directly; at position 6 it gives 128, which
    // folds to 1 + 32 = 33.
    int p = static_cast<int>(i) + static_cast<std::uint8_t>(text[i]);
    if (p >= 127) p = p % 127 + 32;
    // The fold can still pass the end: a sum of 230 gives 103 + 32 = 135, so such an index becomes
    // 32.
    if (p >= 127) p = 32;
    out[i] = kTable[p];
  }
  return out;
}

Bytes ControlPacket(std::uint16_t type, std::uint16_t seq, std::uint32_t local, std::uint32_t remote) {
  return Packet(kHeaderLen, type, seq, local, remote);
}

Bytes PingRequest(std::uint16_t pingSeq, std::uint32_t local, std::uint32_t remote,
                  std::array<std::uint8_t, 4> random) {
  // Byte 16 stays 0, which is how IsPingRequest knows a request.
  Bytes p = Packet(kPingLen, kTypePing, pingSeq, local, remote);
  std::copy(random.begin(), random.end(), p.begin() + 17);
  return p;
}

// Repeats the request's sequence and its bytes 17 to 20, so the sender can match the reply to its
// ping. The 1 in byte 16 keeps the reply from being taken for another request.
Bytes PingReply(std::span<const std::uint8_t> req, std::uint32_t local, std::uint32_t remote) {
  Bytes p = Packet(kPingLen, kTypePing, Seq(req), local, remote);
  p[16] = 1;
  std::copy_n(req.begin() + 17, 4, p.begin() + 17);
  return p;
}

Bytes LoginPacket(std::uint16_t innerSeq, std::uint32_t local, std::uint32_t remote, std::string_view user,
                  std::string_view password, std::array<std::uint8_t, 2> random) {
  Bytes p = Packet(kLoginLen, kTypeData, 0, local, remote);
  InnerHead(p, 0x00, innerSeq);
  p[26] = random[0];
  p[27] = random[1];
  Credential u = EncodeCredential(user), w = EncodeCredential(password);
  // The user name starts at 64, the password at 80 and the next text at 96, which leaves each
  // credential 16 bytes.
  std::copy(u.begin(), u.end(), p.begin() + 64);
  std::copy(w.begin(), w.end(), p.begin() + 80);
  PutText(p, 96, "icom-pc", 7);
  return p;
}

Bytes TokenPacket(std::uint8_t code, std::uint16_t innerSeq, std::uint32_t local, std::uint32_t remote,
                  const AuthID& auth) {
  Bytes p = Packet(kTokenLen, kTypeData, 0, local, remote);
  InnerHead(p, code, innerSeq);
  std::copy(auth.begin(), auth.end(), p.begin() + 26);
  return p;
}

Bytes ConnInfoPacket(std::uint16_t innerSeq, std::uint32_t local, std::uint32_t remote, const ConnInfo& info) {
  Bytes p = Packet(kConnInfoLen, kTypeData, 0, local, remote);
  InnerHead(p, 0x03, innerSeq);
  // The id goes to offset 26, the place LoginAuthID reads it from in a login reply; the capability
  // bytes and the radio's name are what ParseCapabilities extracts. Both answers are therefore
  // needed before this packet can be filled.
  std::copy(info.auth.begin(), info.auth.end(), p.begin() + 26);
  std::copy(info.cap.begin(), info.cap.end(), p.begin() + 32);
  PutText(p, 64, info.radioName, 32);
  Credential u = EncodeCredential(info.user);
  std::copy(u.begin(), u.end(), p.begin() + 96);
  p[112] = 0x01;
  p[114] = 0x04;
  PutBe32(p, 116, 48000);
  // Ports take four bytes here, while StatusPort reads the radio's port from two.
  PutBe32(p, 124, info.civPort);
  PutBe32(p, 128, info.audioPort);
  PutBe32(p, 132, 150);
  p[136] = 0x01;
  return p;
}

Bytes CIVPacket(std::uint8_t kind, std::span<const std::uint8_t> payload, std::uint32_t local, std::uint32_t remote) {
  Bytes p = Packet(kCIVHeadLen + payload.size(), kTypeData, 0, local, remote);
  p[16] = kind;
  // Only the low byte of the size fits, so a payload has to stay within 255 bytes for this field
  // to match it.
  p[17] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), p.begin() + kCIVHeadLen);
  return p;
}

// This number is separate from the one SetSeq writes: big-endian at 19 instead of little-endian at
// 6. CIVPacket leaves both at 0.
void SetCIVSeq(std::span<std::uint8_t> p, std::uint16_t civSeq) { PutBe16(p, 19, civSeq); }

// In these tests the size is compared first, so && stops before a short packet is read past its
// end.
bool IsPing(std::span<const std::uint8_t> p) { return p.size() == kPingLen && Type(p) == kTypePing; }
bool IsPingRequest(std::span<const std::uint8_t> p) { return IsPing(p) && p[16] == 0; }
bool IsRetransmit(std::span<const std::uint8_t> p) { return p.size() >= kHeaderLen && Type(p) == kTypeRetransmit; }
bool IsTracked(std::span<const std::uint8_t> p) { return p.size() >= kHeaderLen && Type(p) == kTypeData; }
// The strict comparison means that at least one payload byte follows the head.
bool IsCIVData(std::span<const std::uint8_t> p) {
  return p.size() > kCIVHeadLen && Type(p) == kTypeData && p[16] == kCIVData;
}
bool IsIAmHere(std::span<const std::uint8_t> p) { return p.size() == kHeaderLen && Type(p) == kTypeIAmHere; }
bool IsReady(std::span<const std::uint8_t> p) { return p.size() == kHeaderLen && Type(p) == kTypeReady; }
// Byte 0 is the low byte of the length field, so the packet's own account of its size is checked
// beside the received size.
bool IsLoginReply(std::span<const std::uint8_t> p) { return p.size() == kLoginReplyLen && p[0] == 0x60; }
// Byte 21 holds the request code that InnerHead writes. Each token answer also passes
// IsReleaseAnswer, so this test goes first where the two must be told apart.
bool IsTokenAnswer(std::span<const std::uint8_t> p) { return p.size() == kTokenLen && p[0] == 0x40 && p[21] == 5; }
bool IsReleaseAnswer(std::span<const std::uint8_t> p) { return p.size() == kTokenLen && p[0] == 0x40; }
// At least one entry must be present and the last one complete. The size check comes first, which
// keeps the subtraction from wrapping below zero.
bool IsCapabilities(std::span<const std::uint8_t> p) {
  return p.size() >= kCapsHeadLen + kCapsEntryLen && p[0] == (p.size() & 0xFF) &&
         (p.size() - kCapsHeadLen) % kCapsEntryLen == 0;
}
bool IsStatus(std::span<const std::uint8_t> p) { return p.size() == kStatusLen && p[0] == 0x50; }
bool IsConnInfo(std::span<const std::uint8_t> p) { return p.size() == kConnInfoLen && p[0] == 0x90; }

bool LoginRefused(std::span<const std::uint8_t> r) {
  return r[48] == 0xFF && r[49] == 0xFF && r[50] == 0xFF && r[51] == 0xFE;
}

AuthID LoginAuthID(std::span<const std::uint8_t> r) {
  AuthID a{};
  std::copy_n(r.begin() + 26, a.size(), a.begin());
  return a;
}

Capabilities ParseCapabilities(std::span<const std::uint8_t> p) {
  Capabilities c;
  std::copy_n(p.begin() + 66, c.cap.size(), c.cap.begin());
  // A field of 32 bytes; only the zeros at its end are removed.
  std::string name(p.begin() + 82, p.begin() + 114);
  while (!name.empty() && name.back() == '\0') name.pop_back();
  c.radioName = std::move(name);
  return c;
}

// Byte 51 is not looked at, unlike in LoginRefused, so three FF bytes are enough whatever follows
// them.
bool StatusRefused(std::span<const std::uint8_t> s) { return s[48] == 0xFF && s[49] == 0xFF && s[50] == 0xFF; }
std::uint16_t StatusPort(std::span<const std::uint8_t> s) { return Be16(s, 66); }

std::vector<std::uint16_t> RetransmitNumbers(std::span<const std::uint8_t> p) {
  // A bare header asks for the single number in its sequence field; a longer packet lists two-byte
  // numbers after the header. An odd last byte is ignored, and the list stops at
  // kMaxRetransmitServed entries.
  if (p.size() == kHeaderLen) return {Seq(p)};
  std::vector<std::uint16_t> out;
  for (std::size_t at = kHeaderLen; at + 1 < p.size() && out.size() < kMaxRetransmitServed; at += 2) {
    out.push_back(Le16(p, at));
  }
  return out;
}

// A view into p, not a copy, so it is valid only while the packet's buffer lives.
std::span<const std::uint8_t> CIVPayload(std::span<const std::uint8_t> p) { return p.subspan(kCIVHeadLen); }

std::string ControlMessageText(std::span<const std::uint8_t> p) {
  if (IsStatus(p)) {
    return fmt::format("radio status: error {:08x}, disc {}, CI-V port {}", Be32(p, 48), p[64], Be16(p, 66));
  }
  if (IsConnInfo(p)) {
    std::string name;
    for (std::size_t i = 100; i < 116; ++i) {
      // Keeps printable ASCII only, which drops zero padding and control bytes from the message.
      if (p[i] >= 32 && p[i] <= 126) name.push_back(static_cast<char>(p[i]));
    }
    return fmt::format("radio connection info: busy {}, computer {}, address {}.{}.{}.{}", Be32(p, 96) != 0,
                       util::Quote(util::TrimSpace(name)), p[132], p[133], p[134], p[135]);
  }
  std::string bytes;
  // The dump ends before offset 23, so the id at 26 and the fields behind it do not appear in the
  // text.
  const std::size_t end = std::min<std::size_t>(p.size(), 23);
  for (std::size_t i = kHeaderLen; i < end; ++i) {
    if (!bytes.empty()) bytes.push_back(' ');
    bytes += fmt::format("{:02x}", p[i]);
  }
  // A packet under 6 bytes has no complete type field and is shown as type 0000.
  const std::uint16_t type = p.size() >= 6 ? Type(p) : 0;
  return fmt::format("radio sent {}-byte control message: type {:04x}, {}", p.size(), type, bytes);
}

}  // namespace vorq::radio::icomnet
