/*
 * Pins down the JSON text of the team protocol in both directions. The encode tests compare whole
 * strings, so key order, omitted keys and escaping are all part of what is checked, and they hold
 * the size measuring function to the encoder's real output. The decode tests feed literal server
 * messages to DecodeServerFrame and look at the resulting fields, at which frames count as
 * numbered records, and at which messages are refused outright. The last test covers how relay
 * error codes are sorted into terminal and passing ones, and how a code is read back from an
 * error.
 */
#include "teams/frame.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace vorq::teams {
namespace {

using namespace std::chrono;

// The parse result is dereferenced unchecked, so text must be a valid RFC 3339 time; use it with
// literals only.
util::SysTime at(std::string_view text) { return *util::ParseRFC3339(text); }

TEST(FrameEncode, ExactBytesOfEveryClientFrame) {
  struct Case {
    const char* name;
    // Deferred so that encoding runs inside the loop, where a failure is reported under the case's
    // name.
    std::function<Result<std::string>()> encode;
    std::string want;
  };
  // The half second checks that a fraction is written as ".5" without padding, while the
  // whole-second start gets no fraction.
  const EventWindow window{"Field <Day> & more", at("2026-06-27T18:00:00Z"), at("2026-06-28T20:59:59.5Z")};
  // Empty values are treated in two ways: an empty token, epoch or ADIF drops its key, but an
  // empty status still sends band, freq and op as null. A whole frequency loses its decimal point
  // (7030.0 becomes 7030), while 14025.5 keeps its fraction.
  const Case cases[] = {
      {"hello", [] { return EncodeHello("VORQLogger 1.2.0", "W1AW", 1234, "Hiram"); },
       R"({"t":"hello","app":"VORQLogger 1.2.0","call":"W1AW","nr":1234,"name":"Hiram"})"},
      {"create", [] { return EncodeCreate("Hill \"Top\"", "K1ABC"); },
       R"({"t":"create","team":"Hill \"Top\"","station":"K1ABC"})"},
      {"join with token", [] { return EncodeJoin("ABC123", "tok"); },
       R"({"t":"join","code":"ABC123","token":"tok"})"},
      {"join without token", [] { return EncodeJoin("ABC123", ""); }, R"({"t":"join","code":"ABC123"})"},
      {"leave", [] { return EncodeLeave(); }, R"({"t":"leave"})"},
      {"ping", [] { return EncodePing(); }, R"({"t":"ping"})"},
      {"status without radio", [] { return EncodeStatus({}); },
       R"({"t":"status","band":null,"freq":null,"op":null,"qsos":0,"rate30":0,"score":0})"},
      {"status whole kHz", [] { return EncodeStatus({"40m", 7030.0, "run", 12, 30, 4500}); },
       R"({"t":"status","band":"40m","freq":7030,"op":"run","qsos":12,"rate30":30,"score":4500})"},
      {"status fraction", [] { return EncodeStatus({"20m", 14025.5, "sp", 1, 0, 2}); },
       R"({"t":"status","band":"20m","freq":14025.5,"op":"sp","qsos":1,"rate30":0,"score":2})"},
      {"chat unescaped html", [] { return EncodeChat("<b>QRV</b> & 73"); },
       R"({"t":"chat","text":"<b>QRV</b> & 73"})"},
      {"chat control and unicode", [] { return EncodeChat("a\\b\n\x01 Grüße"); },
       "{\"t\":\"chat\",\"text\":\"a\\\\b\\n\\u0001 Grüße\"}"},
      {"dm", [] { return EncodeDM("N0CALL", "hi"); }, R"({"t":"dm","to":"N0CALL","text":"hi"})"},
      {"evict", [] { return EncodeEvict("N0CALL"); }, R"({"t":"evict","call":"N0CALL"})"},
      {"activate", [&] { return EncodeActivate(window); },
       R"({"t":"activate","event":{"label":"Field <Day> & more","start":"2026-06-27T18:00:00Z","end":"2026-06-28T20:59:59.5Z"}})"},
      {"sync with epoch", [] { return EncodeSync(42, "e7"); }, R"({"t":"sync","after":42,"epoch":"e7"})"},
      {"sync without epoch", [] { return EncodeSync(0, ""); }, R"({"t":"sync","after":0})"},
      {"qso-add", [] { return EncodeQSO(frame::kQSOAdd, "W1AW-1", "<call:4>K1AB<eor>"); },
       R"({"t":"qso-add","id":"W1AW-1","adif":"<call:4>K1AB<eor>"})"},
      {"qso-edit", [] { return EncodeQSO(frame::kQSOEdit, "W1AW-1", "x"); },
       R"({"t":"qso-edit","id":"W1AW-1","adif":"x"})"},
      {"qso-delete", [] { return EncodeQSO(frame::kQSODelete, "W1AW-1", ""); },
       R"({"t":"qso-delete","id":"W1AW-1"})"},
  };
  for (const auto& c : cases) {
    auto got = c.encode();
    // Must stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(FrameEncode, SizeLimitIsInclusive) {
  const std::string head = R"({"t":"chat","text":")";
  // The 2 is the closing quote and brace. With a 20-byte head this leaves 4096 - 20 - 2 = 4074
  // letters, and 'a' needs no escape, so one letter is one byte.
  const std::size_t room = kMaxFrameBytes - head.size() - 2;
  auto exact = EncodeChat(std::string(room, 'a'));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 4096u);

  auto over = EncodeChat(std::string(room + 1, 'a'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "teams: frame is 4097 bytes, over the 4096-byte limit");
}

TEST(FrameEncode, QSOFrameBytesCountsTheEscapes) {
  // Each quote and backslash takes two bytes on the wire, a control
  // character two (\n) or six (\u0001); multi-byte letters go as they are.
  for (std::string adif : {std::string("<call:4>K1AB<eor>"), std::string(300, '"') + std::string(200, '\\'),
                           std::string("\x01\n\t\x1f") + "\xC3\xA9\xE2\x82\xAC"}) {
    // The encoder's real output is the yardstick, so the measured size cannot drift from what is
    // sent.
    auto got = EncodeQSO(frame::kQSOEdit, "W1AW-1", adif);
    ASSERT_TRUE(got);
    EXPECT_EQ(QSOFrameBytes(frame::kQSOEdit, "W1AW-1", adif), got->size());
  }
  // Measured also past the limit the encoder refuses.
  const std::string quotes(3000, '"');
  // 3000 quotes escape to 6000 bytes, well past the 4096 limit.
  EXPECT_FALSE(EncodeQSO(frame::kQSOAdd, "W1AW-1", quotes));
  // Everything but the content: 39 bytes with an empty adif, so the expected size is 6000 + 39 =
  // 6039.
  const std::string_view shell = R"({"t":"qso-add","id":"W1AW-1","adif":""})";
  EXPECT_EQ(QSOFrameBytes(frame::kQSOAdd, "W1AW-1", quotes), 6000u + shell.size());
}

// The unknown key "extra" must be passed over without spoiling the rest of the frame.
TEST(FrameDecode, FullWelcome) {
  auto f = DecodeServerFrame(
      R"({"t":"welcome","team":"Hill","station":"K1ABC","code":"ABC123","token":"s3cr3t","extra":[1,2],)"
      R"("members":[{"call":"W1AW","nr":7,"name":"Hiram","online":false},{"call":"N0CALL","nr":8}],)"
      R"("session":{"event":{"label":"FD","start":"2026-06-27T18:00:00Z","end":"2026-06-28T21:00:00Z"},)"
      R"("epoch":"e1","seq":9,"expires":"later"}})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->t, "welcome");
  EXPECT_EQ(f->team, "Hill");
  EXPECT_EQ(f->station, "K1ABC");
  EXPECT_EQ(f->code, "ABC123");
  EXPECT_EQ(f->token, "s3cr3t");
  ASSERT_EQ(f->members.size(), 2u);
  EXPECT_EQ(f->members[0], (MemberInfo{"W1AW", 7, "Hiram", false}));
  // The second member gives neither name nor online: a missing name reads as empty, a missing
  // online as true.
  EXPECT_EQ(f->members[1], (MemberInfo{"N0CALL", 8, "", true}));
  ASSERT_TRUE(f->session);
  EXPECT_EQ(f->session->event, (EventWindow{"FD", at("2026-06-27T18:00:00Z"), at("2026-06-28T21:00:00Z")}));
  EXPECT_EQ(f->session->epoch, "e1");
  EXPECT_EQ(f->session->seq, 9);
  // The expiry is kept as plain text; "later" would not parse as a time.
  EXPECT_EQ(f->session->expires, "later");
  EXPECT_FALSE(f->isRecord());
}

// Null and absent are both accepted: the null op ends up unset, and the missing counts read as 0.
TEST(FrameDecode, StatusRecordAndAbsentKeys) {
  auto f = DecodeServerFrame(
      R"({"t":"status","seq":3,"epoch":"e1","ts":"t","from":{"call":"W1AW","nr":7},"band":"40m","freq":7030.5,"op":null})");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->isRecord());
  EXPECT_EQ(f->from, (MemberRef{"W1AW", 7}));
  EXPECT_EQ(f->band, "40m");
  EXPECT_EQ(f->freq, 7030.5);
  EXPECT_FALSE(f->op);
  EXPECT_EQ(f->qsos, 0);
  EXPECT_EQ(f->rate30, 0);
  EXPECT_EQ(f->score, 0);

  // An explicit null session is a valid frame that carries no session, not a decoding error.
  auto ended = DecodeServerFrame(R"({"t":"session","session":null})");
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->session);
}

TEST(FrameDecode, RecordNeedsNumberSenderAndRecordType) {
  struct Case {
    const char* json;
    bool record;
  };
  // A record needs a seq above 0, a sender, and a type other than "synced" or "error". An unknown
  // type still counts, and the largest signed 64-bit number is accepted.
  const Case cases[] = {
      {R"({"t":"chat","seq":1,"from":{"call":"A"}})", true},
      {R"({"t":"qso-add","seq":9223372036854775807,"from":{"call":"A"}})", true},
      {R"({"t":"something-new","seq":2,"from":{"call":"A"}})", true},
      {R"({"t":"chat","from":{"call":"A"}})", false},
      {R"({"t":"chat","seq":0,"from":{"call":"A"}})", false},
      {R"({"t":"chat","seq":-4,"from":{"call":"A"}})", false},
      {R"({"t":"chat","seq":5})", false},
      {R"({"t":"chat","seq":5,"from":null})", false},
      {R"({"t":"synced","seq":5,"from":{"call":"A"}})", false},
      {R"({"t":"error","seq":5,"from":{"call":"A"}})", false},
  };
  for (const auto& c : cases) {
    auto f = DecodeServerFrame(c.json);
    // The frames that are not records must decode all the same; they are ordinary messages, not
    // bad ones.
    ASSERT_TRUE(f) << c.json;
    EXPECT_EQ(f->isRecord(), c.record) << c.json;
  }
}

// One wrong value refuses the whole message: a single bad "online" loses the entire roster, and a
// second JSON value after the first loses both. The number 18446744073709551615 is 2^64 - 1, too
// large for a signed 64-bit seq.
TEST(FrameDecode, HostileMessagesAreDropped) {
  const char* cases[] = {
      "not json",
      "",
      "[1,2]",
      "\"welcome\"",
      "null",
      R"({"t":"chat"} {"t":"chat"})",
      R"({"t":"chat","seq":"5"})",
      R"({"t":"chat","seq":1.5})",
      R"({"t":"chat","seq":18446744073709551615})",
      R"({"t":"chat","from":"W1AW"})",
      R"({"t":"roster","members":[{"call":"A","online":"yes"}]})",
      R"({"t":"roster","members":{"call":"A"}})",
      R"({"t":"session","session":{"event":{"start":"yesterday"}}})",
      R"({"t":7})",
      R"({"t":"status","freq":"7030"})",
  };
  for (const char* c : cases) {
    EXPECT_FALSE(DecodeServerFrame(c)) << c;
  }
}

TEST(ErrCodes, TerminalCodesAndFatalText) {
  for (auto code : {"evicted", "expired", "bad-code", "bad-token", "team-full", "call-taken", "superseded",
                    "version-unsupported"}) {
    EXPECT_TRUE(isTerminal(code)) << code;
  }
  // The comparison is case-sensitive, and an empty or unknown code is not terminal, so a new relay
  // code does not end a session by itself.
  for (auto code : {"session-active", "rate-limited", "session-full", "bad-payload", "", "EVICTED", "other"}) {
    EXPECT_FALSE(isTerminal(code)) << code;
  }
  FatalError e{"bad-code", "no such team"};
  EXPECT_EQ(e.text(), "teams: relay error bad-code: no such team");
  EXPECT_TRUE(e.error().is(kFatal));
  EXPECT_EQ(e.error().message(), e.text());
  EXPECT_EQ(FatalCode(e.error()), "bad-code");
  // The message holds a colon of its own; the code must still end at the first one.
  EXPECT_EQ(FatalCode(FatalError{"evicted", "removed by W1AW: bye"}.error()), "evicted");
  // The same text in a plain error gives no code: what counts is the kind of error, not its
  // wording.
  EXPECT_EQ(FatalCode(util::Error("teams: relay error bad-code: lookalike")), "");
}

}  // namespace
}  // namespace vorq::teams
