/*
 * Tests the three exports from end to end against golden files and their helpers one by one. Most
 * tests start from sample(), whose contacts are built to hit the rules on ordering, quoting and
 * unset values, and run() collects a writer's output in a string. A sink that fails after a set
 * number of writes checks the error texts. A change to sample() or to a row format alters the
 * golden files as well.
 */
#include "exports/exports.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vorq::exports {
namespace {

using model::QSO;
using ::testing::ElementsAre;

// VORQ_UPDATE_GOLDEN=1 rewrites the golden files from the current output.
void expectGolden(const std::string& out, const std::string& name) {
  const std::string path = std::string(VORQ_SOURCE_DIR) + "/src/exports/testdata/" + name;
  // Binary mode keeps the line feeds as written on every platform. The temporary stream is closed
  // at the end of this statement, so the read below sees the whole file; in update mode the
  // comparison is therefore made with what was just written.
  if (std::getenv("VORQ_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << out;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // A missing file leaves the text empty, so the comparison fails instead of passing unseen.
  ss << in.rdbuf();
  EXPECT_EQ(out, ss.str()) << name;
}

// Given out of chronological order on purpose.
std::vector<QSO> sample() {
  std::vector<QSO> qs(4);
  qs[0].Call = "K1LATE";
  qs[0].Date = model::MakeDate(2024, 3, 5);
  qs[0].TimeOn = model::TimeOfDay::FromHMS(0, 0, 1);
  qs[0].OriginalIndex = 0;
  qs[0].VORQ = "1234Hx8";
  // The comma makes this cell quoted in the comma file and bare in the semicolon file.
  qs[0].Name = "O'Neil, Pat";
  qs[0].QTH = "the \"old\" mill";
  qs[0].Comment = "tnx, 73";
  qs[0].DXCC = 291;
  // 100 and 0.5 take the power format through a whole number and a fraction; the other contacts
  // leave the flags unset and give empty cells.
  qs[0].TXPower = 100, qs[0].HasTXPower = true;
  qs[0].RXPower = 0.5, qs[0].HasRXPower = true;
  qs[0].Freq = "14.050000", qs[0].Band = "20m", qs[0].Mode = "CW";
  qs[0].SPC = "MA", qs[0].State = "MA", qs[0].KeyType = "SK";
  qs[0].VorqEvent = "VORQ-QDR";
  qs[1].Call = "K2NOTIME";  // no start time: before 00:00:01 of the same day
  qs[1].Date = model::MakeDate(2024, 3, 5);
  qs[1].TimeOff = model::TimeOfDay::FromHMS(10, 0, 0);
  qs[1].OriginalIndex = 1;
  qs[1].VORQ = "NONE";
  qs[2].Call = "K3NODATE";
  qs[2].OriginalIndex = -1;
  qs[2].VORQ = "77";
  qs[2].VORQPre = "0077", qs[2].VORQSuf = "X";  // held parts win
  qs[2].Comment = "line\nbreak";
  qs[3].Call = "K4EQUAL";  // equal to K2NOTIME in date and time, earlier index
  qs[3].Date = model::MakeDate(2024, 3, 5);
  qs[3].OriginalIndex = 0;
  return qs;
}

// Fails the calling test if the writer reports an error, yet still returns what was collected.
std::string run(auto write) {
  std::string out;
  util::StringSink sink(out);
  EXPECT_TRUE(write(sink));
  return out;
}

TEST(Exports, GoldenFiles) {
  auto qs = sample();
  expectGolden(run([&](auto& s) { return WriteCSV(s, qs); }), "export.csv");
  expectGolden(run([&](auto& s) { return WritePipe(s, qs); }), "export.txt");
  expectGolden(run([&](auto& s) { return WriteDelimited(s, qs, "comma"); }), "export_comma.csv");
  expectGolden(run([&](auto& s) { return WriteDelimited(s, qs, "semicolon"); }), "export_semicolon.csv");
}

TEST(Exports, ChronologicalOrderLeavesInputAlone) {
  auto qs = sample();
  auto sorted = sortChronologically(qs);
  std::vector<std::string> calls;
  for (const auto& q : sorted) calls.push_back(q.Call);
  // K3NODATE leads because it has no date. K4EQUAL and K2NOTIME both count as 00:00:00, so index 0
  // goes before index 1. K1LATE starts one second later and comes last although its index is 0
  // too.
  EXPECT_THAT(calls, ElementsAre("K3NODATE", "K4EQUAL", "K2NOTIME", "K1LATE"));
  EXPECT_EQ(qs[0].Call, "K1LATE");
}

TEST(Exports, EmptyListWritesHeaderOnly) {
  std::vector<QSO> none;
  // The first line feed is also the last character, so the output is exactly one line.
  EXPECT_EQ(run([&](auto& s) { return WritePipe(s, none); }).find('\n'),
            run([&](auto& s) { return WritePipe(s, none); }).size() - 1);
  // The unknown delimiter name must act as a comma; the full text also pins the names and order of
  // the columns.
  EXPECT_EQ(run([&](auto& s) { return WriteDelimited(s, none, "bogus"); }),
            "QSO_DATE,TIME_ON,TIME_OFF,CALL,NAME,QTH,STATE,COUNTRY,DXCC,APP_VORQLOGGER_SPC,VORQ,FREQ,BAND,MODE,"
            "MY_MORSE_KEY_TYPE,RST_SENT,RST_RCVD,TX_PWR,RX_PWR,QSL_SENT,QSL_RCVD,GRIDSQUARE,MY_GRIDSQUARE,OPERATOR,"
            "STATION_CALLSIGN,APP_VORQLOGGER_EVENT,COMMENT\n");
  EXPECT_EQ(DelimiterChar("pipe"), "|");
  EXPECT_EQ(DelimiterChar(""), ",");
}

// Covers no digits, digits alone, a suffix right after the digits, and a blank inside the number,
// which must survive.
TEST(Exports, MemberNumberParts) {
  struct Case {
    const char* in;
    const char* pre;
    const char* suf;
  } cases[] = {{"", "", ""},       {"1234", "1234", ""}, {"1234Hx8", "1234", "Hx8"},
               {"NONE", "", "NONE"}, {"12 34 J", "12 34", "J"}, {"5d", "5", "d"}};
  for (const auto& c : cases) {
    auto [pre, suf] = parseVORQParts(c.in);
    EXPECT_EQ(pre, c.pre) << c.in;
    EXPECT_EQ(suf, c.suf) << c.in;
  }
}

TEST(Exports, WriteErrorsNameTheStep) {
  // Lets n writes pass and fails from then on. The header is the first write, so with 3 the header
  // and rows 1 and 2 succeed and the error names row 3.
  struct FailAfter : util::ByteSink {
    int left;
    explicit FailAfter(int n) : left(n) {}
    util::Status Write(std::string_view) override {
      if (left-- <= 0) return util::fail("disk full");
      return {};
    }
  };
  auto qs = sample();
  struct Case {
    int ok;
    std::function<util::Status(util::ByteSink&)> write;
    const char* want;
  } cases[] = {
      {0, [&](util::ByteSink& s) { return WriteCSV(s, qs); }, "error writing CSV header: disk full"},
      {3, [&](util::ByteSink& s) { return WriteCSV(s, qs); }, "error writing CSV row 3: disk full"},
      {0, [&](util::ByteSink& s) { return WritePipe(s, qs); }, "error writing pipe header: disk full"},
      {1, [&](util::ByteSink& s) { return WritePipe(s, qs); }, "error writing pipe row: disk full"},
      {0, [&](util::ByteSink& s) { return WriteDelimited(s, qs, "pipe"); }, "error writing header: disk full"},
      {2, [&](util::ByteSink& s) { return WriteDelimited(s, qs, "pipe"); }, "error writing row: disk full"},
  };
  for (auto& c : cases) {
    // A new sink for every case, because its counter is used up by the writes.
    FailAfter sink(c.ok);
    auto s = c.write(sink);
    // Has to be an ASSERT: the next line reads the error, which exists only after a failure.
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.want);
  }
}

}  // namespace
}  // namespace vorq::exports
