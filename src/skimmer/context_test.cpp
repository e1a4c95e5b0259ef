/*
 * Checks the functions that prepare the spot engine's surroundings: its settings, the monthly
 * sprint windows, and the award-map entries and sprint context that depend on the clock. Settings
 * are built by laying JSON bodies over the program's defaults, and logs are small hand-made lists
 * in which nearly every contact sits on one side of a single rule. The current time is passed in
 * as an argument, so the same log can be judged in different months. Results are read from the
 * award map directly or through the goal index built from it.
 */
#include "skimmer/context.hpp"

#include <gtest/gtest.h>

#include "util/json.hpp"

namespace vorq::skimmer {
namespace {

using namespace std::chrono;
using Tokens = std::vector<std::string>;

// The hour defaults to noon, so a date given alone lies well inside its day and month; tests of a
// boundary pass the hour and minute themselves.
Time at(int y, unsigned m, unsigned d, int h = 12, int min = 0) {
  return Time{sys_days{year{y} / month{m} / day{d}}.time_since_epoch() + hours{h} + minutes{min}};
}

// The lists are compared as vectors, so the order of the defaults is checked as well as their
// content.
const Tokens kDefaultGoals = {"D", "H", "J", "WAS", "WAS-D", "WAS-H", "WAS-J", "P",
                              "VAUNT", "QZ5V", "CTGM", "QRP", "DX", "TLV", "RC", "ASPEN"};
const Tokens kDefaultTargets = {"D", "H", "J"};

TEST(SkimmerContext, EngineSettingsKeepAnEmptyListApartFromAnAbsentOne) {
  // Each case lays its settings bodies, in order, over the defaults.
  struct Case {
    // More than one body is needed to store a list first and then take it away again with null.
    std::vector<const char*> bodies;
    Tokens goals, targets;
  };
  const Case cases[] = {
      {{"{}"}, kDefaultGoals, kDefaultTargets},
      {{R"({"skimmerGoals": [], "skimmerTargets": []})"}, {}, {}},
      {{R"({"skimmerGoals": ["ASPEN", "D"]})"}, {"ASPEN", "D"}, kDefaultTargets},
      {{R"({"skimmerTargets": ["H"]})"}, kDefaultGoals, {"H"}},
      // null drops a stored list: the defaults again
      {{R"({"skimmerGoals": ["J"], "skimmerTargets": []})", R"({"skimmerGoals": null, "skimmerTargets": null})"},
       kDefaultGoals,
       kDefaultTargets},
  };
  for (const auto& c : cases) {
    config::Config settings = config::DefaultConfig();
    // A body that fails to overlay ends the test here, since the checks below would otherwise
    // judge settings that were never applied.
    for (const char* body : c.bodies) ASSERT_TRUE(util::json::overlay(settings, std::string_view(body))) << body;
    const Config cfg = buildSkimmerCfg(settings, "QX9ZZQ");
    EXPECT_EQ(cfg.MyCallsign, "QX9ZZQ") << c.bodies.back();
    EXPECT_EQ(cfg.Goals, c.goals) << c.bodies.back();
    EXPECT_EQ(cfg.Targets, c.targets) << c.bodies.back();
  }
}

TEST(SkimmerContext, EngineSettingsFillEveryZeroWithItsDefault) {
  config::Config settings = config::DefaultConfig();
  // The body turns the spot window off without naming its seconds, so the checks below show that a
  // stored false survives while the seconds still come out as 10.
  ASSERT_TRUE(util::json::overlay(settings, std::string_view(R"({"skimmerConfig": {"spotWindow": {"enabled": false}}})")));
  Config cfg = buildSkimmerCfg(settings, "QX9ZZQ", "FN31PR");
  EXPECT_EQ(cfg.MyGridsquare, "FN31PR");
  EXPECT_EQ(cfg.SpotterRadius, 2000);
  EXPECT_EQ(cfg.Bands, (std::vector<int>{160, 80, 60, 40, 30, 20, 17, 15, 12, 10, 6}));
  EXPECT_EQ(cfg.Exclusions, Tokens{std::string(kDefaultExclusion)});
  EXPECT_TRUE(cfg.Friends.empty());
  EXPECT_EQ(cfg.SpotPersistenceMinutes, 30);
  EXPECT_EQ(cfg.HighWPM.Action, "always-display");
  EXPECT_EQ(cfg.HighWPM.Threshold, 35);
  EXPECT_EQ(cfg.OffFrequency.Action, "suppress");
  EXPECT_EQ(cfg.OffFrequency.Tolerance, 10);
  EXPECT_FALSE(cfg.SpotWindow.Enabled);
  EXPECT_EQ(cfg.SpotWindow.Seconds, 10);
  EXPECT_EQ(cfg.Notification.RenotificationDelaySeconds, 0);
  EXPECT_TRUE(cfg.SpottersNearby.empty());

  // Stored values pass; a radius in km becomes whole miles; negatives count
  // as set where any non-zero value does, and not where only positives do.
  ASSERT_TRUE(util::json::overlay(settings, std::string_view(R"({"skimmerConfig": {
      "spotterRadius": 500, "distanceUnits": "km", "bands": [40, 20], "exclusions": ["QX1AA"],
      "friends": ["QX2BB"], "spotPersistenceMinutes": -5, "highWPM": {"action": "warn", "threshold": 40},
      "offFrequency": {"action": "warn", "tolerance": 3}, "spotWindow": {"enabled": true, "seconds": -1},
      "notification": {"enabled": true, "condition": ["goal"], "renotificationDelaySeconds": -3},
      "sked": {"enabled": true, "checkSeconds": 60}}})")));
  cfg = buildSkimmerCfg(settings, "QX9ZZQ");
  // 500 km is about 310.7 miles, so the expected 311 shows rounding to the nearest mile; cutting
  // off the fraction would give 310.
  EXPECT_EQ(cfg.SpotterRadius, 311);
  EXPECT_EQ(cfg.DistanceUnits, "km");
  EXPECT_EQ(cfg.Bands, (std::vector<int>{40, 20}));
  EXPECT_EQ(cfg.Exclusions, Tokens{"QX1AA"});
  EXPECT_EQ(cfg.Friends, Tokens{"QX2BB"});
  // Any non-zero number counts as set here, so -5 passes through unchanged.
  EXPECT_EQ(cfg.SpotPersistenceMinutes, -5);
  EXPECT_EQ(cfg.HighWPM.Action, "warn");
  EXPECT_EQ(cfg.HighWPM.Threshold, 40);
  EXPECT_EQ(cfg.OffFrequency.Tolerance, 3);
  EXPECT_TRUE(cfg.SpotWindow.Enabled);
  // Only a positive number counts as set here, so the stored -1 gives way to the default of 10.
  EXPECT_EQ(cfg.SpotWindow.Seconds, 10);
  EXPECT_EQ(cfg.Notification.Condition, Tokens{"goal"});
  // The same rule applied to -3 gives 0, the default for this delay.
  EXPECT_EQ(cfg.Notification.RenotificationDelaySeconds, 0);
  EXPECT_EQ(cfg.Sked.CheckSeconds, 60);
}

TEST(SkimmerContext, VauntSprintWindowsOfAMonth) {
  const std::vector<TimeRange> april = vauntSprintWindows(4, 2026);
  ASSERT_EQ(april.size(), 4u);
  // Starts and ends are full instants because a window may cross midnight: the QDR-A runs from
  // 22:00 on the 10th to 00:00 on the 11th, and the GRM lasts 36 hours, from noon on the 11th to
  // the start of the 13th.
  const std::pair<Time, Time> want[] = {
      {at(2026, 4, 2, 19), at(2026, 4, 2, 21)},   // QDR-E
      {at(2026, 4, 10, 22), at(2026, 4, 11, 0)},  // QDR-A
      {at(2026, 4, 11, 12), at(2026, 4, 13, 0)},  // GRM
      {at(2026, 4, 22, 0), at(2026, 4, 22, 2)},   // QDR
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(april[i].Start, want[i].first) << i;
    EXPECT_EQ(april[i].End, want[i].second) << i;
  }
  // The pairs step just outside each limit: months 0 and 13 with a good year, then years 0 and
  // 10000 with a good month, plus a negative month.
  for (auto [m, y] : {std::pair{0, 2026}, {13, 2026}, {-1, 2026}, {4, 0}, {4, 10000}}) {
    EXPECT_TRUE(vauntSprintWindows(m, y).empty()) << m << "/" << y;
  }
}

// Runs contacts through a real processor, then adds the month's entry and reads it back through
// the goal index. Each contact is with a different member, so a number in the resulting set names
// exactly one of the cases listed below.
TEST(SkimmerContext, VauntEntryCountsTheMonthOfTheClockOutsideItsSprints) {
  MemberMap members;
  auto add = [&](std::string nr, std::string call) {
    Member m;
    m.PlainNumber = m.VORQNumber = nr;
    m.Callsign = call;
    m.JoinDate = at(2000, 1, 1, 0);
    members[call] = m;
  };
  add("100", "QA1OP");
  for (int i = 1; i <= 6; ++i) add(std::to_string(i), "QA" + std::to_string(i) + "ZZ");
  auto engine = *NewAwardProcessor(members, "QA1OP");
  // TimeOn stays empty, so the time of day inside QSODate decides whether a contact falls in a
  // sprint window.
  auto q = [](std::string call, Time t, std::string band = "40m") {
    QSO c;
    c.Call = call;
    c.QSODate = t;
    c.Band = band;
    return c;
  };
  engine.ProcessQSOs({
      q("QA1ZZ", at(2026, 4, 22, 0)),           // the QDR starts: a sprint contact
      q("QA2ZZ", at(2026, 4, 22, 2)),           // the QDR has ended: counts
      q("QA3ZZ", at(2026, 4, 12, 3), "17m"),    // in the GRM, but on a WARC band: counts
      q("QA4ZZ", at(2026, 4, 12, 3)),           // in the GRM
      q("QA5ZZ", at(2026, 3, 31, 23, 59)),      // the month before
      q("QA6ZZ", at(2026, 4, 30, 23, 59)),      // the month's last minute: counts
  });
  // All six must come out of the processor; otherwise a number missing from the set below could
  // have been lost there and not been left out by the month or window rule.
  ASSERT_EQ(engine.processedQSOs.size(), 6u);

  AwardMap awards = ExtractAwards(Config{}, engine.processedQSOs);
  // The clock stands at the first instant of April, before every April contact, and they still
  // count: only the month is taken from it, not an upper limit for the contacts.
  addVAUNTDedupToAwards(&awards, &engine, at(2026, 4, 1, 0));
  EXPECT_EQ(buildAwardGoalIndex(awards).VauntDedup, (StringSet{"2", "3", "6"}));
  // The clock's month decides: in May nothing of April counts.
  addVAUNTDedupToAwards(&awards, &engine, at(2026, 5, 1, 0));
  // Comparing with an empty set also requires the key to be present, so the second call must have
  // replaced April's members with an empty entry and not merely left the map alone.
  EXPECT_EQ(buildAwardGoalIndex(awards).VauntDedup, StringSet{});

  // Without an engine (the operator is not a member) the key stays absent.
  AwardMap without = ExtractAwards(Config{}, engine.processedQSOs);
  addVAUNTDedupToAwards(&without, nullptr, at(2026, 4, 1, 0));
  EXPECT_FALSE(without.contains("VAUNT"));
  addVAUNTDedupToAwards(nullptr, &engine, at(2026, 4, 1, 0));  // no map: nothing to do, no crash
}

// Splits the instant into the date and the time of day that the program's contact record keeps
// apart.
model::QSO logged(Time t, std::string call, std::string band, std::string comment = "", std::string spc = "",
                  std::string event = "", std::string state = "", std::string country = "") {
  model::QSO q;
  q.Date = year_month_day{floor<days>(t)};
  q.TimeOn = model::TimeOfDay{static_cast<std::int32_t>((t - floor<days>(t)).count())};
  q.Call = call;
  q.Band = band;
  q.Comment = comment;
  q.SPC = spc;
  q.VorqEvent = event;
  q.State = state;
  q.Country = country;
  return q;
}

TEST(SkimmerContext, TelegraphMonthKeysFollowTheRunningSeason) {
  // One log serves all three clocks below, so the differences between the maps come from the time
  // passed in alone.
  const std::vector<model::QSO> log = {
      logged(at(2027, 1, 5), "QX1ABC", "20m", "worked qz5v/kh6"),
      logged(at(2027, 1, 6), "QZ5V/4", "40m"),
      logged(at(2027, 1, 6), "QZ5V/4", "40M"),
      logged(at(2027, 1, 7), "QX2XYZ", "", "QZ5V/3"),             // no band
      logged(at(2026, 1, 7), "QZ5V/5", "20m"),                     // last year's season
      logged(at(2027, 9, 3), "VE3AAA", "20m"),
      logged(at(2026, 9, 3), "VE7AAA", "20m"),
  };
  AwardMap january;
  addTGMToAwards(&january, log, at(2027, 1, 20));
  // This must stop the test if the key is missing, because the subscript below would insert an
  // empty value and hide the fault.
  ASSERT_TRUE(january.contains("QZ5V_WORKED"));
  EXPECT_FALSE(january.contains("CTGM"));
  const auto& worked = std::get<SetMap>(january["QZ5V_WORKED"]);
  // Two areas remain: KH6, found in the comment in lower case, and 4, found in the call. Area 3
  // has no band and area 5 belongs to January 2026.
  EXPECT_EQ(worked.size(), 2u);
  EXPECT_EQ(worked.at("KH6"), StringSet{"20M"});
  // The two contacts on 40m and 40M end up as one band because bands are upper-cased before they
  // are stored.
  EXPECT_EQ(worked.at("4"), StringSet{"40M"});

  AwardMap september;
  addTGMToAwards(&september, log, at(2027, 9, 20));
  const auto& sections = std::get<SetMap>(september.at("CTGM"));
  // The contact with VE3AAA carries no state, SPC or country, so its section comes from the call.
  // VE7AAA was worked in September 2026 and stays out.
  EXPECT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections.at("VE3"), StringSet{"20M"});

  AwardMap march;
  addTGMToAwards(&march, log, at(2027, 3, 20));
  EXPECT_TRUE(march.empty());
  addTGMToAwards(nullptr, log, at(2027, 1, 20));
}

TEST(SkimmerContext, SprintContextCountsTaggedContactsInsideTheWindow) {
  const sprints::SprintParticipation qdr{"QDR", "VORQ-QDR", at(2027, 3, 10, 0), at(2027, 3, 10, 2)};
  // The database gives QX1ON the SPC that its logged contacts lack, so the ON expected in the
  // context can only come from here.
  auto db = membership::BuildMemberDB({{.VORQ = "1", .VORQNr = "1", .Call = "QX1ON", .SPC = "ON"}});
  const std::vector<model::QSO> log = {
      logged(at(2027, 3, 10, 0), "qx1on", "40m", "", "", "VORQ-QDR"),  // at the start: counted
      logged(at(2027, 3, 10, 1), "QX1ON", "20m", "", "", "VORQ-QDR"),
      logged(at(2027, 3, 10, 1), "QX1ON", "40m", "", "", "VORQ-QDR"),
      logged(at(2027, 3, 10, 1), "QX3AB", "40m", "", "NONE", "VORQ-QDR"),  // call and band, no SPC
      logged(at(2027, 3, 10, 1), "QX4CD", "40m", "", "TX", "VORQ-GRM"),    // another event
      logged(at(2027, 3, 10, 2), "QX5EF", "40m", "", "NY", "VORQ-QDR"),    // at the end: not counted
  };
  const SprintContext ctx = sprintContextFor(qdr, log, db.get());
  EXPECT_EQ(ctx.Type, "QDR");
  EXPECT_EQ(ctx.BonusCall, "");
  // QX4CD is tagged for another event and QX5EF falls on the excluded end of the window, which
  // leaves two calls.
  EXPECT_EQ(ctx.BandsByCall.size(), 2u);
  // Bands stand in the order they were first worked, not sorted, and the second 40m contact adds
  // nothing. The lower-case qx1on is gathered under the same call.
  EXPECT_EQ(ctx.BandsByCall.at("QX1ON"), (std::vector<std::string>{"40M", "20M"}));
  EXPECT_EQ(ctx.BandsByCall.at("QX3AB"), (std::vector<std::string>{"40M"}));
  EXPECT_EQ(ctx.SPCs, StringSet{"ON"});

  // With an empty contest id no contact is counted, although the log has some in this window, yet
  // the bonus call is still set; the absent member database does no harm.
  const SprintContext vqp = sprintContextFor({"VQP", "", at(2027, 3, 10, 0), at(2027, 3, 10, 2)}, log, nullptr);
  EXPECT_EQ(vqp.BonusCall, "QX1VQR");
  EXPECT_TRUE(vqp.BandsByCall.empty());
}

}  // namespace
}  // namespace vorq::skimmer
