/*
 * Checks the spot path from feed line to delivered result, along with the band tables, member text
 * and lookup. The processor tests share the Pipeline fixture: a test changes its public fields,
 * calls build() to make a processor from copies of them, feeds lines through handle() and inspects
 * the returned result or the recorded deliveries. The clock and the manual timers are independent,
 * the first driving notification and age, the second ending windows, so a test that needs both
 * must move both.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "skimmer/lookup.hpp"
#include "skimmer/needed.hpp"
#include "skimmer/report.hpp"
#include "util/json.hpp"

namespace vorq::skimmer {
namespace {

using namespace std::chrono;
using Labels = std::vector<std::string>;

constexpr const char* kLine = "DX de QX2AA-#:  7038.0  QX3BB  CW  12 dB  22 WPM  CQ  1234Z";

// Writes the frequency with one decimal, so test frequencies must not need more: 7038.04 would
// arrive as 7038.0.
std::string line(std::string_view spotter, double kHz, std::string_view call, int wpm = 22, std::string_view zulu = "1234Z") {
  return fmt::format("DX de {}-#:  {:.1f}  {}  CW  12 dB  {} WPM  CQ  {}", spotter, kHz, call, wpm, zulu);
}

TEST(SpotParse, FeedLines) {
  auto s = parseSpotLine(kLine);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Spotter, "QX2AA");
  EXPECT_EQ(s->FrequencyKHz, 7038.0);
  EXPECT_EQ(s->CallSign, "QX3BB");
  EXPECT_EQ(s->CallSignSuffix, "");
  EXPECT_EQ(s->DB, 12);
  EXPECT_EQ(s->WPM, 22);
  EXPECT_EQ(s->Zulu, "1234Z");

  // The split is at the first '/', so the rest keeps its own slash. The suffix is upper-cased
  // while the call stays as written, and signed numbers are read for both strength and speed.
  auto portable = parseSpotLine("DX de QX2AA-#: 7038.0 ve3/qx3bb/p CW -3 dB +22 WPM CQ 0005Z");
  ASSERT_TRUE(portable);
  EXPECT_EQ(portable->CallSign, "ve3");
  EXPECT_EQ(portable->CallSignSuffix, "QX3BB/P");
  EXPECT_EQ(portable->DB, -3);
  EXPECT_EQ(portable->WPM, 22);
  // Tabs are blanks; three-digit times read.
  EXPECT_TRUE(parseSpotLine("DX de QX2AA-#:\t7038.0\tQX3BB\tCW\t12\tdB\t22\tWPM\tCQ\t123Z"));
  // No band (dropped later by the band filter), but a spot.
  EXPECT_TRUE(parseSpotLine("DX de QX2AA-#: 0 QX3BB CW 12 dB 22 WPM CQ 1234Z"));
  // Zero is an accepted speed; a negative one is among the refused lines below.
  EXPECT_TRUE(parseSpotLine("DX de QX2AA-#: 7038 QX3BB CW 12 dB 0 WPM CQ 1234Z"));

  // Near misses of the good line, which has twelve fields: another mode, a lower-case unit, no
  // "-#:" ending, one field too few or too many, hours or minutes out of range, and numbers that
  // are negative, fractional, not finite or too large for their field. The last entry has an empty
  // spotter and a stray byte at its end.
  const std::string none[] = {
      "DX de QX2AA-#:  7038.0  QX3BB  RTTY  12 dB  22 WPM  CQ  1234Z",
      "DX de QX2AA-#:  7038.0  QX3BB  CW  12 db  22 WPM  CQ  1234Z",
      "DX de QX2AA:  7038.0  QX3BB  CW  12 dB  22 WPM  CQ  1234Z",
      "DX de QX2AA-#:  7038.0  QX3BB  CW  12 dB  22 WPM  BEACON  1234Z",
      "DX de QX2AA-#:  7038.0  QX3BB  CW  12 dB  22 WPM  CQ NCDXF 1234Z",
      "DX de QX2AA-#:  7038.0  QX3BB  CW  12 dB  22 WPM  CQ  2460Z",
      "DX de QX2AA-#:  7038.0  QX3BB  CW  12 dB  22 WPM  CQ  2400Z",
      "DX de QX2AA-#:  7038.0  QX3BB  CW  12 dB  22 WPM  CQ  12345Z",
      "DX de QX2AA-#:  7038.0  QX3BB  CW  12 dB  22 WPM  1234Z",  // 11 fields
      "",
      "DX de ",
      "dx de QX2AA-#:  7038.0  QX3BB  CW  12 dB  22 WPM  CQ  1234Z",
      "DX de QX2AA-#:  nan  QX3BB  CW  12 dB  22 WPM  CQ  1234Z",
      "DX de QX2AA-#:  inf  QX3BB  CW  12 dB  22 WPM  CQ  1234Z",
      "DX de QX2AA-#:  1e400  QX3BB  CW  12 dB  22 WPM  CQ  1234Z",
      "DX de QX2AA-#: -7038 QX3BB CW 12 dB 22 WPM CQ 1234Z",
      "DX de QX2AA-#:  -14050.0  QX3BB  CW  12 dB  22 WPM  CQ  1234Z",
      "DX de QX2AA-#:  7038.0  QX3BB  CW  12 dB  -5 WPM  CQ  1234Z",
      "DX de QX2AA-#:  7038.0  QX3BB  CW  1.5 dB  22 WPM  CQ  1234Z",
      "DX de QX2AA-#:  7038.0  QX3BB  CW  12 dB  22.5 WPM  CQ  1234Z",
      "DX de QX2AA-#:  7038.0  QX3BB  CW  12 dB  99999999999 WPM  CQ  1234Z",
      "DX de -#:  7038.0  QX3BB  CW  12 dB  22 WPM  CQ  1234Z\xff",
  };
  for (const auto& l : none) EXPECT_FALSE(parseSpotLine(l)) << l;
}

TEST(SpotParse, CallExtraction) {
  // The length of the part before the first '/' decides. QX3BB has five characters and is kept;
  // VE3 has only three, so everything after the slash is taken, which leaves "QX3BB/P" for
  // VE3/QX3BB/P and nothing for "VE3/". In "//P" the first part is empty and "/P" remains.
  const std::pair<const char*, const char*> cases[] = {
      {" qx3bb ", "QX3BB"}, {"QX3BB/QRP", "QX3BB"}, {"VE3/QX3BB", "QX3BB"}, {"VE3/QX3BB/P", "QX3BB/P"},
      {"QZ5V/0", "QZ5V"},      {"", ""},                {"/", ""},            {"QZ5V/", "QZ5V"},
      {"VE3/", ""},         {"//P", "/P"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(extractCallsign(in), want) << in;
  // Types are compared without regard to case or surrounding blanks. An empty type means no sprint
  // and blocks nothing, though it is not one of the exempt names.
  for (auto [type, blocks] : {std::pair{"QDR", true}, {" grm ", true}, {"LPW", false}, {"qz5v", false}, {"CTGM", false},
                              {"", false}, {"VQP", true}})
    EXPECT_EQ(sprintTypeBlocksWARC(type), blocks) << type;
}

TEST(SpotTables, BandsAndStatusFrequencies) {
  // Both edges of a band belong to it. 5406 kHz lies past the 60 m row even though the
  // on-frequency range runs to 5406.5, and 146000 gives 0 because the 2 m row is disabled.
  const std::pair<double, int> bands[] = {{1800, 160}, {2000, 160}, {5330, 60}, {5405, 60}, {5406, 0},
                                          {10150, 30}, {54000, 6},  {146000, 0}, {-7038, 0}, {0, 0}};
  for (auto [kHz, metres] : bands) EXPECT_EQ(whichBand(kHz), metres) << kHz;
  EXPECT_EQ(formatBand(40), "40M");
  EXPECT_EQ(formatBand(0), "");

  // A time such as 2000Z is not taken for a frequency, but a bare 2000 is, since it is the upper
  // edge of 160 m. 13.000 reads as 13000 kHz, which no band holds. Where two tokens fit, the first
  // wins: 7.04 gives 7040.
  const std::pair<const char*, double> statuses[] = {
      {"QRV 7.038.5 until 2000Z", 7038.5}, {"on 14.050", 14050}, {"2000Z only", 0}, {"calling at 2000", 2000},
      {"on 50.090", 50090},                {"on 13.000", 0},     {"", 0},           {"7.04 then 14.052", 7040},
  };
  for (auto [status, kHz] : statuses) EXPECT_DOUBLE_EQ(ExportedStatusFreqKHz(status), kHz) << status;
  // The place of the dot sets the unit: in 14.052 it stands at position 2, so the value is MHz,
  // while in 14052.5 it stands at position 5 and the value is kHz. 14.050.5 loses its first dot
  // and becomes 14050.5.
  const std::pair<const char*, double> tokens[] = {
      {"14.050.5", 14050.5}, {"14052", 14052}, {"14.052", 14052}, {"7.04", 7040}, {"14052.5", 14052.5}, {"x", 0}};
  for (auto [token, kHz] : tokens) EXPECT_DOUBLE_EQ(parseStatusFreqTokenKHz(token), kHz) << token;
}

// A processor over a few members, with the clock and the timers in the
// test's hands and every delivery recorded.
struct Pipeline {
  // The processor reads this through a lambda, so a test moves time simply by assigning it.
  std::int64_t clock = 1'700'000'000;
  std::shared_ptr<ManualTimerService> timers = std::make_shared<ManualTimerService>();
  Config config;
  MemberMap members;
  AwardMap awards;
  Rosters rosters;
  std::shared_ptr<SpotProcessor> p;
  std::vector<SpotResult> delivered;

  Pipeline() {
    config.MyCallsign = "QX1OP";
    config.Goals = {"D", "QZ5V"};
    config.Targets = {};
    config.Bands = {160, 80, 60, 40, 30, 20, 17, 15, 12, 10, 6};
    config.SpottersNearby = {"QX2AA", "QX2BB", "QX2CC"};
    member("100", "QX1OP", "OPERATOR", "TX");
    // The extra date gives QX3BB the H level that the report and lookup tests expect; the other
    // members have only the D date.
    member("12345", "QX3BB", "ALEX", "MA").HDate = Time{days{5000}};
    member("777", "QX7NEED", "NEEDED", "OH");
    // An empty list means nobody has been worked for D, which is why QX7NEED counts as needed.
    awards["D"] = QSOList{};
  }
  // Adds a member or overwrites the one under that call, and returns a reference into the map so
  // that a test can set further fields in the same statement.
  Member& member(std::string nr, std::string call, std::string name, std::string spc) {
    Member& m = members[call];
    m.PlainNumber = m.VORQNumber = nr;
    m.Callsign = call;
    m.Name = name;
    m.SPC = spc;
    m.Status = "A";
    m.DDate = Time{days{4000}};
    return m;
  }
  // Copies the fields, so later changes to them take effect only with another build(). A second
  // call also drops the fixture's hold on the previous processor. Without an index the constructor
  // derives one from awards.
  SpotProcessor& build(std::shared_ptr<const AwardGoalIndex> index = nullptr) {
    p = SpotProcessor::New({.config = config,
                            .members = std::make_shared<const MemberMap>(members),
                            .rosters = std::make_shared<const Rosters>(rosters),
                            .awards = std::make_shared<const AwardMap>(awards),
                            .goalIndex = std::move(index)},
                           {.unixNow = [this] { return clock; }, .timers = timers});
    p->setFlushCallback([this](const SpotResult& r) { delivered.push_back(r); });
    return *p;
  }
  // A line that does not parse gives no spot, which HandleSpot answers with no result, so refused
  // lines need no special handling in the tests.
  std::optional<SpotResult> handle(const std::string& l) { return p->HandleSpot(p->ParseSpot(l)); }
};

TEST(SpotProcessor, FilterBoundaries) {
  struct Case {
    const char* name;
    std::function<void(Pipeline&)> setUp;
    std::string line;
    bool passes;
    // Text expected in the report line; "-" asks for an empty speed annotation, and an empty note
    // checks nothing further.
    std::string note = "";
  };
  // QX9FR is made a friend so that the need for the station cannot decide the outcome; only the
  // frequency rule is left to do so.
  auto offFreq = [](const char* action, int tolerance) {
    return [=](Pipeline& f) {
      f.config.OffFrequency = {action, tolerance};
      f.config.Friends = {"QX9FR"};
    };
  };
  auto speed = [](const char* action) {
    return [=](Pipeline& f) {
      f.config.HighWPM = {action, 35};
      f.config.Friends = {"QX9FR"};
    };
  };
  // Puts a sprint of the given type among the awards, where the constructor looks for it.
  auto sprint = [](const char* type) {
    return [=](Pipeline& f) {
      SprintContext ctx;
      ctx.Type = type;
      f.awards["SPRINT"] = ctx;
    };
  };
  // The edge cases sit one step either side of a limit. 10130.0 is exactly 10 kHz above the
  // calling frequency 10120 and passes, 10130.1 does not. 5330.5 is where the 60 m range starts,
  // so it passes with no tolerance at all, and 5330.4 fails.
  const Case cases[] = {
      {"tolerance edge", offFreq("suppress", 10), line("QX2AA", 10130.0, "QX9FR"), true},
      {"past tolerance", offFreq("suppress", 10), line("QX2AA", 10130.1, "QX9FR"), false},
      {"past tolerance, warn", offFreq("warn", 10), line("QX2AA", 10130.1, "QX9FR"), true, "OFF VORQ FREQUENCY!"},
      {"60m range start", offFreq("suppress", 0), line("QX2AA", 5330.5, "QX9FR"), true},
      {"below 60m range", offFreq("suppress", 0), line("QX2AA", 5330.4, "QX9FR"), false},
      {"special event off frequency",
       [](Pipeline& f) {
         // 7040 is 2 kHz from the nearest calling frequency and the tolerance is 0, so any other
         // call would be dropped; QZ5V skips the frequency rule.
         f.config.OffFrequency = {"suppress", 0};
         f.config.Friends = {"QZ5V"};
       },
       line("QX2AA", 7040.0, "QZ5V/3"), true},
      {"35 WPM warn", speed("warn"), line("QX2AA", 7038, "QX9FR", 35), true, "35 WPM!"},
      {"34 WPM warn", speed("warn"), line("QX2AA", 7038, "QX9FR", 34), true, "-"},
      {"34 WPM always", speed("always-display"), line("QX2AA", 7038, "QX9FR", 34), true, "34 WPM"},
      {"35 WPM suppressed", speed("suppress"), line("QX2AA", 7038, "QX9FR", 35), false},
      {"34 WPM not suppressed", speed("suppress"), line("QX2AA", 7038, "QX9FR", 34), true},
      {"WARC in a quick sprint", sprint("QDR"), line("QX2AA", 10120, "QX7NEED"), false},
      {"WARC in a slow sprint", sprint("LPW"), line("QX2AA", 10120, "QX7NEED"), true},
      {"needed, distant spotter", [](Pipeline&) {}, line("QX8FAR", 7038, "QX7NEED"), false},
      {"needed friend, distant spotter", [](Pipeline& f) { f.config.Friends = {"QX7NEED"}; },
       line("QX8FAR", 7038, "QX7NEED"), true, "friend"},
      {"needed, nearby", [](Pipeline&) {}, line("QX2AA", 7038, "QX7NEED"), true, "YOU need them for D"},
      {"not needed, nearby", [](Pipeline&) {}, line("QX2AA", 7038, "QX9NOBODY"), false},
      {"own call, distant", [](Pipeline&) {}, line("QX8FAR", 7038, "QX1OP"), true, "(you)"},
      {"excluded", [](Pipeline& f) { f.config.Exclusions = {"QX7NEED"}; }, line("QX2AA", 7038, "QX7NEED"), false},
      {"band not chosen", [](Pipeline& f) { f.config.Bands = {20}; }, line("QX2AA", 7038, "QX7NEED"), false},
      {"no bands, current band", [](Pipeline& f) { f.config.Bands = {}; f.config.MonitorCurrentBand = true; },
       line("QX2AA", 7038, "QX7NEED"), true},
      {"no band at all", [](Pipeline& f) { f.config.MonitorCurrentBand = true; f.config.Friends = {"QX9FR"}; },
       "DX de QX2AA-#: 146000 QX9FR CW 12 dB 22 WPM CQ 1234Z", true},
      // Impossible readings never pass, whatever else would let them.
      {"negative frequency", [](Pipeline& f) { f.config.MonitorCurrentBand = true; f.config.Friends = {"QX9FR"}; },
       "DX de QX2AA-#: -14050.0 QX9FR CW 12 dB 22 WPM CQ 1234Z", false},
      {"negative speed", speed("always-display"), "DX de QX2AA-#: 7038.0 QX9FR CW 12 dB -5 WPM CQ 1234Z", false},
      {"prefixed call", [](Pipeline&) {}, line("QX2AA", 7038, "VE3/QX7NEED"), true, "YOU need them for D"},
  };
  for (const auto& c : cases) {
    Pipeline f;
    // Must come before build(), which copies the configuration and the awards.
    c.setUp(f);
    f.build();
    auto r = f.handle(c.line);
    EXPECT_EQ(r.has_value(), c.passes) << c.name;
    // The window is off here, so a passing spot is both returned and delivered once, and a dropped
    // one is neither.
    EXPECT_EQ(f.delivered.size(), c.passes ? 1u : 0u) << c.name;
    if (!r || c.note.empty()) continue;
    if (c.note == "-")
      EXPECT_EQ(r->WPMAnnotation, "") << c.name;
    else
      EXPECT_NE(r->Output.find(c.note), std::string::npos) << c.name << ": " << r->Output;
  }
}

TEST(SpotProcessor, RelevanceIgnoresCallsButNotFilters) {
  Pipeline f;
  // 7045 is 7 kHz from 7038 and 10 kHz from 7055, so it is outside a tolerance of 1. QZ5V is let
  // off even in lower case.
  f.config.OffFrequency = {"suppress", 1};
  f.config.HighWPM = {"suppress", 35};
  f.config.Exclusions = {"QX7NEED"};
  f.build();
  // Dereferences the parsed spot, so each line given to it has to be a valid feed line.
  auto relevant = [&](const std::string& l) { return f.p->RelevantToOperator(*f.p->ParseSpot(l)); };
  EXPECT_TRUE(relevant(line("QX2AA", 7038, "QX7NEED")));  // excluded, yet relevant
  // The operator's own call does not make up for a distant spotter here, unlike in HandleSpot.
  EXPECT_FALSE(relevant(line("QX8FAR", 7038, "QX1OP")));
  EXPECT_FALSE(relevant(line("QX2AA", 7045, "QX7NEED")));
  EXPECT_TRUE(relevant(line("QX2AA", 7045, "qz5v/3")));
  EXPECT_FALSE(relevant(line("QX2AA", 7038, "QX7NEED", 35)));
  // 14500 lies above the 20 m row, so it fails the band test before the others are reached.
  EXPECT_FALSE(relevant(line("QX2AA", 14500, "QX7NEED")));
}

TEST(SpotProcessor, ReportLines) {
  Pipeline f;
  f.config.Friends = {"QX3BB", "QX4NM"};
  // The clock stands still in this test, so any second report of a call falls within these 600
  // seconds and is printed with a blank in place of the "+".
  f.config.Notification.RenotificationDelaySeconds = 600;
  f.rosters.Halvert["12345"] = 1;
  AwardGoalIndex index;
  // Area 4 is worked on 40 m only, which leaves area 3 needed there.
  index.QZ5VWorked = SetMap{{"4", {"40M"}}};
  // With number 12345 already worked for D, QX3BB passes purely as a friend and its line shows no
  // need.
  index.WorkedD = StringSet{"12345", "100"};
  f.build(std::make_shared<const AwardGoalIndex>(index));
  auto friendMember = f.handle(line("QX2AA", 7038.0, "QX3BB"));
  ASSERT_TRUE(friendMember);
  EXPECT_EQ(friendMember->Output, "1234Z+QX3BB  (12345 H    ALEX       MA) on   7038.0 by QX2AA(12dB); friend");
  // Uses up the "+" for QX4NM, so the next report shows the repeated form.
  ASSERT_TRUE(f.handle(line("QX8FAR", 14050.0, "QX4NM")));
  auto distantFriend = f.handle(line("QX8FAR", 14050.0, "QX4NM"));  // notified already
  ASSERT_TRUE(distantFriend);
  // No spotter is named because QX8FAR is not nearby, and there is no member text because QX4NM is
  // not in the member table.
  EXPECT_EQ(distantFriend->Output, "1234Z QX4NM   on  14050.0 friend");
  auto event = f.handle(line("QX2AA", 7038.0, "QZ5V/3", 22, "0102Z"));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->Output, "0102Z+QZ5V/3 on   7038.0 by QX2AA(12dB); YOU need them for QZ5V/3 40M");
  EXPECT_TRUE(event->IsQZ5V);
  // The special event call is not looked up among the members.
  EXPECT_EQ(event->MemberNumber, "");
  EXPECT_FALSE(f.handle(line("QX2AA", 7038.0, "QZ5V/4")));  // area 4 worked on 40m
  EXPECT_FALSE(f.handle(line("QX2AA", 5360.0, "QZ5V/3")));  // 60m is no event band
}

TEST(SpotProcessor, MemberTextAndLevels) {
  Member m;
  m.PlainNumber = "12345";
  m.Name = "ALEXANDRINA";
  m.SPC = "MA";
  Rosters rosters;
  // Captures by reference, so each call shows the member and rosters as changed so far; the steps
  // below build on one another.
  auto info = [&] { return buildMemberInfo("QX3BB", &m, rosters); };
  // The name is cut to nine characters, and without a date or roster entry the level column stays
  // blank.
  EXPECT_EQ(info(), "(12345      ALEXANDRI  MA)");
  m.DDate = Time{days{1}};
  rosters.Dovrane["12345"] = 3;
  EXPECT_EQ(info(), "(12345 Dx3  ALEXANDRI  MA)");
  // An H date outranks the D level already set.
  m.HDate = Time{days{2}};
  // A roster value of 8 alone shows as Hx7; Hx8 appears only once the member also has the HX8 date
  // set below.
  rosters.Halvert["12345"] = 8;
  EXPECT_EQ(getFullMemberNumber("QX3BB", m, rosters).second, "Hx7");
  m.HX8Date = Time{days{3}};
  EXPECT_EQ(getFullMemberNumber("QX3BB", m, rosters).second, "Hx8");
  // J replaces the H level, and since the date stays set, the names below are printed with J.
  m.JDate = Time{days{4}};
  EXPECT_EQ(getFullMemberNumber("QX3BB", m, rosters).second, "J");
  EXPECT_EQ(buildMemberInfo("QX3BB", nullptr, rosters), "");

  // Names are cut and padded by characters: a letter is never split.
  const std::pair<const char*, const char*> names[] = {
      {"Jérômeabcdefg", "(12345 J    Jérômeabc  MA)"},
      {"山田太郎", "(12345 J    山田太郎       MA)"},
      {"<b>Bo</b>", "(12345 J    <b>Bo</b>  MA)"},
      {"ÅÅÅÅÅÅÅÅÅÅ", "(12345 J    ÅÅÅÅÅÅÅÅÅ  MA)"},
  };
  for (auto [name, want] : names) {
    m.Name = name;
    EXPECT_EQ(info(), want) << name;
  }
}

TEST(SpotProcessor, WindowMergesReportsUntilItEnds) {
  Pipeline f;
  f.config.SpotWindow = {true, 10};
  f.config.Notification.RenotificationDelaySeconds = 600;
  f.build();
  EXPECT_FALSE(f.handle(line("QX2AA", 7038.0, "QX7NEED")));
  // Moves the clock along with the timers, since neither follows the other.
  f.clock += 3;
  f.timers->advance(3s);
  EXPECT_FALSE(f.handle(line("QX2BB", 7038.0, "QX7NEED", 30)));
  EXPECT_FALSE(f.handle(line("QX2AA", 7038.0, "QX7NEED")));  // the same spotter again
  EXPECT_FALSE(f.handle(line("QX2CC", 7038.1, "QX7NEED")));  // another window
  // The first window opened at 0 s, so this brings the timers to 9.999 s. The report merged at 3 s
  // has not pushed its end back, and the next millisecond delivers it.
  f.timers->advance(6999ms);
  EXPECT_TRUE(f.delivered.empty());  // never extended, never early
  f.timers->advance(1ms);
  ASSERT_EQ(f.delivered.size(), 1u);
  const SpotResult& merged = f.delivered[0];
  ASSERT_EQ(merged.Spotters.size(), 3u);
  EXPECT_EQ(merged.Spotters[0].Callsign, "QX2AA");
  EXPECT_EQ(merged.Spotters[1].Callsign, "QX2BB");
  // Reports are appended, not merged by station, so QX2AA is listed twice and the line below says
  // MULTIPLE(3) for two stations.
  EXPECT_EQ(merged.Spotters[2].Callsign, "QX2AA");
  // The first report's speed stands; the 30 WPM of QX2BB is not carried over.
  EXPECT_EQ(merged.spot.WPM, 22);
  EXPECT_EQ(merged.NotificationFlag, "+");
  EXPECT_EQ(merged.Output, "1234Z+QX7NEED (  777 D    NEEDED     OH) on   7038.0 by MULTIPLE(3); YOU need them for D");
  // The 7038.1 window opened at 3 s and so ends at 13 s.
  f.timers->advance(3s);
  ASSERT_EQ(f.delivered.size(), 2u);
  EXPECT_EQ(f.delivered[1].NotificationFlag, " ");  // decided before the window
  EXPECT_EQ(f.delivered[1].spot.FrequencyKHz, 7038.1);

  // The first window has left the map, so the same call and frequency start a new one instead of
  // joining the old.
  f.clock += 20;
  EXPECT_FALSE(f.handle(line("QX2BB", 7038.0, "QX7NEED")));  // a new window
  EXPECT_EQ(f.p->pendingWindows(), 1u);
  f.timers->advance(10s);
  ASSERT_EQ(f.delivered.size(), 3u);
  EXPECT_EQ(f.delivered[2].Spotters.size(), 1u);
  // One report alone names its station, without the MULTIPLE form.
  EXPECT_EQ(f.delivered[2].Output.find("by QX2BB(12dB)") != std::string::npos, true);
  EXPECT_EQ(f.timers->pending(), 0u);
}

TEST(SpotProcessor, CloseDropsOpenWindowsEvenWhenTimersFireLate) {
  Pipeline f;
  f.config.SpotWindow = {true, 10};
  // Makes the manual timers run their callbacks even after a cancel, as a timer that is already
  // firing might.
  f.timers->runCancelled = true;
  f.build();
  f.handle(line("QX2AA", 7038.0, "QX7NEED"));
  // A different frequency gives a different key, hence a second window.
  f.handle(line("QX2AA", 14050.0, "QX7NEED"));
  EXPECT_EQ(f.p->pendingWindows(), 2u);
  f.p->Close();
  EXPECT_EQ(f.p->pendingWindows(), 0u);
  f.timers->advance(60s);  // both timers run after their cancel
  // A distant report of the operator's own call would pass the filters, so only the closed flag
  // keeps a new window from opening.
  f.handle(line("QX2AA", 7038.0, "QX1OP"));
  f.timers->advance(60s);
  EXPECT_TRUE(f.delivered.empty());

  // With the window off, a closed processor delivers nothing either.
  Pipeline g;
  g.build();
  g.p->Close();
  // Closing stops deliveries, not the marking: the result is still returned to the caller.
  EXPECT_TRUE(g.handle(line("QX2AA", 7038.0, "QX7NEED")));
  EXPECT_TRUE(g.delivered.empty());
}

TEST(SpotProcessor, ASuccessorTakesTheWaitingReports) {
  Pipeline f;
  f.config.SpotWindow = {true, 10};
  f.config.Friends = {"QX9FR"};
  f.build();
  f.handle(line("QX2AA", 7038.0, "QX7NEED"));
  f.handle(line("QX2BB", 7038.0, "QX7NEED", 30));
  // Opens the second window, so this report must come last in the waiting list.
  f.handle(line("QX8FF", 14050.0, "QX9FR"));  // a friend, far away
  // Keeps the closed processor alive past the next build(), so that its timers could still reach
  // it.
  std::shared_ptr<SpotProcessor> old = f.p;
  const std::vector<Spot> waiting = old->CloseAndTakeWaiting();
  EXPECT_EQ(old->pendingWindows(), 0u);
  // Two reports from the first window and one from the second, each as a spot of its own.
  ASSERT_EQ(waiting.size(), 3u);
  EXPECT_EQ(waiting[0].Spotter, "QX2AA");
  EXPECT_EQ(waiting[1].Spotter, "QX2BB");
  EXPECT_EQ(waiting[1].FrequencyKHz, 7038.0);
  EXPECT_EQ(waiting[2].CallSign, "QX9FR");

  // By the successor's marks QX7NEED is worth no spot (it is no member any
  // more): only the friend is delivered, when its new window ends; the old
  // processor's timers deliver nothing.
  f.members.erase("QX7NEED");
  f.build();
  // Goes through HandleSpot again, so the successor's own members, needs and filters decide
  // afresh.
  for (const Spot& s : waiting) f.p->HandleSpot(s);
  // Both processors share these timers and record into the same list, so the single delivery shows
  // that the old one stayed silent.
  f.timers->advance(60s);
  ASSERT_EQ(f.delivered.size(), 1u);
  EXPECT_EQ(f.delivered[0].Callsign, "QX9FR");
  EXPECT_EQ(f.delivered[0].Spotters.size(), 1u);
}

TEST(SpotProcessor, CloseWaitsForADeliveryUnderWay) {
  Pipeline f;
  f.build();
  // inside tells that the callback has started, release lets it go on, and finished is set as its
  // last act.
  std::atomic<bool> inside{false}, release{false}, finished{false};
  f.p->setFlushCallback([&](const SpotResult&) {
    inside = true;
    while (!release) std::this_thread::yield();
    finished = true;
  });
  // This name hides the line() helper within the test, so the feed line comes from kLine.
  std::thread line([&] { f.handle(kLine); });
  while (!inside) std::this_thread::yield();
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    f.p->Close();
    closed = true;
    // Checked after Close returns: if Close did not wait for the running delivery, finished could
    // still be false here.
    EXPECT_TRUE(finished);
  });
  // May come before or during Close, depending on the scheduler; the check in the closer holds
  // either way.
  release = true;
  closer.join();
  line.join();
  EXPECT_TRUE(closed);
}

TEST(SpotProcessor, Renotification) {
  for (int delay : {600, 0}) {
    Pipeline f;
    f.config.Notification.RenotificationDelaySeconds = delay;
    f.build();
    // Sets the clock to an absolute second and dereferences the result, so the spot must pass the
    // filters every time.
    auto flag = [&](std::int64_t at) {
      f.clock = at;
      return f.handle(line("QX2AA", 7038.0, "QX7NEED"))->NotificationFlag;
    };
    const std::int64_t t = 1'700'000'000;
    if (delay == 600) {
      EXPECT_EQ(flag(t), "+");
      EXPECT_EQ(flag(t + 1), " ");
      // The last quiet second is t+600 itself. The "+" at t+601 starts a new delay, which silences
      // t+602.
      EXPECT_EQ(flag(t + 600), " ");
      EXPECT_EQ(flag(t + 601), "+");
      EXPECT_EQ(flag(t + 602), " ");
    } else {
      EXPECT_EQ(flag(t), "+");
      // Even without a delay a call is announced once per second at most, because the time must be
      // strictly later.
      EXPECT_EQ(flag(t), " ");
      EXPECT_EQ(flag(t + 1), "+");
      // More than 60 seconds after the last sweep, so the old entry is erased first and the call
      // is found to be new.
      EXPECT_EQ(flag(t + 100), "+");  // after a sweep
    }
  }
}

TEST(SpotProcessor, LastSpottedAndLookup) {
  Pipeline f;
  // Written in lower case on purpose: the lookup below must still mark QX3BB as a friend.
  f.config.Friends = {"qx3bb"};
  f.config.Targets = {"D"};
  Member& sk = f.member("555", "QX5SK", "GONE", "NY");
  sk.Status = "SK";
  f.member("556", "QX5IA", "IDLE", "NY").Status = "IA";
  // Two keys now share number 12345, but the copied record still carries the call QX3BB. That is
  // what lets a lookup by number choose the current call.
  f.members["QX3OLD"] = f.members["QX3BB"];  // an earlier call of 12345
  f.build();
  ExportedSpotProcessor x(f.p);
  // Nothing has been heard yet, so the answer is false with a frequency of 0.
  EXPECT_EQ(x.LastSpotKHz("qx3bb"), (std::pair<bool, double>{false, 0}));
  f.handle(line("QX2AA", 7038.0, "QX3BB"));
  f.handle(line("QX2AA", 7039.5, "QX9NOBODY"));  // dropped: not recorded
  EXPECT_EQ(x.LastSpotKHz(" qx3bb "), (std::pair<bool, double>{true, 7038.0}));
  EXPECT_EQ(x.LastSpotKHz("QX9NOBODY"), (std::pair<bool, double>{false, 0}));
  EXPECT_EQ(x.LastSpotKHz(""), (std::pair<bool, double>{false, 0}));

  // Blanks, case and the "/P" do not hinder the search. The query is echoed with its suffix, while
  // callsign is the bare member call.
  LookupResult r = x.Lookup("  qx3bb/p ");
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.query, "QX3BB/P");
  EXPECT_EQ(r.callsign, "QX3BB");
  EXPECT_EQ(r.vorq, "12345H");
  EXPECT_EQ(r.memberInfo, "(12345 H    ALEX       MA)");
  EXPECT_TRUE(r.isFriend);
  EXPECT_EQ(r.youNeed, Labels{"D"});
  EXPECT_EQ(r.notes, "");
  // Pins the field order and the exact text. Distance and frequency are left out while they are
  // unset.
  EXPECT_EQ(util::json::write(r),
            R"j({"found":true,"query":"QX3BB/P","callsign":"QX3BB","memberInfo":"(12345 H    ALEX       MA)",)j"
            R"j("vorq":"12345H","name":"ALEX","spc":"MA","youNeed":["D"],"theyNeed":[],"isFriend":true,)j"
            R"j("isYou":false,"silentKey":false,"notes":""})j");

  EXPECT_EQ(x.Lookup("12345H").callsign, "QX3BB");  // the current call, not QX3OLD
  EXPECT_EQ(x.Lookup("12345").callsign, "QX3BB");
  // The number exists, but X is not a level letter, so the query is not cut down to 12345.
  EXPECT_FALSE(x.Lookup("12345X").found);
  EXPECT_EQ(x.Lookup("QX3OLD").callsign, "QX3OLD");

  LookupResult me = x.Lookup("qx1op");
  EXPECT_TRUE(me.isYou);
  EXPECT_EQ(me.notes, "(you)");
  // The operator is never needed by himself, although the D award is still empty.
  EXPECT_TRUE(me.youNeed.empty());
  EXPECT_EQ(util::json::write(me).find("\"youNeed\":[],\"theyNeed\":[]") != std::string::npos, true);

  LookupResult gone = x.Lookup("QX5SK");
  EXPECT_TRUE(gone.found);
  EXPECT_TRUE(gone.silentKey);
  EXPECT_EQ(gone.notes, "Silent Key");
  // D is a goal and still open, yet a silent key is not listed as needed.
  EXPECT_TRUE(gone.youNeed.empty());

  // An inactive member is not found by call or by number. Blank, malformed and very long queries
  // end in the same plain answer.
  const std::string unusable[] = {"QX5IA", "", "   ", "-5H", "+12", "12345HH", "H", std::string(10000, 'Q'), "556"};
  for (const auto& q : unusable) {
    LookupResult n = x.Lookup(q);
    EXPECT_FALSE(n.found) << q;
    EXPECT_EQ(n.notes, "not a member") << q;
  }
  // A distance of 0 is written once it has been set, so being unset is distinct from being zero.
  r.miles = 0;
  r.freq = "7038.0";
  EXPECT_NE(util::json::write(r).find(R"("notes":"","miles":0,"freq":"7038.0"})"), std::string::npos);
}

TEST(SpotProcessor, NumericQueries) {
  // A number with an optional sign and at most one level letter counts as numeric. The test
  // concerns form only: "-5H" and "+12" qualify here although the lookup above finds no member for
  // them.
  const std::pair<const char*, bool> cases[] = {{"", false},    {"H", false},      {"12345H", true}, {"12345", true},
                                                {"-5H", true},  {"+12", true},     {"12345HH", false}, {"12345X", false},
                                                {"1D", true},   {"1J", true},      {"D1", false}};
  for (auto [q, want] : cases) EXPECT_EQ(isInteractiveNumericLookup(q), want) << q;
}

}  // namespace
}  // namespace vorq::skimmer
