#include "app/log/qso_input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/log/log_service.hpp"
#include "util/testing.hpp"
#include "util/text.hpp"
#include "web/multipart.hpp"

namespace vorq::app {
namespace {

AddQSOInput form(std::string call = "QX1AA") {
  AddQSOInput in;
  in.date = "2024-03-31";
  in.timeOn = "23:50";
  in.call = std::move(call);
  return in;
}

ParseContext noSelf() {
  return {[](std::string_view c) { return c == "QX0ME" || c == "qx0me"; },
          [](model::QSO& q) { return clearDXCountryState(q); }};
}

TEST(ParseQSOInput, OrderedChecksAnswerTheirMessages) {
  struct Case {
    std::function<void(AddQSOInput&)> change;
    std::string message;
  } cases[] = {
      {[](auto& in) { in.date = "2024/03/31"; }, "Invalid date format (use YYYY-MM-DD)"},
      {[](auto& in) { in.timeOn = "2350"; }, "Invalid time format (use HH:MM or HH:MM:SS)"},
      {[](auto& in) { in.timeOff = "25:00"; }, "Invalid end time format (use HH:MM or HH:MM:SS)"},
      {[](auto& in) { in.call = ""; }, "Callsign is required"},
      {[](auto& in) { in.call = "qx0me"; }, "Self-QSO detected"},
      {[](auto& in) { in.txPower = "2500"; }, "TX Power must be between 0 and 2000 watts"},
      {[](auto& in) { in.rxPower = "abc"; },
       "RX Power must be a number, optionally with a trailing W (e.g., 0.5W, 100W)"},
      {[](auto& in) { in.dxcc = "abc"; }, "Invalid DXCC code (must be numeric)"},
      {[](auto& in) { in.freq = "fast"; }, "Invalid frequency"},
      // The first failure wins.
      {[](auto& in) { in.date = "x", in.call = ""; }, "Invalid date format (use YYYY-MM-DD)"},
  };
  for (const auto& c : cases) {
    AddQSOInput in = form();
    c.change(in);
    auto out = parseQSOInput(in, noSelf());
    EXPECT_EQ(out.message, c.message);
    EXPECT_FALSE(out.parsed);
  }
}

TEST(ParseQSOInput, SelfContactAsksAndPassesWhenConfirmed) {
  AddQSOInput in = form("QX0ME");
  auto out = parseQSOInput(in, noSelf());
  EXPECT_EQ(out.warning, kSelfQSOWarning);
  in.confirmSelfQSO = true;
  EXPECT_TRUE(parseQSOInput(in, noSelf()).parsed);
}

TEST(ParseQSOInput, ValuesAndEndDate) {
  AddQSOInput in = form();
  in.date = "20240331";
  in.timeOff = "00:10";
  in.txPower = "5w";
  in.dxcc = " 291 ";
  in.freq = "7030";
  in.spc = "ma";
  in.band = "40M";
  auto p = parseQSOInput(in, noSelf()).parsed;
  ASSERT_TRUE(p);
  EXPECT_EQ(*p->dateOff, *model::MakeDate(2024, 4, 1));
  EXPECT_EQ(p->timeOn->seconds, 23 * 3600 + 50 * 60);
  EXPECT_TRUE(p->hasTXPower);
  EXPECT_EQ(p->txPower, 5);
  EXPECT_FALSE(p->hasRXPower);
  EXPECT_EQ(p->dxcc, 291);
  EXPECT_EQ(p->freq, "7.030000");
  EXPECT_EQ(p->state, "MA");
  EXPECT_EQ(p->spc, "MA");
  EXPECT_EQ(p->band, "40m");

  in.timeOn = "12:00:00", in.timeOff = "12:00";
  in.spc = "PR";
  p = parseQSOInput(in, noSelf()).parsed;
  EXPECT_EQ(*p->dateOff, *p->date);
  EXPECT_EQ(p->state, "");
  in.timeOff = "";
  EXPECT_FALSE(parseQSOInput(in, noSelf()).parsed->dateOff);
}

TEST(ApplyQSOInput, ModeSubmodeContestAndQSLSummary) {
  model::QSO q;
  q.Mode = "FT8";
  q.AppFields.Set("SUBMODE", "FT4");
  const model::QSO kept = q;
  AddQSOInput in = form();
  in.contestId = "vorq qdr-e";
  in.qslSent = "Y";
  auto p = parseQSOInput(in, noSelf()).parsed;
  applyQSOInput(q, *p);
  EXPECT_EQ(q.Mode, "CW");
  EXPECT_FALSE(q.AppFields.Contains("SUBMODE"));
  EXPECT_TRUE(kept.AppFields.Contains("SUBMODE"));
  EXPECT_EQ(q.VorqEvent, "VORQ-QDRE");
  EXPECT_EQ(q.ContestID, "");
  auto d = qsoToQSOData(q, 1);
  EXPECT_EQ(d.qsl, "S");
  EXPECT_FALSE(d.txPower);
  EXPECT_EQ(d.timeOff, "");

  model::QSO r = kept;
  in.mode = "ft8";
  in.contestId = "state qso party";
  in.qslSent = "y";
  applyQSOInput(r, *parseQSOInput(in, noSelf()).parsed);
  EXPECT_TRUE(r.AppFields.Contains("SUBMODE"));
  EXPECT_EQ(r.ContestID, "STATE QSO PARTY");
  EXPECT_EQ(qsoToQSOData(r, 1).qsl, "");
}

TEST(QSOData, WritesOperatorKeyAndLeavesOutEmptyOptionalKeys) {
  model::QSO q;
  q.Operator = "QX1OP";
  q.HasTXPower = true;
  q.TXPower = 0.5;
  const auto v = toJSON(qsoToQSOData(q, 3));
  const auto& o = v.as_object();
  EXPECT_EQ(o.at("operator").as_string(), "QX1OP");
  EXPECT_FALSE(o.contains("Operator"));
  EXPECT_FALSE(o.contains("rxPower"));
  EXPECT_FALSE(o.contains("myGrid"));
  EXPECT_EQ(o.at("txPower").as_double(), 0.5);
  EXPECT_EQ(o.at("rowNum").as_int64(), 3);
}

TEST(UpdateQSOInput, TellsAbsentFromEmptyLoggedAsKeys) {
  UpdateQSOInput in;
  ASSERT_TRUE(util::json::overlay(in, std::string_view(R"({"operator":"","myGrid":" fn42 ","call":"QX1AA"})")));
  model::QSO q;
  q.StationCallsign = "QX9ST";
  q.Operator = "QX9OP";
  applyLoggedAsInput(q, in);
  EXPECT_EQ(q.StationCallsign, "QX9ST");
  EXPECT_EQ(q.Operator, "");
  EXPECT_EQ(q.MyGrid, "fn42");
  EXPECT_EQ(in.call, "QX1AA");
}

TEST(StationCalls, DominantCallAndOrder) {
  std::vector<model::QSO> qsos(5);
  qsos[0].StationCallsign = "qx1aa";
  qsos[1].StationCallsign = "QX1AA ";
  qsos[2].StationCallsign = "QX2BB";
  qsos[3].StationCallsign = "QX2BB";
  qsos[4].Operator = "QX7OP";
  model::LogFile log;
  log.QSOs = qsos;
  EXPECT_EQ(logStationCallForLoad(log), (std::pair<std::string, bool>{"QX1AA", true}));
  EXPECT_EQ(qsoStationCalls(qsos), (std::vector<std::string>{"QX1AA", "QX2BB"}));
  log.StationCallsign = " QX5HD ";
  EXPECT_EQ(logStationCallForLoad(log), (std::pair<std::string, bool>{"QX5HD", false}));
  for (auto& q : log.QSOs) q.StationCallsign.clear();
  log.StationCallsign.clear();
  EXPECT_EQ(logStationCallForLoad(log), (std::pair<std::string, bool>{"QX7OP", true}));
  EXPECT_EQ(logStationCallForLoad(model::LogFile{}), (std::pair<std::string, bool>{"", false}));
}

std::vector<model::QSO> callsLog(std::initializer_list<const char*> calls) {
  std::vector<model::QSO> v;
  for (auto c : calls) {
    model::QSO q;
    q.Call = c;
    v.push_back(q);
  }
  return v;
}

TEST(Search, DirectionsBoundsAndMatching) {
  auto qsos = callsLog({"A", "B", "C", "D", "E", "F", "G", "QX7", "I", "QX9"});
  SearchRequest req{"qx", {"call", "name"}, "next", 0, false, false, false};
  auto r = searchQSOs(qsos, nullptr, req);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.index, 7);
  EXPECT_EQ(r.totalMatches, 2);
  EXPECT_EQ(r.matchIndex, 1);

  req.direction = "previous", req.startRow = 5;
  r = searchQSOs(qsos, nullptr, req);
  EXPECT_FALSE(r.found);
  EXPECT_TRUE(r.atBeginning);

  req.direction = "next", req.startRow = 500;  // bounded to the last row
  r = searchQSOs(qsos, nullptr, req);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.index, 9);
  EXPECT_EQ(r.matchIndex, 2);

  qsos.push_back(qsos[0]);
  req.startRow = 10;
  r = searchQSOs(qsos, nullptr, req);
  EXPECT_TRUE(r.atEnd);
  EXPECT_EQ(r.totalMatches, 2);

  req = {"qx7", {"call"}, "next", 0, true, false, false};
  EXPECT_EQ(searchQSOs(qsos, nullptr, req).index, 7);
  req.text = "qx";
  EXPECT_FALSE(searchQSOs(qsos, nullptr, req).found);
  req.caseSensitive = true, req.matchWhole = false;
  EXPECT_FALSE(searchQSOs(qsos, nullptr, req).found);

  req = {"", {"call", "bogus"}, "next", 0, false, false, false};
  EXPECT_EQ(searchQSOs(qsos, nullptr, req).totalMatches, 11);
  req.matchWhole = true;
  EXPECT_EQ(searchQSOs(qsos, nullptr, req).totalMatches, 0);

  req = {"0", {"dxcc"}, "next", 0, true, false, false};
  EXPECT_EQ(searchQSOs(qsos, nullptr, req).totalMatches, 11);

  const std::vector<std::size_t> only{7, 9};
  req = {"qx9", {"call"}, "next", 0, false, false, false};
  r = searchQSOs(qsos, &only, req);
  EXPECT_EQ(r.index, 1);
}

// A log large enough to be searched in blocks on several threads: the
// matches still count and step in row order, across block edges too.
TEST(Search, LargeLogAnswersInRowOrder) {
  std::vector<model::QSO> qsos(50'000);
  std::vector<std::int64_t> want;
  for (std::size_t i = 0; i < qsos.size(); ++i) {
    qsos[i].Call = "QX" + std::to_string(i);
    // Every 997th row, and the rows on each side of the block edges.
    if (i % 997 == 0 || i % 4096 == 0 || i % 4096 == 4095) {
      qsos[i].Comment = "Rare Find";
      want.push_back(static_cast<std::int64_t>(i));
    }
  }
  SearchRequest req{"rare f", {"call", "comment"}, "next", 0, false, false, false};
  for (std::size_t k : {std::size_t{0}, std::size_t{7}, want.size() / 2, want.size() - 1}) {
    req.direction = "next", req.startRow = want[k];
    auto r = searchQSOs(qsos, nullptr, req);
    EXPECT_EQ(r.totalMatches, static_cast<std::int64_t>(want.size()));
    EXPECT_EQ(r.index, want[k]);
    EXPECT_EQ(r.matchIndex, static_cast<std::int64_t>(k + 1));
    req.direction = "previous", req.startRow = want[k] + 1;
    r = searchQSOs(qsos, nullptr, req);
    EXPECT_EQ(r.index, want[k]);
    EXPECT_EQ(r.matchIndex, static_cast<std::int64_t>(k + 1));
  }
  // Through a list of candidate rows, the answer is a position in the list.
  std::vector<std::size_t> odd;
  for (std::size_t i = 1; i < qsos.size(); i += 2) odd.push_back(i);
  req = {"rare", {"comment"}, "next", 0, false, false, false};
  auto r = searchQSOs(qsos, &odd, req);
  const auto firstOdd = *std::find_if(want.begin(), want.end(), [](std::int64_t i) { return i % 2 == 1; });
  EXPECT_EQ(r.index, (firstOdd - 1) / 2);
  EXPECT_EQ(r.totalMatches, std::count_if(want.begin(), want.end(), [](std::int64_t i) { return i % 2 == 1; }));
}

// Without regard to case, a field matches when its lower case holds (or is)
// the searched text's lower case, letters outside ASCII included.
TEST(Search, CaseFoldingMatchesTheLowerCaseOfBothTexts) {
  struct Case {
    const char* field;
    const char* text;
    bool whole;
    bool want;
  } cases[] = {
      {"QX1ABC", "x1a", false, true},
      {"QX1ABC", "qx1abc", true, true},
      {"QX1ABC", "qx1ab", true, false},
      {"JÜRGEN", "jürgen", true, true},
      {"Jürgen", "ÜRG", false, true},
      {"Jürgen", "urg", false, false},
      {"ZOË", "zoë", false, true},
      {"\u212A9ABC", "k9", false, true},     // the Kelvin sign's lower case is k
      {"K9ABC", "\u212A9", false, true},
      {"Stra\xC3\x9F" "e", "STRASSE", false, false},
      {"Caf\xC3\xA9 \xFF bar", "\xEF\xBF\xBD bar", false, true},  // a stray byte reads as U+FFFD
      {"\xFF", "\xFE", true, true},
      {"anything", "", false, true},
      {"anything", "", true, false},
      {"ÅÄÖ", "äö", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " / " + c.text);
    auto qsos = callsLog({"A"});
    qsos[0].Name = c.field;
    SearchRequest req{c.text, {"name"}, "next", 0, c.whole, false, false};
    EXPECT_EQ(searchQSOs(qsos, nullptr, req).found, c.want);
    // The same answer as comparing the lower-cased texts.
    const std::string hay = util::ToLower(c.field), needle = util::ToLower(c.text);
    EXPECT_EQ(c.whole ? hay == needle : hay.find(needle) != std::string::npos, c.want);
  }
}

TEST(Columns, SortKeysAndNumericSort) {
  EXPECT_EQ(columnSortKey("contestId"), "event");
  EXPECT_EQ(columnSortKey("stationCall"), "stationCall");
  EXPECT_FALSE(columnSortKey("nonsense"));
  std::vector<std::string> v{"10", "x", "2", "-1"};
  sortNumericStrings(v);
  EXPECT_EQ(v.front(), "-1");
  EXPECT_EQ(v.back(), "10");
}

TEST(Keys, DuplicateKeyIgnoresModeAndFrequency) {
  model::QSO a;
  a.Date = model::MakeDate(2024, 3, 1);
  a.TimeOn = model::TimeOfDay::FromHMS(12, 0, 5);
  a.Call = "qx1aa";
  a.Band = "20M";
  EXPECT_EQ(makeQSOKey(a), "20240301|120005|QX1AA|20m");
  model::QSO b = a;
  b.Mode = "SSB", b.Freq = "14.250000";
  EXPECT_EQ(makeQSOKey(a), makeQSOKey(b));
  b.TimeOn = model::TimeOfDay::FromHMS(12, 0, 6);
  EXPECT_NE(makeQSOKey(a), makeQSOKey(b));
  EXPECT_EQ(makeQSOKey(model::QSO{}), "|||");
}

TEST(StationIdentity, CallRule) {
  EXPECT_FALSE(identityCallRejected("", ""));
  EXPECT_FALSE(identityCallRejected("", "qx9zzq/p"));
  EXPECT_FALSE(identityCallRejected("QX14CHARSEVENT", " qx14charsevent "));
  EXPECT_TRUE(identityCallRejected("", "QX14CHARSEVENT"));
  EXPECT_TRUE(identityCallRejected("", "QXZZQ"));
}

TEST(Reports, SkippedLayoutPadsAndCutsTheTime) {
  const std::string text = formatSkippedReport({{"2024-03-01", "12:34:56", "QX1ABCDEFGHIJKL", "20m", "SSB", "Non-CW mode"}});
  EXPECT_EQ(text,
            "Skipped Log Entries\n===================\n\nThe following QSOs do not qualify for VORQ awards:\n\n"
            "Date: 2024-03-01  Time: 12:34  Call: QX1ABCDEFGHIJKL  Band: 20m   Mode: SSB   Reason: Non-CW mode\n"
            "\nEnd of List\n");
  EXPECT_EQ(reportFileName("/logs/field-day.adi", "x.txt"), "field-day.txt");
  EXPECT_EQ(reportFileName("", "import_notes.txt"), "import_notes.txt");
}

TEST(WriteText, PathRules) {
  EXPECT_EQ(writeTextFile("", "x"), "path is required");
  EXPECT_EQ(writeTextFile("rel/out.txt", "x"), "path must be absolute");
  const auto dir = util::testing::freshTempDir("write-text");
  std::filesystem::create_directories(dir / "sub");
  const std::string p = (dir / "sub" / ".." / "out.txt").string();
  EXPECT_EQ(writeTextFile(p, "hello"), "");
  std::ifstream in(dir / "out.txt");
  std::string got;
  std::getline(in, got);
  EXPECT_EQ(got, "hello");
  EXPECT_NE(writeTextFile((dir / "missing" / "x.txt").string(), "x"), "");
  std::filesystem::remove_all(dir);
}

TEST(Multipart, FindsTheFileField) {
  web::Request r;
  r.msg.set("Content-Type", "multipart/form-data; boundary=XyZ");
  r.msg.body() =
      "--XyZ\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nv\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.adi\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n<EOH>\r\nline\r\n--XyZ--\r\n";
  auto f = web::multipartFile(r, "file");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->fileName, "a.adi");
  EXPECT_EQ(f->content, "<EOH>\r\nline");
  EXPECT_FALSE(web::multipartFile(r, "nope"));
  r.msg.set("Content-Type", "application/json");
  EXPECT_EQ(web::multipartFile(r, "file").error().message(), "request Content-Type isn't multipart/form-data");
}

}  // namespace
}  // namespace vorq::app
