/*
 * Checks the builders, recognisers and readers of the Icom network datagrams against byte layouts
 * written out by hand. Expected packets come from Layout(), which places the named bytes over a
 * zero-filled buffer, and are compared whole, so a stray non-zero byte fails just as a wrong field
 * does. Several built packets are then passed to the recognisers, which ties the sending and
 * receiving halves together. The last test feeds seeded random datagrams of 0 to 300 bytes to the
 * recognisers and runs the field readers on what those accept.
 */
#include "radio/icom_net_packets.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace vorq::radio::icomnet {
namespace {

// A packet of `len` zero bytes with the given bytes set, for comparing whole
// layouts: every byte a layout does not name must stay zero.
Bytes Layout(std::size_t len, const std::map<std::size_t, Bytes>& parts) {
  // Parts are copied in ascending offset order, the map's own, so where two overlap the one with
  // the higher offset wins. There is no bounds check: offset plus size must stay within `len`.
  Bytes p(len, 0);
  for (const auto& [at, bytes] : parts) std::copy(bytes.begin(), bytes.end(), p.begin() + static_cast<long>(at));
  return p;
}

Bytes Enc(std::string_view s) {
  Credential c = EncodeCredential(s);
  return Bytes(c.begin(), c.end());
}

TEST(IcomNetCredential, TableIsZeroBelow32AndAPermutationAbove) {
  auto t = CredentialTable();
  std::set<int> seen;
  for (int i = 0; i < 127; ++i) {
    if (i < 32) {
      EXPECT_EQ(t[i], 0) << i;
    } else {
      EXPECT_GE(t[i], 32) << i;
      EXPECT_LE(t[i], 126) << i;
      seen.insert(t[i]);
    }
  }
  // Distinct values within 32 to 126 number at most 126 - 32 + 1 = 95, so reaching 95 means none
  // is missing or doubled.
  EXPECT_EQ(seen.size(), 95u);
  // Spot values from the published table.
  EXPECT_EQ(t[32], 0x47);
  EXPECT_EQ(t[97], 0x38);
  EXPECT_EQ(t[126], 0x52);
}

TEST(IcomNetCredential, EncodesByPositionAndFoldsLargeIndexes) {
  auto t = CredentialTable();
  // "abc": p = 0+97, 1+98, 2+99; 13 zero bytes follow.
  Bytes abc(16, 0);
  abc[0] = t[97], abc[1] = t[99], abc[2] = t[101];
  EXPECT_EQ(Enc("abc"), abc);

  // Twenty characters: only the first sixteen count.
  EXPECT_EQ(Enc("ABCDEFGHIJKLMNOPQRST"), Enc("ABCDEFGHIJKLMNOP"));
  // 'P' is 80, so at position 15 its index is 95, and table entries from 32 up are non-zero.
  // Without this check an encoder that stopped after fifteen characters would still pass the
  // comparison above.
  EXPECT_NE(Enc("ABCDEFGHIJKLMNOP")[15], 0);

  // '~' (126) at position 5: p = 131 -> 131 mod 127 + 32 = 36.
  EXPECT_EQ(Enc("xxxxx~")[5], t[36]);
  // A byte of 220 at position 10: p = 230 -> 135, still >= 127 -> 32.
  std::string high(10, 'x');
  // Where char is signed, 220 is stored as -36. The encoder has to read the byte as unsigned, or
  // the index at position 10 would be -26 in place of 230.
  high.push_back(static_cast<char>(220));
  EXPECT_EQ(Enc(high)[10], t[32]);

  // "é" is C3 A9 in UTF-8 and takes two positions: 0+195 -> 68+32 = 100,
  // 1+169 -> 43+32 = 75.
  Bytes e = Enc("\xC3\xA9");
  EXPECT_EQ(e[0], t[100]);
  EXPECT_EQ(e[1], t[75]);
  EXPECT_EQ(e[2], 0);
  EXPECT_EQ(Enc(""), Bytes(16, 0));
}

TEST(IcomNetPackets, StreamIDTakesTheLastTwoOctetsAndThePort) {
  EXPECT_EQ(StreamID({192, 168, 1, 20}, 50123), 0x0114C3CBu);
  EXPECT_EQ(StreamID({127, 0, 0, 1}, 1), 0x00010001u);
}

TEST(IcomNetPackets, HeaderOnlyAndPingLayouts) {
  // Length and type are little-endian but the stream identifiers big-endian, hence 11 22 33 44 in
  // reading order. Remote 0 leaves bytes 12-15 zero, so the layout omits them.
  EXPECT_EQ(ControlPacket(kTypeAreYouThere, 0, 0x11223344, 0),
            Layout(16, {{0, {16}}, {4, {3, 0}}, {8, {0x11, 0x22, 0x33, 0x44}}}));
  EXPECT_EQ(ControlPacket(kTypeRetransmit, 0x1234, 1, 0xAABBCCDD),
            Layout(16, {{0, {16}}, {4, {1, 0, 0x34, 0x12, 0, 0, 0, 1, 0xAA, 0xBB, 0xCC, 0xDD}}}));

  Bytes req = PingRequest(0x0102, 5, 6, {9, 8, 7, 6});
  // Byte 16 is left out of the layout and so must be zero, which is what marks a request; the
  // random bytes follow at 17-20.
  EXPECT_EQ(req, Layout(21, {{0, {21}}, {4, {7, 0, 2, 1, 0, 0, 0, 5, 0, 0, 0, 6}}, {17, {9, 8, 7, 6}}}));
  EXPECT_TRUE(IsPingRequest(req));
  // The reply keeps the request's sequence and random bytes, carries the
  // answering side's own identifiers and is marked 1.
  Bytes reply = PingReply(req, 6, 5);
  EXPECT_EQ(reply, Layout(21, {{0, {21}}, {4, {7, 0, 2, 1, 0, 0, 0, 6, 0, 0, 0, 5}}, {16, {1, 9, 8, 7, 6}}}));
  EXPECT_TRUE(IsPing(reply));
  EXPECT_FALSE(IsPingRequest(reply));
}

TEST(IcomNetPackets, LoginAndTokenLayouts) {
  Bytes login = LoginPacket(0x0203, 0x01020304, 0x0A0B0C0D, "abc", "pw", {0xEE, 0xFF});
  Bytes user = Enc("abc"), pass = Enc("pw");
  // The inner sequence 0x0203 lies little-endian in bytes 23-24, the two random bytes in 26-27.
  // Bytes 6-7 stay zero because the stream's own sequence is set on sending. User and password
  // take 16 encoded bytes each, at 64 and 80.
  EXPECT_EQ(login, Layout(128, {{0, {0x80}},
                                {8, {1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D}},
                                {16, {0, 0, 0, 0x70, 0x01, 0x00, 0x00, 0x03, 0x02, 0x00, 0xEE, 0xFF}},
                                {64, user},
                                {80, pass},
                                {96, {'i', 'c', 'o', 'm', '-', 'p', 'c'}}}));

  AuthID auth{1, 2, 3, 4, 5, 6};
  Bytes token = TokenPacket(kTokenRenew, 7, 0x01020304, 0x0A0B0C0D, auth);
  // The code sits at byte 21 and the six auth bytes at 26-31, the same place from which
  // LoginAuthID() reads them in a login reply.
  EXPECT_EQ(token, Layout(64, {{0, {0x40}},
                               {8, {1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D}},
                               {16, {0, 0, 0, 0x30, 0x01, 0x05, 0x00, 0x07, 0x00, 0x00, 1, 2, 3, 4, 5, 6}}}));
  // Our own token packet is not mistaken for the radio's answer only by
  // shape: the answer is the same shape with code 5.
  EXPECT_TRUE(IsTokenAnswer(token));
  EXPECT_FALSE(IsTokenAnswer(TokenPacket(kTokenRelease, 7, 1, 2, auth)));
  EXPECT_TRUE(IsReleaseAnswer(TokenPacket(kTokenRelease, 7, 1, 2, auth)));
}

TEST(IcomNetPackets, ConnectionInfoLayoutCutsALongRadioName) {
  ConnInfo info;
  info.auth = {1, 2, 3, 4, 5, 6};
  for (std::size_t i = 0; i < 16; ++i) info.cap[i] = static_cast<std::uint8_t>(0xC0 + i);
  // Forty characters against a 32-byte field: uncut, the last eight would run over the encoded
  // user name that starts at byte 96.
  info.radioName = std::string(40, 'R');
  info.user = "op";
  info.civPort = 0x1234;
  info.audioPort = 0xABCD;
  Bytes p = ConnInfoPacket(9, 0x01020304, 0x0A0B0C0D, info);
  Bytes cap(info.cap.begin(), info.cap.end());
  // Both ports are big-endian, the CI-V port in bytes 126-127 and the audio port in 130-131,
  // unlike the inner sequence in 23-24. The radio name travels as plain text, the user name
  // encoded.
  EXPECT_EQ(p, Layout(144, {{0, {0x90}},
                            {8, {1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D}},
                            {16, {0, 0, 0, 0x80, 0x01, 0x03, 0x00, 0x09, 0x00, 0x00, 1, 2, 3, 4, 5, 6}},
                            {32, cap},
                            {64, Bytes(32, 'R')},
                            {96, Enc("op")},
                            {112, {1, 0, 4}},
                            {116, {0, 0, 0xBB, 0x80}},
                            {124, {0, 0, 0x12, 0x34, 0, 0, 0xAB, 0xCD, 0, 0, 0, 0x96, 1}}}));
}

TEST(IcomNetPackets, CIVPacketLayoutAndLimits) {
  const Bytes frame{0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD};
  Bytes p = CIVPacket(kCIVData, frame, 0x01020304, 0x0A0B0C0D);
  // The builder does not take the CI-V sequence, so the test stamps it as a sender would. It is
  // big-endian, 0x0102 giving 01 02, while the header's sequence in bytes 6-7 is little-endian.
  SetCIVSeq(p, 0x0102);
  Bytes want = Layout(27, {{0, {27}}, {8, {1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D}}, {16, {0xC1, 6, 0, 1, 2}}});
  std::copy(frame.begin(), frame.end(), want.begin() + 21);
  EXPECT_EQ(p, want);
  EXPECT_TRUE(IsCIVData(p));
  EXPECT_EQ(Bytes(CIVPayload(p).begin(), CIVPayload(p).end()), frame);

  Bytes longest = CIVPacket(kCIVData, Bytes(kMaxCIVPayload, 0x11), 1, 2);
  EXPECT_EQ(longest.size(), 255u);
  EXPECT_EQ(longest[0], 255);
  EXPECT_EQ(longest[17], 234);

  Bytes open = CIVPacket(kCIVOpenClose, Bytes{kCIVOpen}, 1, 2);
  EXPECT_EQ(open.size(), 22u);
  EXPECT_EQ(open[16], 0xC0);
  EXPECT_EQ(open[17], 1);
  EXPECT_EQ(open[21], 5);
  EXPECT_FALSE(IsCIVData(open));
}

TEST(IcomNetPackets, RecognisesTheRadiosPackets) {
  // Sets just the first byte, the low byte of the length, and leaves the type at 0. The caller
  // chooses that byte, so a row can also carry a wrong one.
  auto withFirst = [](std::size_t len, std::uint8_t b0) {
    Bytes p(len, 0);
    p[0] = b0;
    return p;
  };
  struct Case {
    const char* name;
    Bytes p;
    bool (*test)(std::span<const std::uint8_t>);
    bool want;
  };
  // Two entries make 66 + 2 * 102 = 270 bytes, whose low length byte is 270 - 256 = 14. One entry
  // makes 168. Sizes 169 and 66 are rejected because one or more whole entries must follow the
  // head.
  Bytes caps270 = withFirst(270, 14);
  Bytes status = withFirst(80, 0x50);
  const Case cases[] = {
      {"I-am-here", ControlPacket(kTypeIAmHere, 0, 1, 2), IsIAmHere, true},
      {"I-am-here too long", Layout(17, {{0, {17}}, {4, {4}}}), IsIAmHere, false},
      {"ready", ControlPacket(kTypeReady, 1, 1, 2), IsReady, true},
      {"login reply", withFirst(96, 0x60), IsLoginReply, true},
      {"login reply short", withFirst(95, 0x60), IsLoginReply, false},
      {"token answer", Layout(64, {{0, {0x40}}, {21, {5}}}), IsTokenAnswer, true},
      {"token answer other code", Layout(64, {{0, {0x40}}, {21, {2}}}), IsTokenAnswer, false},
      {"release answer", Layout(64, {{0, {0x40}}, {21, {1}}}), IsReleaseAnswer, true},
      {"capabilities, one entry", withFirst(168, 168), IsCapabilities, true},
      {"capabilities, two entries", caps270, IsCapabilities, true},
      {"capabilities, odd size", withFirst(169, 169), IsCapabilities, false},
      {"capabilities, wrong first byte", withFirst(270, 0), IsCapabilities, false},
      {"capabilities, head only", withFirst(66, 66), IsCapabilities, false},
      {"status", status, IsStatus, true},
      {"status wrong length", withFirst(81, 0x50), IsStatus, false},
      {"connection info", withFirst(144, 0x90), IsConnInfo, true},
      {"retransmit", ControlPacket(kTypeRetransmit, 3, 1, 2), IsRetransmit, true},
      {"ping of wrong length", Layout(20, {{0, {20}}, {4, {7}}}), IsPing, false},
      {"CI-V data header only", Layout(21, {{0, {21}}, {16, {0xC1}}}), IsCIVData, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.test(c.p), c.want) << c.name;
}

TEST(IcomNetPackets, ReadsLoginReplyCapabilitiesAndStatus) {
  Bytes reply = Layout(96, {{0, {0x60}}, {26, {1, 2, 3, 4, 5, 6}}});
  EXPECT_FALSE(LoginRefused(reply));
  EXPECT_EQ(LoginAuthID(reply), (AuthID{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(LoginRefused(Layout(96, {{0, {0x60}}, {48, {0xFF, 0xFF, 0xFF, 0xFE}}})));
  EXPECT_FALSE(LoginRefused(Layout(96, {{0, {0x60}}, {48, {0xFF, 0xFF, 0xFF, 0xFF}}})));

  // Two radios: only the first is read; its name loses its padding.
  Bytes caps = Layout(270, {{0, {14}}, {66, Bytes(16, 0xAB)}, {82, {'I', 'C', '-', '7', '0', '5'}}, {168, Bytes(16, 0xCD)},
                            {184, {'X'}}});
  // The second entry starts 102 bytes after the first, at 168, with its name at 184. Reading the
  // wrong entry would show as CD bytes and the name "X".
  Capabilities c = ParseCapabilities(caps);
  CapID first;
  first.fill(0xAB);
  EXPECT_EQ(c.cap, first);
  EXPECT_EQ(c.radioName, "IC-705");

  EXPECT_EQ(StatusPort(Layout(80, {{0, {0x50}}, {66, {0xC3, 0x52}}})), 50002);
  EXPECT_EQ(StatusPort(Layout(80, {{0, {0x50}}})), 0);
  EXPECT_TRUE(StatusRefused(Layout(80, {{0, {0x50}}, {48, {0xFF, 0xFF, 0xFF, 0x00}}})));
  EXPECT_FALSE(StatusRefused(Layout(80, {{0, {0x50}}, {48, {0xFF, 0xFF, 0x00, 0xFF}}})));
}

TEST(IcomNetPackets, RetransmitNumbers) {
  EXPECT_EQ(RetransmitNumbers(ControlPacket(kTypeRetransmit, 0xBEEF, 1, 2)), std::vector<std::uint16_t>{0xBEEF});
  // A list of 60: the first 50 are served; a trailing odd byte is ignored.
  Bytes list = ControlPacket(kTypeRetransmit, 0, 1, 2);
  // Each number goes in low byte first: 100 becomes the hex bytes 64 01, or 0x0164. The header
  // still says 16 bytes, so the reader has to go by the datagram's real size.
  for (std::uint16_t n = 100; n < 160; ++n) list.push_back(static_cast<std::uint8_t>(n)), list.push_back(0x01);
  std::vector<std::uint16_t> want;
  for (std::uint16_t n = 100; n < 150; ++n) want.push_back(static_cast<std::uint16_t>(0x100 | n));
  EXPECT_EQ(RetransmitNumbers(list), want);
  Bytes odd = ControlPacket(kTypeRetransmit, 0, 1, 2);
  odd.insert(odd.end(), {0x05, 0x00, 0x07});
  EXPECT_EQ(RetransmitNumbers(odd), std::vector<std::uint16_t>{5});
}

TEST(IcomNetPackets, ControlMessageTexts) {
  EXPECT_EQ(ControlMessageText(Layout(80, {{0, {0x50}}, {48, {0x00, 0x00, 0x12, 0xAB}}, {64, {3}}, {66, {0xC3, 0x52}}})),
            "radio status: error 000012ab, disc 3, CI-V port 50002");
  // The computer name is tidied for the log: outer spaces and the control byte 01 are removed, and
  // the quote is escaped.
  EXPECT_EQ(ControlMessageText(Layout(144, {{0, {0x90}},
                                            {96, {0, 0, 0, 1}},
                                            {100, {' ', 'M', 'y', '\x01', 'P', 'C', '"', ' '}},
                                            {132, {192, 168, 1, 20}}})),
            "radio connection info: busy true, computer \"MyPC\\\"\", address 192.168.1.20");
  EXPECT_EQ(ControlMessageText(Layout(144, {{0, {0x90}}})),
            "radio connection info: busy false, computer \"\", address 0.0.0.0");
  // A packet of no known shape falls back to a hex dump. The type is read little-endian, 02 01
  // giving 0102, and the dump stops after seven bytes, so the 08 does not appear.
  EXPECT_EQ(ControlMessageText(Layout(40, {{0, {40}}, {4, {0x02, 0x01}}, {16, {1, 2, 3, 4, 5, 6, 0xAB, 8}}})),
            "radio sent 40-byte control message: type 0102, 01 02 03 04 05 06 ab");
  EXPECT_EQ(ControlMessageText(Layout(18, {{0, {18}}, {16, {0xFF, 0x0A}}})),
            "radio sent 18-byte control message: type 0000, ff 0a");
}

// What the radio sends is read by these tests and readers in the order the
// stream and the session use them; datagrams of any length and content must
// never make them read outside the datagram.
TEST(IcomNetPackets, ArbitraryDatagramsAreReadSafely) {
  std::mt19937 rng(31);
  std::vector<std::uint8_t> firsts{0x10, 0x15, 0x40, 0x50, 0x60, 0x90, 0xA8};
  for (std::size_t len = 0; len <= 300; ++len) {
    for (int round = 0; round < 8; ++round) {
      Bytes p(len);
      for (auto& b : p) b = static_cast<std::uint8_t>(rng());
      // Purely random bytes would seldom get past a recogniser. Round 0 therefore sets the true
      // low length byte, rounds 1 to 3 pick one from the list, and rounds 4 to 7 keep the random
      // one.
      if (len > 0 && round < 4) p[0] = round == 0 ? static_cast<std::uint8_t>(len) : firsts[rng() % firsts.size()];
      // Even rounds also get a type from 0 to 7, so round 0 combines it with a matching length
      // byte.
      if (len >= 6 && round % 2 == 0) p[4] = static_cast<std::uint8_t>(rng() % 8), p[5] = 0;
      (void)ControlMessageText(p);
      if (len < kHeaderLen) continue;
      // From here on a reader runs only behind its recogniser, which has checked the length the
      // reader relies on.
      if (IsPing(p)) (void)PingReply(p, 1, 2);
      if (IsRetransmit(p)) {
        EXPECT_LE(RetransmitNumbers(p).size(), kMaxRetransmitServed);
      }
      if (IsCIVData(p)) {
        EXPECT_EQ(CIVPayload(p).size(), len - kCIVHeadLen);
      }
      if (IsLoginReply(p)) (void)LoginRefused(p), (void)LoginAuthID(p);
      if (IsCapabilities(p)) {
        EXPECT_LE(ParseCapabilities(p).radioName.size(), 32u);
      }
      if (IsStatus(p)) (void)StatusRefused(p), (void)StatusPort(p);
      (void)IsIAmHere(p), (void)IsReady(p), (void)IsTokenAnswer(p), (void)IsReleaseAnswer(p), (void)IsConnInfo(p);
    }
  }
}

}  // namespace
}  // namespace vorq::radio::icomnet
