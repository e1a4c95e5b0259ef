#include "adif/reader.hpp"
#include "adif/writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorq::adif {
namespace {

using ::testing::ElementsAre;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VORQ_SOURCE_DIR) + "/src/adif/testdata/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ParseResult readFixture(const std::string& name) { return ParseText(fixture(name), true); }

TEST(Reader, HeaderLinesAndLowerCaseEndOfHeader) {
  auto r = readFixture("header_lines.adi");
  const auto& log = r.log;
  EXPECT_EQ(log.SprintAddlBonusPoints, 25);  // the later "abc" line changes nothing
  EXPECT_EQ(log.SprintBonusStation, "K1VQ");
  EXPECT_EQ(log.StationCallsign, "W1AW");
  EXPECT_EQ(log.OperatorCall, "W1AW/3");
  EXPECT_TRUE(log.TeamLog);
  ASSERT_EQ(log.QSOs.size(), 1u);
  EXPECT_EQ(log.QSOs[0].Call, "N0CA");
  EXPECT_TRUE(log.QSOs[0].AppFields.empty());  // header fields are never read
  EXPECT_EQ(log.QSOs[0].OriginalIndex, 0);
  EXPECT_FALSE(r.summary->HasNotes());

  auto no = ParseText("Team Log: no\nStation Callsign: X\n<CALL:1>A<EOR>", false);
  EXPECT_FALSE(no.log.TeamLog);
  EXPECT_FALSE(no.summary);
}

TEST(Reader, LengthAwareSplitCaseAndTypeIndicators) {
  auto r = readFixture("eor_in_value.adi");
  ASSERT_EQ(r.log.QSOs.size(), 2u);
  EXPECT_EQ(r.log.QSOs[0].Call, "K1ABC");
  EXPECT_EQ(r.log.QSOs[0].Comment, "has <EOR> inside");
  EXPECT_EQ(r.log.QSOs[0].Name, "Bob");
  EXPECT_EQ(r.log.QSOs[1].Name, "Tom");  // length 40, only "Tom" left before the end tag
  EXPECT_EQ(r.log.QSOs[1].OriginalIndex, 1);
  // Byte lengths: "Zoë" is four bytes.
  auto u = ParseText("<NAME:4>Zoë<QTH:2>ab<EOR>", false);
  EXPECT_EQ(u.log.QSOs.at(0).Name, "Zoë");
  EXPECT_EQ(u.log.QSOs.at(0).QTH, "ab");
}

TEST(Reader, IgnoredTextNotesAndLineNumbers) {
  auto r = readFixture("ignored_text.adi");
  ASSERT_EQ(r.log.QSOs.size(), 1u);
  const auto& q = r.log.QSOs[0];
  EXPECT_EQ(q.Name, "");  // the tag with a bad length was skipped
  EXPECT_EQ(q.Mode, "CW");
  EXPECT_EQ(q.RSTSent, "599");
  const auto& s = *r.summary;
  EXPECT_EQ(s.TotalRecords, 1);
  EXPECT_EQ(s.LoadedRecords, 1);
  EXPECT_EQ(s.SkippedRecords, 0);
  EXPECT_EQ(s.OrphanedFields, 2);
  EXPECT_THAT(s.Notes, ElementsAre(ImportNote{4, "Ignored", "ate:8>20240101", "QSO_DATE"},
                                   ImportNote{6, "Ignored", "xfreq:6>14.050", "FREQ"}));
  // Lines taken out as log-wide values still count.
  auto h = ParseText("<EOH>\r\nStation Callsign: W1AW\r\n\r\n<CALL:2>K1<EOR>\r\n\r\n<CALL:2>K2 ate:8>20240101<EOR>\r\n",
                     true);
  EXPECT_THAT(h.summary->Notes, ElementsAre(ImportNote{6, "Ignored", "ate:8>20240101", "QSO_DATE"}));
  // Without notes nothing is collected.
  EXPECT_FALSE(ParseText(fixture("ignored_text.adi"), false).summary);
}

TEST(Reader, Derivations) {
  auto r = readFixture("derivations.adi");
  ASSERT_EQ(r.log.QSOs.size(), 5u);
  const auto& a = r.log.QSOs[0];
  EXPECT_EQ(a.Freq, "14.050000");
  EXPECT_EQ(a.Band, "20m");
  EXPECT_EQ(a.Date, model::MakeDate(2024, 3, 5));
  EXPECT_EQ(a.TimeOn, model::TimeOfDay::FromHMS(23, 30, 0));
  EXPECT_EQ(a.DateOff, model::MakeDate(2024, 3, 6));
  EXPECT_EQ(a.VorqEvent, "VORQ-QDRE");
  EXPECT_EQ(a.ContestID, "");
  EXPECT_EQ(a.VORQ, "1234h");
  EXPECT_TRUE(a.IsVORQExchange);
  EXPECT_EQ(a.SPC, "UNK");

  const auto& b = r.log.QSOs[1];
  EXPECT_EQ(b.Band, "40m");
  EXPECT_FALSE(b.DateOff);
  EXPECT_EQ(b.ContestID, "ARRL-X");
  EXPECT_EQ(b.VorqEvent, "VORQ-GRM");  // older event field name
  EXPECT_EQ(b.Country, "United States of America");
  EXPECT_EQ(b.SPC, "ma");

  const auto& c = r.log.QSOs[2];
  EXPECT_EQ(c.Freq, "");
  EXPECT_EQ(c.AppFields.Get("FREQ"), "abc");  // kept as it was, not lost
  EXPECT_EQ(c.Band, "");
  EXPECT_EQ(c.VORQ, "777J");
  EXPECT_FALSE(c.AppFields.Contains("SIG"));
  EXPECT_FALSE(c.AppFields.Contains("SIG_INFO"));
  EXPECT_TRUE(c.IsVORQExchange);
  EXPECT_EQ(c.Country, "Federal Republic of Germany");
  EXPECT_FALSE(c.HasTXPower);
  EXPECT_EQ(c.TXPower, 0);
  EXPECT_EQ(c.AppFields.Get("TX_PWR"), "-5");
  EXPECT_TRUE(c.HasRXPower);
  EXPECT_EQ(c.RXPower, 0.5);

  const auto& d = r.log.QSOs[3];
  EXPECT_EQ(d.AppFields.Get("SIG"), "POTA");
  EXPECT_EQ(d.AppFields.Get("SIG_INFO"), "K-0001");
  EXPECT_EQ(d.AppFields.Get("AWARD"), "VORQ:42Hx");
  EXPECT_EQ(d.VORQ, "42H");
  EXPECT_EQ(d.SPC, "Germany");

  const auto& e = r.log.QSOs[4];
  EXPECT_EQ(e.VORQ, "none");
  EXPECT_FALSE(e.IsVORQExchange);
  EXPECT_EQ(e.SPC, "XX");
  EXPECT_EQ(e.KeyType, "SK");
  EXPECT_FALSE(e.Date);    // 30 February
  EXPECT_FALSE(e.TimeOn);  // three digits
  EXPECT_EQ(e.AppFields.Get("QSO_DATE"), "20240230");
  EXPECT_EQ(e.AppFields.Get("TIME_ON"), "123");
  EXPECT_EQ(e.AppFields.Get("MYFIELD"), "abc");
}

std::string writeText(const model::LogFile& log) {
  std::string out;
  util::StringSink sink(out);
  EXPECT_TRUE(WriteADIFAt(sink, log, {}));
  return out;
}

// Exports of other programs hold values the typed fields cannot take. Powers
// are read as the contact form reads them; what still cannot be read stays
// under its own name, so a save writes back what the file held.
TEST(Reader, ValuesThatCannotBeTypedAreKeptForTheSave) {
  auto d = readFixture("digital_mode_export.adi");
  ASSERT_EQ(d.log.QSOs.size(), 2u);
  EXPECT_TRUE(d.log.QSOs[0].HasTXPower);
  EXPECT_EQ(d.log.QSOs[0].TXPower, 15);  // "15W"
  EXPECT_EQ(d.log.QSOs[0].Freq, "14.075123");
  EXPECT_EQ(d.log.QSOs[1].TXPower, 5);  // "5 w"
  EXPECT_EQ(d.log.QSOs[1].Freq, "");
  EXPECT_EQ(d.log.QSOs[1].Band, "20m");
  EXPECT_EQ(d.log.QSOs[1].AppFields.Get("FREQ"), "14,074");
  for (const auto& q : d.log.QSOs) EXPECT_FALSE(q.AppFields.Contains("TX_PWR")) << q.Call;

  auto c = readFixture("contest_export.adi");
  ASSERT_EQ(c.log.QSOs.size(), 3u);
  const auto& kw = c.log.QSOs[0];
  EXPECT_FALSE(kw.HasRXPower);
  EXPECT_EQ(kw.AppFields.Get("RX_PWR"), "KW");
  EXPECT_EQ(c.log.QSOs[1].AppFields.Get("RX_PWR"), "K");
  const auto& ref = c.log.QSOs[2];
  EXPECT_EQ(ref.RXPower, 100);
  EXPECT_FALSE(ref.AppFields.Contains("RX_PWR"));
  EXPECT_EQ(ref.AppFields.Get("SIG_INFO"), "K-0001");  // a reference without its group
  EXPECT_FALSE(ref.AppFields.Contains("SIG"));
  EXPECT_EQ(ref.DXCC, 0);
  EXPECT_EQ(ref.AppFields.Get("DXCC"), "n/a");

  // Written and read again, every value is there as before.
  for (const auto* r : {&d, &c}) {
    const std::string w = writeText(r->log);
    auto again = ParseText(w, false);
    EXPECT_EQ(again.log.QSOs, r->log.QSOs);
    EXPECT_EQ(writeText(again.log), w);
  }
  const std::string w = writeText(c.log) + writeText(d.log);
  for (const char* field : {"<RX_PWR:2>KW\r\n", "<RX_PWR:1>K\r\n", "<RX_PWR:3>100\r\n", "<SIG_INFO:6>K-0001\r\n",
                            "<DXCC:3>n/a\r\n", "<FREQ:6>14,074\r\n", "<TX_PWR:2>15\r\n", "<TX_PWR:1>5\r\n"})
    EXPECT_NE(w.find(field), std::string::npos) << field;
}

// Only the header is the header: before "<EOH>", or, in a file without it,
// the header fields that lead its first piece. A record's own fields are
// kept whatever their name (a converter writes PROGRAMID into each).
TEST(Reader, HeaderFieldsOnlyInTheHeader) {
  auto r = ParseText(
      "<ADIF_VER:5>3.1.4 <PROGRAMID:4>TEST <PROGRAMVERSION:3>1.0 <CREATED_TIMESTAMP:15>20240101 000000\n"
      "<USERDEF1:8>SWEATERS <APP_VORQLOGGER_QSO_COUNT:1>2\n<CALL:4>W1AW <MODE:2>CW <EOR>\n"
      "<CALL:2>K1 <userdef12:1>x <USERDEF:1>y <USERDEF2X:1>z <EOR>\n",
      true);
  ASSERT_EQ(r.log.QSOs.size(), 2u);
  EXPECT_EQ(r.log.QSOs[0].Call, "W1AW");
  EXPECT_TRUE(r.log.QSOs[0].AppFields.empty());
  EXPECT_EQ(r.log.QSOs[1].AppFields,
            (model::AppFields{{"USERDEF", "y"}, {"USERDEF12", "x"}, {"USERDEF2X", "z"}}));
  EXPECT_EQ(r.log.QSOs[1].OriginalIndex, 1);
  // A piece of header fields alone is no contact: an empty status report.
  auto report = ParseText("Status Report\r\nGenerated at 2024-03-01\r\n\r\n<PROGRAMID:4>LoTW\r\n\r\n<APP_LoTW_EOF>\r\n", true);
  EXPECT_TRUE(report.log.QSOs.empty());
  EXPECT_EQ(report.summary->TotalRecords, 0);
  EXPECT_TRUE(report.adif);
  // A leading header-only piece, then records that carry the same names.
  auto lead = ParseText("<ADIF_VER:5>3.1.4 <PROGRAMID:4>TEST <EOR><CALL:2>K2 <PROGRAMID:3>FLE <EOR>", true);
  ASSERT_EQ(lead.log.QSOs.size(), 1u);
  EXPECT_EQ(lead.log.QSOs[0].AppFields, (model::AppFields{{"PROGRAMID", "FLE"}}));

  // After "<EOH>" nothing is header any more, not even a record's leading fields.
  const std::string converted =
      "<PROGRAMID:3>FLE<EOH>\n<PROGRAMID:3>FLE <ADIF_VER:5>3.0.6 <CALL:4>W1AW <EOR>\n"
      "<CALL:2>K1 <CREATED_TIMESTAMP:15>20240101 000000 <USERDEF1:1>q <APP_VORQLOGGER_QSO_COUNT:1>2 <EOR>\n";
  auto c = ParseText(converted, true);
  ASSERT_EQ(c.log.QSOs.size(), 2u);
  EXPECT_EQ(c.log.QSOs[0].AppFields, (model::AppFields{{"ADIF_VER", "3.0.6"}, {"PROGRAMID", "FLE"}}));
  EXPECT_EQ(c.log.QSOs[1].AppFields.size(), 3u);
  // Read in parts, the same.
  std::istringstream in(converted);
  ReadTuning small;
  small.window = 64;
  auto parts = parseReaderInternal(in, true, small);
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->log.QSOs.size(), 2u);
  EXPECT_EQ(parts->log.QSOs[0].AppFields, c.log.QSOs[0].AppFields);
}

// A text without any ADIF is refused by the stream readers; an empty or
// blank one is an empty log.
TEST(Reader, TextWithoutADIFIsRefused) {
  // The start of a picture, with "<", ":", digits and ">" among its bytes.
  static const char kBinary[] = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR<\x01\x02:3>abc<:4>abcd< X:1>a\xff\xfe";
  const struct {
    std::string text;
    bool adif;
  } cases[] = {
      {"", true},
      {" \r\n\t\n", true},
      {"<EOH>", true},
      {"junk<eor>", true},
      {"<CALL:0>", true},
      {"<PROGRAMID:4>LoTW", true},
      {"Things to do:\n<b>call</b> W1AW on Sunday\nStation Callsign: QX9ZZ\n", false},
      {std::string(kBinary, sizeof kBinary - 1), false},
      {"<CALL:x>W1AW<NAME:-1>", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseText(c.text, true).adif, c.adif) << c.text;
    std::istringstream in(c.text);
    auto r = ParseReaderWithNotes(in, "x.adi");
    EXPECT_EQ(r.has_value(), c.adif) << c.text;
    if (!c.adif) {
      EXPECT_TRUE(r.error().is(kNotADIF));
      EXPECT_EQ(r.error().message(), "not an ADIF file");
    }
  }
}

TEST(Reader, RecordFieldsInNameOrderLaterReplacesEarlier) {
  auto r = ParseText("<APP_B:1>x<APP_A:1>y<APP_B:1>z<APP_C:1>w<APP_A:1>v<EOR>", false);
  ASSERT_EQ(r.log.QSOs.size(), 1u);
  EXPECT_EQ(r.log.QSOs[0].AppFields, (model::AppFields{{"APP_A", "v"}, {"APP_B", "z"}, {"APP_C", "w"}}));
}

TEST(Reader, TextAfterLastEndTag) {
  // A bare end-of-file marker after the last record is no contact.
  auto r = readFixture("lotw_eof.adi");
  ASSERT_EQ(r.log.QSOs.size(), 2u);
  EXPECT_EQ(r.summary->TotalRecords, 2);
  EXPECT_EQ(r.summary->LoadedRecords, 2);
  // Fields after the last end tag, and a file without a header, still read.
  auto n = readFixture("no_eoh_no_final_eor.adi");
  ASSERT_EQ(n.log.QSOs.size(), 2u);
  EXPECT_EQ(n.log.QSOs[0].Band, "20m");
  EXPECT_EQ(n.log.QSOs[1].Call, "K1ZZ");
  EXPECT_EQ(n.log.QSOs[1].Band, "2m");
  EXPECT_EQ(n.log.QSOs[1].Freq, "146.520000");
  // An empty-valued field alone makes no contact either.
  EXPECT_TRUE(ParseText("<EOH><CALL:0><EOR>", false).log.QSOs.empty());
}

// A log large enough to be read in parallel reads as its records do one by
// one: same contacts in file order, numbered past the pieces without data,
// and the notes in file order with their line numbers.
TEST(Reader, LargeLogReadsAsItsRecordsAlone) {
  std::string text;
  std::vector<std::string> records;
  std::vector<ImportNote> notes;
  for (int i = 0; i < 5000; ++i) {
    const int line = std::max(i, 1);  // a piece starts at the end tag of the one before
    std::string piece;
    if (i > 0 && i % 97 == 5) {
      piece = "ate:8>20240101";  // no contact, one note
      notes.push_back({line, "Ignored", "ate:8>20240101", "QSO_DATE"});
    } else if (i % 89 == 7) {
      piece = "   ";  // blank
    } else {
      const std::string call = "K" + std::to_string(i);
      const std::string comment = i % 3 ? "tnx" : "VORQ #" + std::to_string(i) + "H fb";
      piece = "<CALL:" + std::to_string(call.size()) + ">" + call + "<FREQ:6>14.0" + std::to_string(10 + i % 80) +
              "<COMMENT:" + std::to_string(comment.size()) + ">" + comment +
              (i % 7 ? "" : "<APP_X_ID:4>" + std::to_string(1000 + i % 9000)) + (i % 50 == 3 ? " xfreq:6>14.050" : "");
      if (i % 50 == 3) notes.push_back({line, "Ignored", "xfreq:6>14.050", "FREQ"});
      records.push_back(piece);
    }
    text += piece + "<EOR>\r\n";
  }
  auto r = ParseText(text, true);
  ASSERT_EQ(r.log.QSOs.size(), records.size());
  for (std::size_t k = 0; k < records.size(); ++k) {
    model::QSO want = ParseText(records[k] + "<EOR>", false).log.QSOs.at(0);
    want.OriginalIndex = static_cast<std::int64_t>(k);
    ASSERT_EQ(r.log.QSOs[k], want) << records[k];
  }
  EXPECT_EQ(r.summary->TotalRecords, static_cast<std::int64_t>(records.size()));
  EXPECT_EQ(r.summary->LoadedRecords, static_cast<std::int64_t>(records.size()));
  EXPECT_EQ(r.summary->OrphanedFields, static_cast<std::int64_t>(notes.size()));
  EXPECT_EQ(r.summary->Notes, notes);
}

// A text made to trip a reader that splits it in shares and parts: values
// holding "<eor>", a value longer than a part, broken tags and lengths,
// stray text with notes, records without data, and header lines kept.
// Without an end-of-header tag, or with one only in a late value (which
// makes everything before it the header).
enum class Eoh { kAtTop, kNone, kLate };
std::string awkwardText(bool headerLinesKept, Eoh eoh) {
  std::string t = eoh == Eoh::kAtTop ? "exported by hand\n<ADIF_VER:5>3.1.4<EOH>\n" : "";
  t += headerLinesKept ? "Station Callsign: W1VQ\n  kept line\n" : "Station Callsign: W1VQ\n\n";
  for (int i = 0; i < 160; ++i) {
    const std::string call = "K" + std::to_string(i) + "EOR";
    std::string r = "<CALL:" + std::to_string(call.size()) + ">" + call;
    switch (i % 11) {
      case 0: r += "<COMMENT:19>see <eor> and <EOR>"; break;  // guesses that fall inside a value
      case 1: r += "\nate:8>20240101\n"; break;  // a note
      case 2: r += " i <3 cw\n<NAME:3>Bob"; break;
      case 3: r += "<NOTES:300>" + std::string(290, 'x') + "<EOR>12345"; break;  // longer than a part
      case 4: r = "<CALL:0>"; break;  // no data
      case 5: r = "  \r\n"; break;   // blank
      case 6: r += "<FREQ:6>14.0x5<TX_PWR:2>KW"; break;
      case 7: r += i == 150 && eoh == Eoh::kLate ? "<QTH:5><eoh>" : "<QTH:40>short<eor>"; break;  // a length past its record
      case 8: r += "<NAME:4 <QTH"; break;
      default: r += "<FREQ:6>14.050<MODE:2>CW<APP_X_ID:3>" + std::to_string(100 + i); break;
    }
    t += r + (i % 2 ? "<eor>\n" : "<EOR>\r\n");
  }
  return t + "<CALL:4>LAST<COMMENT:50>cut off";
}

void expectSameRead(const ParseResult& got, const ParseResult& want, const std::string& what) {
  ASSERT_EQ(got.log.QSOs.size(), want.log.QSOs.size()) << what;
  for (std::size_t i = 0; i < want.log.QSOs.size(); ++i) ASSERT_EQ(got.log.QSOs[i], want.log.QSOs[i]) << what << " #" << i;
  EXPECT_EQ(got.log.StationCallsign, want.log.StationCallsign) << what;
  EXPECT_EQ(got.adif, want.adif) << what;
  ASSERT_EQ(got.summary.has_value(), want.summary.has_value()) << what;
  EXPECT_EQ(got.summary->TotalRecords, want.summary->TotalRecords) << what;
  EXPECT_EQ(got.summary->LoadedRecords, want.summary->LoadedRecords) << what;
  EXPECT_EQ(got.summary->OrphanedFields, want.summary->OrphanedFields) << what;
  EXPECT_EQ(got.summary->Notes, want.summary->Notes) << what;
}

// However the text is shared among threads, and however a stream is cut in
// parts, the reader gives what one pass over the whole text gives.
TEST(Reader, SharesAndPartsReadAsOneWholeText) {
  ReadTuning one;
  one.parallelMinBytes = std::size_t(-1);
  for (auto [kept, eoh] : {std::pair{false, Eoh::kAtTop}, {true, Eoh::kAtTop}, {false, Eoh::kNone}, {true, Eoh::kLate}}) {
    const std::string text = awkwardText(kept, eoh);
    const ParseResult want = ParseText(text, true, one);
    ASSERT_EQ(want.log.QSOs.size(), eoh == Eoh::kLate ? 8u : 117u);
    ASSERT_EQ(want.summary->Notes.size(), eoh == Eoh::kLate ? 1u : 15u);
    for (std::size_t chunks : {1, 2, 3, 8, 61}) {
      // Small parts (the first one ending just after the first record) on
      // fewer threads: many parts, each with its threads.
      for (std::size_t window : {64, 120, 211, 1000, 4096, 1 << 20}) {
        if (window < 4096 && chunks != 1 && chunks != 3) continue;
        if (eoh != Eoh::kAtTop && chunks != 1 && chunks != 8) continue;
        ReadTuning t;
        t.parallelMinBytes = 0;
        t.chunks = chunks;
        t.block = 1 + chunks % 5;
        t.window = window;
        const std::string what =
            fmt::format("kept {} header {} chunks {} window {}", kept, static_cast<int>(eoh), chunks, window);
        std::istringstream in(text);
        auto r = parseReaderInternal(in, true, t);
        ASSERT_TRUE(r) << what;
        expectSameRead(*r, want, what);
        if (window == 64) expectSameRead(ParseText(text, true, t), want, what);
      }
    }
  }
}

// A stream that fails after its first bytes.
class FailingBuf : public std::streambuf {
 public:
  explicit FailingBuf(std::string head) : head_(std::move(head)) { setg(head_.data(), head_.data(), head_.data() + head_.size()); }

 protected:
  int_type underflow() override { throw std::runtime_error("device gone"); }

 private:
  std::string head_;
};

TEST(Reader, ReadFailingAfterTheFirstPartFails) {
  FailingBuf buf("<EOH>\n" + std::string(200, ' ') + "<CALL:2>K1<EOR>\n<CALL:2>K2<EOR>\n");
  std::istream in(&buf);
  ReadTuning t;
  t.window = 64;
  auto r = parseReaderInternal(in, true, t);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("error reading file: ")) << r.error().message();
}

TEST(Reader, StrayLessThanIsText) {
  // A "<" whose tag would run over a line end or another "<" is plain text,
  // in the record split and in the field scan alike.
  auto r = ParseText("<CALL:4>W1AW i <3 cw\n<NAME:3>Bob<EOR>", false);
  ASSERT_EQ(r.log.QSOs.size(), 1u);
  EXPECT_EQ(r.log.QSOs[0].Name, "Bob");
  EXPECT_TRUE(r.log.QSOs[0].AppFields.empty());
}

// Inputs the fuzzer found: each reads, and writes back stably.
TEST(Reader, FuzzFindingsRoundTrip) {
  for (const char* f : {"fuzz_newline_in_name.adi"}) {
    auto w = [](const model::LogFile& log) {
      std::string out;
      util::StringSink sink(out);
      EXPECT_TRUE(WriteADIFAt(sink, log, {}));
      return out;
    };
    std::string w1 = w(ParseText(fixture(f), true).log);
    EXPECT_EQ(w1, w(ParseText(w1, false).log)) << f;
  }
}

TEST(Reader, CanonicalVorqEvent) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"vorq qdr-e", "VORQ-QDRE"}, {"VORQ-QDR", "VORQ-QDR"}, {" vorqgrm ", "VORQ-GRM"}, {"VORQ-QDR-A", "VORQ-QDRA"},
      {"VORQ--LPW-", "VORQ-LPW"},  {"VORQ-JAN", "VORQ-JAN"}, {"VORQ-", "VORQ-"},        {"VORQ", ""},
      {"ARRL-DX", ""},             {"", ""},                 {"qdra", "VORQ-QDRA"},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalVorqEvent(c.in), c.want) << c.in;
}

TEST(Reader, BadInputNeverFails) {
  const std::string inputs[] = {
      "<",
      std::string(1000, '<'),
      "<CALL:99999999999999999999>x<EOR>",
      "<CALL:-1>x<EOR>",
      "<CALL:4",
      "<EOH",
      std::string("<CALL:3>\xff\xfe\x00<EOR>", 14),
      "<<<<CALL:1>a>>>><EOR>",
      "<QSO_DATE:8>2024<EOR>",
  };
  for (const auto& in : inputs) {
    auto r = ParseText(in, true);
    EXPECT_LE(r.log.QSOs.size(), 1u);
  }
  // Very many fields in one record, a later field of a name replacing an
  // earlier one.
  std::string many;
  for (int i = 0; i < 50000; ++i) many += "<F" + std::to_string(i) + ":1>a";
  many += "<f7:1>b<EOR>";
  auto m = ParseText(many, false);
  ASSERT_EQ(m.log.QSOs.size(), 1u);
  EXPECT_EQ(m.log.QSOs[0].AppFields.size(), 50000u);
  EXPECT_EQ(m.log.QSOs[0].AppFields.Get("F7"), "b");
  // A value cut off by the end of the text.
  EXPECT_EQ(ParseText("<CALL:10>W1", false).log.QSOs.at(0).Call, "W1");
}

TEST(Reader, StreamErrors) {
  std::istringstream ok("<CALL:2>K1<EOR>");
  auto r = ParseReaderWithNotes(ok, "merged_file.adi");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->summary->FileName, "merged_file.adi");
  std::istringstream bad("x");
  bad.setstate(std::ios::badbit);
  auto e = parseReaderInternal(bad, false);
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().message().starts_with("error reading file: ")) << e.error().message();
  // A folder opens like a file; reading it tells the real cause.
  std::ifstream folder(std::string(VORQ_SOURCE_DIR) + "/src/adif/testdata", std::ios::binary);
  ASSERT_TRUE(folder.is_open());
  auto f = parseReaderInternal(folder, true);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "error reading file: is a directory");
}

// A contact entered by hand holds, once normalised, what every reading of
// its record gives: its own log's file read back, and a teammate's copy of
// it off the wire.
TEST(Reader, NormalizedContactReadsBackFieldForField) {
  auto contact = [](auto&& fill) {
    model::QSO q;
    q.Date = model::MakeDate(2031, 1, 22);
    q.TimeOn = model::TimeOfDay::FromHMS(23, 50, 0);
    q.Call = "QX9ABC";
    q.Mode = "CW";
    q.StationCallsign = "QX8VQR";
    fill(q);
    return q;
  };
  const std::vector<model::QSO> entered = {
      contact([](model::QSO& q) {
        q.Name = "Zed ";
        q.QTH = " Salem";
        q.Comment = "tnx \t";
        q.State = "OR";
        q.Band = "40M";
        q.AppFields.Set("APP_VORQLOGGER_TEAMQSOID", "QX7AA-00112233445566778899aabbccddeeff");
      }),
      contact([](model::QSO& q) {  // no SPC, no state, no country
        q.Freq = "14.050000";
        q.TimeOff = model::TimeOfDay::FromHMS(0, 10, 0);
      }),
      contact([](model::QSO& q) {
        q.Comment = "VORQ #1234h";
        q.DXCC = 291;
        q.SPC = "UNK";
      }),
  };
  for (model::QSO q : entered) {
    NormalizeAsRead(q);
    auto read = ParseText(FormatQSORecord(q), false).log.QSOs;
    ASSERT_EQ(read.size(), 1u);
    read[0].OriginalIndex = q.OriginalIndex;
    read[0].IsVORQExchange = q.IsVORQExchange;
    EXPECT_EQ(read[0], q) << FormatQSORecord(q);
    model::QSO again = q;
    NormalizeAsRead(again);
    EXPECT_EQ(again, q);
  }
  model::QSO first = entered[0], second = entered[1], third = entered[2];
  NormalizeAsRead(first);
  NormalizeAsRead(second);
  NormalizeAsRead(third);
  EXPECT_EQ(first.Name, "Zed");
  EXPECT_EQ(first.QTH, "Salem");
  EXPECT_EQ(first.Comment, "tnx");
  EXPECT_EQ(first.SPC, "OR");
  EXPECT_EQ(first.Band, "40m");
  EXPECT_EQ(second.SPC, "UNK");
  EXPECT_EQ(second.Band, "20m");
  EXPECT_EQ(second.DateOff, model::MakeDate(2031, 1, 23));
  EXPECT_EQ(third.VORQ, "1234h");
  EXPECT_FALSE(third.Country.empty());
  EXPECT_EQ(third.SPC, third.Country);
}

}  // namespace
}  // namespace vorq::adif
