/*
 * Feeds generated member lists through validation, download, caching, the update check and the
 * file status report, and compares results and error texts word for word. In the download and
 * update tests a scripted HTTP site hands out prepared answers, a Downloader pointed at it fetches
 * and judges them, and the test then looks at the result, the requests the site counted and the
 * files left in a temporary folder. Retry waits go to a callback that records or ignores them, so
 * failing downloads run without real pauses. A site has to stay alive for as long as a Downloader
 * is to reach it.
 */
#include "membership/download.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>
#include <random>
#include <thread>

#include "http_standin.hpp"
#include "membership/cache.hpp"
#include "membership/testlist_test.hpp"
#include "util/json.hpp"
#include "util/testing.hpp"

namespace vorq::membership {
namespace {

using namespace std::chrono_literals;
using testing::memberList;
using util::testing::slurp;
using util::testing::spit;
using vorq::testing::Answer;
using vorq::testing::HttpStandIn;
using vorq::testing::kNoLength;
using vorq::testing::Route;

// Turns both outcomes into one string, so a table can hold "accepted" and exact error texts in the
// same column.
std::string errorOf(const util::Result<MemberDBPtr>& r) { return r ? "accepted" : r.error().message(); }

// The cases sit on both sides of each limit: 999 members fail and 1,000 pass, 29,999 fail against
// a prior 30,000 while an equal count passes. For the gap check, memberList(18'998, 1002) covers
// numbers 1002 to 19999; with 20000 added that makes 18,999 members, one short of 95% of 20,000.
// Starting at 1001 gives 19,000, which is exactly enough.
TEST(ParseAndValidate, AcceptanceChecks) {
  const std::string list1000 = memberList(1000);
  // A contentLength or prior of 0 means the value is unknown and its check is skipped. The
  // overlong line is number 1002 because the header line and 1,000 rows come before it.
  struct Case {
    const char* name;
    std::string data;
    std::int64_t contentLength;
    std::size_t prior;
    std::string want;
  } cases[] = {
      {"1,000 members", list1000, 0, 0, "accepted"},
      {"length matches", list1000, static_cast<std::int64_t>(list1000.size()), 0, "accepted"},
      {"length differs", list1000, 5, 0, fmt::format("download truncated: got {} bytes, Content-Length advertised 5", list1000.size())},
      {"999 members", memberList(999), 0, 0, "membership data too small (999 members), likely incomplete"},
      {"no header line", memberList(1000, 1, false), 0, 0, "accepted"},
      {"a line over 1 MiB", memberList(1000) + std::string(kMaxLineBytes + 1, 'x') + "\n", 0, 0,
       "failed to parse membership data: line 1002 is longer than 1048576 bytes"},
      {"fewer than before", memberList(29'999), 0, 30'000,
       "download truncated: got 29999 members, prior DB had 30000 (membership only grows)"},
      {"as many as before", memberList(30'000), 0, 30'000, "accepted"},
      {"more than 5% missing", memberList(18'998, 1002) + testing::memberRow(20'000), 0, 0,
       "sequential integrity check failed: highest VORQ# 20000 but only 18999 members parsed (gap exceeds 5% "
       "tolerance \u2014 file is partial or corrupt)"},
      {"5% missing", memberList(18'999, 1001) + testing::memberRow(20'000), 0, 0, "accepted"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(parseAndValidate(c.data, c.contentLength, c.prior)), c.want) << c.name;

  // Numbers that are not integers do not count for the highest.
  std::string words;
  // The seventh column holds N0 to N999, none of which is an integer. The row added afterwards has
  // a twenty-digit number, too large for 64 bits. If it counted as the highest, 1,001 members
  // would fall far below the 5% tolerance and the list would be refused.
  for (int i = 0; i < 1000; ++i) words += fmt::format("{0}H|QX{0}A|||||N{0}\n", i);
  EXPECT_EQ(errorOf(parseAndValidate(words + "9|QX9Y|||||99999999999999999999\n", 0, 0)), "accepted");
}

// The division drops the fraction on both sides of zero: 47 hours is 1 day, and a file 23 hours in
// the future has age 0, not -1. Only a full day ahead gives a negative age.
TEST(FileAge, WholeDaysCutTowardZero) {
  const auto now = std::chrono::system_clock::now();
  EXPECT_EQ(ageInDays(now - 47h, now), 1);
  EXPECT_EQ(ageInDays(now - 48h, now), 2);
  EXPECT_EQ(ageInDays(now - 23h, now), 0);
  EXPECT_EQ(ageInDays(now + 23h, now), 0);
  EXPECT_EQ(ageInDays(now + 25h, now), -1);
}

// Gives each test its own temporary folder, with the cache one level down in "data", so that tests
// can remove that folder, fill it or put a file in its place.
class Download : public util::testing::TempDirTest {
 protected:
  std::string cachePath() const { return (dir_ / "data" / "membership.cache").string(); }

  // The returned Downloader holds a callback that points to this fixture, so it must not outlive
  // the test. The callback returns at once, and the requested waits can be read back through
  // sleeps().
  Downloader downloader(const HttpStandIn& site) {
    Downloader::Options o;
    o.baseURL = site.url();
    o.timeout = 30s;
    o.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mu_);
      sleeps_.push_back(d);
    };
    return Downloader(o);
  }
  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard lock(mu_);
    return sleeps_;
  }
  // Every file in the cache's folder.
  std::vector<std::string> files() const {
    // The iterator throws if the folder does not exist, and its order is unspecified; the callers
    // compare against a single expected name.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "data")) out.push_back(e.path().filename());
    return out;
  }

  // Guards sleeps_, because the wait callback runs on whichever thread is downloading, and one
  // test downloads from several threads.
  std::mutex mu_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

TEST_F(Download, FirstDownloadWritesTheCache) {
  HttpStandIn site({{.method = "GET", .path = "/checker", .answers = {{.body = memberList(1200)}}}});
  Downloader d = downloader(site);
  d.SetUserAgent("VORQLogger/1.3.3");
  auto db = d.DownloadAndConvertToCache(cachePath(), 0);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ((*db)->Count(), 1200u);
  ASSERT_EQ(site.count(), 1u);
  EXPECT_EQ(site.requests()[0].header("User-Agent"), "VORQLogger/1.3.3");
  // Waits come between attempts, so a first attempt that succeeds asks for none.
  EXPECT_TRUE(sleeps().empty());

  struct stat st{};
  ASSERT_EQ(::stat((dir_ / "data").c_str(), &st), 0);
  ASSERT_EQ(::stat(cachePath().c_str(), &st), 0);
  // The mask strips the file type bits from st_mode and keeps the permission and set-id bits, so
  // an unexpected special bit would fail the comparison too.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // A single entry also shows that no temporary file stays behind after a successful save.
  EXPECT_EQ(files(), std::vector<std::string>{"membership.cache"});
  // Reads the cache back from disk and compares all members, so a field lost in writing or loading
  // shows up here.
  auto back = LoadMemberCache(cachePath());
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ((*back)->Members, (*db)->Members);
}

TEST_F(Download, DefaultUserAgentAndAddress) {
  HttpStandIn site({{.answers = {{.body = memberList(1000)}}}});
  Downloader d = downloader(site);
  ASSERT_TRUE(d.DownloadAndConvertToCache(cachePath(), 0).has_value());
  EXPECT_EQ(site.requests().at(0).header("User-Agent"), "VORQLogger");
  EXPECT_EQ(site.requests().at(0).target, "/checker");
  EXPECT_EQ(Downloader().memberListURL(), "https://vorqtelegraph.org/checker");
}

// Each bad answer is refused on all three attempts, and the existing cache must keep its exact
// bytes. An answer without a Content-Length that breaks off after 1,800 rows looks complete in
// itself; only the prior count of 2,000 exposes it. In the case with missing numbers, 1,100
// members stand against a highest number of 2000, where 1,900 are needed.
TEST_F(Download, RefusedCopiesLeaveTheCacheAlone) {
  const std::string good = memberList(2000);
  // The fixed seed makes the binary body the same on every run.
  std::mt19937 rng(7);
  std::string binary(64 * 1024, '\0');
  for (char& ch : binary) ch = static_cast<char>(rng());
  struct Case {
    const char* name;
    Answer answer;
    std::size_t prior;
    std::string error;  // after "after 3 attempts: "
  } cases[] = {
      {"999 members", {.body = memberList(999)}, 0, "membership data too small (999 members), likely incomplete"},
      {"fewer than held", {.body = good}, 2001,
       "download truncated: got 2000 members, prior DB had 2001 (membership only grows)"},
      {"cut short of its length", {.body = good, .cutAfter = good.size() / 2}, 0,
       fmt::format("download truncated: got {} bytes, Content-Length advertised {}", good.size() / 2, good.size())},
      {"length larger than the body", {.body = good, .contentLength = static_cast<std::int64_t>(good.size()) + 10}, 0,
       fmt::format("download truncated: got {} bytes, Content-Length advertised {}", good.size(), good.size() + 10)},
      {"unsized and cut off", {.body = good, .contentLength = kNoLength, .cutAfter = memberList(1800).size()}, 2000,
       "download truncated: got 1800 members, prior DB had 2000 (membership only grows)"},
      {"numbers missing", {.body = memberList(1000) + memberList(100, 1901, false)}, 0,
       "sequential integrity check failed: highest VORQ# 2000 but only 1100 members parsed"},
      {"a line over 1 MiB", {.body = good + std::string(kMaxLineBytes + 1, 'x')}, 0,
       "failed to parse membership data: line 2002 is longer than 1048576 bytes"},
      {"binary", {.body = binary}, 0, "membership data too small ("},
      {"not found", {.status = 404, .body = "gone"}, 0, "download failed with status: 404 Not Found"},
      {"server error", {.status = 500, .reason = "Kaputt"}, 0, "download failed with status: 500 Kaputt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh folder with known cache content, so nothing left by one case
    // can hide a failure in the next.
    std::filesystem::remove_all(dir_ / "data");
    std::filesystem::create_directories(dir_ / "data");
    spit(cachePath(), "the cache as it was");
    sleeps_.clear();
    // The single scripted answer is served again for every attempt, so all three fail for the same
    // reason.
    HttpStandIn site({{.path = "/checker", .answers = {c.answer}}});
    auto db = downloader(site).DownloadAndConvertToCache(cachePath(), c.prior);
    ASSERT_FALSE(db.has_value());
    // Only the start is compared, because some expected texts stop early: the member count found
    // in random bytes, for example, is left open.
    EXPECT_TRUE(db.error().message().starts_with("after 3 attempts: " + c.error)) << db.error().message();
    EXPECT_EQ(site.count("GET", "/checker"), 3u);
    // Three attempts have two gaps, 500 ms and then 1000 ms; no wait follows the last failure.
    EXPECT_EQ(sleeps(), (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));
    EXPECT_EQ(slurp(cachePath()), "the cache as it was");
    EXPECT_EQ(files(), std::vector<std::string>{"membership.cache"});
  }
}

// The answers are served in order: a 503, then a list with one member too few, then 1,001 members,
// which also beats the prior 1,000. A bad status and a list that fails validation thus both lead
// to another attempt.
TEST_F(Download, ThirdAttemptSucceeds) {
  HttpStandIn site({{.answers = {{.status = 503}, {.body = memberList(999)}, {.body = memberList(1001)}}}});
  auto db = downloader(site).DownloadAndConvertToCache(cachePath(), 1000);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ((*db)->Count(), 1001u);
  EXPECT_EQ(site.count(), 3u);
  EXPECT_EQ(sleeps(), (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));
}

TEST_F(Download, ListOfSeveralMiBAndItsCap) {
  const std::string big = memberList(50'000);
  // Without this the test would prove nothing: a list within the general body limit would pass
  // even if the downloader did not set a larger one of its own.
  ASSERT_GT(big.size(), fetch::kDefaultMaxBody);  // more than other answers may hold
  HttpStandIn site({{.path = "/checker", .answers = {{.body = big}}}});
  auto db = downloader(site).DownloadAndConvertToCache(cachePath(), 0);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ((*db)->Count(), 50'000u);

  Downloader::Options o;
  o.baseURL = site.url();
  // One byte below the list's size, so the body exceeds the cap by the smallest possible amount.
  o.maxBytes = big.size() - 1;
  o.sleep = [](std::chrono::milliseconds) {};
  EXPECT_EQ(errorOf(Downloader(o).DownloadAndConvertToCache(cachePath(), 0)),
            fmt::format("after 3 attempts: failed to download membership data: response body larger than {} bytes",
                        big.size() - 1));
  // One request from the first download and three from the capped one, since an oversized body is
  // retried like other failures.
  EXPECT_EQ(site.count(), 4u);
}

TEST_F(Download, NoServer) {
  std::string url;
  {
    // The site is gone at the end of this block, so its address is well formed but has no server
    // behind it.
    HttpStandIn gone;
    url = gone.url();
  }
  Downloader::Options o;
  o.baseURL = url;
  o.sleep = [](std::chrono::milliseconds) {};
  auto db = Downloader(o).DownloadAndConvertToCache(cachePath(), 0);
  ASSERT_FALSE(db.has_value());
  EXPECT_TRUE(db.error().message().starts_with("after 3 attempts: failed to download membership data: "))
      << db.error().message();
  EXPECT_FALSE(std::filesystem::exists(cachePath()));
}

TEST_F(Download, FolderOrCacheThatCannotBeWritten) {
  HttpStandIn site({{.answers = {{.body = memberList(1000)}}}});
  Downloader d = downloader(site);
  // The cache's folder is a file.
  spit(dir_ / "data", "a file");
  auto db = d.DownloadAndConvertToCache((dir_ / "data" / "membership.cache").string(), 0);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().message(), "after 3 attempts: failed to create directory: mkdir " + (dir_ / "data").string() +
                                      ": not a directory");
  // The folder is prepared before anything is requested, so all three attempts fail without
  // reaching the site.
  EXPECT_EQ(site.count(), 0u);
  // The cache's name is taken by a folder: the list is fetched but not saved.
  std::filesystem::remove(dir_ / "data");
  std::filesystem::create_directories(dir_ / "data" / "membership.cache");
  db = d.DownloadAndConvertToCache(cachePath(), 0);
  ASSERT_FALSE(db.has_value());
  // A failed save carries no "after 3 attempts" prefix: it ends the download at once, and the list
  // is fetched only one time.
  EXPECT_TRUE(db.error().message().starts_with("failed to save membership data: ")) << db.error().message();
  EXPECT_EQ(site.count(), 1u);
  EXPECT_EQ(files(), std::vector<std::string>{"membership.cache"}) << "no temporary file is left";
}

TEST_F(Download, OneDownloadAtATime) {
  // The first answer is held until the test lets it go.
  HttpStandIn site({{.path = "/checker", .answers = {{.body = memberList(1500), .delay = 300s},
                                                     {.body = memberList(1600)}}}});
  Downloader d = downloader(site);
  const std::string other = (dir_ / "other" / "membership.cache").string();
  // Results need a value before the threads assign them. Each thread writes only its own, and the
  // test reads them after the joins.
  util::Result<MemberDBPtr> a = util::fail(""), b = util::fail(""), c = util::fail("");
  std::thread ta([&] { a = d.DownloadAndConvertToCache(cachePath(), 0); });
  // Waits up to a minute for the first request to arrive, so that the other threads start while
  // that download is certainly running.
  for (int i = 0; i < 60'000 && site.count() == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(site.count(), 1u);
  std::thread tb([&] { b = d.DownloadAndConvertToCache(cachePath(), 0); });  // shares or waits
  std::thread tc([&] { c = d.DownloadAndConvertToCache(other, 0); });        // waits
  // Gives both threads time to ask. A thread that is slower than this cannot make the next check
  // fail, as it has sent no request yet.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(site.count(), 1u) << "a second download started while the first ran";
  // Has to come before the joins, which would otherwise wait on the held answer.
  site.endDelays();
  ta.join();
  tb.join();
  tc.join();
  ASSERT_TRUE(a.has_value()) << a.error().message();
  ASSERT_TRUE(b.has_value()) << b.error().message();
  ASSERT_TRUE(c.has_value()) << c.error().message();
  // Only the first caller's count is certain. The second may share that result or fetch the next
  // list, so for it success is all that is checked.
  EXPECT_EQ((*a)->Count(), 1500u);
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_EQ(files(), std::vector<std::string>{"membership.cache"});
}

// ---- The update check ----

std::string httpDate(std::time_t t) {
  // HTTP dates are in GMT, hence the UTC conversion. The result has 29 characters, for example
  // "Tue, 14 Nov 2023 22:13:20 GMT" for kCacheTime, and fits the buffer with room to spare.
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

class UpdateCheck : public Download {
 protected:
  // A whole second, like the times an HTTP date can express, so "equal" and "one second later" are
  // exact. The dates written out by hand in the cases are derived from it.
  static constexpr std::time_t kCacheTime = 1'700'000'000;
  void writeCache() {
    spit(cachePath(), "cache");
    // Access and modification time, in that order, with zero nanoseconds so that the file's time
    // equals kCacheTime exactly.
    const timespec times[2] = {{kCacheTime, 0}, {kCacheTime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, cachePath().c_str(), times, 0), 0);
  }
  // Runs one check against a site of its own and makes sure it cost a single HEAD and no other
  // request. It uses EXPECT and a default result because ASSERT macros work only in functions that
  // return void.
  UpdateCheckResult check(std::vector<Answer> answers) {
    HttpStandIn site({{.method = "HEAD", .path = "/checker", .answers = std::move(answers)}});
    auto r = downloader(site).CheckForUpdate(cachePath());
    EXPECT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(site.count("HEAD", "/checker"), 1u);
    EXPECT_EQ(site.count(), 1u);
    return r.value_or(UpdateCheckResult{});
  }
};

// Only a strictly later server time counts as an update. A missing or unreadable Last-Modified
// means no update and is not reported as an error. The RFC 850 case lies a day and a second after
// the cache, which also tests its two-digit year.
TEST_F(UpdateCheck, ServerTimeAgainstTheCache) {
  writeCache();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool want;
  } cases[] = {
      {"no Last-Modified", {}, false},
      {"same time", {{"Last-Modified", httpDate(kCacheTime)}}, false},
      {"a second later", {{"Last-Modified", httpDate(kCacheTime + 1)}}, true},
      {"older", {{"Last-Modified", httpDate(kCacheTime - 3600)}}, false},
      {"unreadable", {{"Last-Modified", "yesterday"}}, false},
      {"RFC 850 form, later", {{"Last-Modified", "Wednesday, 15-Nov-23 22:13:21 GMT"}}, true},
      {"asctime form, later", {{"Last-Modified", "Wed Nov 15 22:13:21 2023"}}, true},
      {"asctime form, equal", {{"Last-Modified", "Tue Nov 14 22:13:20 2023"}}, false},
  };
  for (const auto& c : cases) {
    UpdateCheckResult r = check({{.headers = c.headers, .body = std::string(1234, 'x')}});
    EXPECT_EQ(r.updateAvailable, c.want) << c.name;
    EXPECT_TRUE(r.localExists) << c.name;
    EXPECT_EQ(r.localModTime, util::SysTime(std::chrono::seconds(kCacheTime))) << c.name;
    // The size comes from the headers alone, since a HEAD answer carries no body.
    EXPECT_EQ(r.serverSize, 1234) << c.name;
    EXPECT_EQ(r.error, "") << c.name;
    EXPECT_EQ(r.localPath, cachePath());
  }
}

// A site that refuses HEAD is asked with a GET conditional on the cache's
// time: 304 is no update, a 200 is judged by its Last-Modified like a HEAD.
TEST_F(UpdateCheck, ASiteThatRefusesHeadGetsAConditionalGet) {
  writeCache();
  struct Case {
    int headStatus;
    Answer get;
    bool want;
  } cases[] = {
      {405, {.status = 304}, false},
      {501, {.status = 304, .headers = {{"Last-Modified", httpDate(kCacheTime)}}}, false},
      {405, {.headers = {{"Last-Modified", httpDate(kCacheTime + 60)}}, .body = "list"}, true},
      {405, {.headers = {{"Last-Modified", httpDate(kCacheTime)}}, .body = "list"}, false},
  };
  for (const auto& c : cases) {
    HttpStandIn site({{.method = "HEAD", .path = "/checker", .answers = {{.status = c.headStatus}}},
                      {.method = "GET", .path = "/checker", .answers = {c.get}}});
    auto r = downloader(site).CheckForUpdate(cachePath());
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->error, "") << c.headStatus << " " << c.get.status;
    EXPECT_EQ(r->updateAvailable, c.want) << c.headStatus << " " << c.get.status;
    ASSERT_EQ(site.count("GET", "/checker"), 1u);
    const auto requests = site.requests();
    // The condition is the cache file's own modification time, written as an HTTP date.
    EXPECT_EQ(requests.back().header("If-Modified-Since"), httpDate(kCacheTime));
  }
  // Without a cache the GET is unconditional; a refused GET is the check's error.
  std::filesystem::remove(cachePath());
  HttpStandIn site({{.method = "HEAD", .path = "/checker", .answers = {{.status = 405}}},
                    {.method = "GET", .path = "/checker", .answers = {{.status = 403}}}});
  auto r = downloader(site).CheckForUpdate(cachePath());
  ASSERT_TRUE(r.has_value());
  // The refusal is reported inside a successful result, so the caller still gets the local half of
  // the check.
  EXPECT_EQ(r->error, "server returned status: 403 Forbidden");
  // An empty string here means the header was not sent.
  EXPECT_EQ(site.requests().back().header("If-Modified-Since"), "");
}

TEST_F(UpdateCheck, WithoutCacheOrWithoutServer) {
  // No cache was written, so an update is available whatever the server says; the 503 and the
  // unreachable server below give the same answer.
  UpdateCheckResult fresh = check({{.body = ""}});
  EXPECT_FALSE(fresh.localExists);
  EXPECT_TRUE(fresh.updateAvailable);
  EXPECT_EQ(fresh.localModTime, std::nullopt);
  EXPECT_EQ(fresh.serverModTime, std::nullopt);
  EXPECT_EQ(fresh.serverSize, 0);

  UpdateCheckResult refused = check({{.status = 503}});
  EXPECT_EQ(refused.error, "server returned status: 503 Service Unavailable");
  EXPECT_TRUE(refused.updateAvailable);

  std::string url;
  {
    HttpStandIn gone;
    url = gone.url();
  }
  Downloader::Options o;
  o.baseURL = url;
  auto offline = Downloader(o).CheckForUpdate(cachePath());
  ASSERT_TRUE(offline.has_value());
  EXPECT_TRUE(offline->updateAvailable);
  EXPECT_TRUE(offline->error.starts_with("failed to check server: ")) << offline->error;

  spit(dir_ / "file", "x");
  // A path that runs through a regular file fails with "not a directory", which differs from a
  // missing file: the cache cannot be examined, so the whole check fails. The server is
  // unreachable here too, yet the local error is the one returned.
  auto unexaminable = Downloader(o).CheckForUpdate((dir_ / "file" / "membership.cache").string());
  ASSERT_FALSE(unexaminable.has_value());
  EXPECT_EQ(unexaminable.error().message(),
            "failed to stat local file: stat " + (dir_ / "file" / "membership.cache").string() + ": not a directory");
}

TEST_F(Download, FileStatus) {
  auto missing = GetFileStatus(cachePath(), 1);
  ASSERT_TRUE(missing.has_value());
  // A missing file is a normal answer, not an error: age -1, stale, and neither size nor time in
  // the JSON.
  EXPECT_EQ(util::json::write(*missing),
            R"({"filePath":")" + cachePath() + R"(","exists":false,"ageDays":-1,"isStale":true})");

  std::filesystem::create_directories(dir_ / "data");
  spit(cachePath(), "12345");
  // 47 hours count as 1 day, with an hour to spare before the age would become 2 while the test
  // runs.
  const auto when = std::chrono::system_clock::now() - 47h;
  const timespec t{std::chrono::system_clock::to_time_t(when), 0};
  const timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, cachePath().c_str(), times, 0), 0);
  auto st = GetFileStatus(cachePath(), 1);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->exists);
  EXPECT_EQ(st->ageDays, 1);
  // An age equal to the limit is already stale: 1 day against a limit of 1 is, against a limit of
  // 2 it is not.
  EXPECT_TRUE(st->isStale);
  EXPECT_EQ(st->size, 5);
  // Compared with the whole second that was set on the file, not with `when`, which still has its
  // fraction.
  EXPECT_EQ(st->modTime, util::FormatLocalDateTime(std::chrono::system_clock::from_time_t(t.tv_sec)));
  EXPECT_FALSE(GetFileStatus(cachePath(), 2)->isStale);

  spit(dir_ / "file", "x");
  auto bad = GetFileStatus((dir_ / "file" / "x").string(), 1);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "stat " + (dir_ / "file" / "x").string() + ": not a directory");
}

}  // namespace
}  // namespace vorq::membership
