/*
 * Checks the theme scorers and their matchers against small hand-written logs and tables of
 * comments. Log turns short rows into contacts and the pointers the scorers take, and carried()
 * fetches real occurrences from the embedded document, so many expected totals depend on the rules
 * held there. The tests start with the matchers and keys, go on to single scorers, and use
 * computeThemeBonus where several rules or the manual outcome matter. A few checks also fix the
 * JSON text of the results.
 */
#include "themes/rules.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace vorq::themes {
namespace {

// Rows are filled by position, so the field order matters: a seventh value is the SPC, a ninth the
// country. The defaults let a row stop after the comment.
struct C {
  std::string call, band, comment;
  std::string vorq = "", name = "", grid = "", spc = "", state = "", country = "";
};

// Contacts of one table and the pointers the scorers take.
struct Log {
  // refs points into this vector. Adding a contact may move the others, and a copied Log would
  // still point at the first one's contacts.
  std::vector<model::QSO> qsos;
  std::vector<const model::QSO*> refs;
  explicit Log(std::initializer_list<C> cs) {
    for (const C& c : cs) {
      model::QSO q;
      q.Call = c.call;
      q.Band = c.band;
      q.Comment = c.comment;
      q.VORQ = c.vorq;
      q.Name = c.name;
      q.Grid = c.grid;
      q.SPC = c.spc;
      q.State = c.state;
      q.Country = c.country;
      qsos.push_back(std::move(q));
    }
    // A loop of its own, because the addresses are settled only after the last push_back.
    for (const auto& q : qsos) refs.push_back(&q);
  }
  // A view of refs, valid as long as the Log lives and refs is not changed.
  Contacts all() const { return refs; }
};

// The document is parsed once and shared by the tests; each caller gets its own copy of the
// occurrence. The id and month must exist there, since the lookup is dereferenced straight away.
Occurrence carried(std::string_view id, std::string_view month) {
  static const Registry reg = *Parse(embeddedDocument());
  return *reg.Lookup(id, month);
}

TEST(ThemeRules, NumericTokens) {
  const std::vector<std::string> tubes{"tube", "tubes"};
  const auto re = buildKeywordRe(tubes);
  // Stops the test here on null, as the cases below use the expression.
  ASSERT_TRUE(re);
  const struct {
    std::string_view comment;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"/12", 12},         {"12 tubes", 12},      {"tubes 12", 12},    {"1/12", std::nullopt},
      {"/12345", 1234},    {"/0", 0},             {"x / 7 tubes", 7},  {"12tubes", std::nullopt},
      {"tubes12", std::nullopt}, {"12 tubesX", std::nullopt},         {"TUBE 3", 3},
      {"", std::nullopt},  {"rig 2 tubes /5", 5},  // the slash form is read first
      {"Grüße 4 tubes", 4},
  };
  // A wanted 0 differs from no number: "/0" is found and is worth zero, while "1/12" finds nothing
  // because of the digit before the slash.
  for (const auto& c : cases) EXPECT_EQ(extractNumericToken(c.comment, re.get()), c.want) << c.comment;
  EXPECT_EQ(extractNumericToken("12 tubes", nullptr), std::nullopt);
  // A number far into a long comment is still found, and without any keyword expression.
  EXPECT_EQ(extractNumericToken(std::string(10000, 'a') + " /9", nullptr), 9);

  // Metacharacters are words, not expressions; blanks are not keywords.
  const std::vector<std::string> odd{" ", "a.b", "(x", "c++"};
  // The blank keyword is dropped and the other three stay, so an expression is still built.
  const auto oddRe = buildKeywordRe(odd);
  ASSERT_TRUE(oddRe);
  EXPECT_EQ(extractNumericToken("a.b 3", oddRe.get()), 3);
  // Would match if the dot in "a.b" were left as "any character".
  EXPECT_EQ(extractNumericToken("axb 3", oddRe.get()), std::nullopt);
  EXPECT_EQ(extractNumericToken("(x 4", oddRe.get()), std::nullopt);  // \b cannot stand before "("
  EXPECT_FALSE(buildKeywordRe(std::vector<std::string>{" ", ""}));
}

TEST(ThemeRules, MarkersAndDedup) {
  const struct {
    std::string_view marker, text;
    bool match;
  } cases[] = {
      {"/b", "/b", true},      {"/b", "/ b key", true},   {"/b", "/bug", false}, {"/b", "b", false},
      {"/bug", "BUG key", true}, {"/bug", "/bug", true},  {"/bug", "bugs", false}, {"/TLV", "tlv", true},
      {"/c++", "/c++ x", false},  // a word boundary cannot follow "+"
  };
  for (const auto& c : cases) {
    auto re = tokenMatcher(c.marker);
    ASSERT_TRUE(re) << c.marker;
    EXPECT_EQ(RE2::PartialMatch(c.text, *re), c.match) << c.marker << " in " << c.text;
  }
  // Nothing is left of "/" once its slash is taken off, so it counts as empty like the blank
  // marker.
  EXPECT_FALSE(tokenMatcher("/"));
  EXPECT_FALSE(tokenMatcher("  "));

  Log log{{"qx1a", "40M", "/bug"},       {"QX1A", "40m", "BUG"},        {"QX1A", "20m", "/ss"},
          {"QX1B", "20m", "sent BUG key"}, {"QX1C", "20m", "/bugs only"}, {"QX1D", "20m", ""}};
  const Rule rule = carried("VORQ-GRM", "2026-03").points.at(0);
  RuleScore s = scoreMarker(log.all(), rule);
  // Three contacts at 5 points. The second row shares the key "QX1A|40m" with the first, "bugs" is
  // not the whole word "bug", and the last comment is empty.
  EXPECT_EQ(s.points, 15);
  EXPECT_EQ(s.metric, (ThemeMetric{"Bug/Cootie", 3, 15}));
  ASSERT_EQ(s.contribs.size(), 3u);
  // The row was typed as "qx1a" on "40M": contributions show the normalized call and band, while
  // the token keeps the letters of the comment.
  EXPECT_EQ(s.contribs[0], (ThemeContribution{"QX1A", "40m", 0, "bug"}));
  EXPECT_EQ(s.contribs[1], (ThemeContribution{"QX1A", "20m", 0, "ss"}));
  EXPECT_EQ(s.contribs[2], (ThemeContribution{"QX1B", "20m", 0, "BUG"}));

  model::QSO q;
  q.Call = " qx1a ";
  q.Band = "40M";
  q.State = "ma";
  EXPECT_EQ(themeDedupKey("perBand", q), "QX1A|40m");
  EXPECT_EQ(themeDedupKey("perCall", q), "QX1A");
  EXPECT_EQ(themeDedupKey("perSpc", q), "MA");
  // Unknown and empty modes both give the empty key, which lets every contact count.
  EXPECT_EQ(themeDedupKey("perQSO", q), "");
  EXPECT_EQ(themeDedupKey("", q), "");
}

TEST(ThemeRules, CommentTokensAndBands) {
  Log log{{"QX1A", "40m", "/12"}, {"QX1A", "40m", "/30"}, {"QX1A", "20m", "12 tubes"}, {"QX1B", "80m", "1/12"},
          {"QX1C", "160M", ""},  {"QX1C", "160m", ""},   {"QX1D", "", "/4"}};
  RuleScore t = scoreNumericCommentToken(log.all(), carried("VORQ-GRM", "2026-02").points.at(0));
  // QX1A's "/30" on 40m is refused because "/12" came first, while 20m is a new key. "1/12" is no
  // number, and QX1D counts although it has no band.
  EXPECT_EQ(t.points, 12 + 12 + 4);  // once per call and band; the rule's points are not used
  ASSERT_EQ(t.contribs.size(), 3u);
  EXPECT_EQ(t.contribs[0], (ThemeContribution{"QX1A", "40m", 12, ""}));
  EXPECT_EQ(t.contribs[2], (ThemeContribution{"QX1D", "", 4, ""}));

  RuleScore b = scoreBand(log.all(), carried("VORQ-GRM", "2026-01").points.at(0));
  // One contact on 80m and one on 160m at 5 points. "160M" and "160m" normalize to the same key,
  // so QX1C counts once.
  EXPECT_EQ(b.metric, (ThemeMetric{"Winter bands", 2, 10}));
  EXPECT_EQ(b.contribs[0], (ThemeContribution{"QX1B", "80m", 0, "80M"}));
  // The blank band is dropped, so QX1D without a band does not match it. Two contacts on 40m and
  // one on 20m at 3 points give 9, under the default label.
  Rule unlabelled{.type = "band", .points = 3, .bands = {"40", " ", "20M"}};
  EXPECT_EQ(scoreBand(log.all(), unlabelled).metric, (ThemeMetric{"Bands", 3, 9}));  // no dedup: every contact
}

TEST(ThemeRules, MemberAttrFirstYear) {
  const struct {
    std::string_view digits;
    bool want;
  } cases[] = {{"2545", true}, {"1", true}, {"2546", false}, {"0", false}, {"-5", false},
               {"", false},    {"x", false}, {"99999999999999999999", false}, {" 12 ", true}};
  // Covers both ends of the range, a sign, text that is no number, a value too large for 64 bits
  // and blanks around the digits.
  for (const auto& c : cases) EXPECT_EQ(memberAttrMatches("firstYear", c.digits), c.want) << c.digits;
  EXPECT_FALSE(memberAttrMatches("lastYear", "12"));

  Log log{{"QX1A", "40m", "", "2545"}, {"QX1B", "40m", "", "2546"},   {"QX1C", "40m", "", "0"},
          {"QX1D", "40m", "", "12J"},  {"QX1E", "40m", "", "1234Hx8"}, {"QX1F", "40m", "", "NONE"},
          {"QX1G", "40m", "", "x"},    {"QX1H", "40m", "", ""},        {"QX1A", "40m", "", "2545D"}};
  RuleScore s = scoreMemberAttr(log.all(), carried("VORQ-GRM", "2026-05").points.at(0));
  // QX1A, QX1D and QX1E count at 5 points each. 2546 and 0 are out of range, three rows give no
  // number, and the second QX1A is a repeat in spite of its added letter.
  EXPECT_EQ(s.metric, (ThemeMetric{"First-year members", 3, 15}));
  ASSERT_EQ(s.contribs.size(), 3u);
  EXPECT_EQ(s.contribs[1].token, "12");
  // The level and its multiple in "1234Hx8" are left out of the token.
  EXPECT_EQ(s.contribs[2].token, "1234");
}

TEST(ThemeRules, ReindeerChecklist) {
  Log log{{"QX1A", "40m", "/santa /dasher"},
          {"QX1B", "40m", "", "", "Rudolph"},
          {"QX1C", "40m", "/SANTA"},  // Santa on 40m already credited
          {"QX1C", "20m", "/santa /elf"},
          {"QX1D", "20m", "dasherx"}};
  const Occurrence dec = carried("VORQ-GRM", "2026-12");
  RuleScore s = scoreChecklist(log.all(), dec.points.at(0));
  // Four credits at 5 points: Dasher, Santa and Rudolph on 40m, then Santa on 20m. "dasherx" is
  // not a whole word and earns nothing.
  EXPECT_EQ(s.points, 20);
  EXPECT_EQ(s.checklist.credits, 4);
  EXPECT_EQ(s.checklist.label, "Characters");
  ASSERT_EQ(s.checklist.targets.size(), 12u);
  std::vector<std::string> worked;
  for (const auto& t : s.checklist.targets) {
    if (t.worked) worked.push_back(t.name);
  }
  // The list follows the rule's order, not the order of the contacts, and names Santa once despite
  // two credits.
  EXPECT_EQ(worked, (std::vector<std::string>{"Dasher", "Rudolph", "Santa"}));
  ASSERT_EQ(s.contribs.size(), 4u);
  EXPECT_EQ(s.contribs[0].token, "Dasher");  // targets in rule order within a contact
  EXPECT_EQ(s.contribs[1].token, "Santa");
  EXPECT_EQ(s.contribs[2], (ThemeContribution{"QX1B", "40m", 0, "Rudolph"}));

  ThemeBonusResult r = computeThemeBonus(dec, log.all(), {});
  EXPECT_EQ(r.Points, 25);  // the elf on 20m
  ASSERT_EQ(r.Metrics.size(), 1u);
  EXPECT_EQ(r.Metrics[0], (ThemeMetric{"Elves", 1, 5}));
  // The four checklist credits and the elf; QX1C on 20m appears under both rules.
  EXPECT_EQ(r.Contribs.size(), 5u);
  EXPECT_EQ(util::json::write(r.Checklists.at(0).targets.at(0)), R"({"name":"Dasher","worked":true})");
}

TEST(ThemeRules, ColoniesSweep) {
  const Occurrence jul = carried("VORQ-GRM", "2026-07");
  std::vector<C> cs;
  // Thirteen contacts that each work a different target, some only through an alias: WV counts as
  // VA, and ME as MA.
  for (std::string_view s : {"GA", "SC", "NC", "WV", "DC", "PA", "DE", "NJ", "NY", "CT", "RI", "ME", "NH"}) {
    cs.push_back(C{"QX" + std::string(s), "40m", "", "", "", "", std::string(s)});
  }
  cs.push_back(C{"qx1eng", "20m", ""});  // SPC from the member list
  cs.push_back(C{"QX1FRA", "20m", "", "", "", "", "", "", "France"});
  cs.push_back(C{"QX1MA", "20m", "", "", "", "", "MA"});  // MA already worked through ME
  Log log{};
  for (const C& c : cs) {
    // The rows are built at run time, so they cannot go through Log's initializer list. Only the
    // fields this test fills are copied.
    model::QSO q;
    q.Call = c.call;
    q.Band = c.band;
    q.SPC = c.spc;
    q.Country = c.country;
    log.qsos.push_back(q);
  }
  // Has to wait until all contacts are stored, for the same reason as in Log's constructor.
  for (const auto& q : log.qsos) log.refs.push_back(&q);
  // Answers only to the lower-case call, so it also checks that the lookup gets the call as
  // stored. The "eng" it returns must come out as ENG.
  const SpcLookup members = [](std::string_view call) { return call == "qx1eng" ? "eng" : ""; };
  const SpcLookup withFrance = [&](std::string_view call) { return call == "QX1FRA" ? "FRA" : members(call); };

  RuleScore partial = scoreSpcSet(log.all(), jul.points.at(0), members);
  // Thirteen contacts and ENG make 14 targets at 5 points. FRA is missing, so there is no sweep.
  EXPECT_EQ(partial.points, 70);  // France's country text is not its SPC
  EXPECT_EQ(partial.checklist.sweepPoints, 0);

  RuleScore s = scoreSpcSet(log.all(), jul.points.at(0), withFrance);
  // The lookup now supplies FRA, so all 15 targets are worked: 75 points and the sweep of 100. The
  // sixteenth contact adds nothing, because MA is already taken.
  EXPECT_EQ(s.points, 175);
  EXPECT_EQ(s.checklist.points, 75);
  EXPECT_EQ(s.checklist.sweepPoints, 100);
  ASSERT_EQ(s.contribs.size(), 15u);
  EXPECT_EQ(s.contribs[3], (ThemeContribution{"QXWV", "40m", 0, "VA"}));
  EXPECT_EQ(s.contribs[13], (ThemeContribution{"qx1eng", "20m", 0, "ENG"}));  // the call as stored
  // A spcSet rule never fills credits, and a zero there is left out of the JSON.
  EXPECT_EQ(util::json::write(s.checklist).find("credits"), std::string::npos);
  EXPECT_EQ(computeThemeBonus(jul, log.all(), withFrance).Points, 175);
}

TEST(ThemeRules, UniqueGridsOfTheParty) {
  Log log{{"QX1A", "40m", "", "", "", "FN31pr"}, {"QX1B", "20m", "", "", "", "fn31"},
          {"QX1C", "20m", "", "", "", "FN3"},    {"QX1D", "20m", "", "", "", ""},
          {"QX1E", "80m", "", "", "", "EM12ab"}};
  ThemeBonusResult r = computeThemeBonus(carried("VORQ-VQP", "2026-06"), log.all(), {});
  // Two squares at 5 points: FN31, shared by two contacts, and EM12. "FN3" is too short to name a
  // square.
  EXPECT_EQ(r.Points, 10);
  ASSERT_EQ(r.Metrics.size(), 1u);
  EXPECT_EQ(r.Metrics[0], (ThemeMetric{"Unique grids", 2, 10}));
  // Here the value carries the square's points, unlike the token rules, which leave it at 0.
  EXPECT_EQ(r.Contribs[0], (ThemeContribution{"QX1A", "40m", 5, "FN31"}));
}

TEST(ThemeRules, ManualOnlyAndSelfScoredThemes) {
  Log log{{"QX1A", "40m", "/bug"}};
  // The first rule alone would earn 5 points; the second has a type nobody scores, so the whole
  // theme must drop to 0.
  Occurrence odd{.name = "Odd", .hint = "h", .selfScore = SelfScore{"l", 5, "count"},
                 .points = {Rule{.type = "marker", .points = 5, .markers = {"/bug"}}, Rule{.type = "bonusStation"}}};
  const struct {
    std::vector<Rule> rules;
    bool manual;
    std::int64_t points;
  } cases[] = {
      {odd.points, true, 0},
      {{Rule{.type = "commentToken", .keywords = {"bug"}}}, true, 0},                    // no shape
      {{Rule{.type = "commentToken", .keywords = {"x"}, .shape = "Numeric"}}, true, 0},  // exact shape only
      {{Rule{.type = "Marker", .markers = {"/bug"}}}, true, 0},                          // exact type only
      {{}, false, 0},                                                                    // self-scored only
      {{Rule{.type = "memberAttr", .points = 5, .attr = "veteran"}}, false, 0},           // unknown attribute
      {{Rule{.type = "marker", .points = -5, .markers = {"/", "/bug"}}}, false, -5},
  };
  // Only the rules change from case to case, so name, hint and self-scored part must come through
  // each time, manual or not.
  for (const auto& c : cases) {
    odd.points = c.rules;
    ThemeBonusResult r = computeThemeBonus(odd, log.all(), {});
    EXPECT_EQ(r.ManualOnly, c.manual);
    // An unknown attribute scores 0 without making the theme manual. In the last case the bare "/"
    // marker is dropped and one "/bug" contact at -5 points gives -5, so negative points pass
    // through.
    EXPECT_EQ(r.Points, c.points);
    EXPECT_EQ(r.Name, "Odd");
    EXPECT_EQ(r.Hint, "h");
    EXPECT_EQ(r.SelfScore, (SelfScore{"l", 5, "count"}));
    if (c.manual) {
      EXPECT_TRUE(r.Contribs.empty() && r.Metrics.empty() && r.Checklists.empty());
    }
  }
  ThemeBonusResult aug = computeThemeBonus(carried("VORQ-GRM", "2026-08"), log.all(), {});
  // Having only a self-scored part does not make a theme manual, and that part adds nothing to
  // Points.
  EXPECT_FALSE(aug.ManualOnly);
  EXPECT_EQ(aug.Points, 0);
  EXPECT_EQ(aug.Name, "Home Brew Key");
  ASSERT_TRUE(aug.SelfScore);
  EXPECT_EQ(util::json::write(*aug.SelfScore), R"({"label":"QSOs made with a home-brew key","points":5,"mode":"count"})");
  // An empty band and token are left out of the text.
  EXPECT_EQ(util::json::write(ThemeContribution{"QX1A", "", 3, ""}), R"({"call":"QX1A","value":3})");
}

}  // namespace
}  // namespace vorq::themes
