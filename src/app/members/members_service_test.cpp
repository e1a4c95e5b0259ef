/*
 * Runs the member service against a local HTTP server and a data directory of its own.
 * MembersKernel supplies the settings store, the cache path and the messages pushed to the
 * windows, and its make builds the service under test. The tests follow a list from download
 * through cache, settings time and push message, then check that refused downloads, failed checks
 * and bad files leave the held state alone. Reading the pushed messages with k.pushed also takes
 * them away, so each look sees only what came since the last one.
 */
#include "app/members/members_service.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "app/members/testing.hpp"
#include "membership/testlist_test.hpp"
#include "http_standin.hpp"

namespace vorq::app {
namespace {

namespace fs = std::filesystem;
using membership::testing::memberList;
using vorq::testing::Answer;
using vorq::testing::HttpStandIn;

std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string writeFile(const std::string& p, std::string_view text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  return p;
}

// The club site: HEAD answers without Last-Modified (never newer than a
// cache), GET the given lists in turn.
std::vector<vorq::testing::Route> site(std::vector<Answer> lists) {
  // HEAD serves the update check and GET the download itself, so counting the two apart shows
  // whether a pass really fetched a list.
  return {{.method = "HEAD", .path = "/checker", .answers = {{.status = 200}}},
          {.method = "GET", .path = "/checker", .answers = std::move(lists)}};
}

TEST(MemberService, FirstRunDownloadsThenReadsTheCacheWhileTheSiteHasNothingNewer) {
  MembersKernel k;
  HttpStandIn club(site({{.body = memberList(1200)}}));
  auto svc = k.make(club.url());

  // With no cache file yet, the pass has to download although the HEAD answer names no newer data.
  svc->refreshMembership();
  ASSERT_NE(svc->GetMemberDB(), nullptr);
  EXPECT_EQ(svc->GetMemberDB()->Count(), 1200u);
  EXPECT_TRUE(svc->memberDBReady()->Raised());
  EXPECT_TRUE(fs::exists(k.cachePath()));
  EXPECT_EQ(club.requests().back().header("User-Agent"), "VORQLogger/test");
  const std::string stamped = k.store.LoadConfig()->membershipLastDownloaded;
  EXPECT_TRUE(util::ParseRFC3339(stamped).has_value()) << stamped;
  EXPECT_TRUE(stamped.ends_with("Z"));
  auto updated = k.pushed("membership-updated");
  ASSERT_EQ(updated.size(), 1u);
  // All 1200 members are new to the program, yet newMembers is 0: without an older list nothing is
  // compared, and hadPriorData false says so.
  EXPECT_EQ(updated[0], boost::json::parse(
                            R"({"memberCount":1200,"newMembers":0,"changedMembers":0,"hadPriorData":false})"));

  // The site is not newer: the cache is read again, nothing is downloaded
  // or pushed.
  const auto first = svc->GetMemberDB();
  const DownloadMembershipUpdateResult again = svc->DownloadMembershipIfNewer();
  EXPECT_TRUE(again.Success);
  EXPECT_TRUE(again.WasUpToDate);
  EXPECT_FALSE(again.Downloaded);
  EXPECT_EQ(again.Message, "Membership data is already up to date");
  EXPECT_EQ(again.MemberCount, 1200);
  // A different pointer shows that the cache was read and installed again and not merely left in
  // place.
  EXPECT_NE(svc->GetMemberDB(), first);
  // Still the one GET of the first pass.
  EXPECT_EQ(club.count("GET", "/checker"), 1u);
  EXPECT_TRUE(k.pushed("membership-updated").empty());
  EXPECT_EQ(svc->GetMemberDBStatus().lastDownloaded, stamped);
}

TEST(MemberService, DownloadRouteCountsNewAndChangedMembers) {
  MembersKernel k;
  std::string next = memberList(1200);
  // Member 5 moves; member 1201 joins.
  next.replace(next.find("|Name5|Town|"), 12, "|Name5|City|");
  next += membership::testing::memberRow(1201);
  HttpStandIn club(site({{.body = memberList(1200)}, {.body = next}}));
  auto svc = k.make(club.url());

  DownloadMembershipResult r = svc->DownloadMembershipDB();
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_FALSE(r.hadPriorData);
  r = svc->DownloadMembershipDB();
  ASSERT_TRUE(r.success) << r.message;
  // 1200 rows plus the added one, written with a thousands comma.
  EXPECT_EQ(r.message, "Downloaded and loaded 1,201 members");
  EXPECT_EQ(r.filePath, k.cachePath());
  EXPECT_EQ(r.memberCount, 1201);
  EXPECT_EQ(r.newMembers, 1);
  EXPECT_EQ(r.changedMembers, 1);
  EXPECT_TRUE(r.hadPriorData);
  EXPECT_EQ(k.pushed("membership-updated").size(), 2u);
  // A download is never a refresh pass: no refresh error is touched.
  EXPECT_EQ(svc->membershipRefreshError(), "");
}

TEST(MemberService, ADownloadTheSiteHoldsBackAnswersPendingAndTheListIsInstalledWhenItComes) {
  MembersKernel k;
  HttpStandIn club(site({{.body = memberList(1200), .delay = std::chrono::hours(1)}}));
  // The transfer may take an hour but the request waits one second only, so the answer has to come
  // while the download is still under way.
  auto svc = k.make(club.url(), std::chrono::hours(1), std::chrono::seconds(1));

  const DownloadMembershipResult r = svc->DownloadMembershipDB();
  // filePath and memberCount are missing from the text because they are empty and marked to be
  // left out, while newMembers and changedMembers are written even as 0.
  EXPECT_EQ(util::json::write(r),
            R"({"success":false,"message":"No answer from the club web site within 1 second; the member list )"
            R"(download goes on, and the windows are told when the new list arrives","newMembers":0,)"
            R"("changedMembers":0,"hadPriorData":false,"pending":true})");
  EXPECT_EQ(svc->GetMemberDB(), nullptr);

  // The site answers at last: the download that went on installs the list
  // and tells the windows.
  club.endDelays();
  std::vector<boost::json::value> updated;
  // Looks every 10 ms, at most 3000 times, so a download that never ends fails the test after
  // about 30 seconds and does not hang it.
  for (int i = 0; i < 3000 && updated.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    updated = k.pushed("membership-updated");
  }
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].at("memberCount"), 1200);
  ASSERT_NE(svc->GetMemberDB(), nullptr);
  // One GET in all: the list came from the transfer the request had stopped waiting for, not from
  // a second one.
  EXPECT_EQ(club.count("GET", "/checker"), 1u);
}

TEST(MemberService, RefusedDownloadKeepsTheListTheCacheAndTheDownloadTime) {
  MembersKernel k;
  HttpStandIn club(site({{.body = memberList(1200)}}));
  auto svc = k.make(club.url());
  ASSERT_TRUE(svc->DownloadMembershipDB().success);
  // Kept as a pointer so that the loop can prove the very same list is still held, not just an
  // equal one.
  const auto held = svc->GetMemberDB();
  const std::string cache = readFile(k.cachePath());
  const std::string stamped = k.store.LoadConfig()->membershipLastDownloaded;
  // Takes away the message of the first download, so the check after the loop sees only what the
  // refused ones pushed.
  k.pushed("membership-updated");

  // Each case needs the 1200 members held from above. The list of 999 is below that count as well,
  // yet its message speaks of too little data, so that test comes before the comparison with the
  // held list.
  struct Case {
    const char* what;
    Answer answer;
    const char* error;
  } cases[] = {
      {"fewer than held", {.body = memberList(1100)},
       "Download failed: after 3 attempts: download truncated: got 1100 members, prior DB had 1200 (membership only "
       "grows)"},
      {"999 members", {.body = memberList(999)},
       "Download failed: after 3 attempts: membership data too small (999 members), likely incomplete"},
      {"cut short", {.body = memberList(1300), .cutAfter = 5000},
       "Download failed: after 3 attempts: download truncated: got 5000 bytes, Content-Length advertised"},
      {"server error", {.status = 500}, "Download failed: after 3 attempts: download failed with status: 500"},
  };
  for (const auto& c : cases) {
    // Replaces the routes for each case, so every download meets its own answer.
    club.setRoutes(site({c.answer}));
    const DownloadMembershipResult r = svc->DownloadMembershipDB();
    EXPECT_FALSE(r.success) << c.what;
    EXPECT_TRUE(r.message.starts_with(c.error)) << c.what << ": " << r.message;
    EXPECT_EQ(svc->GetMemberDB(), held) << c.what;
    EXPECT_EQ(readFile(k.cachePath()), cache) << c.what;
    EXPECT_EQ(k.store.LoadConfig()->membershipLastDownloaded, stamped) << c.what;
  }
  EXPECT_TRUE(k.pushed("membership-updated").empty());
  // The failed attempts must not leave partial files beside the cache.
  for (const auto& e : fs::directory_iterator(k.dir)) {
    EXPECT_EQ(e.path().filename(), membership::kCacheFileName) << "left behind: " << e.path();
  }
}

TEST(MemberService, FailedPassesTellTheWindowsOnceWhileNoListIsHeld) {
  MembersKernel k;
  // There is no GET route: the pass has to end at the failed check and never ask for the list.
  HttpStandIn club({{.method = "HEAD", .path = "/checker", .answers = {{.status = 503}}}});
  auto svc = k.make(club.url());

  svc->refreshMembership();
  svc->refreshMembership();
  const std::string want = "Update check failed: server returned status: 503 Service Unavailable";
  auto failed = k.pushed("membership-download-failed");
  // Two failed passes but one message, since the second finds the error of the first already
  // recorded.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0], boost::json::parse(R"({"message":")" + want + R"("})"));
  MembershipFileStatusResult st = svc->GetMembershipFileStatus();
  EXPECT_TRUE(st.success);
  EXPECT_FALSE(st.exists);
  // A missing cache reports an age of -1 days and counts as stale, while the status call itself
  // succeeds.
  EXPECT_EQ(st.ageDays, -1);
  EXPECT_TRUE(st.isStale);
  EXPECT_EQ(st.refreshError, want);

  // A successful pass clears the error; a later failure while a list is
  // held is only recorded.
  club.setRoutes(site({{.body = memberList(1200)}}));
  svc->refreshMembership();
  EXPECT_EQ(svc->membershipRefreshError(), "");
  club.setRoutes({{.method = "HEAD", .path = "/checker", .answers = {{.status = 503}}}});
  svc->refreshMembership();
  EXPECT_EQ(svc->membershipRefreshError(), want);
  // The success in between cleared the error, so this failure is again a first one; it stays quiet
  // because a list is held now.
  EXPECT_TRUE(k.pushed("membership-download-failed").empty());
  st = svc->GetMembershipFileStatus();
  EXPECT_TRUE(st.exists);
  EXPECT_EQ(st.memberCount, 1200);
  EXPECT_EQ(st.ageDays, 0);
  EXPECT_FALSE(st.isStale);
}

TEST(MemberService, UndecodableCacheLeadsToAFreshDownload) {
  MembersKernel k;
  // The file exists and the site has nothing newer, so the pass first tries this cache and turns
  // to the download only after the load fails.
  writeFile(k.cachePath(), "not a member cache");
  HttpStandIn club(site({{.body = memberList(1200)}}));
  auto svc = k.make(club.url());
  const DownloadMembershipUpdateResult r = svc->DownloadMembershipIfNewer();
  EXPECT_TRUE(r.Success) << r.Message;
  EXPECT_TRUE(r.Downloaded);
  // The comparison cannot read the broken cache either, so it counts as no earlier data.
  EXPECT_FALSE(r.HadPriorData);
  EXPECT_EQ(r.Message, "Downloaded and loaded 1,200 members");
}

TEST(MemberService, LoadFromFile) {
  MembersKernel k;
  auto svc = k.make();
  const std::string three = writeFile(k.dir + "/three.txt", memberList(3));
  // The length is given because the text holds NUL bytes; built from the bare literal, the string
  // would end before the first of them, after 8 bytes, and the check for binary data would find
  // nothing.
  const std::string binary = writeFile(k.dir + "/photo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR|x|y\n", 22));
  // Blank lines parse without an error, so it is the count of 0 that refuses this file.
  const std::string blank = writeFile(k.dir + "/blank.txt", "\n\n");
  // The ending sends this file to the cache reader, which is why its message begins differently
  // from those of the text files.
  const std::string badCache = writeFile(k.dir + "/other.cache", "VORQMC01 but not really");
  // One character over the longest line allowed, so the parser itself refuses it.
  const std::string longLine = writeFile(k.dir + "/long.txt", std::string(membership::kMaxLineBytes + 1, 'x'));
  const std::string huge = writeFile(k.dir + "/huge.txt", "");
  // One byte over the limit of 67108864, which gives the 67108865 in the expected message.
  fs::resize_file(huge, membership::kMaxMemberListBytes + 1);  // sparse: nothing is written

  struct Case {
    std::string path;
    bool success;
    std::string message;
    std::int64_t count;
  } cases[] = {
      {k.dir + "/missing.txt", false, "Failed to open file: open " + k.dir + "/missing.txt: no such file or directory",
       0},
      {k.dir, false, "Failed to open file: open " + k.dir + ": is a directory", 0},
      {binary, false, "Failed to parse membership data: the file holds binary data, not member list text", 0},
      {blank, false, "Failed to parse membership data: the file holds no member rows", 0},
      {longLine, false, "Failed to parse membership data: ", 0},
      {huge, false, "Failed to parse membership data: the file is too large (67108865 bytes) for a member list", 0},
      {badCache, false, "Failed to load membership data: membership cache: ", 0},
      {three, true, "Membership database loaded successfully", 3},
  };
  // The order counts: the good file comes last, because after each failure the test expects that
  // no list has been installed yet.
  for (const auto& c : cases) {
    const LoadMemberDBResult r = svc->LoadMemberDBFromFile(c.path);
    EXPECT_EQ(r.success, c.success) << c.path;
    EXPECT_TRUE(r.message.starts_with(c.message)) << c.path << ": " << r.message;
    EXPECT_EQ(r.memberCount, c.count) << c.path;
    if (!c.success) {
      EXPECT_EQ(svc->GetMemberDB(), nullptr) << c.path;
    }
  }
  // The file's time stands for the download time while none is known.
  const auto mod = fs::last_write_time(three);
  // The library gives file times on a clock of its own; they have to be moved to the system clock
  // before they can equal the recorded time.
  const auto sys = std::chrono::file_clock::to_sys(mod);
  EXPECT_EQ(k.store.LoadConfig()->membershipLastDownloaded,
            util::FormatRFC3339(std::chrono::time_point_cast<util::SysTime::duration>(sys)));

  // A cache file is read as a cache; the download time stays.
  ASSERT_TRUE(svc->GetMemberDB()->SaveMemberCache(k.cachePath()));
  config::Config c = k.store.GetConfig();
  // Any time already recorded must survive a load; a fixed one makes a change easy to see.
  c.membershipLastDownloaded = "2026-01-02T03:04:05Z";
  k.publish(c);
  const LoadMemberDBResult r = svc->LoadMemberDBFromFile(k.cachePath());
  EXPECT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.memberCount, 3);
  EXPECT_EQ(k.store.LoadConfig()->membershipLastDownloaded, "2026-01-02T03:04:05Z");
}

TEST(MemberService, RefreshTaskRunsAtOnceAndStopsWhenAsked) {
  MembersKernel k;
  // The HEAD answer waits until the stop: the task must end it.
  HttpStandIn club({{.method = "HEAD", .path = "/checker", .answers = {{.status = 200, .delay = std::chrono::hours(1)}}}});
  // Without the stop, the request would wait out its whole time limit.
  auto svc = k.make(club.url(), std::chrono::hours(1));
  // Declared after svc and so destroyed before it, as the task refers to svc.
  util::TaskSet tasks;
  tasks.start("membership-refresh", [&](std::stop_token stop) { svc->refreshTask(stop); });
  // Waits until the request has reached the server; a stop before that would not show that a
  // running request is ended.
  for (int i = 0; i < 3000 && club.count("HEAD", "/checker") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(club.count("HEAD", "/checker"), 1u);
  // Stopping the task ends the request under way (else it would hold the
  // shutdown for the whole time limit).
  tasks.stopAll();
  // The ended request was not tried again and no second pass began.
  EXPECT_EQ(club.count("HEAD", "/checker"), 1u);
  // A check cut off by the stop is recorded like any other failed pass.
  EXPECT_TRUE(svc->membershipRefreshError().starts_with("Update check failed: failed to check server: "))
      << svc->membershipRefreshError();
}

}  // namespace
}  // namespace vorq::app
