#include "radio/icom_net_stream.hpp"

#include <gtest/gtest.h>

#include "radio/icom_net_errors.hpp"
#include "radio/icom_net_packets.hpp"
#include "radio/icom_net_testing.hpp"

namespace vorq::radio::icomnet {
namespace {

using namespace std::chrono_literals;
using testing::IsType;
using testing::UdpPeer;

constexpr std::uint32_t kRadioID = 0x0BADF00D;

// Quick pace; the keepalive stays off unless a test starts it.
Timings Fast() {
  Timings t = testing::FastTimings();
  t.idleSlow = 60ms;
  t.silence = 150ms;
  return t;
}

std::unique_ptr<LanStream> OpenTo(const UdpPeer& peer, LanStream::DataFn onData = {}, Timings t = Fast()) {
  auto s = LanStream::Open("control", "127.0.0.1", peer.port(), std::move(onData), t);
  if (!s) throw std::runtime_error(s.error().message());
  return std::move(*s);
}

// Plays the radio's side of the handshake: answers the n-th are-you-there.
void AnswerHandshake(UdpPeer& peer, int answerOn = 1) {
  for (int i = 1; i <= answerOn; ++i) {
    auto ayt = peer.RecvUntil(2000ms, [](const Bytes& p) { return IsType(p, kTypeAreYouThere); });
    ASSERT_TRUE(ayt) << "are-you-there " << i;
    EXPECT_EQ(ayt->size(), 16u);
    EXPECT_EQ(Seq(*ayt), 0);
    if (i == answerOn) peer.Send(ControlPacket(kTypeIAmHere, 0, kRadioID, SenderID(*ayt)));
  }
  auto ready = peer.RecvUntil(2000ms, [](const Bytes& p) { return IsType(p, kTypeReady); });
  ASSERT_TRUE(ready);
  EXPECT_EQ(Seq(*ready), 1);
  EXPECT_EQ(ReceiverID(*ready), kRadioID);
  peer.Send(ControlPacket(kTypeReady, 1, kRadioID, SenderID(*ready)));
}

// A stream whose handshake with `peer`, playing the radio, has completed.
std::unique_ptr<LanStream> Connected(UdpPeer& peer, LanStream::DataFn onData = {}, Timings t = Fast()) {
  auto s = OpenTo(peer, std::move(onData), t);
  std::thread radio([&] { AnswerHandshake(peer); });
  const bool ok = s->Handshake(Clock::now() + 5s);
  radio.join();
  if (!ok) throw std::runtime_error("handshake failed");
  return s;
}

// A tracked packet from the radio with a body of `len` bytes that is not CI-V.
Bytes FromRadio(const LanStream& s, std::uint16_t seq, std::size_t len = 30, std::uint32_t sender = kRadioID) {
  Bytes p(len, 0);
  p[0] = static_cast<std::uint8_t>(len);
  SetSeq(p, seq);
  Bytes head = ControlPacket(kTypeData, seq, sender, s.localID());
  std::copy_n(head.begin() + 4, 12, p.begin() + 4);
  p[16] = 0x77;
  return p;
}

std::vector<Bytes> Drain(LanStream& s) {
  std::vector<Bytes> out;
  while (auto p = s.TryTake()) out.push_back(*p);
  return out;
}

TEST(IcomNetStream, OpensWithAnIdentifierFromItsLocalAddressAndReportsBadAddresses) {
  UdpPeer peer;
  auto s = OpenTo(peer);
  EXPECT_EQ(s->localID(), (0x00u << 24 | 0x01u << 16 | s->localPort()));
  EXPECT_EQ(s->remoteID(), 0u);

  auto bad = LanStream::Open("control", "no-such-host.invalid", 50001, {}, Fast());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("radio address \"no-such-host.invalid\": ")) << bad.error().message();
}

TEST(IcomNetStream, HandshakeAnsweredOnTheThirdTryLearnsTheRadio) {
  UdpPeer peer;
  auto s = OpenTo(peer);
  std::thread radio([&] { AnswerHandshake(peer, 3); });
  EXPECT_TRUE(s->Handshake(Clock::now() + 5s));
  radio.join();
  EXPECT_EQ(s->remoteID(), kRadioID);
}

TEST(IcomNetStream, UnansweredHandshakeFailsAfterThreeTriesAndCloseSendsNoDisconnect) {
  UdpPeer peer;
  auto s = OpenTo(peer);
  EXPECT_FALSE(s->Handshake(Clock::now() + 5s));
  int tries = 0;
  while (auto p = peer.Recv(50ms)) tries += IsType(*p, kTypeAreYouThere) ? 1 : 0;
  EXPECT_EQ(tries, 3);
  s->Close();
  EXPECT_FALSE(peer.Recv(100ms));

  // A deadline that passes first ends the handshake sooner.
  UdpPeer other;
  auto t = OpenTo(other);
  EXPECT_FALSE(t->Handshake(Clock::now()));
}

TEST(IcomNetStream, TracksSequenceNumbersAsksForSmallGapsAndDropsDuplicates) {
  UdpPeer peer;
  auto s = Connected(peer);

  auto isRequest = [](const Bytes& p) { return IsType(p, kTypeRetransmit); };
  auto requests = [&] {
    std::vector<std::uint16_t> out;
    while (auto p = peer.RecvUntil(150ms, isRequest)) {
      EXPECT_EQ(p->size(), 16u);
      EXPECT_EQ(ReceiverID(*p), kRadioID);
      out.push_back(Seq(*p));
    }
    return out;
  };

  for (std::uint16_t n : {5, 6, 9}) peer.Send(FromRadio(*s, n));
  EXPECT_EQ(requests(), (std::vector<std::uint16_t>{7, 8}));
  peer.Send(FromRadio(*s, 6));   // a duplicate
  peer.Send(FromRadio(*s, 3));   // older, late: delivered, nothing asked
  peer.Send(FromRadio(*s, 21));  // a jump of 11 from 10: nothing asked
  peer.Send(FromRadio(*s, 22));
  peer.Send(ControlPacket(kTypeData, 23, kRadioID, s->localID()));  // an idle packet: tracked, not queued
  peer.Send(FromRadio(*s, 25));
  EXPECT_EQ(requests(), (std::vector<std::uint16_t>{24}));

  std::vector<std::uint16_t> delivered;
  for (const Bytes& p : Drain(*s)) delivered.push_back(Seq(p));
  EXPECT_EQ(delivered, (std::vector<std::uint16_t>{5, 6, 9, 3, 21, 22, 25}));
}

TEST(IcomNetStream, AfterTheHandshakeDatagramsOfOtherIdentifiersAreDropped) {
  UdpPeer peer;
  auto s = Connected(peer);

  peer.Send(FromRadio(*s, 1, 30, 0x12345678));  // another sender
  Bytes wrongReceiver = FromRadio(*s, 2);
  wrongReceiver[15] ^= 0xFF;
  peer.Send(wrongReceiver);
  Bytes ping = PingRequest(0, 0x12345678, s->localID(), {1, 2, 3, 4});
  peer.Send(ping);  // not answered
  peer.Send(Bytes(10, 0));  // too short
  peer.Send(FromRadio(*s, 3));
  auto got = s->Expect(Clock::now() + 2s, [](auto) { return true; });
  ASSERT_TRUE(got);
  EXPECT_EQ(Seq(*got), 3);
  EXPECT_TRUE(Drain(*s).empty());
  EXPECT_FALSE(peer.RecvUntil(100ms, [](const Bytes& p) { return IsType(p, kTypePing); }));

  // The radio's own ping is answered at once with our identifiers.
  peer.Send(PingRequest(0x0102, kRadioID, s->localID(), {9, 8, 7, 6}));
  auto reply = peer.RecvUntil(2000ms, [](const Bytes& p) { return IsType(p, kTypePing); });
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, PingReply(PingRequest(0x0102, kRadioID, s->localID(), {9, 8, 7, 6}), s->localID(), kRadioID));
}

TEST(IcomNetStream, ServesRetransmitRequestsFromItsHistory) {
  UdpPeer peer;
  auto s = Connected(peer);

  // 300 tracked packets: numbers 1 to 44 have left the history of 256.
  // Read in batches so the peer's socket buffer never overflows.
  int sent = 0;
  for (int i = 0; i < 300; ++i) {
    Bytes p(20, 0);
    p[0] = 20;
    p[16] = static_cast<std::uint8_t>(i);
    s->SendTracked(p);
    if (i % 50 == 49) {
      while (peer.Recv(50ms)) ++sent;
    }
  }
  EXPECT_EQ(sent, 300);

  peer.Send(ControlPacket(kTypeRetransmit, 200, kRadioID, s->localID()));
  auto again = peer.Recv(2000ms);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 20u);
  EXPECT_EQ(Seq(*again), 200);
  EXPECT_EQ((*again)[16], 199);

  peer.Send(ControlPacket(kTypeRetransmit, 10, kRadioID, s->localID()));
  auto idle = peer.Recv(2000ms);
  ASSERT_TRUE(idle);
  EXPECT_EQ(*idle, ControlPacket(kTypeData, 10, s->localID(), kRadioID));

  // A list of 60 numbers is served for its first 50.
  Bytes list = ControlPacket(kTypeRetransmit, 0, kRadioID, s->localID());
  for (std::uint16_t n = 100; n < 160; ++n) list.push_back(static_cast<std::uint8_t>(n)), list.push_back(0);
  list[0] = static_cast<std::uint8_t>(list.size());
  peer.Send(list);
  std::vector<std::uint16_t> served;
  while (auto p = peer.Recv(100ms)) served.push_back(Seq(*p));
  ASSERT_EQ(served.size(), 50u);
  EXPECT_EQ(served.front(), 100);
  EXPECT_EQ(served.back(), 149);
}

TEST(IcomNetStream, DeliversCIVBytesToItsCallback) {
  UdpPeer peer;
  std::mutex mu;
  std::vector<Bytes> got;
  auto s = Connected(peer, [&](std::span<const std::uint8_t> b) {
    std::lock_guard lock(mu);
    got.emplace_back(b.begin(), b.end());
  });
  Bytes civ = CIVPacket(kCIVData, Bytes{0xFE, 0xFE, 0xE0, 0x94, 0xFB, 0xFD}, kRadioID, s->localID());
  SetSeq(civ, 1);
  peer.Send(civ);
  peer.Send(FromRadio(*s, 2));
  ASSERT_TRUE(s->Expect(Clock::now() + 2s, [](auto) { return true; }));
  std::lock_guard lock(mu);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Bytes{0xFE, 0xFE, 0xE0, 0x94, 0xFB, 0xFD}));
}

TEST(IcomNetStream, AFullReceiveQueueStopsTheStream) {
  UdpPeer peer;
  auto s = Connected(peer);
  // Nobody takes from the queue; a datagram lost on the way only means one
  // more is sent.
  for (std::uint16_t n = 1; n < 5000 && !s->Stopped(); ++n) {
    peer.Send(FromRadio(*s, n));
    if (n % 32 == 0) std::this_thread::sleep_for(2ms);
  }
  for (int i = 0; i < 400 && !s->Stopped(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(s->Stopped());
  EXPECT_EQ(s->Err().message(), "control stream: receive queue overflow");
  // A stopped stream answers no wait, though its queue still holds what came.
  EXPECT_FALSE(s->Expect(Clock::now() + 5s, [](auto) { return true; }));
  EXPECT_EQ(Drain(*s).size(), kQueueCapacity);
}

TEST(IcomNetStream, KeepaliveSendsIdlePacketsAndPingsAndStopsOnSilence) {
  UdpPeer peer;
  auto s = Connected(peer);
  s->Keepalive();

  // While the radio keeps talking the stream lives: idle packets are
  // numbered like any tracked packet, pings count on their own.
  std::vector<std::uint16_t> idleSeqs, pingSeqs;
  while (idleSeqs.size() < 3 || pingSeqs.size() < 3) {
    auto p = peer.Recv(2000ms);
    ASSERT_TRUE(p);
    if (IsType(*p, kTypeData)) {
      EXPECT_EQ(p->size(), 16u);
      idleSeqs.push_back(Seq(*p));
    } else if (IsType(*p, kTypePing)) {
      EXPECT_EQ((*p)[16], 0);
      pingSeqs.push_back(Seq(*p));
      peer.Send(PingReply(*p, kRadioID, s->localID()));
    }
  }
  EXPECT_EQ(idleSeqs[0], 1);
  EXPECT_EQ(idleSeqs[1], 2);
  EXPECT_EQ(pingSeqs[0], 0);
  EXPECT_EQ(pingSeqs[1], 1);
  EXPECT_FALSE(s->Stopped());

  // Then it falls silent.
  for (int i = 0; i < 500 && !s->Stopped(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(s->Stopped());
  EXPECT_TRUE(s->Err().is(kLostConnection));

  s->Close();
  int disconnects = 0;
  while (auto p = peer.Recv(100ms)) disconnects += IsType(*p, kTypeDisconnect) ? 1 : 0;
  EXPECT_EQ(disconnects, 2);
}

TEST(IcomNetStream, IdlePacketsSpeedUpWhileDataFlows) {
  // Counted against the stream's own pace: while tracked data went out less
  // than idleSlow ago the idle packets come idleFast apart, so many of them
  // fall between two data packets; with no data they come idleSlow apart.
  UdpPeer peer;
  Timings t = Fast();
  t.idleFast = 10ms;
  t.idleSlow = 10s;
  t.silence = 60s;
  auto s = Connected(peer, {}, t);
  s->Keepalive();
  Bytes data(20, 0);
  data[0] = 20;
  s->SendTracked(data);
  int idle = 0;
  while (idle < 5) {
    auto p = peer.Recv(5000ms);
    ASSERT_TRUE(p) << "only " << idle << " idle packets while data flowed";
    idle += IsType(*p, kTypeData) && p->size() == 16 ? 1 : 0;
  }
}

}  // namespace
}  // namespace vorq::radio::icomnet
