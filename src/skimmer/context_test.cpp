#include "skimmer/context.hpp"

#include <gtest/gtest.h>

#include "util/json.hpp"

namespace vorq::skimmer {
namespace {

using namespace std::chrono;
using Tokens = std::vector<std::string>;

Time at(int y, unsigned m, unsigned d, int h = 12, int min = 0) {
  return Time{sys_days{year{y} / month{m} / day{d}}.time_since_epoch() + hours{h} + minutes{min}};
}

const Tokens kDefaultGoals = {"D", "H", "J", "WAS", "WAS-D", "WAS-H", "WAS-J", "P",
                              "VAUNT", "QZ5V", "CTGM", "QRP", "DX", "TLV", "RC", "ASPEN"};
const Tokens kDefaultTargets = {"D", "H", "J"};

TEST(SkimmerContext, EngineSettingsKeepAnEmptyListApartFromAnAbsentOne) {
  // Each case lays its settings bodies, in order, over the defaults.
  struct Case {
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
    for (const char* body : c.bodies) ASSERT_TRUE(util::json::overlay(settings, std::string_view(body))) << body;
    const Config cfg = buildSkimmerCfg(settings, "QX9ZZQ");
    EXPECT_EQ(cfg.MyCallsign, "QX9ZZQ") << c.bodies.back();
    EXPECT_EQ(cfg.Goals, c.goals) << c.bodies.back();
    EXPECT_EQ(cfg.Targets, c.targets) << c.bodies.back();
  }
}

TEST(SkimmerContext, EngineSettingsFillEveryZeroWithItsDefault) {
  config::Config settings = config::DefaultConfig();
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
  EXPECT_EQ(cfg.SpotterRadius, 311);
  EXPECT_EQ(cfg.DistanceUnits, "km");
  EXPECT_EQ(cfg.Bands, (std::vector<int>{40, 20}));
  EXPECT_EQ(cfg.Exclusions, Tokens{"QX1AA"});
  EXPECT_EQ(cfg.Friends, Tokens{"QX2BB"});
  EXPECT_EQ(cfg.SpotPersistenceMinutes, -5);
  EXPECT_EQ(cfg.HighWPM.Action, "warn");
  EXPECT_EQ(cfg.HighWPM.Threshold, 40);
  EXPECT_EQ(cfg.OffFrequency.Tolerance, 3);
  EXPECT_TRUE(cfg.SpotWindow.Enabled);
  EXPECT_EQ(cfg.SpotWindow.Seconds, 10);
  EXPECT_EQ(cfg.Notification.Condition, Tokens{"goal"});
  EXPECT_EQ(cfg.Notification.RenotificationDelaySeconds, 0);
  EXPECT_EQ(cfg.Sked.CheckSeconds, 60);
}

TEST(SkimmerContext, VauntSprintWindowsOfAMonth) {
  const std::vector<TimeRange> april = vauntSprintWindows(4, 2026);
  ASSERT_EQ(april.size(), 4u);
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
  for (auto [m, y] : {std::pair{0, 2026}, {13, 2026}, {-1, 2026}, {4, 0}, {4, 10000}}) {
    EXPECT_TRUE(vauntSprintWindows(m, y).empty()) << m << "/" << y;
  }
}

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
  ASSERT_EQ(engine.processedQSOs.size(), 6u);

  AwardMap awards = ExtractAwards(Config{}, engine.processedQSOs);
  addVAUNTDedupToAwards(&awards, &engine, at(2026, 4, 1, 0));
  EXPECT_EQ(buildAwardGoalIndex(awards).VauntDedup, (StringSet{"2", "3", "6"}));
  // The clock's month decides: in May nothing of April counts.
  addVAUNTDedupToAwards(&awards, &engine, at(2026, 5, 1, 0));
  EXPECT_EQ(buildAwardGoalIndex(awards).VauntDedup, StringSet{});

  // Without an engine (the operator is not a member) the key stays absent.
  AwardMap without = ExtractAwards(Config{}, engine.processedQSOs);
  addVAUNTDedupToAwards(&without, nullptr, at(2026, 4, 1, 0));
  EXPECT_FALSE(without.contains("VAUNT"));
  addVAUNTDedupToAwards(nullptr, &engine, at(2026, 4, 1, 0));  // no map: nothing to do, no crash
}

}  // namespace
}  // namespace vorq::skimmer
