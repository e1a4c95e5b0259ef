/*
 * Scores small made-up logs and compares counts, multipliers, bonuses and written JSON with
 * figures worked out by hand or by a plain second reckoning. contacts() builds a log, refs() turns
 * it into the pointer list the scorer takes, input() wraps that with a sprint type and start, and
 * members() supplies the list behind the SPC and level lookups. Tests of computeSprintScore hand
 * it contacts already chosen, while those of scoreSprintFromBucket give it a window to apply. The
 * pointers lead back into the vector from contacts(), so it has to stay alive and keep its size
 * until scoring is done.
 */
#include "sprints/scoring.hpp"

#include <gtest/gtest.h>

#include <set>

#include "util/spc.hpp"
#include "util/text.hpp"

namespace vorq::sprints {
namespace {

using namespace std::chrono;

// Rows are written by position, so the order of these fields is part of the fixtures below. A row
// that sets the SPC has to fill comment and vorq first, while {"QX1A", "80M", 1300} stops early
// and keeps the defaults. A field inserted in the middle would shift the values of existing rows.
struct C {
  std::string call, band;
  // Clock digits read as a decimal number: 1230 is 12:30 and 0 is midnight. Write 00:30 as 30,
  // since a leading zero makes a C++ literal octal and 0030 would be 24.
  int hhmm = 0;  // start time on the fixture's day
  std::string comment = "", vorq = "", spc = "";
  // 10 January is the day kGrmStart falls on; rows for other windows name their own day.
  int day = 10;
};

// One fixture of contacts in January 2026.
std::vector<model::QSO> contacts(std::initializer_list<C> cs) {
  std::vector<model::QSO> out;
  for (const C& c : cs) {
    model::QSO q;
    q.Date = year_month_day{2026y, January, day{static_cast<unsigned>(c.day)}};
    // 1230 splits into 12 and 30, giving 12 * 3600 + 30 * 60 = 45000 seconds after midnight.
    q.TimeOn = model::TimeOfDay{(c.hhmm / 100) * 3600 + (c.hhmm % 100) * 60};
    q.Call = c.call;
    q.Band = c.band;
    q.Comment = c.comment;
    q.VORQ = c.vorq;
    q.SPC = c.spc;
    out.push_back(std::move(q));
  }
  return out;
}

// The result owns nothing. Growing qs afterwards, or passing a temporary vector and keeping the
// result, would leave the pointers dangling.
std::vector<const model::QSO*> refs(const std::vector<model::QSO>& qs) {
  std::vector<const model::QSO*> out;
  for (const auto& q : qs) out.push_back(&q);
  return out;
}

// Four members that between them cover the level cases: 100 has only the first level, 200 only the
// second, 300 all three on different dates, and 400 none.
membership::MemberDBPtr members() {
  auto date = [](int y, unsigned m, unsigned d) { return membership::Date{year{y}, month{m}, day{d}}; };
  std::vector<membership::Member> rows;
  // The returned reference points into rows, and the next add may reallocate it. Set the dates
  // straight away, before adding another member.
  auto add = [&](std::string nr, std::string call, std::string spc) -> membership::Member& {
    membership::Member m;
    m.VORQ = m.VORQNr = nr;
    m.Call = call;
    m.SPC = spc;
    rows.push_back(m);
    return rows.back();
  };
  add("100", "QX1D", "MA").DovrDate = date(2020, 1, 1);
  add("200", "QX1H", "TX").HalvDate = date(2020, 1, 1);
  {
    // The block ends the life of j before the next add could invalidate it.
    auto& j = add("300", "QX1J", "DL");
    j.DovrDate = date(2019, 1, 1);
    j.JorvDate = date(2026, 1, 11);  // reached during the window: not held at its start
    j.HalvDate = date(2021, 1, 1);
  }
  add("400", "QX1N", "ON");
  return membership::BuildMemberDB(std::move(rows));
}

// The window runs 36 hours, from Saturday noon to the midnight that ends Sunday. Its start also
// serves as the date at which levels are looked up.
const Instant kGrmStart = sys_days{2026y / January / 10} + 12h;
const Instant kGrmEnd = sys_days{2026y / January / 12};

// Sets only what the tests share. Lookups, point values and bonus call stay at their defaults, so
// a test that checks one of them has to fill it in.
SprintScoreInput input(std::string type, const std::vector<const model::QSO*>& qs) {
  SprintScoreInput in;
  in.contacts = qs;
  in.sprintType = std::move(type);
  in.start = kGrmStart;
  return in;
}

// The rows start at 00:00 although input() gives a start of 12:00, and they still count:
// computeSprintScore leaves the window to its caller.
TEST(SprintScore, DeduplicationBandsAndMultipliers) {
  auto qs = contacts({{"QX1A", "40M", 0, "", "", "MA"},
                      {"qx1a ", "40m", 0, "", "", "MA"},  // same call and band
                      {"QX1A", "20M", 0, "", "", "MA"},
                      {"QX1B", "40M", 0, "", "", "TX"},
                      {"QX1C", "40M", 0, "", "", " ny "},
                      {"QX1E", "30m", 0, "", "", "CA"},  // WARC: nothing at all
                      {"QX1F", "", 0, "", "", "CA"},
                      {"", "40M", 0, "", "", "CA"},
                      {"QX1G", "40M", 0, "", "", "NONE"},  // no multiplier
                      {"QX1N", "40M", 0, "", "", ""}});
  auto r = refs(qs);
  ScoreboardResult s = computeSprintScore(input("QDR", r));
  // Six remain of ten: QX1A on two bands, then QX1B, QX1C, QX1G and QX1N on one each. A contact
  // without a multiplier still counts as a contact.
  EXPECT_EQ(s.qsoCount, 6);
  ASSERT_TRUE(s.multipliers);
  EXPECT_EQ(*s.multipliers, (std::vector<std::string>{"MA", "NY", "TX"}));
  // 6 contacts times 3 multipliers, with no bonus.
  EXPECT_EQ(s.total, 18);
  EXPECT_EQ(s.bandsByCall->at("QX1A"), (std::vector<std::string>{"20M", "40M"}));

  // The member list: the DX member's empty SPC counts the member's own; a
  // contact's Canadian code beats the list.
  auto db = members();
  auto in = input("QDR", r);
  in.spcOf = spcLookupFor(db.get());
  ScoreboardResult withList = computeSprintScore(in);
  // ON comes from QX1N, whose contact has no SPC of its own but whose member entry does.
  EXPECT_EQ(*withList.multipliers, (std::vector<std::string>{"MA", "NY", "ON", "TX"}));

  // LPW counts every contact given and nothing else.
  ScoreboardResult lpw = computeSprintScore(input("LPW", r));
  EXPECT_EQ(lpw.qsoCount, 10);
  EXPECT_EQ(lpw.total, 0);
  EXPECT_FALSE(lpw.multipliers);
}

// Calls alike in their first bytes, shorter or longer than eight, and with
// bytes above ASCII come out in byte order, each with its bands.
TEST(SprintScore, BandsByCallInByteOrder) {
  // "QX1ABCDE" is exactly eight bytes long and several others extend it, so comparing the first
  // eight bytes alone cannot order them. "QX1ABCDE/P" belongs before "QX1ABCDE0", because the
  // slash is one byte below the zero.
  const std::vector<std::string> calls = {"QX1ABCDEFGH", "QX1ABCDE", "QX1ABCDE/P", "QX1ABCDEF", "QX1ABCD",
                                          "QX1ABCDE0",   "3D2AB",    "\xC3\x89QX1", "QX1ABCDE\xC3\x89", "Q",
                                          "QX1ABCDEFGA", "QX1ABCDE/M"};
  std::vector<model::QSO> qs;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Logged as 40M then 20M, so the expected 20M, 40M shows that the bands are sorted and not
    // kept in log order.
    for (const char* band : {"40M", "20M"}) {
      model::QSO q;
      q.Date = year_month_day{2026y, January, day{10}};
      q.TimeOn = model::TimeOfDay{static_cast<std::int32_t>(13 * 3600 + i * 60)};
      q.Call = calls[i];
      q.Band = band;
      qs.push_back(std::move(q));
    }
  }
  const ScoreboardResult s = computeSprintScore(input("QDR", refs(qs)));
  ASSERT_TRUE(s.bandsByCall);
  // std::string compares bytes as unsigned values, so the set gives the wanted order even for
  // bytes above ASCII, which sort after the letters.
  const std::set<std::string> want(calls.begin(), calls.end());
  std::vector<std::string> got;
  for (const auto& [call, bands] : *s.bandsByCall) {
    got.push_back(call);
    EXPECT_EQ(bands, (std::vector<std::string>{"20M", "40M"})) << call;
  }
  EXPECT_EQ(got, std::vector<std::string>(want.begin(), want.end()));
  // Walking the map does not prove that a search by key works, so each call is also looked up.
  for (const std::string& call : calls) EXPECT_TRUE(s.bandsByCall->contains(call)) << call;
}

// The member list is asked after the pass, once per call and per number:
// the score is the one of asking it for each contact, on a varied fixture
// (own US and Canadian codes, DX codes the list overrides or not, empty and
// "NONE" codes, one call logged with several codes, numbers with suffixes).
TEST(SprintScore, MemberLookupsOncePerCallGiveThePerContactScore) {
  static const char* const kCalls[] = {"QX1D", "qx1h", "QX1J", "QX1N", "QX9Z", "QX1D/P", "QX7Y", "QX1J "};
  static const char* const kBands[] = {"40m", "20M", "80m", "30m", "15m"};
  static const char* const kSPCs[] = {"MA", " ny ", "DL", "", "NONE", "on", "ja", "XX"};
  static const char* const kNumbers[] = {"100", "200H", "300", "400x", "", "NONE", "999", "#100"};
  std::vector<model::QSO> qs;
  for (int i = 0; i < 120; ++i) {
    model::QSO q;
    q.Date = year_month_day{2026y, January, day{10}};
    q.TimeOn = model::TimeOfDay{13 * 3600 + i * 60};
    // The factors 5, 3 and 7 share no divisor with 8, so each run of eight contacts takes every
    // call, SPC and number once. The band changes per run, and i / 8 shifts the SPCs so that a
    // call meets different codes. After 40 contacts the call and band pairs repeat, which makes
    // the last 80 duplicates.
    q.Call = kCalls[(i * 5) % 8];
    q.Band = kBands[(i / 8) % 5];
    q.SPC = kSPCs[(i * 3 + i / 8) % 8];
    q.VORQ = kNumbers[(i * 7) % 8];
    qs.push_back(std::move(q));
  }
  const auto db = members();
  const auto refsOfAll = refs(qs);
  SprintScoreInput in = input("GRM", refsOfAll);
  const SpcLookup spcOf = spcLookupFor(db.get());
  const LevelLookup levelOf = levelLookupFor(db.get());
  int spcAsks = 0, levelAsks = 0;
  // The wrappers count only the scorer's questions. The reckoning below calls spcOf and levelOf
  // directly, so it leaves both counters alone.
  in.spcOf = [&](std::string_view call) {
    ++spcAsks;
    return spcOf(call);
  };
  in.levelOf = [&](std::string_view number, Instant date) {
    ++levelAsks;
    return levelOf(number, date);
  };
  const ScoreboardResult got = computeSprintScore(in);

  // Asked for each contact, as the rule reads.
  std::set<std::pair<std::string, std::string>> worked;
  std::set<std::string> calls, multipliers, numbers;
  std::int64_t count = 0, d = 0, h = 0, j = 0;
  for (const model::QSO& q : qs) {
    const std::string call = util::Normalize(q.Call.view()), band = util::Normalize(q.Band.view());
    // 28 contacts get past this line: seven calls, "QX1J" and "QX1J " being one, on four bands.
    // The band test comes first so that a 30M contact is not entered in worked.
    if (band == "30M" || !worked.emplace(call, band).second) continue;
    ++count;
    calls.insert(call);
    const std::string m = util::canonicalMultiplierSPC(spcOf(call), q.SPC.view());
    if (!m.empty() && m != "NONE") multipliers.insert(m);
    std::string number;
    // Only leading digits make a number: "200H" gives 200 and "400x" gives 400, while "#100" and
    // "NONE" give nothing.
    for (char c : util::TrimSpace(q.VORQ.view())) {
      if (c < '0' || c > '9') break;
      number += c;
    }
    // This stands after the multiplier step on purpose: a contact with no number, or one already
    // seen, still brings its multiplier and loses only the level credit.
    if (number.empty() || !numbers.insert(number).second) continue;
    const std::string level = levelOf(number, kGrmStart);
    d += level == "D";
    h += level == "H";
    j += level == "J";
  }
  EXPECT_EQ(got.qsoCount, count);
  EXPECT_EQ(got.multipliers, std::vector<std::string>(multipliers.begin(), multipliers.end()));
  EXPECT_EQ(std::vector<std::int64_t>({got.dCount, got.hCount, got.jCount}), std::vector<std::int64_t>({d, h, j}));
  EXPECT_EQ(got.total, got.qsoCount * static_cast<std::int64_t>(multipliers.size()) + got.bonusPoints);
  EXPECT_EQ(got.bandsByCall->size(), calls.size());
  EXPECT_GE(got.multiplierCount, 4);  // the fixture reaches both sides of the rule
  // An upper bound, so the scorer may ask for fewer calls than it worked, but not twice for one.
  EXPECT_LE(spcAsks, static_cast<int>(calls.size()));
  // Five questions are expected, for 100, 200, 300, 400 and 999. Numbers outside the member list
  // are asked for too.
  EXPECT_EQ(levelAsks, static_cast<int>(numbers.size()));
}

// Points for a level are its value times the number of distinct members at it, and the bonus
// station pays once per band. A setting of 0 stands for the default value, while a negative one is
// used as it is.
TEST(SprintScore, LevelsBonusStationAndPointSettings) {
  auto qs = contacts({{"QX1D", "40M", 0, "", "100", "MA"},
                      {"QX1D", "20M", 0, "", "100D", "MA"},  // one member number, once
                      {"QX1D", "80M", 0, "", "100", "MA"},
                      {"QX1H", "40M", 0, "", "200H", "TX"},
                      {"QX1J", "40M", 0, "", " 300 ", ""},   // third level only from the 11th
                      {"QX1Z", "40M", 0, "", "999", "ME"},   // not in the list
                      {"QX1Y", "40M", 0, "", "NONE", "ME"},
                      {"QX1VQR", "40M", 0, "", "", "VA"},
                      {"qx1vqr", "20m", 0, "", "", "VA"},
                      {"QX1VQR", "20M", 0, "", "", "VA"}});
  auto r = refs(qs);
  auto db = members();
  const struct {
    PointValues points;
    // Expected points. In the last row, two members at -1 give -2 and the station's two bands at 1
    // give 2.
    std::int64_t d, h, j, station;
  } cases[] = {
      {{}, 5, 20, 0, 50},                // defaults; QX1J counted at the second level
      {{7, 0, -3, 0}, 7, 20, 0, 50},     // a stored 7; a negative value as stored
      {{0, -1, 0, 1}, 5, -2, 0, 2},
  };
  for (const auto& c : cases) {
    auto in = input("GRM", r);
    in.levelOf = levelLookupFor(db.get());
    in.points = c.points;
    in.bonusCall = "QX1VQR";
    ScoreboardResult s = computeSprintScore(in);
    EXPECT_EQ(s.dCount, 1);
    // Members 200 and 300. The latter reaches the third level on 11 January, after the start at
    // noon on the 10th.
    EXPECT_EQ(s.hCount, 2);
    EXPECT_EQ(s.dPoints, c.d);
    EXPECT_EQ(s.hPoints, c.h);
    EXPECT_EQ(s.jPoints, c.j);
    // The second 20M contact with the station is a duplicate and adds no band.
    EXPECT_EQ(s.bonusBands, (std::vector<std::string>{"20M", "40M"}));
    EXPECT_EQ(s.bonusStationPoints, c.station);
    EXPECT_EQ(s.bonusPoints, c.d + c.h + c.station);
  }
  // After the third level is reached the member counts at it.
  auto in = input("GRM", r);
  in.levelOf = levelLookupFor(db.get());
  // Only the start moves, to 12 January, so the same contacts now find member 300 at the third
  // level.
  in.start = kGrmEnd;
  ScoreboardResult later = computeSprintScore(in);
  EXPECT_EQ(later.jCount, 1);
  EXPECT_EQ(later.jPoints, 15);
  EXPECT_TRUE(later.bonusCall.empty());
  EXPECT_TRUE(later.bonusBands.empty());
  // Without a member list no level is credited.
  EXPECT_EQ(computeSprintScore(input("GRM", r)).bonusPoints, 0);
}

// The goldens are compared as text, so key order and spacing matter as much as the values. Here
// the repeated QX1A and the 30M contact both count, which they would not in the other sprints.
const char* const kLPWGolden =
    R"({"sprintType":"LPW","qsoCount":3,"multiplierCount":0,"multipliers":null,"bonusPoints":0,"total":0,)"
    R"("bandsByCall":null,"timeRemainingSec":0})";

// 3 contacts times 2 multipliers make 6, and two birthday members at 30 points make 60, hence 66.
// QX1B is among them although its first contact has no /BD.
const char* const kQDRAGolden =
    R"({"sprintType":"QDR-A","qsoCount":3,"multiplierCount":2,"multipliers":["MA","TX"],"bonusPoints":60,"total":66,)"
    R"("bandsByCall":{"QX1A":["40M"],"QX1B":["20M","40M"]},"timeRemainingSec":0,"bdBonusMembers":2,)"
    R"("bdBonusPoints":60,"bdBonusCalls":["QX1A","QX1B"],)"
    R"("themeHint":"Enter /BD in the comment when a station sends it, to score 30 points per birthday member."})";

// 3 contacts times 1 multiplier, plus 25 for the station and 10 for the theme, make 38. Theme
// entries follow contact time, 80m at 12:30 before 160m at 13:00, whereas bandsByCall sorts the
// bands as text and puts 160M first.
const char* const kGRMGolden =
    R"({"sprintType":"GRM","qsoCount":3,"multiplierCount":1,"multipliers":["MA"],"bonusPoints":35,"total":38,)"
    R"("bandsByCall":{"QX1A":["160M","80M"],"QX1VQR":["40M"]},"timeRemainingSec":0,)"
    R"("bonusCall":"QX1VQR","bonusBands":["40M"],"bonusStationPoints":25,"themeName":"Winter Bands",)"
    R"("themeHint":"Every QSO on 160M or 80M scores 5 bonus points, once per station per band.",)"
    R"("themeBonusPoints":10,"themeContribs":[{"call":"QX1A","band":"80m","value":0,"token":"80M"},)"
    R"({"call":"QX1A","band":"160m","value":0,"token":"160M"}],)"
    R"("themeMetrics":[{"label":"Winter bands","count":2,"points":10}]})";

TEST(SprintScore, BucketsScoredAsTheWindowsGetThem) {
  const auto reg = *themes::Parse(themes::embeddedDocument());
  // The slow-speed day of 1 January: only contacts inside the day count.
  auto lpw = contacts({{"QX1A", "40M", 0, "", "", "", 1},
                       {"QX1A", "40M", 1200, "", "", "", 1},
                       {"QX1B", "30M", 2359, "", "", "", 1},
                       {"QX1C", "40M", 0, "", "", "", 2}});
  // The window includes its start and excludes its end: the contact at 00:00 on the 1st counts,
  // the one at 00:00 on the 2nd does not.
  const Instant jan1 = sys_days{2026y / January / 1};
  EXPECT_EQ(util::json::write(scoreSprintFromBucket(&reg, "LPW", jan1, jan1 + 24h, lpw, nullptr, {}, "")),
            kLPWGolden);

  // The Asian sprint of 9 January 22:00: /BD read before the duplicate test.
  auto qdra = contacts({{"QX1A", "40M", 2200, "/bd", "", "MA", 9},
                        {"QX1A", "40M", 2210, "", "", "MA", 9},
                        {"QX1B", "40M", 2230, "", "", "TX", 9},
                        {"QX1B", "40M", 2231, "/ BD", "", "TX", 9},
                        {"QX1B", "20M", 2232, "/BDX", "", "TX", 9},
                        {"QX1C", "30M", 2233, "/BD", "", "TX", 9},   // WARC: not even the birthday
                        {"QX1D", "40M", 2300, "/BD", "", "TX", 10}});  // after the window
  const Instant qdraStart = sys_days{2026y / January / 9} + 22h;
  EXPECT_EQ(util::json::write(scoreSprintFromBucket(&reg, "QDR-A", qdraStart, qdraStart + 2h, qdra, nullptr, {}, "")),
            kQDRAGolden);

  // The weekend sprint with January's theme, contacts out of order.
  auto grm = contacts({{"QX1A", "160M", 1300, "", "", "MA"},
                       {"QX1A", "80M", 1230, "", "", "MA"},
                       {"QX1VQR", "40M", 1400, "", "", ""},
                       {"QX1Z", "80M", 1159, "", "", "MA"}});
  // QX1Z at 11:59 falls one minute before the start and is dropped, which leaves three contacts.
  ScoreboardResult g = scoreSprintFromBucket(&reg, "GRM", kGrmStart, kGrmEnd, grm, nullptr, {}, "QX1VQR");
  EXPECT_EQ(util::json::write(g), kGRMGolden);
  // Without a registry the same contacts score no theme.
  EXPECT_EQ(scoreSprintFromBucket(nullptr, "GRM", kGrmStart, kGrmEnd, grm, nullptr, {}, "QX1VQR").total, 28);
}

TEST(SprintScore, ThemeTexts) {
  const auto reg = *themes::Parse(themes::embeddedDocument());
  // A date in 2027 on purpose: it has to give the hint stored under 2026-03.
  const Instant march = sys_days{2027y / March / 13} + 12h;
  EXPECT_EQ(themeNameFor(&reg, "GRM", march), "Bug/Cootie");
  EXPECT_EQ(scoringTipFor(&reg, "GRM", march), reg.Lookup("VORQ-GRM", "2026-03")->hint);
  EXPECT_EQ(scoringTipFor(&reg, "QDR", march), "Work this month's bonus station on each band for extra points.");
  EXPECT_EQ(scoringTipFor(&reg, "LPW", march), "");
  EXPECT_EQ(themeHintFor(&reg, "Sprint", march), "");
  EXPECT_EQ(themeNameFor(nullptr, "GRM", march), "");
  EXPECT_EQ(bannerThemeName(&reg, "GRM", march), "Bug/Cootie");
  const Instant june = sys_days{2026y / June / 20} + 12h;
  EXPECT_EQ(themeNameFor(&reg, "VQP", june), "VORQ QSO Party");
  // The party has a theme name, yet the banner leaves it blank, unlike the GRM sprint above.
  EXPECT_EQ(bannerThemeName(&reg, "VQP", june), "");
  EXPECT_EQ(monthKey(june), "2026-06");

  auto qs = contacts({{"QX1A", "80M", 1300}});
  auto r = refs(qs);
  const SprintParticipation p{"GRM", "VORQ-GRM", kGrmStart, kGrmEnd};
  // One 80M contact under January's theme, worth 5 points.
  EXPECT_EQ(themeBonusForActive(&reg, p, r, nullptr).Points, 5);
  // An empty sprint id, or one without a theme for the month, gives a result with an empty name
  // and no error.
  EXPECT_EQ(themeBonusFor(&reg, "", kGrmStart, r, {}).Name, "");
  EXPECT_EQ(themeBonusFor(&reg, "VORQ-QDR", kGrmStart, r, {}).Name, "");

  const PointValues none = sprintPointValues(nullptr);
  // Without a configuration the standard values come back: 5, 10, 15 and 25.
  EXPECT_EQ(none.dovr + none.halv + none.jorv + none.bonusStation, 5 + 10 + 15 + 25);
  config::Config cfg;
  cfg.sprintDovrPtsPerBand = 7;
  EXPECT_EQ(sprintPointValues(&cfg).dovr, 7);
  EXPECT_EQ(sprintPointValues(&cfg).halv, 0);  // the scorer reads 0 as the default
}

}  // namespace
}  // namespace vorq::sprints
