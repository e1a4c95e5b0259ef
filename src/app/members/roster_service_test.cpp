#include "app/members/roster_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/members/members_modules.hpp"
#include "app/members/testing.hpp"
#include "roster/testsite_test.hpp"
#include "util/task.hpp"

namespace vorq::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;
using roster::testing::page;
using roster::testing::RosterSite;

const util::SysTime kJan3 = sys_days{2026y / January / 3} + 10h;

// The callbacks given to the service capture the rig, so a test declares the rig first and the
// service is destroyed before it. They read the folder and clock when called, which lets a test
// move the clock after make().
struct RosterRig {
  MembersKernel k;
  // Atomic because the signal is raised on the thread that runs the refresh while the test reads
  // the count on its own.
  std::atomic<int> statsSignals{0};
  system_clock::time_point clock = system_clock::now();

  std::unique_ptr<RosterService> make(std::string clubURL = "http://127.0.0.1:9") {
    return std::make_unique<RosterService>(RosterEnv{
        .push = k.hub,
        .tasks = k.tasks,
        .dataDir = [this] { return k.dir; },
        .statsSignal = [this] { ++statsSignals; },
        .client = {.baseURL = std::move(clubURL), .userAgent = "VORQLogger/test", .timeout = 20s},
        .systemNow = [this] { return clock; },
    });
  }
  std::string cachePath() const { return k.dir + "/award-rosters.json"; }
};

// Comparing the whole text also checks the order of the fields and that empty ones, such as
// "errors" and "pending", are left out.
std::string json(const auto& v) { return util::json::write(v); }

// Two awards but two entries in all, since WAS is empty: this is where the later counts of 2 come
// from. A failed ASSERT leaves only this helper, not the test that called it.
void writeCache(const std::string& path, util::SysTime updatedAt) {
  roster::AllRosters set;
  set.Rosters["DXC"] = std::make_shared<const roster::Roster>(
      std::vector<roster::Roster::Entry>{{"1", {}}, {"2", {}}});
  set.Rosters["WAS"] = std::make_shared<const roster::Roster>();
  set.UpdatedAt = updatedAt;
  ASSERT_TRUE(set.SaveCache(path));
}

TEST(RosterService, StatusWithoutRostersAndFromTheCacheOnFirstUse) {
  RosterRig rig;
  auto svc = rig.make();
  EXPECT_EQ(svc->getRosters(), nullptr);
  EXPECT_EQ(json(svc->getRosterStatus()), R"({"success":true,"loaded":false,"stale":true,"awards":0})");

  // An unreadable cache is no rosters; the next call reads the file again.
  std::ofstream(rig.cachePath()) << "{\"rosters\":";
  EXPECT_EQ(svc->getRosters(), nullptr);
  // The 750 ms must survive the cache but not show in the status text. If the file kept whole
  // seconds, the case at exactly 7 days below would have an age of 7 days and 0.75 s and come out
  // stale.
  const util::SysTime updated = kJan3 + 750ms;
  writeCache(rig.cachePath(), updated);
  const roster::AllRostersPtr set = svc->getRosters();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->totalEntries(), 2u);
  fs::remove(rig.cachePath());
  EXPECT_EQ(svc->getRosters(), set);  // held in memory from now on

  // Stale only when the computer's clock is more than 7 days past.
  const struct {
    system_clock::duration after;
    bool stale;
  } cases[] = {{0s, false}, {hours(7 * 24), false}, {hours(7 * 24) + 1s, true}, {-hours(24), false}};
  for (const auto& c : cases) {
    rig.clock = system_clock::time_point(duration_cast<system_clock::duration>(updated.time_since_epoch())) + c.after;
    EXPECT_EQ(json(svc->getRosterStatus()),
              fmt::format(R"({{"success":true,"loaded":true,"updatedAt":"2026-01-03T10:00:00Z","stale":{},"awards":2}})",
                          c.stale))
        << duration_cast<seconds>(c.after).count();
  }
}

TEST(RosterService, ManualRefreshInstallsAndCachesTheSetAndWakesTheStatisticsOnChange) {
  RosterRig rig;
  RosterSite site;
  // "x3" after the number is read as Level 3. The list has two entries and the other 17 lists add
  // 17 between them, hence 18 awards and 19 members.
  site.set("DXC", {.body = page({"1|QX1AB|1", "2 x3|QX2AB|2|||||40Mx2"})});
  auto svc = rig.make(site.url());

  const RosterRefreshResult r = svc->refreshRosters();
  EXPECT_EQ(json(r), R"({"success":true,"message":"Rosters updated successfully","awardCount":18,"totalMembers":19})");
  ASSERT_NE(svc->getRosters(), nullptr);
  EXPECT_EQ(svc->getRosters()->Rosters.at("DXC")->find("2")->Level, 3);
  auto cached = roster::LoadCache(rig.cachePath());
  ASSERT_TRUE(cached) << cached.error().message();
  EXPECT_EQ(roster::encodeCache(*cached), roster::encodeCache(*svc->getRosters()));
  // No set was held before, which counts as a change.
  EXPECT_EQ(rig.statsSignals, 1);
  EXPECT_THAT(rig.k.pushed("roster-loaded"), ::testing::IsEmpty());
  EXPECT_EQ(site.requestsFor("Dovrane").at(0).header("User-Agent"), "VORQLogger/test");

  // The same lists again: nothing to compute again.
  ASSERT_TRUE(svc->refreshRosters().success);
  EXPECT_EQ(rig.statsSignals, 1);
  // One holder more on one list.
  site.set("TLV", {.body = page({"1|QX1AB|1", "7|QX7AB|7"})});
  ASSERT_TRUE(svc->refreshRosters().success);
  EXPECT_EQ(rig.statsSignals, 2);
}

TEST(RosterService, ManualRefreshWithTheSiteUnreachable) {
  RosterRig rig;
  auto svc = rig.make();  // a closed port
  RosterRefreshResult r = svc->refreshRosters();
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "Failed to download any rosters");
  EXPECT_EQ(r.errors.size(), 18u);
  EXPECT_THAT(r.errors, ::testing::Each(::testing::HasSubstr(": HTTP request failed: ")));
  EXPECT_EQ(r.awardCount, 0);
  // The empty set is turned away before the cache is written or memory touched, so a failed first
  // download leaves no trace.
  EXPECT_FALSE(fs::exists(rig.cachePath()));
  EXPECT_EQ(svc->getRosters(), nullptr);
  EXPECT_EQ(rig.statsSignals, 0);

  // With a set held: still a success, every failure listed, the set as it was.
  writeCache(rig.cachePath(), kJan3);
  r = svc->refreshRosters();
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.message, "Rosters updated successfully");
  EXPECT_EQ(r.errors.size(), 18u);
  EXPECT_EQ(r.awardCount, 2);
  EXPECT_EQ(r.totalMembers, 2);
  EXPECT_EQ(svc->getRosters()->UpdatedAt, kJan3);
  EXPECT_EQ(roster::LoadCache(rig.cachePath())->UpdatedAt, kJan3);
  EXPECT_EQ(rig.statsSignals, 0);
}

TEST(RosterService, ConditionalRefreshTellsTheWindowsOnlyOfChanges) {
  RosterRig rig;
  RosterSite site;
  // One entry on each of the 18 lists gives the total of 18 below. The shared time is what the
  // next refresh is measured against.
  for (const roster::RosterDef& d : roster::rosterDefs) {
    site.set(std::string(d.Award), {.body = page({"1|QX1AB|1"}), .lastModified = kJan3});
  }
  auto svc = rig.make(site.url());
  ASSERT_TRUE(svc->refreshRostersIfNewer().success);  // all new
  ASSERT_EQ(rig.k.pushed("roster-loaded").size(), 1u);
  rig.statsSignals = 0;
  const util::SysTime firstUpdate = svc->getRosters()->UpdatedAt;

  // Every list unchanged: 304 all round.
  RosterRefreshResult r = svc->refreshRostersIfNewer();
  EXPECT_EQ(json(r), R"({"success":true,"message":"Rosters are already up to date","awardCount":18,"totalMembers":18})");
  EXPECT_THAT(rig.k.pushed("roster-loaded"), ::testing::IsEmpty());
  EXPECT_EQ(rig.statsSignals, 0);
  // UpdatedAt moves on although no list changed, so a set the site has just confirmed does not
  // grow stale.
  EXPECT_GT(roster::LoadCache(rig.cachePath())->UpdatedAt, firstUpdate);  // the cache rewritten

  // Two lists changed, one failed.
  site.set("WASH", {.body = page({"1|QX1AB|1", "2|QX2AB|2"}), .lastModified = kJan3 + 24h});
  site.set("ASNO", {.body = page({"3|QX3AB|3"}), .lastModified = kJan3 + 24h});
  site.set("Dovrane", {.status = 500});
  r = svc->refreshRostersIfNewer();
  EXPECT_EQ(r.message, "Updated 2 roster(s)");
  EXPECT_EQ(r.errors, (std::vector<std::string>{"Dovrane: HTTP 500"}));
  EXPECT_EQ(r.totalMembers, 19);
  const auto pushed = rig.k.pushed("roster-loaded");
  ASSERT_EQ(pushed.size(), 1u);
  std::vector<std::string> changed;
  for (const auto& a : pushed[0].at("changed").as_array()) changed.emplace_back(a.as_string());
  // Sorted so that the check does not depend on the order in which the lists were finished.
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(changed, (std::vector<std::string>{"ASNO", "WASH"}));
  EXPECT_EQ(pushed[0].at("updatedAt").as_string(), util::FormatRFC3339(svc->getRosters()->UpdatedAt));
  EXPECT_EQ(rig.statsSignals, 1);
  EXPECT_EQ(svc->getRosters()->Rosters.at("Dovrane")->size(), 1u);
}

TEST(RosterService, TheTaskRefreshesAtOnceAndStopsWithTheProgram) {
  RosterRig rig;
  RosterSite site;
  auto svc = rig.make(site.url());
  std::shared_ptr<RosterService> shared = std::move(svc);
  auto module = MakeRosterModule(shared);
  util::TaskSet tasks;
  module->addTasks(tasks);
  EXPECT_EQ(tasks.names(), (std::vector<std::string>{"roster-refresh"}));
  // The cache file is the visible sign that the first refresh has got as far as storing its set.
  // The 30 seconds only bound the wait when it does not appear.
  for (auto until = steady_clock::now() + 30s; !fs::exists(rig.cachePath()) && steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(fs::exists(rig.cachePath()));
  tasks.stopAll();
  EXPECT_EQ(site.standIn().count(), 18u);  // once; the next is 2 hours away

  // Not in the end-to-end test mode.
  auto quiet = std::make_shared<RosterService>(RosterEnv{.push = rig.k.hub, .tasks = rig.k.tasks, .dataDir = [&] { return rig.k.dir; },
                                                         .refresh = false});
  util::TaskSet none;
  MakeRosterModule(quiet)->addTasks(none);
  EXPECT_THAT(none.names(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vorq::app
