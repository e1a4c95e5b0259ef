#include "adif/writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "adif/reader.hpp"

namespace vorq::adif {
namespace {

using namespace std::chrono;

const system_clock::time_point kCreated = sys_days{2024y / 3 / 5} + 14h + 2min + 3s;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VORQ_SOURCE_DIR) + "/src/adif/testdata/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string write(const model::LogFile& log) {
  std::string out;
  util::StringSink sink(out);
  EXPECT_TRUE(WriteADIFAt(sink, log, kCreated));
  return out;
}

model::LogFile sampleLog() {
  model::LogFile log;
  log.SprintAddlBonusPoints = 10;
  log.SprintBonusStation = "K1VQ";
  log.StationCallsign = "W1AW";
  log.OperatorCall = "W1AW/3";
  log.TeamLog = true;
  model::QSO a;
  a.Date = model::MakeDate(2024, 3, 5);
  a.DateOff = model::MakeDate(2024, 3, 6);
  a.TimeOn = model::TimeOfDay::FromHMS(23, 30, 0);
  a.TimeOff = model::TimeOfDay{0};
  a.Call = "DL1ABC";
  a.Name = "Jürgen";
  a.QTH = "Köln <EOR> city";
  a.Country = "Federal Republic of Germany";
  a.DXCC = 230;
  a.VORQ = "1234Hx8";
  a.Freq = "14.050000";
  a.Band = "20m";
  a.Mode = "CW";
  a.KeyType = "SK";
  a.RSTSent = "599";
  a.RSTRcvd = "579";
  a.TXPower = 100, a.HasTXPower = true;
  a.RXPower = 0.5, a.HasRXPower = true;
  a.QSLSent = "Y";
  a.Grid = "JO30";
  a.MyGrid = "FN31";
  a.Comment = "VORQ #1234Hx8 tnx";
  a.SPC = "Federal Republic of Germany";
  a.Operator = "W1AW";
  a.StationCallsign = "W1AW";
  a.VorqEvent = "VORQ-GRM";
  a.AppFields.Set("APP_VORQLOGGER_TEAMQSOID", "W1AW-0123456789abcdef0123456789abcdef");
  a.AppFields.Set("SIG", "POTA");
  a.AppFields.Set("CALL", "shadowed");
  a.AppFields.Set("EMPTY", "");
  a.AppFields.Set("lower", "last");
  model::QSO b;
  b.Call = "K1ZZ";
  b.ContestID = "ARRL-DX";
  b.VorqEvent = "VORQ-QDR";
  b.HasTXPower = true;  // power 0 is written
  b.SPC = "UNK";        // what the reader would derive
  log.QSOs = {a, b};
  return log;
}

// VORQ_UPDATE_GOLDEN=1 rewrites the golden file from the current output.
TEST(Writer, GoldenFile) {
  std::string out = write(sampleLog());
  if (std::getenv("VORQ_UPDATE_GOLDEN"))
    std::ofstream(std::string(VORQ_SOURCE_DIR) + "/src/adif/testdata/writer_golden.adi", std::ios::binary) << out;
  EXPECT_EQ(out, fixture("writer_golden.adi"));
}

TEST(Writer, EmptyLogAndHeaderLineConditions) {
  model::LogFile log;
  EXPECT_EQ(write(log),
            "ADIF Export from VORQLogger\r\nQSO Count: 0\r\n<ADIF_VER:5>3.1.8\r\n<PROGRAMID:10>VORQLOGGER\r\n"
            "<PROGRAMVERSION:5>0.0.0\r\n<CREATED_TIMESTAMP:14>20240305140203\r\n<APP_VORQLOGGER_QSO_COUNT:1>0\r\n"
            "<EOH>\r\n\r\n");
  log.SprintAddlBonusPoints = -3;
  log.SprintBonusStation = "K1VQ";
  std::string out = write(log);
  EXPECT_EQ(out.find("Sprint Bonus:"), std::string::npos);
  EXPECT_NE(out.find("<EOH>\r\nSprint Bonus Station: K1VQ\r\n\r\n"), std::string::npos);
}

TEST(Writer, RecordFieldRules) {
  model::QSO q;
  q.Call = "W1AW";
  EXPECT_EQ(FormatQSORecord(q), "<CALL:4>W1AW\r\n<EOR>\r\n\r\n");
  q.Name = "Zoë";  // three characters, four bytes
  q.TimeOn = model::TimeOfDay{0};
  EXPECT_EQ(FormatQSORecord(q), "<CALL:4>W1AW\r\n<NAME:4>Zoë\r\n<TIME_ON:6>000000\r\n<EOR>\r\n\r\n");

  // A record of more fields than a contact has of its own, with values of
  // ten bytes and more, appended after text already in the buffer.
  for (int i = 0; i < 60; ++i) {
    const std::string name = fmt::format("APP_X_{:02}", i), value(static_cast<std::size_t>(i * 7), 'v');
    q.AppFields.Set(name, value);
  }
  q.AppFields.Set("BAND", "40M");  // the contact's own band wins over it
  q.Band = "20m";
  std::string out = "before";
  AppendQSORecord(out, q);
  std::string want = "before";
  for (const auto& [name, value] : q.AppFields)
    if (name.starts_with("APP_X_") && !value.empty()) writeField(want, name, value);
  writeField(want, "BAND", "20m");
  writeField(want, "CALL", "W1AW");
  writeField(want, "NAME", "Zoë");
  writeField(want, "TIME_ON", "000000");
  want += "<EOR>\r\n\r\n";
  EXPECT_EQ(out, want);
}

TEST(Writer, ProgramIdentityAndFailingSink) {
  SetProgramName("VORQLogger v2");
  SetProgramVersion("v1.3.3-preview1");
  std::string out = write(model::LogFile{});
  EXPECT_TRUE(out.starts_with("ADIF Export from VORQLogger v2\r\n"));
  EXPECT_NE(out.find("<PROGRAMVERSION:15>v1.3.3-preview1\r\n"), std::string::npos);
  SetProgramName("VORQLogger");
  SetProgramVersion("0.0.0");

  struct FailAfter : util::ByteSink {
    int left;
    explicit FailAfter(int n) : left(n) {}
    util::Status Write(std::string_view) override {
      if (left-- <= 0) return util::fail("disk full");
      return {};
    }
  };
  struct Case {
    int okWrites;
    const char* want;
  } cases[] = {
      {0, "error writing header: disk full"},
      {1, "error writing sprint bonus: disk full"},
      {2, "error writing sprint bonus station: disk full"},
      {3, "error writing station callsign: disk full"},
      {4, "error writing operator callsign: disk full"},
      {5, "error writing team log marker: disk full"},
      {6, "error writing newline: disk full"},
      {7, "error writing QSO record: disk full"},
  };
  for (const auto& c : cases) {
    FailAfter sink(c.okWrites);
    auto s = WriteADIFAt(sink, sampleLog(), kCreated);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.want);
  }
}

// A log large enough to be formatted on several threads, over several
// windows and a last short block: the records come out as one thread writes
// them, in order; a sink that fails part-way stops the write with its error.
TEST(Writer, LargeLogSameBytesAsRecordByRecord) {
  model::LogFile log = sampleLog();
  const model::QSO a = log.QSOs.at(0), b = log.QSOs.at(1);
  log.QSOs.clear();
  const std::size_t n = kParallelFrom * 5 / 2 + 17;
  std::string records;
  for (std::size_t i = 0; i < n; ++i) {
    model::QSO q = i % 3 ? a : b;
    q.Call = fmt::format("QX{}", i);
    q.Comment = std::string(i % 40, 'c');
    records += FormatQSORecord(q);
    log.QSOs.push_back(std::move(q));
  }
  const std::string out = write(log);
  ASSERT_GT(out.size(), records.size());
  EXPECT_EQ(out.substr(out.size() - records.size()), records);

  struct CountingSink : util::ByteSink {
    std::size_t writes = 0, failAt;
    explicit CountingSink(std::size_t at) : failAt(at) {}
    util::Status Write(std::string_view) override {
      if (++writes == failAt) return util::fail("disk full");
      return {};
    }
  };
  CountingSink sink(12);
  auto s = WriteADIFAt(sink, log, kCreated);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "error writing QSO record: disk full");
  EXPECT_EQ(sink.writes, 12u);

  // A sink that throws part-way: the exception comes out, and no thread is
  // left waiting for its buffer to be taken.
  struct ThrowingSink : util::ByteSink {
    std::size_t writes = 0;
    util::Status Write(std::string_view) override {
      if (++writes == 5) throw std::runtime_error("out of room");
      return {};
    }
  };
  ThrowingSink throwing;
  EXPECT_THROW((void)WriteADIFAt(throwing, log, kCreated), std::runtime_error);
  EXPECT_EQ(throwing.writes, 5u);
}

TEST(Writer, RoundTripGivesSameBytes) {
  // Names are read in upper case: a lower-case application field would come
  // back renamed, so it is left out here.
  model::LogFile log = sampleLog();
  log.QSOs[0].AppFields.Erase("lower");
  std::string first = write(log);
  auto read = ParseText(first, false);
  std::string second = write(read.log);
  EXPECT_EQ(first, second);
  // Through the fixtures of the reader too: write, read, write is stable.
  for (const char* f : {"derivations.adi", "eor_in_value.adi", "header_lines.adi", "no_eoh_no_final_eor.adi"}) {
    std::string w1 = write(ParseText(fixture(f), false).log);
    std::string w2 = write(ParseText(w1, false).log);
    EXPECT_EQ(w1, w2) << f;
  }
}

}  // namespace
}  // namespace vorq::adif
