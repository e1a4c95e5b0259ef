/*
 * Checks the CI-V, Kenwood and byte-coded command sets, and the factory that chooses among them,
 * without a radio. A ScriptTransport plays the radio: each entry queued in its answers replies to
 * one command, as a list of pieces for successive reads, and the commands sent are kept in its
 * writes. It can also be told to fail on a write or when it has nothing to deliver. The tests
 * compare the frequency, the exact bytes and the full error text, so a changed message shows up
 * here.
 */
#include <gtest/gtest.h>

#include <memory>

#include "radio/bytecoded.hpp"
#include "radio/icom.hpp"
#include "radio/kenwood.hpp"
#include "radio/testing.hpp"

namespace vorq::radio {
namespace {

using testing::Hex;
using testing::ScriptTransport;

TEST(CIV, BCDBothLengths) {
  // Two decimal digits go into each byte, lowest pair first: 14060000 as ten digits is 00 14 06 00
  // 00, which is sent as 00 00 06 14 00.
  struct Case {
    std::int64_t hz;
    int n;
    const char* bcd;
  };
  for (const Case& c : std::vector<Case>{
           {14060000, 5, "00 00 06 14 00"},
           {7030500, 5, "00 05 03 07 00"},
           {144200000, 4, "00 00 20 44"},  // only the lowest 8 digits fit
           {7035000, 4, "00 50 03 07"},
           {1234567890, 5, "90 78 56 34 12"},
       }) {
    EXPECT_EQ(HexText(FreqToBCD(c.hz, c.n)), c.bcd) << c.hz;
  }
  EXPECT_EQ(BCDToFreq(Hex("00 00 06 14 00")), 14060000);
  EXPECT_EQ(BCDToFreq(Hex("00 50 03 07")), 7035000);
  EXPECT_EQ(BCDToFreq(Hex("0A")), 10);  // a nibble above 9 counts at face value
}

TEST(CIV, ParseResponseFrames) {
  // A good answer is FE FE E0, the radio's address, 03, n frequency bytes and FD, so 11 bytes for
  // n = 5 and 10 for n = 4. The echo has the address and E0 the other way round, which tells it
  // from an answer.
  struct Case {
    const char* name;
    const char* buf;
    std::uint8_t addr;
    int n;
    std::int64_t hz;  // 0: fails with `error`
    const char* error;
  };
  // A frame for E0 from another radio is a mismatch, and it wins even when a good answer follows.
  // A frame for E1 is not ours at all, so it counts as nothing found. The byte count in that
  // message is the length of the whole buffer.
  for (const Case& c : std::vector<Case>{
           {"echo then answer", "FE FE 94 E0 03 FD FE FE E0 94 03 00 00 06 14 00 FD", 0x94, 5, 14060000, ""},
           {"4-byte radio", "FE FE E0 04 03 00 50 03 07 FD", 0x04, 4, 7035000, ""},
           {"garbage before the answer", "00 FE 13 FE FE E0 94 03 00 00 06 14 00 FD", 0x94, 5, 14060000, ""},
           {"another radio", "FE FE E0 98 03 00 00 06 14 00 FD", 0x94, 5, 0,
            "CI-V address mismatch: expected 0x94, radio responded with 0x98 (change CI-V address in radio settings)"},
           {"mismatch before a good answer", "FE FE E0 98 03 00 00 06 14 00 FD FE FE E0 94 03 00 00 06 14 00 FD",
            0x94, 5, 0,
            "CI-V address mismatch: expected 0x94, radio responded with 0x98 (change CI-V address in radio settings)"},
           {"frame to another controller", "FE FE E1 94 03 00 00 06 14 00 FD", 0x94, 5, 0,
            "no valid CI-V response frame found in 11 bytes"},
           {"half frame", "FE FE E0 94 03 00 00 06", 0x94, 5, 0, "no valid CI-V response frame found in 8 bytes"},
           {"wrong terminator", "FE FE E0 94 03 00 00 06 14 00 FE", 0x94, 5, 0,
            "no valid CI-V response frame found in 11 bytes"},
           {"only the echo", "FE FE 94 E0 03 FD", 0x94, 5, 0, "no valid CI-V response frame found in 6 bytes"},
       }) {
    auto r = ParseCIVResponse(Hex(c.buf), c.addr, c.n);
    // As 0 marks an expected failure, no row can expect a successful read of 0 Hz.
    if (c.hz != 0) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(*r, c.hz) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
}

TEST(CIV, ReadSendsTheCommandAndReturnsEverythingHeard) {
  ScriptTransport t;
  // The answer frame is split in the middle of its frequency, so the read has to go on collecting
  // until the frame is whole. The echo stays in raw, because raw is meant to show everything
  // heard.
  t.answers.push_back({Hex("FE FE 94 E0 03 FD"), Hex("FE FE E0 94 03 00 00"), Hex("06 14 00 FD")});
  IcomProtocol p(0x94, 5);
  EXPECT_EQ(p.Name(), "icom_civ_94");
  FreqRead r = p.ReadFrequency(t);
  ASSERT_FALSE(r.error) << r.error->message();
  EXPECT_EQ(r.hz, 14060000);
  EXPECT_EQ(HexText(r.raw), "FE FE 94 E0 03 FD FE FE E0 94 03 00 00 06 14 00 FD");
  ASSERT_EQ(t.writes.size(), 1u);
  EXPECT_EQ(HexText(t.writes[0]), "FE FE 94 E0 03 FD");
}

TEST(CIV, ReadFailures) {
  IcomProtocol p(0x94, 5);
  {
    // A radio that only echoes: the read waits out its deadline.
    ScriptTransport t;
    t.answers.push_back({Hex("FE FE 94 E0 03 FD")});
    FreqRead r = p.ReadFrequency(t);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message(), "no valid CI-V response frame found in 6 bytes");
    EXPECT_EQ(HexText(r.raw), "FE FE 94 E0 03 FD");
  }
  {
    ScriptTransport t;
    // With no answer queued, the first read fails. The transport's error is wrapped and raw stays
    // empty, since nothing was heard.
    t.errorWhenIdle = util::Error("read udp: i/o timeout");
    FreqRead r = p.ReadFrequency(t);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message(), "read CI-V response: read udp: i/o timeout");
    EXPECT_TRUE(r.raw.empty());
  }
  {
    ScriptTransport t;
    // When the command cannot be written, raw holds that command instead of an answer.
    t.writeError = util::Error("port closed");
    FreqRead r = p.ReadFrequency(t);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message(), "write CI-V read cmd: port closed");
    EXPECT_EQ(HexText(r.raw), "FE FE 94 E0 03 FD");
  }
  {
    // Another radio answers first: the read ends at once with the mismatch.
    ScriptTransport t;
    // The good answer is in the second piece, which is too late: the first piece already settles
    // the outcome.
    t.answers.push_back({Hex("FE FE E0 98 03 00 00 06 14 00 FD"), Hex("FE FE E0 94 03 00 00 06 14 00 FD")});
    FreqRead r = p.ReadFrequency(t);
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->is(kCIVAddressMismatch));
  }
}

TEST(CIV, SetFrequencyAnswers) {
  struct Case {
    const char* name;
    std::vector<Bytes> answer;
    const char* error;  // empty: accepted
  };
  // FB accepts and FA refuses, but just when the frame comes from the radio's own address. A
  // refusal from 0x98 is passed over, and what remains is silence, which counts as accepted.
  for (const Case& c : std::vector<Case>{
           {"acknowledged after the echo", {Hex("FE FE 94 E0 05 00 00 06 14 00 FD"), Hex("FE FE E0 94 FB FD")}, ""},
           {"refused", {Hex("FE FE E0 94 FA FD")}, "radio rejected frequency change (CI-V NAK)"},
           {"silence counts as accepted", {}, ""},
           {"acknowledgement for another radio is not ours", {Hex("FE FE E0 98 FA FD")}, ""},
       }) {
    ScriptTransport t;
    t.answers.push_back(c.answer);
    FreqWrite w = IcomProtocol(0x94, 5).WriteFrequency(t, 14060000);
    EXPECT_EQ(HexText(w.raw), "FE FE 94 E0 05 00 00 06 14 00 FD") << c.name;
    EXPECT_EQ(w.error ? w.error->message() : "", c.error) << c.name;
  }
  ScriptTransport t;
  // Four bytes hold eight digits, so the leading 1 of 144200000 does not reach the wire and the
  // frame carries 44200000. MaxFrequencyHz is what tells a caller this limit.
  FreqWrite w = IcomProtocol(0x04, 4).WriteFrequency(t, 144200000);
  EXPECT_EQ(HexText(w.raw), "FE FE 04 E0 05 00 00 20 44 FD");
}

TEST(CIV, SafetyCommands) {
  ScriptTransport t;
  IcomProtocol p(0xA4, 5);
  // The address goes into the third byte, as in the frequency commands. No answer is queued, and
  // raw still returns the frame that was built.
  EXPECT_EQ(HexText(p.SendPTTOff(t).raw), "FE FE A4 E0 1C 00 00 FD");
  EXPECT_EQ(HexText(p.SendScopeDataOff(t).raw), "FE FE A4 E0 27 11 00 FD");
  t.writeError = util::Error("port closed");
  FreqWrite w = p.SendPTTOff(t);
  ASSERT_TRUE(w.error);
  // Each command wraps the write error with its own name, so the message tells which of the two
  // did not go out.
  EXPECT_EQ(w.error->message(), "write CI-V PTT off: port closed");
  EXPECT_EQ(p.SendScopeDataOff(t).error->message(), "write CI-V scope data off: port closed");
}

TEST(Kenwood, ReadVectors) {
  struct Case {
    const char* name;
    int digits;
    std::vector<Bytes> answer;
    std::int64_t hz;
    const char* raw;
    const char* error;
  };
  // An answer is the VFO prefix, `digits` digits and a semicolon, so 14 characters for 11 digits.
  // Segments that are too short, such as "?;" or an echoed "FA;", are skipped. Unlike with CI-V,
  // raw then holds just the segment that was judged, not what was skipped.
  for (const Case& c : std::vector<Case>{
           {"plain answer", 11, {ToBytes("FA00014060000;")}, 14060000, "FA00014060000;", ""},
           {"answer in pieces", 11, {ToBytes("FA0001"), ToBytes("4060000;")}, 14060000, "FA00014060000;", ""},
           {"short segment dropped", 11, {ToBytes("?;FA00014060000;")}, 14060000, "FA00014060000;", ""},
           {"echo dropped", 11, {ToBytes("FA;FA00014060000;")}, 14060000, "FA00014060000;", ""},
           {"9 digits", 9, {ToBytes("FA007030000;")}, 7030000, "FA007030000;", ""},
           {"other VFO answers", 11, {ToBytes("FB00014060000;")}, 0, "FB00014060000;",
            "unexpected response prefix: \"FB\""},
           {"digits garbled", 11, {ToBytes("FA0001406x000;")}, 0, "FA0001406x000;",
            "parse frequency \"0001406x000\": not a whole number"},
           {"no terminator before the deadline", 11, {ToBytes("FA0001406")}, 0, "FA0001406",
            "response missing semicolon terminator"},
           {"silent radio", 11, {}, 0, "", "response too short: 0 bytes"},
       }) {
    ScriptTransport t;
    t.answers.push_back(c.answer);
    KenwoodProtocol p(c.digits, "A");
    FreqRead r = p.ReadFrequency(t);
    EXPECT_EQ(r.hz, c.hz) << c.name;
    EXPECT_EQ(std::string(r.raw.begin(), r.raw.end()), c.raw) << c.name;
    EXPECT_EQ(r.error ? r.error->message() : "", c.error) << c.name;
    // at() throws when nothing was written, where an index would read past the end.
    EXPECT_EQ(std::string(t.writes.at(0).begin(), t.writes.at(0).end()), "FA;") << c.name;
  }
}

TEST(Kenwood, WriteAndErrors) {
  ScriptTransport t;
  KenwoodProtocol nine(9, "A");
  EXPECT_EQ(nine.Name(), "kenwood_9");
  // Nothing is queued as an answer, so a set command succeeds without a reply. The frequency is
  // padded with zeros to the model's digit count: 7030000 becomes 007030000 for nine digits.
  FreqWrite w = nine.WriteFrequency(t, 7030000);
  EXPECT_FALSE(w.error);
  EXPECT_EQ(std::string(w.raw.begin(), w.raw.end()), "FA007030000;");
  EXPECT_FALSE(KenwoodProtocol(11, "B").WriteFrequency(t, 14060000).error);
  EXPECT_EQ(std::string(t.writes.back().begin(), t.writes.back().end()), "FB00014060000;");

  // Stays in force for the calls that follow on this transport, so the read below fails while
  // writing its command and returns "FB;" as raw.
  t.writeError = util::Error("port closed");
  EXPECT_EQ(KenwoodProtocol(11, "A").WriteFrequency(t, 1).error->message(), "write frequency: port closed");
  FreqRead r = KenwoodProtocol(11, "B").ReadFrequency(t);
  EXPECT_EQ(r.error->message(), "write FB;: port closed");
  EXPECT_EQ(std::string(r.raw.begin(), r.raw.end()), "FB;");

  // Over the network a silent radio ends the read with the transport's error.
  ScriptTransport net;
  // The error carries kTimeout as its kind, and wrapping it must keep that kind so that callers
  // can still test for it. A transport that stays silent without an error ends in "response too
  // short" instead, as in the vectors above.
  net.errorWhenIdle = util::Error("read tcp 10.0.0.5:9200: i/o timeout", &kTimeout);
  FreqRead silent = KenwoodProtocol(11, "A").ReadFrequency(net);
  EXPECT_EQ(silent.error->message(), "read response: read tcp 10.0.0.5:9200: i/o timeout");
  EXPECT_TRUE(silent.error->is(kTimeout));
}

// A radio with two VFOs whose frequencies the test turns.
struct TwoVFOs {
  std::int64_t a = 0, b = 0;
  // A comes before B because the automatic mode asks "FA;" first, and answers are handed out in
  // the order they were queued.
  void Queue(ScriptTransport& t) const {
    t.answers.push_back({ToBytes(fmt(a, 'A'))});
    t.answers.push_back({ToBytes(fmt(b, 'B'))});
  }
  static std::string fmt(std::int64_t hz, char letter) {
    std::string d = std::to_string(hz);
    // Pads to 11 digits: the 8 digits of 14060000 get three zeros, giving "FA00014060000;". hz
    // must have at most 11 digits, or the unsigned subtraction wraps round.
    return std::string("F") + letter + std::string(11 - d.size(), '0') + d + ";";
  }
};

TEST(Kenwood, AutomaticVFOFollowsTheTunedOne) {
  // One protocol object serves all the polls, because it finds the tuned VFO by comparing each
  // read with the one before. The rows below therefore build on each other and cannot be
  // reordered.
  KenwoodProtocol p(11, "");
  EXPECT_EQ(p.VFOLabel(), "VFO A");
  struct Poll {
    std::int64_t a, b;
    std::int64_t want;
    const char* label;
  };
  for (const Poll& poll : std::vector<Poll>{
           {14060000, 7030000, 14060000, "VFO A"},  // the first read makes A active
           {14061000, 7030000, 14061000, "VFO A"},  // only A moved
           {14061000, 7031000, 7031000, "VFO B"},   // only B moved
           {14062000, 7032000, 7032000, "VFO B"},   // both moved: B stays
           {14062000, 7032000, 7032000, "VFO B"},   // nothing moved
           {14063000, 7032000, 14063000, "VFO A"},  // A again
       }) {
    ScriptTransport t;
    TwoVFOs{poll.a, poll.b}.Queue(t);
    FreqRead r = p.ReadFrequency(t);
    ASSERT_FALSE(r.error) << r.error->message();
    EXPECT_EQ(r.hz, poll.want) << poll.a << "/" << poll.b;
    EXPECT_EQ(p.VFOLabel(), poll.label) << poll.a << "/" << poll.b;
    // Both answers are in raw, A's first, even though just one of them supplies the frequency.
    EXPECT_EQ(std::string(r.raw.begin(), r.raw.end()), TwoVFOs::fmt(poll.a, 'A') + TwoVFOs::fmt(poll.b, 'B'));
  }
  // Writes go to the VFO being followed.
  ScriptTransport t;
  // The last poll moved A, so the set command starts with "FA".
  FreqWrite w = p.WriteFrequency(t, 14070000);
  EXPECT_EQ(std::string(w.raw.begin(), w.raw.end()), "FA00014070000;");
}

TEST(Kenwood, AutomaticVFOWithARadioThatIgnoresB) {
  KenwoodProtocol p(11, "");
  ScriptTransport t;
  t.answers.push_back({ToBytes("FA00014060000;")});
  t.answers.push_back({});  // FB; gets no answer
  // The missing answer from B is no error: A's frequency is enough for a result, and A is the VFO
  // followed.
  FreqRead r = p.ReadFrequency(t);
  ASSERT_FALSE(r.error) << r.error->message();
  EXPECT_EQ(r.hz, 14060000);
  EXPECT_EQ(p.VFOLabel(), "VFO A");

  ScriptTransport failA;
  // The answer to "FA;" carries the wrong prefix, so the read fails on its first command.
  failA.answers.push_back({ToBytes("FB00014060000;")});
  FreqRead bad = p.ReadFrequency(failA);
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error->message(), "unexpected response prefix: \"FB\"");
  EXPECT_EQ(failA.writes.size(), 1u);  // B is not asked when A fails
}

TEST(ByteCoded, Vectors) {
  struct Case {
    const char* name;
    // A shared pointer, because the rows are copied out of the initializer list into the vector,
    // which a unique_ptr would not allow.
    std::shared_ptr<Protocol> p;
    const char* readCmd;
    Bytes answer;
    std::int64_t readHz;
    std::int64_t setHz;
    Bytes setCmd;
  };
  Bytes mp1Answer(16, 0x00);
  // Bytes 1 to 4 hold the frequency in steps of 0.625 Hz, highest byte first: 0x01574300 is
  // 22496000, and 22496000 × 0.625 = 14060000.
  mp1Answer[1] = 0x01, mp1Answer[2] = 0x57, mp1Answer[3] = 0x43, mp1Answer[4] = 0x00;
  // The same 14060000 Hz looks different in each set. Yaesu legacy packs it as digits in units of
  // 10 Hz, 01 40 60 00, and the FT-1000MP takes those bytes in reverse to set it. The Eagle uses
  // eight text digits, so 7030000 gets a leading zero, and the Pegasus a binary number,
  // 0x00D689E0.
  for (const Case& c : std::vector<Case>{
           {"yaesu legacy", std::make_shared<YaesuLegacyProtocol>(), "00 00 00 00 03", Hex("01 40 60 00 0C"),
            14060000, 14060000, Hex("01 40 60 00 01")},
           {"FT-1000MP", std::make_shared<YaesuMP1Protocol>(), "00 00 00 02 10", mp1Answer, 14060000, 14060000,
            Hex("00 60 40 01 0A")},
           {"Ten-Tec Eagle", std::make_shared<TentecEagleProtocol>(), "3F 41 46 0D", ToBytes("@AF14060000\r"),
            14060000, 7030000, ToBytes("*AF07030000\r")},
           {"Ten-Tec Pegasus", std::make_shared<TentecPegasusProtocol>(), "3F 41 0D", Hex("41 00 D6 89 E0 0D"),
            14060000, 14060000, Hex("2A 41 00 D6 89 E0 0D")},
       }) {
    ScriptTransport t;
    t.answers.push_back({c.answer});
    FreqRead r = c.p->ReadFrequency(t);
    ASSERT_FALSE(r.error) << c.name << ": " << r.error->message();
    EXPECT_EQ(r.hz, c.readHz) << c.name;
    EXPECT_EQ(r.raw, c.answer) << c.name;
    EXPECT_EQ(HexText(t.writes.at(0)), c.readCmd) << c.name;
    FreqWrite w = c.p->WriteFrequency(t, c.setHz);
    EXPECT_FALSE(w.error) << c.name;
    EXPECT_EQ(HexText(w.raw), HexText(c.setCmd)) << c.name;
    EXPECT_EQ(t.writes.back(), c.setCmd) << c.name;
  }
}

TEST(ByteCoded, Failures) {
  struct Case {
    const char* name;
    std::shared_ptr<Protocol> p;
    std::vector<Bytes> answer;
    const char* error;
  };
  // These radios fall silent without a transport error, so the message comes from the length or
  // content check of each command set. Control characters in a quoted answer appear escaped, as \r
  // does here.
  for (const Case& c : std::vector<Case>{
           {"yaesu short", std::make_shared<YaesuLegacyProtocol>(), {Hex("01 40")},
            "incomplete Yaesu response: 2 bytes"},
           {"FT-1000MP short", std::make_shared<YaesuMP1Protocol>(), {Hex("00 01 57")},
            "incomplete FT-1000MP response: 3 bytes"},
           {"Eagle header", std::make_shared<TentecEagleProtocol>(), {ToBytes("#AF14060000\r")},
            "Ten-Tec Eagle response missing @AF header: \"#AF14060000\\r\""},
           {"Eagle digits", std::make_shared<TentecEagleProtocol>(), {ToBytes("@AF1406x000\r")},
            "Ten-Tec Eagle response parse: not a whole number (\"1406x000\")"},
           {"Pegasus silent", std::make_shared<TentecPegasusProtocol>(), {},
            "incomplete Ten-Tec Pegasus response: 0 bytes"},
       }) {
    ScriptTransport t;
    t.answers.push_back(c.answer);
    FreqRead r = c.p->ReadFrequency(t);
    ASSERT_TRUE(r.error) << c.name;
    EXPECT_EQ(r.error->message(), c.error) << c.name;
    // A failed read must not leave a half-parsed number behind.
    EXPECT_EQ(r.hz, 0) << c.name;
  }
  ScriptTransport broken;
  broken.errorWhenIdle = util::Error("EOF");
  // Two bytes arrive and then the transport fails. Its error is reported together with the count,
  // rather than the "incomplete" text that a merely silent radio gets.
  broken.answers.push_back({Hex("01 40")});
  EXPECT_EQ(YaesuLegacyProtocol().ReadFrequency(broken).error->message(), "read Yaesu response: EOF (got 2 bytes)");
  // From here on writes fail too, so both calls below end before any read, and the read returns
  // its command as raw.
  broken.writeError = util::Error("port closed");
  EXPECT_EQ(TentecEagleProtocol().WriteFrequency(broken, 1).error->message(),
            "write Ten-Tec Eagle set freq: port closed");
  FreqRead r = YaesuMP1Protocol().ReadFrequency(broken);
  EXPECT_EQ(r.error->message(), "write FT-1000MP read cmd: port closed");
  EXPECT_EQ(HexText(r.raw), "00 00 00 02 10");
}

TEST(NewProtocol, ByModelRow) {
  RadioModel m;
  struct Case {
    const char* protocol;
    const char* name;
  };
  for (const Case& c : std::vector<Case>{{"kenwood", "kenwood_9"},
                                         {"icom_civ", "icom_civ_A4"},
                                         {"yaesu_legacy", "yaesu_legacy"},
                                         {"yaesu_mp1", "yaesu_mp1"},
                                         {"tentec_eagle", "tentec_eagle"},
                                         {"tentec_pegasus", "tentec_pegasus"}}) {
    // Each row gets the same digit count, address and byte count. Kenwood and Icom show theirs in
    // the name, which proves that the values were passed on; the other four names do not depend on
    // them.
    m.Protocol = c.protocol;
    m.FreqDigits = 9;
    m.CIVAddr = 0xA4;
    m.FreqBytes = 5;
    auto p = NewProtocol(m, "");
    ASSERT_TRUE(p) << c.protocol;
    EXPECT_EQ((*p)->Name(), c.name);
  }
  // A protocol text that matches no command set must give an error naming it, not a default
  // protocol.
  m.Protocol = "morse";
  auto p = NewProtocol(m, "");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "unsupported protocol: morse");
}

}  // namespace
}  // namespace vorq::radio
