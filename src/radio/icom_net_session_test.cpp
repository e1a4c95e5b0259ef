/*
 * Runs a LanSession against a fake radio on the loopback address and compares what the two ends
 * recorded: the packets the radio saw on its control and CI-V ports, and the lines the session
 * logged. The session tests share one path: build a Fixture, set the fake's switches, open, then
 * provoke something and look at the records. The session and its streams work on threads of their
 * own, so results that arrive later are polled for with WaitFor instead of being read at once.
 * NoticeLog needs no radio and is tested directly.
 */
#include "radio/icom_net_session.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <mutex>

#include "radio/icom_net_errors.hpp"
#include "radio/icom_net_testing.hpp"

namespace vorq::radio::icomnet {
namespace {

using namespace std::chrono_literals;
using testing::FakeIcomRadio;
using testing::IsType;

Timings Fast() { return testing::FastTimings(); }

// The session's log lines, kept for the test.
struct Lines {
  // The renewal task logs from its own thread while a test reads, so every access to the lines
  // takes this lock.
  std::mutex mu;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> sink() {
    // The sink keeps a pointer to this object, so a Lines must stay in place for as long as a
    // session may still log.
    return [this](const std::string& l) {
      std::lock_guard lock(mu);
      lines.push_back(l);
    };
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return lines;
  }
  // Compares whole lines, not parts of them. The search runs on the copy from get(), so the lock
  // is not held meanwhile.
  bool has(const std::string& l) {
    auto all = get();
    return std::find(all.begin(), all.end(), l) != all.end();
  }
};

// Member order matters: members are destroyed in reverse, so the session goes first, while the
// radio it says goodbye to and the log it writes to still exist.
struct Fixture {
  FakeIcomRadio radio;
  Lines log;
  std::unique_ptr<LanSession> session;
  explicit Fixture(Timings t = Fast()) {
    // The host text comes back in the expected log lines, so changing it here breaks those
    // comparisons.
    session = std::make_unique<LanSession>("127.0.0.1", "op", SessionOptions{t, log.sink()});
  }
  util::Status Open(std::chrono::milliseconds limit = 5s) {
    return session->Open(radio.controlPort(), radio.password, Clock::now() + limit);
  }
};

// The size test comes first so that a bare header is never indexed past its end. Byte 16 holds the
// packet kind and byte 21 the first payload byte: 0xC0 with 5 opens the stream, 0xC0 with 0 closes
// it, and 0xC1 with 0xFE is the start of a CI-V frame.
bool IsCIV(const Bytes& p, std::uint8_t kind, std::uint8_t first) {
  return p.size() > kCIVHeadLen && IsType(p, kTypeData) && p[16] == kind && p[21] == first;
}
// Byte 21 is the token code only in a packet of exactly this length; in a CI-V packet the same
// offset is payload.
bool IsToken(const Bytes& p, std::uint8_t code) { return p.size() == kTokenLen && p[21] == code; }

TEST(IcomNetSession, LogsInGetsTheGrantedPortAndReleasesInOrder) {
  // The token answer and the capabilities may come in either order, and both must lead to the same
  // packets and the same log.
  for (bool capsFirst : {false, true}) {
    SCOPED_TRACE(capsFirst ? "capabilities first" : "token first");
    Fixture f;
    f.radio.capsFirst = capsFirst;
    ASSERT_TRUE(f.Open()) << f.log.get().back();
    EXPECT_EQ(f.session->radioName(), "IC-705");
    const int port = f.radio.controlPort(), civ = f.radio.civPort();
    // The whole list is compared, so an extra line or a changed order fails as well as a missing
    // one.
    EXPECT_EQ(f.log.get(), (std::vector<std::string>{
                               fmt::format("icom network: control stream open to 127.0.0.1:{}", port),
                               "icom network: login accepted by 127.0.0.1",
                               fmt::format("icom network: stream granted for \"IC-705\", CI-V port {}", civ),
                               fmt::format("icom network: connected to IC-705, CI-V port {}", civ),
                           }));

    // The login carried the encoded credentials; the token packets and the
    // connection request repeat the radio's authID and count the inner sequence.
    auto ctl = f.radio.controlSeen();
    // Idle packets share the data type but end with the header, so the size test keeps them out
    // and the indexes below count just the login's own packets.
    std::vector<Bytes> inner;
    for (const Bytes& p : ctl) {
      if (IsType(p, kTypeData) && p.size() > 16) inner.push_back(p);
    }
    // An ASSERT, because the lines below index the first four packets and must not run without
    // them.
    ASSERT_GE(inner.size(), 4u);
    EXPECT_EQ(inner[0].size(), kLoginLen);
    Credential user = EncodeCredential("op");
    EXPECT_TRUE(std::equal(user.begin(), user.end(), inner[0].begin() + 64));
    EXPECT_TRUE(IsToken(inner[1], kTokenConfirm));
    EXPECT_TRUE(IsToken(inner[2], kTokenRenew));
    EXPECT_EQ(inner[3].size(), kConnInfoLen);
    // The inner sequence starts at 0 with the login, while the stream's own numbering, checked
    // below, starts at 1.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(inner[i][23], i) << "inner sequence of packet " << i;
    EXPECT_TRUE(std::equal(FakeIcomRadio::kAuth.begin(), FakeIcomRadio::kAuth.end(), inner[3].begin() + 26));
    EXPECT_EQ(inner[3][32], 0x42);  // the capID
    // Stream sequence numbers of tracked packets rise from 1.
    EXPECT_EQ(Seq(inner[0]), 1);

    // Open can return before the fake has read the last datagram, so the opening packet is waited
    // for.
    ASSERT_TRUE(f.radio.WaitFor([&] { return f.radio.CountSeen(true, [](const Bytes& p) { return IsCIV(p, 0xC0, 5); }) == 1; }));

    f.session->Close();
    EXPECT_EQ(f.radio.CountSeen(true, [](const Bytes& p) { return IsCIV(p, 0xC0, 0); }), 1u);
    // Close waits for the radio's answer to the release, as the log line checked below shows, so
    // the packet is already on record here.
    EXPECT_EQ(f.radio.CountSeen(false, [](const Bytes& p) { return IsToken(p, kTokenRelease); }), 1u);
    // Closing a stream writes its disconnect twice because nothing acknowledges it, hence two on
    // each port. Nobody waits for their arrival, so this has to poll.
    ASSERT_TRUE(f.radio.WaitFor([&] {
      return f.radio.CountSeen(false, [](const Bytes& p) { return IsType(p, kTypeDisconnect); }) == 2 &&
             f.radio.CountSeen(true, [](const Bytes& p) { return IsType(p, kTypeDisconnect); }) == 2;
    }));
    auto lines = f.log.get();
    // Without two lines the index size() - 2 would wrap around to a huge number.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "icom network: login release sent, radio answered: true");
    EXPECT_EQ(lines.back(), "icom network: goodbye sent on both streams");
    // An orderly close is also recorded as the failure, so whoever reads afterwards gets an error
    // and does not wait for data that cannot come.
    ASSERT_TRUE(f.session->Failure());
    EXPECT_EQ(f.session->Failure()->message(), "icom network: closed");
    f.session->Close();  // a second close does nothing
  }
}

TEST(IcomNetSession, CIVSequenceNumbersFollowTheSendingOrder) {
  Fixture f;
  ASSERT_TRUE(f.Open());
  const Bytes frame{0xFE, 0xFE, 0xA4, 0xE0, 0x03, 0xFD};
  for (int i = 0; i < 3; ++i) f.session->SendCIV(kCIVData, frame);
  ASSERT_TRUE(f.radio.WaitFor([&] { return f.radio.CountSeen(true, [](const Bytes& p) { return IsCIV(p, 0xC1, 0xFE); }) == 3; }));
  std::vector<int> civSeqs;
  for (const Bytes& p : f.radio.civSeen()) {
    // The CI-V sequence is stored high byte first: bytes 0x00 0x02 give 2. It is separate from the
    // stream's numbering, which idle packets also use up.
    if (p.size() > kCIVHeadLen && IsType(p, kTypeData)) civSeqs.push_back(p[19] << 8 | p[20]);
  }
  EXPECT_EQ(civSeqs, (std::vector<int>{0, 1, 2, 3}));  // the open, then three frames
}

// Each row spoils one step of the login and names the error kind the caller must get and a log
// line that tells the cause. The rows follow the login's order, from the first handshake to the
// CI-V port.
TEST(IcomNetSession, LoginFailures) {
  struct Case {
    const char* name;
    std::function<void(FakeIcomRadio&)> setup;
    const util::Sentinel* want;
    // A function rather than a string, because the ports in the text are known only once the row's
    // radio exists.
    std::function<std::string(FakeIcomRadio&)> line;
  };
  const Case cases[] = {
      {"no answer", [](FakeIcomRadio& r) { r.answerAreYouThereFrom = 0; }, &kRadioNoAnswer,
       [](FakeIcomRadio& r) { return fmt::format("icom network: no answer from 127.0.0.1:{}", r.controlPort()); }},
      {"login refused", [](FakeIcomRadio& r) { r.refuseLogin = true; }, &kRadioRefusedLogin,
       [](FakeIcomRadio&) { return std::string("icom network: login refused (user name or password)"); }},
      {"wrong password", [](FakeIcomRadio& r) { r.password = "other"; }, &kRadioRefusedLogin,
       [](FakeIcomRadio&) { return std::string("icom network: login refused (user name or password)"); }},
      {"no token answer", [](FakeIcomRadio& r) { r.sendToken = false; }, &kRadioNoAnswer,
       [](FakeIcomRadio&) {
         // The line reports the two answers separately; here the capabilities came and the token
         // answer did not.
         return std::string("icom network: no token answer or capabilities (token false, capabilities true)");
       }},
      {"no capabilities", [](FakeIcomRadio& r) { r.sendCaps = false; }, &kRadioNoAnswer,
       [](FakeIcomRadio&) {
         // The reverse of the row before: the token was answered and the capabilities are missing.
         return std::string("icom network: no token answer or capabilities (token true, capabilities false)");
       }},
      {"silent after the handshake", [](FakeIcomRadio& r) { r.silentAfterHandshake = true; }, &kRadioNoAnswer,
       [](FakeIcomRadio& r) { return fmt::format("icom network: control stream open to 127.0.0.1:{}", r.controlPort()); }},
      {"stream refused", [](FakeIcomRadio& r) { r.refuseStream = true; }, &kRadioBusy,
       [](FakeIcomRadio&) { return std::string("icom network: stream request refused"); }},
      {"no CI-V handshake", [](FakeIcomRadio& r) { r.civHandshake = false; }, &kRadioNoAnswer,
       [](FakeIcomRadio& r) { return fmt::format("icom network: no answer on CI-V port {}", r.civPort()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.setup(f.radio);
    // The wrong-password row changes the radio's password to "other", so this row must log in with
    // something else. The remaining rows use the radio's own password and fail for their own
    // reason.
    const std::string password = f.radio.password == "other" ? "secret" : f.radio.password;
    // Where the radio stays silent, this limit is what bounds the waiting inside Open.
    auto st = f.session->Open(f.radio.controlPort(), password, Clock::now() + 1500ms);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(*c.want)) << st.error().message();
    // Only presence is checked, since the number of lines logged before the failure differs from
    // row to row.
    EXPECT_TRUE(f.log.has(c.line(f.radio))) << fmt::format("{}", fmt::join(f.log.get(), "\n"));
    // A failed Open leaves the cleanup to the caller, so every row also exercises Close on a
    // half-open session.
    f.session->Close();
  }
}

// With the login refused there is no token to give back and no CI-V stream was granted, so Close
// must send neither a release nor anything to the CI-V port.
TEST(IcomNetSession, ClosingASessionThatNeverLoggedInSendsNoRelease) {
  Fixture f;
  f.radio.refuseLogin = true;
  ASSERT_FALSE(f.Open(1s));
  f.session->Close();
  EXPECT_EQ(f.radio.CountSeen(false, [](const Bytes& p) { return IsToken(p, kTokenRelease); }), 0u);
  EXPECT_TRUE(f.radio.civSeen().empty());
  for (const auto& l : f.log.get()) EXPECT_EQ(l.find("goodbye"), std::string::npos) << l;
}

TEST(IcomNetSession, RenewsTheTokenAndFailsWhenARenewalGoesUnanswered) {
  Timings t = Fast();
  // Short enough for several renewals to fit into the test; the other timings stay at their fast
  // values.
  t.renewal = 30ms;
  Fixture f(t);
  ASSERT_TRUE(f.Open());
  auto renewals = [&] { return f.radio.CountSeen(false, [](const Bytes& p) { return IsToken(p, kTokenRenew); }); };
  // The login's own code-5 token plus three renewals, all answered.
  ASSERT_TRUE(f.radio.WaitFor([&] { return renewals() >= 4; }));
  // Four renewals went out and the session still stands, so their answers were recognised.
  EXPECT_FALSE(f.session->Failure());

  f.radio.answerRenewals = false;
  ASSERT_TRUE(f.radio.WaitFor([&] { return f.session->Failure().has_value(); }));
  EXPECT_TRUE(f.session->Failure()->is(kLostConnection));
  EXPECT_TRUE(f.log.has("icom network: token renewal not answered in 100ms"));
  // The recorded error comes back as an error result, which a reader can tell from the empty
  // success of a plain timeout.
  auto r = f.session->NextCIV(1s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kLostConnection));
}

TEST(IcomNetSession, ARadioThatFallsSilentFailsTheSession) {
  Fixture f;
  ASSERT_TRUE(f.Open());
  f.radio.silent = true;
  ASSERT_TRUE(f.radio.WaitFor([&] { return f.session->Failure().has_value(); }));
  EXPECT_TRUE(f.session->Failure()->is(kLostConnection));
  auto lines = f.log.get();
  // Both streams watch for silence on their own, and either may notice first, so one of the two
  // lines is enough.
  const bool ended = f.log.has("icom network: control stream ended: lost the network connection to the radio") ||
                     f.log.has("icom network: CI-V stream ended: lost the network connection to the radio");
  EXPECT_TRUE(ended) << fmt::format("{}", fmt::join(lines, "\n"));
  f.session->Close();
  // The release is still attempted on a silent radio, and the missing answer is logged without
  // holding up the close for good.
  EXPECT_TRUE(f.log.has("icom network: login release sent, radio answered: false"));
}

TEST(IcomNetSession, DeliversCIVAnswersAndLogsRadioNoticesOnce) {
  Fixture f;
  // Two answers per frame, a fixed one and the frame itself, so the order of delivery can be
  // checked too.
  f.radio.civ = [](const Bytes& frame) {
    return std::vector<Bytes>{Bytes{0xFE, 0xFE, 0xE0, 0xA4, 0xFB, 0xFD}, Bytes(frame.begin(), frame.end())};
  };
  ASSERT_TRUE(f.Open());
  const Bytes frame{0xFE, 0xFE, 0xA4, 0xE0, 0x03, 0xFD};
  f.session->SendCIV(kCIVData, frame);
  auto a = f.session->NextCIV(2s);
  auto b = f.session->NextCIV(2s);
  // There are two layers to test: the result must not be an error, and the optional inside it must
  // hold a payload.
  ASSERT_TRUE(a && *a && b && *b);
  EXPECT_EQ(**a, (Bytes{0xFE, 0xFE, 0xE0, 0xA4, 0xFB, 0xFD}));
  EXPECT_EQ(**b, frame);
  auto none = f.session->NextCIV(20ms);
  // Running out of time is a success without a payload, not an error.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // Unexpected control messages: two identical, then another.
  Bytes status(kStatusLen, 0);
  // This byte appears as "disc 1" in the expected line.
  status[64] = 1;
  f.radio.SendControl(status);
  f.radio.SendControl(status);
  Bytes other(40, 0);
  // The first byte after the header, printed as the leading "ab" of the dump.
  other[16] = 0xAB;
  f.radio.SendControl(other);
  const std::string repeated = "icom network: previous radio message repeated 1 more time";
  const std::string another = "icom network: radio sent 40-byte control message: type 0000, ab 00 00 00 00 00 00";
  // The repeat's count is written when the other message comes, just
  // before that message's own line: wait for the last line.
  ASSERT_TRUE(f.radio.WaitFor([&] { return f.log.has(another); }));
  auto lines = f.log.get();
  auto at = std::find(lines.begin(), lines.end(), "icom network: radio status: error 00000000, disc 1, CI-V port 0");
  ASSERT_NE(at, lines.end());
  // The two lines after the status line are read below, so they must exist. That the count follows
  // directly shows the second status was not written out.
  ASSERT_LE(at + 3, lines.end());
  EXPECT_EQ(*(at + 1), repeated);
  EXPECT_EQ(*(at + 2), another);
}

TEST(IcomNetSession, ALostCIVAnswerIsAskedForAgain) {
  Fixture f;
  const Bytes first{0xFE, 0xFE, 0xE0, 0xA4, 0x03, 0x00, 0x00, 0x06, 0x14, 0x00, 0xFD};
  const Bytes second{0xFE, 0xFE, 0xE0, 0xA4, 0xFB, 0xFD};
  f.radio.civ = [&](const Bytes&) { return std::vector<Bytes>{first, second}; };
  ASSERT_TRUE(f.Open());
  const Bytes read{0xFE, 0xFE, 0xA4, 0xE0, 0x03, 0xFD};
  // A first exchange gives the stream the radio's numbering.
  f.session->SendCIV(kCIVData, read);
  // Both answers are taken here so that the reads further down see only the second exchange.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(f.session->NextCIV(2s).value());
  f.radio.loseCivAnswers = 1;
  f.session->SendCIV(kCIVData, read);
  // The second answer shows the gap; the first comes again on request.
  auto a = f.session->NextCIV(2s);
  auto b = f.session->NextCIV(2s);
  ASSERT_TRUE(a && *a && b && *b);
  // Payloads are delivered as they arrive and are not put back in order. If the lost answer had
  // number 7, number 8 is handed over at once, and 7 follows when the radio repeats it.
  EXPECT_EQ(**a, second);
  EXPECT_EQ(**b, first);
  // Exactly one request: once the expected number has moved past the gap, later packets do not ask
  // for it again.
  EXPECT_EQ(f.radio.CountSeen(true, [](const Bytes& p) { return IsType(p, kTypeRetransmit); }), 1u);
}

// Three "a" lines give one line and a count of 2, written when "b" arrives. The count of "b" comes
// with the first flush, which also clears it, so the second flush adds nothing.
TEST(IcomNetSession, NoticeLogCountsRepeats) {
  std::vector<std::string> out;
  NoticeLog log([&](const std::string& l) { out.push_back(l); });
  log.log("a");
  log.log("a");
  log.log("a");
  log.log("b");
  log.log("b");
  log.flush();
  log.flush();
  EXPECT_EQ(out, (std::vector<std::string>{"icom network: a", "icom network: previous radio message repeated 2 more times",
                                           "icom network: b",
                                           "icom network: previous radio message repeated 1 more time"}));
}

TEST(IcomNetSession, AFloodOfCIVAnswersFailsTheSessionInsteadOfQueueingWithoutEnd) {
  Fixture f;
  f.radio.civ = [](const Bytes&) { return std::vector<Bytes>(300, Bytes{0xFE, 0xFE, 0xE0, 0xA4, 0xFB, 0xFD}); };
  ASSERT_TRUE(f.Open());
  // Nothing reads while the radio answers one frame with 300; frames lost
  // on the way are asked for again, so keep asking until the queue is full.
  for (int i = 0; i < 20 && !f.session->Failure(); ++i) {
    f.session->SendCIV(kCIVData, Bytes{0xFE, 0xFE, 0xA4, 0xE0, 0x03, 0xFD});
    f.radio.WaitFor([&] { return f.session->Failure().has_value(); }, 200ms);
  }
  ASSERT_TRUE(f.session->Failure());
  // The text tells this queue from the receive queue inside a stream, whose overflow message
  // starts with the stream's name; CI-V payloads bypass that one.
  EXPECT_EQ(f.session->Failure()->message(), "icom network: CI-V receive queue overflow");
}

}  // namespace
}  // namespace vorq::radio::icomnet
