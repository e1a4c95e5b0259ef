/*
 * Exercises the award engine on small member lists, mostly through tables of inputs and expected
 * marks. The helpers build members, an operator, contacts and a ready processor; engine adds the
 * operator to the list and keys the map by every call. The tests move from building and sharing
 * the indexes, through matching and skipping contacts, to the fields and award marks of the
 * records, and end with the free conversion functions. Many loops run one processor again and
 * again, which works because ProcessQSOs starts its result and home credit afresh each time.
 */
#include "skimmer/awards.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "awards/levels.hpp"

namespace vorq::skimmer {
namespace {

using namespace std::chrono;

// The default hour is noon, so a bare date falls well inside its day. Tests of an exact boundary
// pass 0 to get midnight.
Time at(int y, unsigned m, unsigned d, int h = 12) {
  return Time{sys_days{year{y} / month{m} / day{d}}.time_since_epoch() + hours{h}};
}

// All dates stay unset, so the join date excludes nothing and dated level rules fail until a test
// sets them. The code 291 matches the operator's, which makes a member "home" by default, and CA
// counts for WAS.
Member member(std::string plain, std::string call, std::string spc = "CA") {
  Member m;
  m.PlainNumber = plain;
  m.VORQNumber = plain;
  m.Callsign = call;
  m.SPC = spc;
  m.DXCode = "291";
  m.Status = "A";
  m.Name = "Name" + plain;
  return m;
}

// The operator QA1OP (100) and a few members, keyed by every call as the
// converters key them.
MemberMap members(std::vector<Member> ms) {
  MemberMap map;
  for (auto& m : ms) {
    map[m.Callsign] = m;
    // When two members share an old call the later one takes the key. The engine still meets both,
    // because each is also stored under its current call.
    for (auto& old : m.OldCalls) map[old] = m;
  }
  return map;
}

// Both dates lie before the starts of the Halvert and Jorvath rules, so in those tests the other
// member's dates and the rule's start decide.
Member op() {
  Member m = member("100", "QA1OP");
  m.DDate = at(2005, 1, 1);
  m.HX8Date = at(2010, 1, 1);
  return m;
}

// The default date is later than the start of each dated rule in the engine. The number goes into
// both fields because the engine looks for "NONE" in VORQ but matches members by VORQPre.
QSO contact(std::string call, std::string vorq, Time t = at(2020, 5, 1)) {
  QSO q;
  q.Call = call;
  q.VORQ = vorq;
  q.VORQPre = vorq;
  q.QSODate = t;
  q.Band = "20m";
  return q;
}

// Uses the overload for a plain map, which copies the members into its own indexes, so the
// temporary map may end with the statement.
AwardProcessor engine(std::vector<Member> others, Member me = op()) {
  others.push_back(me);
  auto p = NewAwardProcessor(members(others), me.Callsign);
  EXPECT_TRUE(p.has_value());
  return std::move(*p);
}

TEST(SkimmerProcessor, MissingOperatorIsTheOnlyError) {
  auto p = NewAwardProcessor(members({member("1", "QA1A")}), "QA9XX");
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message(), "member QA9XX not found");
}

// Engines over one shared member map share its indexes; another map, even
// one made after the first is gone, gets its own.
TEST(SkimmerProcessor, SharedMapIndexesAreReusedOnlyForTheSameMap) {
  {
    auto first = std::make_shared<const MemberMap>(members({op(), member("1", "QA1A")}));
    auto a = NewAwardProcessor(first, "QA1OP"), b = NewAwardProcessor(first, "QA1OP");
    ASSERT_TRUE(a && b);
    // Equal contents would not prove sharing; the same address shows that both engines read one
    // index.
    EXPECT_EQ(&a->memberDB.at("1"), &b->memberDB.at("1"));
    EXPECT_EQ(a->GetVORQFromCall("QA1A", "").first, "1");
    EXPECT_EQ(b->myMemberNr, "100");
    // A map that is already cached does not hide an unknown operator: the key is checked on each
    // call.
    EXPECT_FALSE(NewAwardProcessor(first, "QA9XX").has_value());
  }
  auto second = std::make_shared<const MemberMap>(members({op(), member("2", "QA1A")}));
  auto c = NewAwardProcessor(second, "QA1OP");
  ASSERT_TRUE(c);
  // The same call now belongs to member 2, so "1" here would mean the first map's index had been
  // used again.
  EXPECT_EQ(c->GetVORQFromCall("QA1A", "").first, "2");
  EXPECT_FALSE(c->memberDB.contains("1"));
  EXPECT_FALSE(NewAwardProcessor(std::shared_ptr<const MemberMap>(), "QA1OP").has_value());
}

TEST(SkimmerProcessor, CallIndexKnowsSilentKeyAndFormerMemberForms) {
  Member sk = member("7", "QB1ZZ/SK");
  Member ex = member("8", "QC1ZZ");
  // The first old call needs trimming and upper-casing before its /EX is seen; the empty one must
  // leave no entry. The odd map keys these produce do no harm, since the index is built from the
  // members and not from the keys.
  ex.OldCalls = {" qd1zz/ex ", "", "QE1ZZ/P"};
  auto p = engine({sk, ex});
  EXPECT_EQ(p.callsignDB.at("QB1ZZ"), std::vector<std::string>{"7"});
  EXPECT_EQ(p.callsignDB.at("QB1ZZ/SK"), std::vector<std::string>{"7"});
  EXPECT_EQ(p.callsignDB.at("QD1ZZ"), std::vector<std::string>{"8"});
  EXPECT_EQ(p.callsignDB.at("QE1ZZ/P"), std::vector<std::string>{"8"});
  EXPECT_FALSE(p.callsignDB.contains("QE1ZZ"));  // only /SK and /EX drop the suffix
  EXPECT_FALSE(p.callsignDB.contains(""));
  EXPECT_EQ(p.myMemberNr, "100");
  EXPECT_EQ(p.myDDate, at(2005, 1, 1));
}

TEST(SkimmerProcessor, GetVORQFromCall) {
  Member a = member("1", "QA1ZZ");
  Member b = member("2", "QA2NEW");
  b.OldCalls = {"QA2OLD"};
  Member c = member("3", "QA3NEW");
  c.OldCalls = {"QA2OLD"};  // an old call reissued
  Member d = member("4", "QB1ZZ/SK");
  Member e = member("5", "QX1");  // an indexed "prefix-like" call
  struct Case {
    std::string call, given;
    bool strict;
    std::string want;
    bool fromCall;
  };
  // The last column is true only where a lone candidate was found without a logged number.
  // "QB3/QA1ZZ/P" with "1" finds the member through its middle part but gives false, as the number
  // was supplied.
  const Case cases[] = {
      {"QA1ZZ", "NONE", false, "NONE", false},
      {"QA1ZZ", "none", true, "none", false},
      {"qa1zz", "", false, "1", true},
      {"QA2OLD", "", false, "", false},       // shared by two members
      {"QA2OLD", "3", true, "3", false},      // the logged number decides among them
      {"QA1ZZ/P", "", false, "1", true},      // parts between slashes
      {"QB3/QA1ZZ/P", "1", true, "1", false},
      {"QB1ZZ", "", true, "4", true},         // silent key written QB1ZZ/SK
      {"QA1ZZ", "2", false, "", false},       // the call contradicts the number
      {"QA1ZZ", "2", true, "", false},
      {"QZ9NOBODY", "2", false, "2", false},  // nobody holds the call: non-strict trusts a known number
      {"QZ9NOBODY", "2", true, "", false},
      {"QZ9NOBODY", "999", false, "", false},  // unknown number
      {"QZ9NOBODY", "", false, "", false},
  };
  auto p = engine({a, b, c, d, e});
  for (const auto& tc : cases) {
    // strict is read at each look-up, so one engine can serve both modes without being rebuilt.
    p.strict = tc.strict;
    auto [got, fromCall] = p.GetVORQFromCall(tc.call, tc.given);
    EXPECT_EQ(got, tc.want) << tc.call << " " << tc.given << " strict=" << tc.strict;
    EXPECT_EQ(fromCall, tc.fromCall) << tc.call << " " << tc.given;
  }
}

TEST(SkimmerProcessor, SkipRules) {
  Member me = op();
  // Set so that the 2009 contact with QA3NEW is dropped for the operator's sake: that member has
  // no join date and the call has a single holder.
  me.JoinDate = at(2010, 1, 1);
  Member a = member("1", "QA1ZZ");
  // Midnight, the same instant as the contact that must be kept, which fixes the comparison as
  // "before" and not "before or at".
  a.JoinDate = at(2015, 1, 1, 0);
  Member b = member("2", "QA2NEW");
  b.OldCalls = {"QA2OLD"};
  Member c = member("3", "QA3NEW");
  c.OldCalls = {"QA2OLD"};
  auto p = engine({a, b, c}, me);
  // Each of the first six contacts fails for one reason. "77" is tried as a bare number, since
  // nobody holds QZ9XX and matching is not strict, but no member has it.
  std::vector<QSO> in = {
      contact("QA1ZZ", "NONE"),                 // marked non-member
      contact("QA1ZZ", "", at(2014, 12, 31)),   // before the member joined
      contact("QA3NEW", "", at(2009, 12, 31)),  // before the operator joined
      contact("QA2OLD", ""),                    // ambiguous call
      contact("QA1OP", ""),                     // the operator's own number
      contact("QZ9XX", "77"),                   // nobody
      contact("QA1ZZ", "", at(2015, 1, 1, 0)),  // on the member's join day: kept
      contact("QA2OLD", "2"),                   // kept
  };
  auto& out = p.ProcessQSOs(in);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].VORQNr, "1");
  EXPECT_EQ(out[1].VORQNr, "2");
  // The log has the old call QA2OLD; CallPri gives the member's current one.
  EXPECT_EQ(out[1].CallPri, "QA2NEW");
  EXPECT_EQ(&out, &p.processedQSOs);
}

TEST(SkimmerProcessor, RecordFields) {
  // The state is in lower case, so the first row needs both upper-casing and the change from DC to
  // MD to reach its result.
  Member a = member("1", "QA1ZZ", "dc");
  a.VORQNumber = "1H";
  a.DXCode = "1";
  auto p = engine({a});
  struct Case {
    std::string state, dxcc, band;
    std::string wantState, wantCountry, wantDXCC;
    int wantBandNr;
    bool was;
  };
  // PR shows that the two state tables differ: it gives the country USA but no WAS mark. "70cm"
  // and "1.25m" are not whole metres and give band number 0.
  const Case cases[] = {
      {"", "", "20M", "MD", "USA", "001", 20, true},  // member's SPC dc, member's code 1
      {"dc", "000", "20m", "MD", "USA", "001", 20, true},
      {"PR", "1", "70cm", "PR", "USA", "001", 0, false},
      {"on", "1", "1.25m", "ON", "Canada", "001", 0, false},
      {"DL", "230", "", "DL", "", "230", 0, false},
      {"TX", "291", "160m", "TX", "USA", "291", 160, true},
  };
  for (const auto& tc : cases) {
    QSO q = contact("QA1ZZ", "");
    q.State = tc.state;
    q.DXCC = tc.dxcc;
    q.Band = tc.band;
    // A value no row expects, which shows that the logged country is ignored, even for DL, where
    // the result stays empty.
    q.Country = "Elsewhere";
    auto out = p.ProcessQSOs({q});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].State, tc.wantState) << tc.state;
    EXPECT_EQ(out[0].Country, tc.wantCountry) << tc.state;
    EXPECT_EQ(out[0].DXCC, tc.wantDXCC) << tc.dxcc;
    EXPECT_EQ(out[0].BandNr, tc.wantBandNr) << tc.band;
    EXPECT_EQ(out[0].Band, tc.band);
    EXPECT_EQ(out[0].WasQSO, tc.was) << tc.state;
    EXPECT_EQ(out[0].VORQ, "1H");
    // The contact has no name, so the member's is used.
    EXPECT_EQ(out[0].Name, "Name1");
  }
}

TEST(SkimmerProcessor, DatedLevelRules) {
  // Each date is placed to separate the member's condition from the rule's start. DDate and HDate
  // come before the rules that use them, so those rules wait for their own start, while JDate
  // comes after the WASJ start of 2016-02-01 and so decides that mark itself.
  Member d = member("1", "QA1ZZ");
  d.DDate = at(2006, 1, 1, 0);
  d.HDate = at(2012, 1, 1, 0);
  d.JDate = at(2017, 1, 1, 0);
  auto p = engine({d});
  struct Case {
    Time t;
    bool halv, jorv, wasd, wash, wasj;
  };
  // On 2013-07-31 WASD already holds, because its start in 2011 has passed, while Jorvath begins
  // one day later. The row with no date is still processed, since both join dates are unset too.
  const Case cases[] = {
      {at(2007, 2, 28), false, false, false, false, false},
      {at(2007, 3, 1, 0), true, false, false, false, false},
      {at(2013, 7, 31), true, false, true, false, false},
      {at(2013, 8, 1, 0), true, true, true, false, false},
      {at(2016, 2, 1, 0), true, true, true, true, false},
      {at(2017, 1, 1, 0), true, true, true, true, true},
      {Time{}, false, false, false, false, false},  // zero date: only undated rules
  };
  for (const auto& tc : cases) {
    QSO q = contact("QA1ZZ", "", tc.t);
    // Five watts meets a rule without a date, so this mark must appear in every row, even the one
    // with no date.
    q.TxPwr = "5";
    auto out = p.ProcessQSOs({q});
    ASSERT_EQ(out.size(), 1u);
    const auto& r = out[0];
    SCOPED_TRACE(::testing::PrintToString(tc.t.time_since_epoch().count()));
    EXPECT_EQ(r.HalvAwardQSO, tc.halv);
    EXPECT_EQ(r.JorvAwardQSO, tc.jorv);
    EXPECT_EQ(r.WasDQSO, tc.wasd);
    EXPECT_EQ(r.WasHQSO, tc.wash);
    EXPECT_EQ(r.WasJQSO, tc.wasj);
    EXPECT_TRUE(r.WasQSO);
    EXPECT_TRUE(r.QRPx1QSO);
  }
  // Without the operator's Dovrane date nobody counts for Halvert.
  Member me = op();
  me.DDate = Time{};
  auto q = engine({d}, me).ProcessQSOs({contact("QA1ZZ", "")});
  EXPECT_FALSE(q.at(0).HalvAwardQSO);
}

// The operator's entity is 291: QA1ZZ is a member at home, QF1ZZ abroad.
AwardProcessor homeAndAway() {
  Member home = member("1", "QA1ZZ");
  home.DXCode = "291";
  Member away = member("2", "QF1ZZ");
  away.DXCode = "230";
  return engine({home, away});
}

TEST(SkimmerProcessor, DXRulesCreditTheHomeEntityOnce) {
  auto p = homeAndAway();
  // The first contact is one day before the DXC start. The second takes the home credit, the one
  // abroad counts on its own, and the last two come too late.
  std::vector<QSO> in = {contact("QA1ZZ", "", at(2009, 12, 18)), contact("QA1ZZ", ""), contact("QF1ZZ", ""),
                         contact("QA1ZZ", ""), contact("QA1ZZ", "")};
  auto out = p.ProcessQSOs(in);
  ASSERT_EQ(out.size(), 5u);
  // Before the DXC start the home entity is not used up.
  EXPECT_FALSE(out[0].DXCQSO);
  EXPECT_TRUE(out[1].DXCQSO);
  EXPECT_EQ(out[1].DXCode, "291");
  EXPECT_TRUE(out[2].DXCQSO);
  EXPECT_TRUE(out[2].DXQQSO);
  EXPECT_FALSE(out[3].DXCQSO);
  EXPECT_FALSE(out[4].DXCQSO);
  // The contact at index 0 falls after the DXQ start of 2009-06-14, so only its home entity keeps
  // it from the mark.
  for (int i : {0, 1, 3, 4}) EXPECT_FALSE(out[i].DXQQSO) << i;
  // A second run starts again.
  EXPECT_TRUE(p.ProcessQSOs({contact("QA1ZZ", "")}).at(0).DXCQSO);
}

// The list is processed in parts side by side; however it is cut, the
// answer is that of one walk in list order: the home entity is credited to
// its first contact only, wherever the parts begin.
TEST(SkimmerProcessor, PartsGiveTheAnswerOfOneWalk) {
  auto p = homeAndAway();
  std::vector<QSO> in;
  for (int i = 0; i < 40; ++i) {
    // Skipped, away and home contacts mixed; the first home ones before the DXC start.
    if (i % 5 == 0) in.push_back(contact("QZ9ZZ", ""));
    // Two of every three contacts are home ones. The early date lies between the DXQ and DXC
    // starts, so the first home contact to earn the credit is the one with i = 13.
    in.push_back(contact(i % 3 ? "QA1ZZ" : "QF1ZZ", "", i < 12 ? at(2009, 12, 1) : at(2020, 1, 1 + i % 28)));
  }
  // The text holds just the marks that the home credit can change, along with the call, so any
  // shift of the credit or the order shows up.
  auto summary = [](const QSOList& out) {
    std::vector<std::string> s;
    for (const auto& q : out) s.push_back(q.Call + " " + std::to_string(q.DXCQSO) + q.DXCode + std::to_string(q.DXQQSO));
    return s;
  };
  p.processParts = 1;
  const auto one = summary(p.ProcessQSOs(in));
  // The list has 48 contacts; the 8 with QZ9ZZ match nobody and are dropped.
  ASSERT_EQ(one.size(), 40u);
  // The text reads as DXCQSO 1, DXCode 291 and DXQQSO 0, the form of a credited home contact;
  // exactly one may exist.
  EXPECT_EQ(std::count(one.begin(), one.end(), "QA1ZZ 12910"), 1);
  // With 2 parts the second begins at i = 20 and credits a home contact of its own, which the
  // merge must take back. 60 parts are more than the 48 contacts, so some are empty.
  for (std::size_t parts : {2u, 3u, 7u, 16u, 60u}) {
    p.processParts = parts;
    EXPECT_EQ(summary(p.ProcessQSOs(in)), one) << parts;
    EXPECT_TRUE(p.dxcHomeUsed) << parts;
  }
}

// The member list writes entity 1 as "1", the log as "001": a home-entity
// member must not count as DX.
TEST(SkimmerProcessor, HomeEntityComparedInPaddedForm) {
  Member me = op();
  me.DXCode = "1";
  Member home = member("1", "QA1ZZ");
  home.DXCode = "1";
  auto p = engine({home}, me);
  auto out = p.ProcessQSOs({contact("QA1ZZ", ""), contact("QA1ZZ", "")});
  ASSERT_EQ(out.size(), 2u);
  // The record holds the padded code while both members hold "1"; comparing the raw texts would
  // call this contact DX.
  EXPECT_EQ(out[0].DXCC, "001");
  EXPECT_FALSE(out[0].DXQQSO);
  EXPECT_FALSE(out[1].DXQQSO);
  // As a home entity it earns the DXC credit on the first contact only.
  EXPECT_TRUE(out[0].DXCQSO);
  EXPECT_FALSE(out[1].DXCQSO);
}

TEST(SkimmerProcessor, PrefixOfTheFirstMatchedPartCaseKept) {
  Member a = member("1234", "QA1ABC");
  Member b = member("2", "Q1ABC");
  Member c = member("3", "QAB1X");
  Member z = member("4", "QA1ZZ");
  Member x = member("5", "QX1");
  struct Case {
    std::string call;
    bool strict;
    std::string pfxCall, pfx, pts;
  };
  // "QAB1X" gives "QA" because its third character is a letter. "qa1abc" is matched in upper case,
  // yet the prefix keeps the case of the log.
  const Case cases[] = {
      {"QA1ABC", false, "QA1ABC", "QA1", "1234"},
      {"qa1abc", false, "qa1abc", "qa1", "1234"},
      {"Q1ABC", false, "Q1ABC", "Q1", "2"},
      {"QAB1X", false, "QAB1X", "QA", "3"},
      {"QY9/QA1ZZ", false, "QY9", "QY9", "4"},  // non-strict: an unindexed part trusts the number
      {"QY9/QA1ZZ", true, "QA1ZZ", "QA1", "4"},
  };
  auto p = engine({a, b, c, z, x});
  for (const auto& tc : cases) {
    p.strict = tc.strict;
    // No number is logged, so the member comes from the call. For "QY9/QA1ZZ" only the second part
    // is indexed, which gives member 4; the prefix rule then walks the parts again with that
    // number.
    auto out = p.ProcessQSOs({contact(tc.call, "")});
    ASSERT_EQ(out.size(), 1u) << tc.call;
    EXPECT_EQ(out[0].PfxCall, tc.pfxCall) << tc.call;
    EXPECT_EQ(out[0].Pfx, tc.pfx) << tc.call;
    EXPECT_EQ(out[0].PfxPts, tc.pts) << tc.call;
  }
  // Before 2013 nothing is credited.
  p.strict = false;
  EXPECT_EQ(p.ProcessQSOs({contact("QA1ABC", "", at(2012, 12, 31))}).at(0).Pfx, "");
  // Unlike the main engine, which takes the longest part and upper-cases it.
  EXPECT_EQ(awards::ExtractPrefix("qy9/qa1zz"), "QA1");
}

TEST(SkimmerProcessor, QRPRagChewAndKeyTypes) {
  auto p = engine({member("1", "QA1ZZ")});
  struct Case {
    std::string tx, rx, on, off, key;
    bool qrp1, qrp2, rc;
    int mins;
    bool tlv;
  };
  // The first row sits on each limit: 5 watts on both sides and exactly 30 minutes over midnight.
  // The second just misses them with 5.01 watts and 1799 seconds, which round down to 29 minutes.
  const Case cases[] = {
      {"5", "5.0", "2350", "0020", " b ", true, true, true, 30, true},
      {"5.01", "1", "120000", "122959", "cootie", false, false, false, 0, false},
      {"", "1", "1200", "", "SS", false, false, false, 0, true},
      {"0.5", "", "1200", "1300", "sk", true, false, true, 60, true},
      {"abc", "1", "2500", "2600", "", false, false, false, 0, false},  // times past 2359
      {"-1", "1", "1200", "1200", "", false, false, false, 0, false},
  };
  for (const auto& tc : cases) {
    QSO q = contact("QA1ZZ", "");
    q.TxPwr = tc.tx;
    q.RxPwr = tc.rx;
    q.TimeOn = tc.on;
    q.TimeOff = tc.off;
    q.KeyType = tc.key;
    auto r = p.ProcessQSOs({q}).at(0);
    SCOPED_TRACE(tc.tx + "/" + tc.on + "/" + tc.key);
    EXPECT_EQ(r.QRPx1QSO, tc.qrp1);
    EXPECT_EQ(r.QRPx2QSO, tc.qrp2);
    EXPECT_EQ(r.RagChewQSO, tc.rc);
    // The second row expects 0 and not 29, because the minutes are stored only when the rule is
    // met.
    EXPECT_EQ(r.RagChewMins, tc.mins);
    EXPECT_EQ(r.TLVQSO, tc.tlv);
  }
  // One day before the rule's start, so even a recognised key type earns nothing.
  QSO early = contact("QA1ZZ", "", at(2018, 11, 9));
  early.KeyType = "BUG";
  EXPECT_FALSE(p.ProcessQSOs({early}).at(0).TLVQSO);
}

TEST(SkimmerProcessor, AspenEntity) {
  // The contacts carry no state, so the province comes from the member's SPC.
  Member on = member("1", "QA1ZZ", "ON");
  Member yt = member("2", "QA2ZZ", "YT");
  auto p = engine({on, yt});
  struct Case {
    std::string call, band;
    Time t;
    std::string want;
  };
  // A bare "40" counts like "40M", as the band is normalised first, while 60m is refused. The two
  // YT rows surround that entity's own start: the last day of 2013 fails and midnight of
  // 2014-01-01 counts.
  const Case cases[] = {
      {"QA1ZZ", "40M", at(2010, 1, 1), "ON"},
      {"QA1ZZ", "40", at(2010, 1, 1), "ON"},
      {"QA1ZZ", "60m", at(2010, 1, 1), ""},
      {"QA1ZZ", "40m", at(2009, 8, 31), ""},
      {"QA2ZZ", "40m", at(2013, 12, 31), ""},  // a late entity
      {"QA2ZZ", "40m", at(2014, 1, 1, 0), "YT"},
  };
  for (const auto& tc : cases) {
    QSO q = contact(tc.call, "", tc.t);
    q.Band = tc.band;
    EXPECT_EQ(p.ProcessQSOs({q}).at(0).AspenEntity, tc.want) << tc.call << " " << tc.band;
  }
}

TEST(SkimmerHelpers, CalculateDuration) {
  struct Case {
    std::string on, off;
    int want;
  };
  // "1200xx" has six characters, so "xx" is read as seconds and spoils the time, while "12000099"
  // uses only its first six. "2400" and "1260" are out of range, and "120" is too short.
  const Case cases[] = {
      {"2350", "0020", 30}, {"120000", "122959", 29}, {"1200", "1200", 0}, {"0000", "2359", 1439},
      {"120", "1300", 0},   {"12ab", "1300", 0},      {"2400", "0100", 0}, {"1260", "1300", 0},
      {"1200xx", "1300", 0}, {"12000099", "1300", 60},
  };
  for (const auto& tc : cases) EXPECT_EQ(calculateDuration(tc.on, tc.off), tc.want) << tc.on << "-" << tc.off;
}

TEST(SkimmerHelpers, SmallConversions) {
  EXPECT_EQ(normalizeDXCC("1"), "001");
  EXPECT_EQ(normalizeDXCC("291"), "291");
  EXPECT_EQ(normalizeDXCC(""), "");
  EXPECT_EQ(normalizeDXCC("x1"), "x1");
  EXPECT_EQ(normalizeSkimmerTLVKeyType(" bug "), "BUG");
  EXPECT_EQ(normalizeSkimmerTLVKeyType("S"), "SK");
  EXPECT_EQ(normalizeSkimmerTLVKeyType("straight"), "");
  EXPECT_EQ(bandNumber("20M"), 20);
  EXPECT_EQ(bandNumber("70cm"), 0);
  EXPECT_EQ(bandNumber("m"), 0);
  // A single character is too short for either prefix length, so the result is empty and not "Q".
  EXPECT_EQ(skimmerPrefix("Q"), "");
}

}  // namespace
}  // namespace vorq::skimmer
