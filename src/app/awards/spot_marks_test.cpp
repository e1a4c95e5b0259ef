// The spot processor's needed-for marks from the real award engine, over a
// member list in the club site's format and an ADIF log, both read and
// converted by the program's own readers and converters.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "adif/reader.hpp"
#include "skimmer/input.hpp"
#include "membership/membership.hpp"
#include "skimmer/lookup.hpp"
#include "skimmer/needed.hpp"

namespace vorq::app {
namespace {

// One member per case the tests need: 100D is the operator, 200 and 300 are active, 400 has status
// SK and 500 has status IA.
constexpr const char* kMembers =
    "VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST\n"
    "100D|QX1OP|Oper|Town|MA||100|291|05 Mar 2001|2005-01-02||||United States|A|Op\n"
    "200|QX2WK|Worked|Town|OH||200|291|05 Mar 2010|||||United States|A|Wk\n"
    "300|QX3NW|Never|Town|TX||300|291|05 Mar 2010|||||United States|A|Nw\n"
    "400|QX4SK|Gone|Town|NY||400|291|05 Mar 2010|||||United States|SK|Sk\n"
    "500|QX5IA|Idle|Town|NY||500|291|05 Mar 2010|||||United States|IA|Ia\n";

// Both contacts carry a member number, but only the one with QX2WK is in CW. The SSB contact
// leaves QX3NW still needed for D, which the first test expects.
constexpr const char* kLog =
    "<ADIF_VER:5>3.1.4 <EOH>\n"
    "<CALL:5>QX2WK <QSO_DATE:8>20200301 <TIME_ON:4>1200 <BAND:3>40m <MODE:2>CW <VORQ:3>200 <EOR>\n"
    "<CALL:5>QX3NW <QSO_DATE:8>20200302 <TIME_ON:4>1200 <BAND:3>40m <MODE:3>SSB <VORQ:3>300 <EOR>\n";

// The flush callback captures this object's address, so the fixture has to stay where it was
// built; the test keeps it as one local.
struct EngineFixture {
  std::shared_ptr<skimmer::SpotProcessor> p;
  std::vector<skimmer::SpotResult> delivered;

  EngineFixture() {
    auto db = membership::ParseText(kMembers);
    EXPECT_TRUE(db.has_value());
    auto members = std::make_shared<const skimmer::MemberMap>(skimmer::buildSkimmerMemberMap(**db));
    adif::ParseResult log = adif::ParseText(kLog, false);
    EXPECT_EQ(log.log.QSOs.size(), 2u);
    auto engine = skimmer::NewAwardProcessor(members, "QX1OP");
    EXPECT_TRUE(engine.has_value());
    // The log goes through the engine before Build receives it, so the marks already reflect the
    // logged contacts.
    engine->ProcessQSOs(skimmer::qsosToSkimmer(log.log.QSOs));
    skimmer::Config cfg;
    cfg.MyCallsign = "QX1OP";
    cfg.Goals = {"D", "H", "J"};
    cfg.Targets = {"D", "H", "J"};
    // The spots from heard() have to fit this setup: 7038.0 kHz lies in the 40 m band, and their
    // spotter QX2AA is the one listed as nearby.
    cfg.Bands = {40};
    cfg.SpottersNearby = {"QX2AA"};
    p = skimmer::SpotProcessor::Build(cfg, members, *engine, skimmer::NoSprint{}, {}, nullptr,
                                      std::make_shared<const skimmer::Rosters>(skimmer::rostersToSkimmer(nullptr)));
    p->setFlushCallback([this](const skimmer::SpotResult& r) { delivered.push_back(r); });
  }
  // An empty optional means that the spot gave no result to show.
  std::optional<skimmer::SpotResult> heard(std::string_view call) {
    return p->HandleSpot(p->ParseSpot(fmt::format("DX de QX2AA-#:  7038.0  {}  CW  12 dB  22 WPM  CQ  1234Z", call)));
  }
};

TEST(SpotMarks, FromTheEngineOverTheMemberListAndTheLog) {
  EngineFixture f;
  auto needed = f.heard("QX3NW");
  ASSERT_TRUE(needed);
  EXPECT_EQ(needed->GoalList, std::vector<std::string>{"D"});
  EXPECT_EQ(needed->TargetList, std::vector<std::string>{"D"});
  EXPECT_EQ(needed->MemberNumber, "300");
  EXPECT_EQ(needed->Output,
            "1234Z+QX3NW  (  300      Never      TX) on   7038.0 by QX2AA(12dB); YOU need them for D; THEY need you "
            "for D");

  // Four different reasons for silence: already worked in CW, status SK, status IA, and a call
  // that the member list does not hold.
  for (const char* call : {"QX2WK", "QX4SK", "QX5IA", "QX9NOBODY"}) EXPECT_FALSE(f.heard(call)) << call;

  // The operator's own call comes through although no goal needs it.
  auto me = f.heard("QX1OP");
  ASSERT_TRUE(me);
  EXPECT_TRUE(me->IsYou);
  EXPECT_TRUE(me->GoalList.empty());
  EXPECT_NE(me->Output.find("(you)"), std::string::npos);
  // Only QX3NW and QX1OP reached the callback; the four refused spots delivered nothing.
  EXPECT_EQ(f.delivered.size(), 2u);

  // Lookup takes a number or a call and, unlike a spot, gives a note for the members the spot path
  // drops.
  skimmer::ExportedSpotProcessor x(f.p);
  EXPECT_EQ(x.Lookup("300").youNeed, std::vector<std::string>{"D"});
  EXPECT_TRUE(x.Lookup("QX2WK").youNeed.empty());
  EXPECT_EQ(x.Lookup("QX4SK").notes, "Silent Key");
  EXPECT_EQ(x.Lookup("QX5IA").notes, "not a member");
  EXPECT_EQ(x.Lookup("QX1OP").notes, "(you)");
}

}  // namespace
}  // namespace vorq::app
