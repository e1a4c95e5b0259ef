/*
 * Tests the road from logged contacts to the full award progress record, from the inside outwards.
 * The first groups turn contacts, member lists and rosters into the engine's own forms, the next
 * check the level arithmetic, and then award lists become rows, band lines and Aspen tiers. The
 * last groups run FullProgressService over in-memory logs, members and rosters whose contents a
 * test changes between calls. The fixture shares these sources with the service through pointers
 * and callbacks, so a change shows at the next call. Where the logs carry a change stamp, the
 * tests also count how often a record is computed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/json/serialize.hpp>

#include "app/awards/full_progress.hpp"
#include "app/awards/testing.hpp"
#include "awards/testing.hpp"

namespace vorq::app {
namespace {

using awards::testing::D;

// ---------------------------------------------------------------- fixtures

membership::Member Mem(std::string nr, std::string call, std::string other = "") {
  // One number fills both number fields, so a member built here has no suffix to tell them apart.
  // The join date lies years before the contacts that Q dates, so no contact comes before its
  // member joined.
  membership::Member m;
  m.VORQ = m.VORQNr = nr;
  m.Call = std::move(call);
  m.OtherCalls = std::move(other);
  m.SPC = "MA";
  m.JoinDate = D(2000, 1, 1);
  return m;
}

// The defaults, 20m and CW, pass the engine's contact filter, so a test names band or mode just
// where they matter. The number goes in as logged, blanks and suffixes included, because the
// conversion has to deal with them.
model::QSO Q(std::string call, std::string nr, std::string band = "20m", std::string mode = "CW") {
  model::QSO q;
  q.Call = call;
  q.VORQ = nr;
  q.Date = D(2024, 3, 5);
  q.Band = band;
  q.Mode = mode;
  return q;
}

// The key must suit the award: the tests key Dovrane and TLV by member number, but WAS and WASD by
// callsign. Bands holds the endorsement level for each band, beside the award's own level.
roster::Roster::Entry Entry(std::string key, std::int64_t level, roster::EndorsementMap bands = {}) {
  return {std::move(key), roster::MemberAward{.Level = level, .Endorsements = std::move(bands)}};
}

// The map is taken by value so that its entry lists can be moved into the rosters. An award type
// left out of the map has no roster at all, which differs from a roster without entries.
std::shared_ptr<roster::AllRosters> Rosters(std::map<std::string, std::vector<roster::Roster::Entry>> by) {
  auto set = std::make_shared<roster::AllRosters>();
  for (auto& [type, entries] : by) set->Rosters[type] = std::make_shared<roster::Roster>(std::move(entries));
  return set;
}

// Holds the logs as plain members that a test edits directly. There is no lock around them, so a
// test must change them while no call is running.
class MemoryLogs final : public AwardLogAccess {
 public:
  model::LogFile open;
  std::optional<model::LogFile> alternate;
  // None: the logs cannot tell their changes. A test that sets it raises it
  // at each change, as the log room does.
  std::optional<AwardLogsStamp> stamp;
  // Counts readings of the stamp. It is mutable because changeStamp is const, and atomic because
  // one test watches it from the main thread while callers on other threads raise it.
  mutable std::atomic<int> stampReads{0};
  void readAwardLogs(const Reader& f) const override { f(alternate ? &*alternate : nullptr, open); }
  void clearSkippedQSOs() const override {}
  void trackSkippedQSO(const model::QSO&, std::string_view) const override {}
  std::optional<AwardLogsStamp> changeStamp() const override {
    ++stampReads;
    return stamp;
  }
};

// The pointer starts out null, which stands for rosters that were never loaded. A test replaces
// the whole set rather than editing it.
class FixedRosters final : public AwardRosters {
 public:
  roster::AllRostersPtr set;
  roster::AllRostersPtr getRosters() const override { return set; }
};

skimmer::ProcessedQSO P(std::string nr, std::string band = "20m") {
  skimmer::ProcessedQSO p;
  p.VORQNr = std::move(nr);
  p.Band = std::move(band);
  return p;
}
// Numbers run from 1 to n without a repeat, so the length of the list is also its count of
// distinct members.
skimmer::QSOList List(int n, const std::string& band = "20m") {
  skimmer::QSOList l;
  for (int i = 0; i < n; ++i) l.push_back(P(std::to_string(i + 1), band));
  return l;
}

std::string Json(const auto& v) { return boost::json::serialize(util::json::toValue(v)); }

// ---------------------------------------------------------------- converters

TEST(SkimmerInput, ContactFilterAndMemberNumber) {
  // Each row gives mode, band and logged number, then whether the contact is kept and which plain
  // number comes out. A number that does not parse has two outcomes: "12A4" drops the contact,
  // while "1234Hx8" and a missing number keep it with an empty VORQPre. A suffix as in "1234H" is
  // cut to "1234".
  struct Case {
    std::string mode, band, vorq;
    bool kept;
    std::string pre;
  } cases[] = {
      {"cw", "20m", "1234", true, "1234"},   {"CW", " ", "1234", false, ""},     {"SSB", "20m", "1234", false, ""},
      {"CW", "20m", "1234Hx8", true, ""},    {"CW", "20m", "1234H", true, "1234"}, {"CW", "20m", "12A4", false, ""},
      {"CW", "20m", "", true, ""},           {"CW", "20m", " 77 ", true, "77"},
      {"\uff23\uff37", "20m", "1", false, ""},  // full-width letters are not CW
  };
  // Keeping or dropping is asserted first, since the fields can be read only when the optional
  // holds a contact.
  for (const auto& c : cases) {
    auto s = skimmer::qsoToSkimmer(Q("QX1AB", c.vorq, c.band, c.mode));
    ASSERT_EQ(s.has_value(), c.kept) << c.mode << "|" << c.band << "|" << c.vorq;
    if (s) {
      EXPECT_EQ(s->VORQPre, c.pre) << c.vorq;
      // VORQ stays exactly as logged: for " 77 " the blanks remain here, while VORQPre is the
      // trimmed "77".
      EXPECT_EQ(s->VORQ, c.vorq);
    }
  }
}

TEST(SkimmerInput, FieldForms) {
  model::QSO q = Q("QX1AB", "1");
  // Takes a copy of the contact and unwraps the result unchecked. That holds because this contact
  // is CW on 20m with a plain number and so passes the filter.
  auto field = [](model::QSO q) { return *skimmer::qsoToSkimmer(q); };
  // Zero means no entity and gives an empty text; other codes are padded to three digits, so 1
  // becomes "001" and 291 stays as it is.
  q.DXCC = 0;
  EXPECT_EQ(field(q).DXCC, "");
  q.DXCC = 1;
  EXPECT_EQ(field(q).DXCC, "001");
  q.DXCC = 291;
  EXPECT_EQ(field(q).DXCC, "291");
  EXPECT_EQ(field(q).TxPwr, "");
  q.HasTXPower = true;
  // Power becomes plain decimal text without trailing zeros or an exponent: 5.0 gives "5" and
  // 0.0001 stays "0.0001". Until HasTXPower is set the text is empty, whatever the number says.
  for (auto [v, text] : std::initializer_list<std::pair<double, const char*>>{
           {5.0, "5"}, {2.5, "2.5"}, {0.0001, "0.0001"}, {100.0, "100"}}) {
    q.TXPower = v;
    EXPECT_EQ(field(q).TxPwr, text);
  }
  EXPECT_EQ(field(q).TimeOn, "");
  q.TimeOn = model::TimeOfDay::FromHMS(7, 5, 9);
  // Midnight is a real time and must come out as "000000". Only a time that was never set gives
  // the empty text checked above.
  q.TimeOff = model::TimeOfDay::FromHMS(0, 0, 0);
  EXPECT_EQ(field(q).TimeOn, "070509");
  EXPECT_EQ(field(q).TimeOff, "000000");
  EXPECT_EQ(field(q).QSODate, std::chrono::sys_days(D(2024, 3, 5)));
}

TEST(SkimmerInput, LongLogKeepsLogOrder) {
  std::vector<model::QSO> log;
  for (int i = 0; i < 30000; ++i) log.push_back(Q("QX" + std::to_string(i), std::to_string(i + 1), "20m",
                                                  i % 3 == 0 ? "SSB" : "CW"));
  // A third of the 30000 contacts are SSB and fall away, which leaves 20000. Numbers rise with the
  // log position, so a strictly rising sequence shows that nothing was reordered or taken twice.
  auto out = skimmer::qsosToSkimmer(log);
  ASSERT_EQ(out.size(), 20000u);
  for (std::size_t i = 1; i < out.size(); ++i)
    ASSERT_LT(std::stoi(out[i - 1].VORQ), std::stoi(out[i].VORQ));
}

// Every field of an engine contact, for comparing whole records.
std::vector<std::string> Fields(const skimmer::QSO& s) {
  // The date goes in as its count since the epoch, so that a whole record compares as a list of
  // texts and a failure prints the field that differs.
  return {s.Call,    s.VORQ,       s.VORQPre, std::to_string(s.QSODate.time_since_epoch().count()),
          s.TimeOn,  s.TimeOff,    s.Band,    s.Mode,
          s.State,   s.Country,    s.DXCC,    s.TxPwr,
          s.RxPwr,   s.KeyType,    s.Comment, s.Name,
          s.QTH,     s.RSTRcvd,    s.RSTSent, s.Freq,
          s.Gridsquare};
}

// The buffer kept between runs gives each run the contacts of its log alone:
// a record written over keeps nothing of the contact it held before (long
// texts, times, powers), and one log several times the size of a stretch of
// the pool's work keeps its order.
TEST(SkimmerInput, KeptBufferGivesEachRunItsOwnLog) {
  // Fills the optional texts, times, powers and entity of a contact, so that a reused record has
  // something to leave behind. One contact in five is SSB and is refused; "cw" in small letters is
  // taken.
  auto full = [](int i) {
    model::QSO q = Q("QX" + std::to_string(i) + "AB", std::to_string(i + 1), i % 2 ? "40m" : "20m",
                     i % 5 == 0 ? "SSB" : "cw");
    q.Comment = "a comment long enough to live on the heap " + std::to_string(i);
    q.Name = "Name" + std::to_string(i);
    q.Country = "United States of America";
    q.TimeOn = model::TimeOfDay::FromHMS(i % 24, i % 60, 1);
    q.TimeOff = model::TimeOfDay::FromHMS(1, 2, 3);
    q.HasTXPower = q.HasRXPower = true;
    q.TXPower = 5 + i % 3;
    q.RXPower = 0.5;
    q.DXCC = 291;
    q.State = "MA";
    q.Date = D(2024, 1 + i % 12, 1 + i % 28);
    return q;
  };
  std::vector<model::QSO> big, small;
  for (int i = 0; i < 20000; ++i) big.push_back(full(i));
  // These contacts leave comment, name, times and powers unset, so a value left over from the big
  // log would show in the comparison. One in seven has the number "12A4" and is refused, which
  // shifts the positions of those after it.
  for (int i = 0; i < 9000; ++i) {
    model::QSO q = Q("QY" + std::to_string(i), i % 7 == 0 ? "12A4" : std::to_string(i * 3));
    q.Date = D(2023, 6, 1);
    small.push_back(q);
  }
  skimmer::SkimmerContacts buffer;
  // The order big, small, big makes the buffer shrink and grow again. Each round must equal a
  // conversion done without a buffer, both in length and field by field.
  for (const auto* log : {&big, &small, &big}) {
    // prepare comes before fill and gets two sizes: the length of the log and the number of
    // contacts that will pass the filter.
    buffer.prepare(log->size(), skimmer::SkimmerContacts::countTaken(*log));
    buffer.fill(*log);
    const auto& got = buffer.contacts();
    const auto want = skimmer::qsosToSkimmer(*log);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(Fields(got[i]), Fields(want[i])) << i;
  }
  // A fill larger than the room prepared for still takes every contact.
  buffer.prepare(0, 0);
  std::vector<model::QSO> grown = big;
  grown.insert(grown.end(), big.begin(), big.end());
  buffer.fill(grown);
  EXPECT_EQ(buffer.contacts().size(), 2 * skimmer::qsosToSkimmer(big).size());
  // Of 20000 contacts the 4000 with an index divisible by 5 are SSB, so 16000 are taken.
  EXPECT_EQ(skimmer::SkimmerContacts::countTaken(big), 16000u);
}

// Traces the precedence between calls. QX2AB is an old call of member 1 but the current call of
// member 2, so it leads to 2. QX9OLD is an old call of both, and the earlier member keeps it. Old
// calls are split at commas, trimmed and put in capitals, and empty pieces are dropped, yet the
// list of member 1 still names QX2AB.
TEST(SkimmerInput, MemberMapCurrentCallsWinOverOldCalls) {
  auto db = membership::BuildMemberDB({
      Mem("1", "qx1ab", " qx9old , ,QX2AB"),  // an old call that is member 2's current call
      Mem("2", "QX2AB", "qx9old"),
      Mem("3", "QX3AB"),
      Mem("4", "QX3AB"),  // the same current call: the later member
  });
  auto map = skimmer::buildSkimmerMemberMap(*db);
  EXPECT_EQ(map.at("QX1AB").PlainNumber, "1");
  EXPECT_EQ(map.at("QX2AB").PlainNumber, "2");
  EXPECT_EQ(map.at("QX9OLD").PlainNumber, "1");
  EXPECT_EQ(map.at("QX3AB").PlainNumber, "4");
  EXPECT_EQ(map.at("QX1AB").OldCalls, (std::vector<std::string>{"QX9OLD", "QX2AB"}));
  EXPECT_EQ(map.at("QX1AB").JoinDate, std::chrono::sys_days(D(2000, 1, 1)));
}

// The cache goes by the identity of the list and not by its contents: second equals first in
// substance but still causes a build. Both lists stay alive during the test, so they cannot share
// an address. A null list gives null and does not count as a build.
TEST(SkimmerInput, MemberMapBuiltOncePerListInstance) {
  skimmer::SkimmerMemberCache cache;
  EXPECT_EQ(cache.get(nullptr), nullptr);
  auto first = membership::BuildMemberDB({Mem("1", "QX1AB")});
  auto a = cache.get(first);
  EXPECT_EQ(cache.get(first), a);
  EXPECT_EQ(cache.builds(), 1u);
  auto second = membership::BuildMemberDB({Mem("1", "QX1AB")});
  auto b = cache.get(second);
  EXPECT_NE(b, a);
  EXPECT_EQ(cache.builds(), 2u);
  EXPECT_EQ(cache.get(second), b);
  EXPECT_EQ(cache.builds(), 2u);
}

// A null set gives empty holders for each award instead of failing. The roster named "RagChew"
// arrives as RC, and an award without a roster, such as Halvert here, stays empty.
TEST(SkimmerInput, Rosters) {
  auto none = skimmer::rostersToSkimmer(nullptr);
  EXPECT_TRUE(none.Dovrane.empty() && none.RC.empty() && none.TLV.empty());
  auto set = Rosters({{"Dovrane", {Entry("1", 3)}}, {"RagChew", {Entry("2", 5)}}, {"WAS", {Entry("QX1AB", 1)}}});
  auto r = skimmer::rostersToSkimmer(set.get());
  EXPECT_EQ(r.Dovrane, (skimmer::Rosters::Holders{{"1", 3}}));
  EXPECT_EQ(r.RC, (skimmer::Rosters::Holders{{"2", 5}}));
  EXPECT_EQ(r.WAS, (skimmer::Rosters::Holders{{"QX1AB", 1}}));
  EXPECT_TRUE(r.Halvert.empty());
}

// ---------------------------------------------------------------- level rules

TEST(ProgressRules, DXAndPrefix) {
  using Pairs = std::initializer_list<std::pair<std::int64_t, std::int64_t>>;
  // Levels are 10, then 25, then steps of 25. A count between two steps falls back to the lower
  // one, so 24 gives 10 and 74 gives 50, and below 10 there is no level.
  for (auto [n, level] : Pairs{{9, 0}, {10, 10}, {24, 10}, {25, 25}, {49, 25}, {50, 50}, {74, 50}, {75, 75},
                               {100, 100}})
    EXPECT_EQ(dxLevel(n), level) << n;
  // The next level after a held one: 0 leads to 10, 10 to 25, and from there on 25 is added.
  for (auto [m, next] : Pairs{{0, 10}, {10, 25}, {25, 50}, {50, 75}, {75, 100}}) EXPECT_EQ(dxNext(m), next) << m;
  // Level k needs one point more than k times 500000, so level 1 asks for 500001 and level 10 for
  // 5000001.
  for (auto [k, req] : Pairs{{1, 500001}, {10, 5000001}, {15, 7500001}, {20, 10000001}})
    EXPECT_EQ(prefixRequired(k), req) << k;
}

// Each row gives a count and a granted level, then the expected line. D counts 100 a level, but
// past level 10 moves in fives: 1100 qualifies for 10, and the next is 15 at 1500, 400 away. The
// next level starts from the higher of qualified and granted, so 900 with 20 granted aims at 25,
// or 2500. WAS has a single level, so at 50 the next stays 1 with nothing remaining. isNew means
// qualified lies above granted.
TEST(ProgressRules, OverallRows) {
  struct Case {
    std::string_view key;
    std::int64_t n, granted, qualified, next, required, remaining;
    bool isNew;
  } cases[] = {
      {"D", 1100, 0, 10, 15, 1500, 400, true},        {"D", 1500, 0, 15, 20, 2000, 500, true},
      {"D", 900, 20, 9, 25, 2500, 1600, false},       {"J", 450, 0, 2, 3, 600, 150, true},
      {"J", 2400, 0, 12, 13, 2600, 200, true},        {"WAS", 50, 0, 1, 1, 50, 0, true},
      {"WAS", 49, 0, 0, 1, 50, 1, false},             {"PREFIX", 500000, 0, 0, 1, 500001, 1, false},
      {"PREFIX", 5000000, 0, 10, 15, 7500001, 2500001, true}, {"DXC", 49, 0, 25, 50, 50, 1, true},
      {"DXQ", 100, 0, 100, 125, 125, 25, true},       {"RC", 3000, 0, 10, 15, 4500, 1500, true},
      {"QRPx1", 899, 0, 2, 3, 900, 1, true},          {"QRPx2", 150, 1, 1, 2, 300, 150, false},
  };
  for (const auto& c : cases) {
    // The rule is found by key and comes back as a pointer, so the null check must stop the test
    // before the rule is dereferenced.
    const AwardRowRule* rule = findAwardRowRule(c.key);
    ASSERT_NE(rule, nullptr) << c.key;
    BandProgress p = overallProgress(*rule, c.n, c.granted);
    EXPECT_EQ(p.band, "ALL");
    EXPECT_EQ(p.qualifiedLevel, c.qualified) << c.key << " " << c.n;
    EXPECT_EQ(p.nextLevel, c.next) << c.key << " " << c.n;
    EXPECT_EQ(p.nextRequired, c.required) << c.key << " " << c.n;
    EXPECT_EQ(p.remaining, c.remaining) << c.key << " " << c.n;
    EXPECT_EQ(p.isNew, c.isNew) << c.key << " " << c.n;
  }
}

// ---------------------------------------------------------------- rows from the engine

TEST(ProgressRows, ThirteenRowsFromTheLists) {
  skimmer::AwardMap lists;
  lists["D"] = List(1100);
  // One contact for each state except WY, all with the same member number: this award counts
  // states, so the repeated number must not lower the total of 49.
  skimmer::QSOList was;
  for (std::string_view s : awards::USStates)
    if (s != "WY") {
      was.push_back(P("1"));
      was.back().State = std::string(s);
    }
  lists["WAS"] = was;
  skimmer::QSOList pfx = {P("1"), P("2"), P("3")};
  // Prefix points arrive as text. 400000 and 100001 add up to 500001, exactly the first level, and
  // "n/a" adds nothing instead of failing the row.
  pfx[0].PfxPts = "400000";
  pfx[1].PfxPts = "100001";
  pfx[2].PfxPts = "n/a";
  lists["P"] = pfx;
  // The expected totals fit four points for a contact on 160m and half a point for the one on 6m:
  // ten times 4 plus 0.5 is 40.5 for QRPx1. QRPx2 takes only the five flagged contacts, which
  // gives 20.
  skimmer::QSOList qrp = List(10, "160m");
  for (int i = 0; i < 5; ++i) qrp[i].QRPx2QSO = true;
  qrp.push_back(P("99", "6m"));
  lists["QRP"] = qrp;
  skimmer::QSOList rc = {P("1"), P("2")};
  // The rag chew row adds up minutes and not contacts: 2000 and 1000 give 3000.
  rc[0].RagChewMins = 2000;
  rc[1].RagChewMins = 1000;
  lists["RC"] = rc;
  lists["DXC"] = std::string("not a list");  // counts as empty

  skimmer::Member me{.PlainNumber = "7", .Callsign = "QX7AB"};
  // Dovrane is looked up under the member number 7 and WAS under the call, which is why the member
  // carries both.
  auto set = Rosters({{"Dovrane", {Entry("7", 5)}}, {"WAS", {Entry("QX7AB", 1)}}});
  auto rows = buildProgressFromSkimmerAwards(lists, me, set.get());
  ASSERT_EQ(rows.size(), 13u);
  std::vector<std::string> keys;
  for (const auto& r : rows) keys.push_back(r.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"D", "H", "J", "WAS", "WASD", "WASH", "WASJ", "PREFIX", "DXC", "DXQ",
                                            "RC", "QRPx1", "QRPx2"}));
  EXPECT_EQ(rows[0].award, "Dovrane");
  EXPECT_EQ(rows[0].overall.progress, 1100);
  EXPECT_EQ(rows[0].overall.awardedLevel, 5);
  EXPECT_EQ(rows[3].overall.progress, 49);
  EXPECT_EQ(rows[3].overall.awardedLevel, 1);  // keyed by call
  EXPECT_EQ(rows[3].missingStates, (std::vector<std::string>{"WY"}));
  // No WASD list was given, so its row still appears and misses all 50 states.
  EXPECT_EQ(rows[4].missingStates.size(), 50u);
  EXPECT_TRUE(rows[0].missingStates.empty());
  EXPECT_EQ(rows[7].overall.progress, 500001);
  EXPECT_EQ(rows[7].overall.qualifiedLevel, 1);
  EXPECT_EQ(rows[8].overall.progress, 0);
  EXPECT_EQ(rows[8].baseUnit, 1);
  EXPECT_EQ(rows[10].overall.progress, 3000);
  EXPECT_EQ(rows[11].overall.progress, 40);  // 40.5 cut
  EXPECT_EQ(rows[12].overall.progress, 20);
  EXPECT_FALSE(rows[0].bands.has_value());
  // JSON: missingStates only where there are states; bands null.
  const std::string j = Json(rows[0]);
  EXPECT_EQ(j.find("missingStates"), std::string::npos);
  EXPECT_NE(j.find("\"bands\":null"), std::string::npos);
}

TEST(ProgressRows, TriLever) {
  skimmer::AwardMap lists;
  // 100 members on each list, 299 distinct among them.
  skimmer::QSOList sk = List(100), bug, ss;
  // The lists cover 1 to 100, 101 to 200 and 200 to 299. Each reaches its 100, but the shared 200
  // leaves 299 distinct members, one short of the 300 needed.
  for (int i = 0; i < 100; ++i) bug.push_back(P(std::to_string(101 + i)));
  for (int i = 0; i < 100; ++i) ss.push_back(P(std::to_string(200 + i)));  // 200 is also on the bug list
  lists["TLV_SK"] = sk;
  lists["TLV_BUG"] = bug;
  lists["TLV_SS"] = ss;
  skimmer::Member me{.PlainNumber = "7"};
  TLVProgressData t = buildTLVData(lists, me, nullptr);
  EXPECT_EQ(Json(t), R"({"skCount":100,"bugCount":100,"ssCount":100,"uniqueCount":299,"target":100,)"
                     R"("uniqueTarget":300,"qualified":false,"awardedLevel":0})");
  // Changing the shared 200 into 300 brings the distinct count to 300 and so qualifies. The map
  // holds a copy of the list, which is why the list is stored again afterwards.
  ss.front().VORQNr = "300";  // was also on the bug list
  lists["TLV_SS"] = ss;
  auto set = Rosters({{"TLV", {Entry("7", 2)}}});
  t = buildTLVData(lists, me, set.get());
  EXPECT_TRUE(t.qualified);
  EXPECT_EQ(t.awardedLevel, 2);
}

TEST(ProgressRows, VauntMonths) {
  std::vector<std::pair<int, unsigned>> asked;
  // Late on 31 January the months must be January 2025 and December 2024, so the step back crosses
  // the year and does not trip over the length of a month. The counter returns the month it was
  // asked for, and the counts 1 and 12 therefore show which month each line used.
  auto v = buildVAUNTData(std::chrono::sys_days(D(2025, 1, 31)) + std::chrono::hours(23), [&](int y, unsigned m) {
    asked.emplace_back(y, m);
    return static_cast<std::int64_t>(m);
  });
  EXPECT_EQ(Json(v), R"({"months":[{"name":"January","year":2025,"count":1},)"
                     R"({"name":"December","year":2024,"count":12}]})");
}

// ---------------------------------------------------------------- band endorsements

TEST(BandEndorsements, BandLines) {
  const AwardRowRule& d = *findAwardRowRule("D");
  // Member 7 holds level 5 with endorsements on 20m and 40m, member 8 has an entry at level 0, and
  // member 9 is at level 1. These base levels decide which qualified bands are flagged as new.
  auto set = Rosters({{"Dovrane", {Entry("7", 5, {{"20m", 3}, {"40m", 1}}), Entry("8", 0), Entry("9", 1)}}});
  // The bands are given out of order on purpose: lines come out from 6m up to 160m. 80m drops out
  // because its count is zero, and "ALL" because it is not a band.
  BandCounts counts = {{"160m", 150}, {"40m", 1000}, {"20m", 250}, {"6m", 100}, {"80m", 0}, {"ALL", 5000}};
  auto lines = buildBandProgress(set.get(), counts, d, "7");
  ASSERT_TRUE(lines);
  std::vector<std::string> bands;
  for (const auto& l : *lines) bands.push_back(l.band);
  EXPECT_EQ(bands, (std::vector<std::string>{"6m", "20m", "40m", "160m"}));
  // 20m: qualified 2, endorsement 3: the next level counts from 3.
  EXPECT_EQ((*lines)[1].qualifiedLevel, 2);
  EXPECT_EQ((*lines)[1].awardedLevel, 3);
  EXPECT_EQ((*lines)[1].nextLevel, 4);
  EXPECT_EQ((*lines)[1].nextRequired, 400);
  EXPECT_EQ((*lines)[1].remaining, 150);
  EXPECT_FALSE((*lines)[1].isNew);
  // 40m: qualified 10 above the award's granted level 5: not flagged.
  EXPECT_EQ((*lines)[2].qualifiedLevel, 10);
  EXPECT_FALSE((*lines)[2].isNew);
  // 6m: qualified 1, not endorsed, within the granted level: new.
  EXPECT_TRUE((*lines)[0].isNew);
  EXPECT_EQ((*lines)[0].target, 100);

  struct Case {
    std::string key;
    bool isNew;
  } cases[] = {{"8", true}, {"9", false}, {"nobody", false}};
  for (const auto& c : cases) {
    // Qualified 2 on the band: new under a base level 0, above a base level
    // 1 not flagged, without an entry not flagged.
    auto l = buildBandProgress(set.get(), {{"20m", 250}}, d, c.key);
    EXPECT_EQ((*l)[0].isNew, c.isNew) << c.key;
  }
  // Without rosters nothing is new or granted; without counts no lines.
  auto bare = buildBandProgress(nullptr, counts, d, "7");
  for (const auto& l : *bare) EXPECT_TRUE(!l.isNew && l.awardedLevel == 0) << l.band;
  // When no band has a count, the result is an empty optional and not an empty list, so the row
  // keeps its bands unset.
  EXPECT_FALSE(buildBandProgress(set.get(), {{"20m", 0}}, d, "7"));
}

TEST(BandEndorsements, AttachedFromTheSources) {
  membership::Member me = Mem("7", "QX7AB");
  me.DXCode = "";
  auto db = membership::BuildMemberDB({me});
  std::int64_t dxccAsked = -1;
  // One callback for each family of awards, each answering by row key and band. The dx callback
  // also receives the member's entity code, which the test records.
  EndorsementSources sources{
      .dhj = [](std::string_view nr) {
        EXPECT_EQ(nr, "7");
        return std::map<std::string, BandCounts>{{"D", {{"20m", 150}}}};
      },
      .was = [](std::string_view) { return std::map<std::string, BandCounts>{{"WASD", {{"40m", 50}}}}; },
      .dx = [&](std::string_view, std::int64_t dxcc) {
        dxccAsked = dxcc;
        return std::map<std::string, BandCounts>{{"DXC", {{"20m", 12}}}};
      },
      .qrp = [](std::string_view) {
        // Points may be fractional and are cut before the levels are worked out: 299.5 becomes
        // 299, so level 1 at 300 is still 1 away.
        return std::map<std::string, BandPoints>{{"QRPx1", {{"40m", 299.5}}}, {"QRPx2", {{"40m", 0.5}}}};
      },
      .ragChew = [](std::string_view) { return BandCounts{{"30m", 3000}}; },
  };
  std::vector<AwardProgress> rows;
  // Bare rows with just a name and a key are enough, because band lines are attached by key and do
  // not depend on the overall figures.
  for (const auto& r : awardRowRules()) rows.push_back({.award = std::string(r.award), .key = std::string(r.key)});
  auto set = Rosters({{"WASD", {Entry("QX7AB", 1, {{"40m", 1}})}}});
  // The call comes with blanks and in small letters and must still find member 7. The callbacks
  // then get the member number, while the WASD roster is searched by call.
  attachBandEndorsements(rows, db.get(), " qx7ab ", set.get(), sources);
  EXPECT_EQ(dxccAsked, 291);  // an empty DX code
  // The map points into rows, so rows must not grow or be reordered while these pointers are in
  // use.
  std::map<std::string, AwardProgress*> by;
  for (auto& r : rows) by[r.key] = &r;
  EXPECT_EQ((*by["D"]->bands)[0].qualifiedLevel, 1);
  EXPECT_EQ((*by["WASD"]->bands)[0].awardedLevel, 1);  // keyed by call
  EXPECT_EQ((*by["DXC"]->bands)[0].qualifiedLevel, 10);
  const BandProgress qrp = (*by["QRPx1"]->bands)[0];
  EXPECT_EQ(std::tuple(qrp.progress, qrp.qualifiedLevel, qrp.nextLevel, qrp.nextRequired, qrp.remaining),
            std::tuple(299, 0, 1, 300, 1));
  EXPECT_FALSE(by["QRPx2"]->bands);  // 0.5 points cut to 0
  const BandProgress rc = (*by["RC"]->bands)[0];
  EXPECT_EQ(std::tuple(rc.qualifiedLevel, rc.nextLevel, rc.nextRequired), std::tuple(10, 15, 4500));
  EXPECT_FALSE(by["H"]->bands);
  EXPECT_FALSE(by["PREFIX"]->bands);  // no source

  // Not a member, no list: nothing attached.
  std::vector<AwardProgress> untouched = {{.key = "D"}};
  // An unknown call and a null member list both return without touching the rows. The sources do
  // hold lines for "D", so bands that stay unset show that the lookup ended first.
  attachBandEndorsements(untouched, db.get(), "QX9ZZ", set.get(), sources);
  attachBandEndorsements(untouched, nullptr, "QX7AB", set.get(), sources);
  EXPECT_FALSE(untouched[0].bands);
}

// ---------------------------------------------------------------- Aspen

TEST(AspenTiers, OrangeRowsAndMissingEntities) {
  AspenStatusView st;
  st.yellow = {.achieved = true, .progress = 16, .target = 16, .toGo = 0};
  st.red = {.progress = 3, .target = 16, .toGo = 13};
  // Each of 20m and 40m gets its own Orange row with a target of 10: 4 on 40m leaves 6 to go, and
  // 12 on 20m leaves 0. 80m has no progress and gets no row, and neither does 6m in spite of its
  // 9.
  st.bands = {{"20m", 12}, {"40m", 4}, {"6m", 9}, {"80m", 0}};
  st.workedEntities = {"ON", "QC", "VE0"};
  // An Orange row for a band goes by the endorsement of that band and not by the level of the
  // entry. So 20m counts as awarded and 40m does not, though both belong to the same level 1
  // entry.
  auto set = Rosters({{"ASNO", {Entry("7", 1, {{"20m", 1}, {"40m", 0}})}}, {"ASNY", {Entry("7", 1)}}});
  AspenProgressData a = aspenProgressFor(set.get(), "7", st);
  std::vector<std::string> tiers;
  for (const auto& t : a.tiers) tiers.push_back(t.tier + ":" + t.band);
  EXPECT_EQ(tiers, (std::vector<std::string>{"Yellow:", "Orange:40m", "Orange:20m", "Red:", "Gold:"}));
  EXPECT_TRUE(a.tiers[0].awarded);
  EXPECT_FALSE(a.tiers[1].awarded);  // endorsement 0 on 40m
  EXPECT_EQ(std::tuple(a.tiers[2].toGo, a.tiers[2].achieved, a.tiers[2].awarded), std::tuple(0, true, true));
  EXPECT_EQ(a.tiers[1].toGo, 6);
  EXPECT_FALSE(a.tiers[3].awarded);
  EXPECT_EQ(a.missingEntities.size(), 13u);
  EXPECT_EQ(a.missingEntities.front(), "NS");
  EXPECT_EQ(a.missingEntities.back(), "VY9");

  // No band with progress: one Orange row without a band, awarded when the
  // roster holds the member.
  AspenStatusView none;
  // With all 16 entities worked nothing is missing, and the JSON then leaves the list out while
  // the total of 16 stays.
  for (std::string_view e : awards::AspenEntities) none.workedEntities.emplace_back(e);
  AspenProgressData b = aspenProgressFor(set.get(), "7", none);
  ASSERT_EQ(b.tiers.size(), 4u);
  EXPECT_EQ(Json(b.tiers[1]), R"({"tier":"Orange","progress":0,"target":10,"toGo":10,"achieved":false,"awarded":true})");
  EXPECT_EQ(Json(b).find("missingEntities"), std::string::npos);
  EXPECT_NE(Json(b).find("\"entityTotal\":16"), std::string::npos);
  // Without rosters the same single Orange row is still built but cannot count as awarded.
  EXPECT_FALSE(aspenProgressFor(nullptr, "7", none).tiers[1].awarded);
}

// ---------------------------------------------------------------- the whole record

struct FullProgress : ::testing::Test {
  // The sources are shared pointers, so a test can edit logs, members or rosters after a service
  // was built and the service will see it.
  std::shared_ptr<MemoryLogs> logs = std::make_shared<MemoryLogs>();
  std::shared_ptr<testing::LoggedNumbers> members = std::make_shared<testing::LoggedNumbers>();
  std::shared_ptr<FixedRosters> rosters = std::make_shared<FixedRosters>();
  // Unset means the operator chose no goals and the defaults apply. An empty list is a choice of
  // its own and is handed on as empty.
  std::optional<std::vector<std::string>> goals;
  bool stale = false;
  std::string myCall = "qx1ab";
  util::SysTime now{std::chrono::sys_days(D(2024, 3, 20))};

  // The callbacks capture the fixture by pointer, so a service must not outlive it. The logs, by
  // contrast, are co-owned by the service. Sources left empty are skipped, as the tests without an
  // Aspen callback show.
  FullProgressService Service(EndorsementSources sources = {}, VauntCounter vaunt = {}) {
    return FullProgressService(FullProgressEnv{
        .log = logs,
        .members = members,
        .rosters = rosters,
        .rostersStale = [this] { return stale; },
        .now = [this] { return now; },
        .myCallsign = [this] { return myCall; },
        .goals = [this] { return goals; },
        .vauntCount = std::move(vaunt),
        .endorsements = std::move(sources),
    });
  }

  // Builds 120 members, with member 1 as the operator. The log holds contacts with members 2 to
  // 101, exactly 100 of them and thus level 1 of Dovrane. Members 102 to 120 stay unworked, so a
  // test can add one and see the count rise.
  void SetUp() override {
    std::vector<membership::Member> list = {Mem("1", "QX1AB")};
    for (int k = 2; k <= 120; ++k) list.push_back(Mem(std::to_string(k), "QX" + std::to_string(k) + "AB"));
    members->db = membership::BuildMemberDB(std::move(list));
    logs->open.FilePath = "/logs/open.adi";
    for (int k = 2; k <= 101; ++k) logs->open.QSOs.push_back(Q("QX" + std::to_string(k) + "AB", std::to_string(k)));
  }
};

TEST_F(FullProgress, EmptyLogAnswersNoQSOsLoaded) {
  // The empty log is answered before anything else is looked at: rosterLoaded stays false although
  // a roster is set, and goals stay null instead of taking the defaults. The path of the log is
  // still reported.
  logs->open.QSOs.clear();
  rosters->set = Rosters({{"Dovrane", {Entry("1", 1)}}});
  EXPECT_EQ(Json(Service().GetFullAwardProgress()),
            R"({"success":true,"message":"No QSOs loaded","awards":null,"goals":null,"rosterLoaded":false,)"
            R"("rosterStale":false,"awardLogPath":"/logs/open.adi","awardLogIsWatchLog":false})");
}

TEST_F(FullProgress, RowsFromTheEngineWithEndorsementsAndGoals) {
  rosters->set = Rosters({{"Dovrane", {Entry("1", 1, {{"20m", 1}})}}});
  int dhjCalls = 0;
  auto service = Service({.dhj = [&](std::string_view) {
                           ++dhjCalls;
                           return std::map<std::string, BandCounts>{{"D", {{"20m", 100}}}};
                         }},
                         [](std::span<const model::QSO> qsos, int year, unsigned month) {
                           // Packs the number of contacts and the month into one figure. The 100
                           // contacts and March give 100003, which shows that the whole log was
                           // handed over for the right month.
                           return static_cast<std::int64_t>(qsos.size()) * 1000 + year * 0 + month;
                         });
  FullAwardProgressResult r = service.GetFullAwardProgress();
  EXPECT_EQ(r.message, "Award progress calculated");
  ASSERT_TRUE(r.awards);
  ASSERT_EQ(r.awards->size(), 13u);
  const AwardProgress& d = r.awards->front();
  EXPECT_EQ(d.overall.progress, 100);
  EXPECT_EQ(d.overall.qualifiedLevel, 1);
  EXPECT_EQ(d.overall.awardedLevel, 1);
  EXPECT_FALSE(d.overall.isNew);
  ASSERT_TRUE(d.bands);
  EXPECT_EQ((*d.bands)[0].awardedLevel, 1);
  EXPECT_EQ(dhjCalls, 1);
  ASSERT_TRUE(r.tlv);
  ASSERT_TRUE(r.vaunt);
  EXPECT_EQ(r.vaunt->months[0].count, 100003);
  EXPECT_EQ(r.vaunt->months[1].name, "February");
  EXPECT_FALSE(r.aspen);  // no Aspen status given
  EXPECT_EQ(r.goals, defaultProgressGoals());
  EXPECT_TRUE(r.rosterLoaded);
  EXPECT_FALSE(r.rosterStale);

  // An empty list must come out as [] and not be replaced by the defaults. The three calls also
  // run on one service, which the build count below relies on.
  goals = std::vector<std::string>{};
  EXPECT_NE(Json(service.GetFullAwardProgress()).find("\"goals\":[]"), std::string::npos);
  goals = std::vector<std::string>{"D", "RC"};
  EXPECT_EQ(service.GetFullAwardProgress().goals, goals);
  // The member map was built once for the list.
  EXPECT_EQ(service.memberCache().builds(), 1u);
}

TEST_F(FullProgress, EngineIsStrictAboutLoggedNumbers) {
  // A logged member number under a call the list does not know is refused.
  logs->open.QSOs.push_back(Q("QX999ZZ", "110"));
  EXPECT_EQ(Service().GetFullAwardProgress().awards->front().overall.progress, 100);
  // Number and call now belong to the same member. Member 110 was not in the log before, so the
  // contact counts and the total becomes 101.
  logs->open.QSOs.back().Call = "QX110AB";
  EXPECT_EQ(Service().GetFullAwardProgress().awards->front().overall.progress, 101);
}

// Calls are case-blind: a station logged in small letters is the same
// station, and its prefix is counted once, as the prefix award counts it.
TEST_F(FullProgress, PrefixPointsOnCallsOfAnyCase) {
  auto prefixPoints = [&] {
    // The record is held in a named variable because the loop walks through a list inside it; a
    // temporary would be gone before the first step.
    const FullAwardProgressResult r = Service().GetFullAwardProgress();
    for (const AwardProgress& a : *r.awards)
      if (a.key == "PREFIX") return a.overall.progress;
    ADD_FAILURE() << "no prefix row";
    // The type is spelled out because all returns of a lambda without a declared result must have
    // the same type.
    return std::int64_t{-1};
  };
  const std::int64_t base = prefixPoints();
  ASSERT_GT(base, 0);
  logs->open.QSOs.push_back(Q("qx2ab", "2", "40m"));
  logs->open.QSOs.push_back(Q(" Qx3Ab ", "3"));
  EXPECT_EQ(prefixPoints(), base);
}

TEST_F(FullProgress, EachCallSeesTheLogAsItIsNow) {
  // One service: the copy buffer of a call must not carry contacts into the
  // next.
  auto service = Service();
  EXPECT_EQ(service.GetFullAwardProgress().awards->front().overall.progress, 100);
  // The log falls from 100 contacts to 10, then to none, and then holds a single one. Anything
  // carried over from a longer log would show as a higher count or as a missing "No QSOs loaded".
  logs->open.QSOs.resize(10);
  EXPECT_EQ(service.GetFullAwardProgress().awards->front().overall.progress, 10);
  logs->open.QSOs.clear();
  EXPECT_EQ(service.GetFullAwardProgress().message, "No QSOs loaded");
  logs->open.QSOs.push_back(Q("QX7AB", "7"));
  EXPECT_EQ(service.GetFullAwardProgress().awards->front().overall.progress, 1);
}

TEST_F(FullProgress, NotAMemberOrNoRosters) {
  // The station call of the log goes before the operator's own call, which would have matched
  // member 1. The rows need an exact key and are therefore withheld.
  logs->open.StationCallsign = "QX1AB/P";  // a portable form is not a key of the map
  auto r = Service({.aspen = [](std::string_view) { return std::optional<AspenStatusView>(AspenStatusView{}); }})
               .GetFullAwardProgress();
  EXPECT_EQ(r.message, "Award progress calculated");
  EXPECT_FALSE(r.awards);
  EXPECT_FALSE(r.tlv);
  EXPECT_FALSE(r.vaunt);
  EXPECT_FALSE(r.rosterLoaded);
  // Rosters that were never loaded are reported as stale, even though the stale callback answers
  // false.
  EXPECT_TRUE(r.rosterStale);
  EXPECT_EQ(r.goals, defaultProgressGoals());
  const std::string j = Json(r);
  EXPECT_EQ(j.find("\"tlv\""), std::string::npos);
  EXPECT_EQ(j.find("\"vaunt\""), std::string::npos);
  // The Aspen tiers find the member through the list, which knows the
  // portable form.
  ASSERT_TRUE(r.aspen);
  EXPECT_EQ(r.aspen->tiers.size(), 4u);

  logs->open.StationCallsign = "";
  members->db = nullptr;
  EXPECT_FALSE(Service().GetFullAwardProgress().awards);
}

TEST_F(FullProgress, AlternateAwardLogIsTheSource) {
  logs->alternate = model::LogFile{.FilePath = "/logs/other.adi"};
  // The alternate log has one contact against 100 in the open log, so the progress alone tells
  // which of them was read.
  logs->alternate->QSOs = {Q("QX2AB", "2")};
  auto r = Service().GetFullAwardProgress();
  EXPECT_EQ(r.awardLogPath, "/logs/other.adi");
  EXPECT_TRUE(r.awardLogIsWatchLog);
  EXPECT_EQ(r.awards->front().overall.progress, 1);
  // The same file as the open log: the open log.
  logs->alternate->FilePath = "/logs/open.adi";
  // The alternate still holds its single contact, so a progress of 100 shows that the open log was
  // read once the paths are equal.
  r = Service().GetFullAwardProgress();
  EXPECT_FALSE(r.awardLogIsWatchLog);
  EXPECT_EQ(r.awards->front().overall.progress, 100);
}

// A service over logs that tell their changes: the record is computed once
// while nothing changes, and afresh after a change of anything it shows.
struct KeptProgress : FullProgress {
  int runs = 0;  // one status computation per computed record
  std::unique_ptr<FullProgressService> service;
  void SetUp() override {
    FullProgress::SetUp();
    // Giving the logs a stamp is what lets a record be kept. In the base fixture the stamp is
    // unset.
    logs->stamp = AwardLogsStamp{};
    // The service is built in place from the returned value, which needs no move constructor;
    // std::make_unique would need one. The counter returns the month as the count, so a change of
    // month is visible in the record.
    service.reset(new FullProgressService(Service({.dhj = [this](std::string_view) {
                              ++runs;
                              return std::map<std::string, BandCounts>{};
                            }},
                            [](std::span<const model::QSO>, int, unsigned month) { return std::int64_t{month}; })));
  }
};

TEST_F(KeptProgress, EachChangeOfAnInputGivesAFreshRecord) {
  const FullAwardProgressResult first = service->GetFullAwardProgress();
  EXPECT_EQ(Json(service->GetFullAwardProgress()), Json(first));
  EXPECT_EQ(runs, 1);

  // The changes pile up, so the order of the rows matters. The third case finds no progress
  // because the alternate log from the second, with its contact with member 2, is still in place
  // and the new list lacks that member. The unknown operator call comes last because it takes the
  // rows away.
  struct Case {
    const char* what;
    std::function<void()> change;
    std::function<void(const FullAwardProgressResult&)> check;
  } cases[] = {
      {"a contact added",
       [&] {
         logs->open.QSOs.push_back(Q("QX102AB", "102"));
         // A change in the logs is announced by hand through the stamp. The later cases leave it
         // alone: the service has to notice lists, rosters, goals, month and call by itself.
         ++logs->stamp->open;
       },
       [](const auto& r) { EXPECT_EQ(r.awards->front().overall.progress, 101); }},
      {"an alternate award log",
       [&] {
         logs->alternate = model::LogFile{.FilePath = "/logs/other.adi", .QSOs = {Q("QX2AB", "2")}};
         ++logs->stamp->slot;
       },
       [](const auto& r) {
         EXPECT_TRUE(r.awardLogIsWatchLog);
         EXPECT_EQ(r.awards->front().overall.progress, 1);
       }},
      {"another member list",
       [&] { members->db = membership::BuildMemberDB({Mem("1", "QX1AB"), Mem("3", "QX3AB")}); },
       [](const auto& r) { EXPECT_EQ(r.awards->front().overall.progress, 0); }},
      {"rosters",
       [&] { rosters->set = Rosters({{"Dovrane", {Entry("1", 2)}}}); },
       [](const auto& r) {
         EXPECT_TRUE(r.rosterLoaded);
         EXPECT_EQ(r.awards->front().overall.awardedLevel, 2);
       }},
      {"rosters grown old", [&] { stale = true; }, [](const auto& r) { EXPECT_TRUE(r.rosterStale); }},
      {"the goals", [&] { goals = std::vector<std::string>{"RC"}; },
       [](const auto& r) { EXPECT_EQ(r.goals, std::vector<std::string>{"RC"}); }},
      {"the month", [&] { now = util::SysTime(std::chrono::sys_days(D(2024, 4, 1))); },
       [](const auto& r) {
         ASSERT_TRUE(r.vaunt);
         EXPECT_EQ(r.vaunt->months[0].name, "April");
         EXPECT_EQ(r.vaunt->months[0].count, 4);
       }},
      {"the operator's call", [&] { myCall = "QX999ZZ"; }, [](const auto& r) { EXPECT_FALSE(r.awards); }},
  };
  int want = runs;
  for (const Case& c : cases) {
    c.change();
    const FullAwardProgressResult r = service->GetFullAwardProgress();
    // The status callback runs only for a known member. So a fresh record with rows raises the
    // expected count by one, while the record for the unknown call leaves it as it is.
    EXPECT_EQ(runs, r.awards ? ++want : want) << c.what;
    c.check(r);
    // And kept again until the next change.
    EXPECT_EQ(Json(service->GetFullAwardProgress()), Json(r)) << c.what;
  }
  // A day later in the same month changes nothing the record shows.
  myCall = "qx1ab";
  // Going back to the known call computes a fresh record. The count is taken after that, so the
  // step from 1 to 2 April is measured alone.
  service->GetFullAwardProgress();
  const int before = runs;
  now += std::chrono::days(1);
  service->GetFullAwardProgress();
  EXPECT_EQ(runs, before);
}

TEST_F(KeptProgress, CallersArrivingTogetherComputeOnce) {
  // The first run is held inside its status computation until a second
  // caller has started; the second must wait for the first's record.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Atomic because the callback raises it on a caller's thread while the main thread waits for it
  // to change.
  std::atomic<int> computations{0};
  FullProgressService held = Service({.dhj = [&](std::string_view) {
    // Only the first computation waits. A second one would run straight through and be counted, so
    // the test would fail on the count and not hang.
    if (computations++ == 0) released.wait();
    return std::map<std::string, BandCounts>{};
  }});
  FullAwardProgressResult a, b;
  std::thread first([&] { a = held.GetFullAwardProgress(); });
  while (computations == 0) std::this_thread::yield();
  // The second caller's reading of the stamp: it has arrived, and no record
  // is there to find.
  const int before = logs->stampReads;
  std::thread second([&] { b = held.GetFullAwardProgress(); });
  while (logs->stampReads == before) std::this_thread::yield();
  release.set_value();
  // Both threads are joined before a and b are read; until then the threads may still be writing
  // to them.
  first.join();
  second.join();
  EXPECT_EQ(computations, 1);
  EXPECT_EQ(Json(a), Json(b));
  EXPECT_EQ(a.awards->front().overall.progress, 100);
}

}  // namespace
}  // namespace vorq::app
