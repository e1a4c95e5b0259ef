/*
 * Checks the date rules directly and the checker against a local HTTP host. The routes produce the
 * different outcomes of checkURL, and the assertions look at the error text and at the fields
 * filled or left empty. The checker calls pass kCommitDate as the build date, 15:32:08 UTC on 7
 * December 2026, so a manifest dated the 8th is newer and one dated the 7th is not.
 */
#include "update/update.hpp"

#include <gtest/gtest.h>

#include "http_standin.hpp"

namespace vorq::update {
namespace {

using namespace std::chrono_literals;
using vorq::testing::HttpStandIn;


TEST(ParseTimestamp, StampsAndPlainDates) {
  EXPECT_TRUE(ParseTimestamp("2026-12-07T15:32:08Z"));
  EXPECT_TRUE(ParseTimestamp("2026-12-07T15:32:08.5+02:00"));
  EXPECT_TRUE(ParseTimestamp("2026-12-08"));
  EXPECT_FALSE(ParseTimestamp("2026-02-30"));
  EXPECT_FALSE(ParseTimestamp("next week"));
  EXPECT_FALSE(ParseTimestamp("2026-12-8"));
  // A plain date has to mean midnight in UTC, not in local time.
  EXPECT_EQ(*ParseTimestamp("2026-12-08"), *ParseTimestamp("2026-12-08T00:00:00Z"));

  EXPECT_TRUE(isNewer("2026-12-08", kCommitDate));
  EXPECT_FALSE(isNewer("2026-12-07", kCommitDate));  // its midnight is earlier
  EXPECT_FALSE(isNewer(kCommitDate, kCommitDate));
  EXPECT_TRUE(isNewer("next week", kCommitDate));     // unreadable: differs
  // Neither text reads as a date, so the texts themselves are compared, and equal ones mean
  // nothing new.
  EXPECT_FALSE(isNewer("same text", "same text"));
}

TEST(Checker, AnswersFromTheManifestHost) {
  // The unknown key "extra" in /good must be ignored. /old has the same version as /good with an
  // earlier date, which shows that the date decides.
  HttpStandIn host({
      {.path = "/good",
       .answers = {{.body = R"({"version":"v9.9.9","date":"2026-12-08","notes":"Faster.","url":"https://x/dl",
                         "downloads":{"linux":"https://x/l"},"extra":1})"}}},
      {.path = "/old", .answers = {{.body = R"({"version":"v9.9.9","date":"2026-12-07"})"}}},
      {.path = "/noversion", .answers = {{.body = R"({"date":"2026-12-08"})"}}},
      {.path = "/badjson", .answers = {{.body = "<html>not json</html>"}}},
      {.path = "/wrongtype", .answers = {{.body = R"({"version":5})"}}},
      {.path = "/moved", .answers = {{.status = 302}}},
  });
  Checker c(2s);
  auto good = c.checkURL(host.url("/good"), kCommitDate);
  EXPECT_TRUE(good.available);
  EXPECT_EQ(good.latestVersion, "v9.9.9");
  EXPECT_EQ(good.latestDate, "2026-12-08");
  EXPECT_EQ(good.downloadURL, "https://x/dl");
  EXPECT_EQ(good.releaseNotes, "Faster.");
  EXPECT_EQ(good.downloads, (std::map<std::string, std::string>{{"linux", "https://x/l"}}));
  EXPECT_EQ(good.error, "");
  // The empty error, pending and message fields must be left out of the JSON, while available is
  // written even when false, as the default result further down shows.
  EXPECT_EQ(util::json::write(good),
            R"({"available":true,"latestVersion":"v9.9.9","latestDate":"2026-12-08","downloadURL":"https://x/dl",)"
            R"("releaseNotes":"Faster.","downloads":{"linux":"https://x/l"}})");

  auto old = c.checkURL(host.url("/old"), kCommitDate);
  EXPECT_FALSE(old.available);
  EXPECT_EQ(old.latestVersion, "v9.9.9");

  auto nover = c.checkURL(host.url("/noversion"), kCommitDate);
  EXPECT_EQ(nover.error, "manifest missing version");
  EXPECT_FALSE(nover.available);
  EXPECT_EQ(nover.latestDate, "");  // an error carries no manifest data

  // No route has this path, so the host's 404 must come back as the error text.
  EXPECT_EQ(c.checkURL(host.url("/missing"), kCommitDate).error, "HTTP 404");
  EXPECT_EQ(c.checkURL(host.url("/moved"), kCommitDate).error, "HTTP 302");
  EXPECT_TRUE(c.checkURL(host.url("/badjson"), kCommitDate).error.starts_with("invalid manifest: "));
  EXPECT_TRUE(c.checkURL(host.url("/wrongtype"), kCommitDate).error.starts_with("invalid manifest: "));
  EXPECT_EQ(util::json::write(CheckResult{}), R"({"available":false})");
}

// Failures that yield no HTTP status must carry the "network error: " prefix: a time-out, a
// refused connection and a URL that is not HTTP.
TEST(Checker, TransportFailuresAndTimeOut) {
  HttpStandIn host({{.path = "/stall", .answers = {{.delay = 24h}}}});  // held until the host goes
  Checker quick(300ms);
  auto start = std::chrono::steady_clock::now();
  auto stalled = quick.checkURL(host.url("/stall"), kCommitDate);
  // The 300 ms limit has to end the call; 5 s leaves room for a slow machine and is still far
  // below the 24 h delay.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(stalled.error.starts_with("network error: ")) << stalled.error;
  EXPECT_FALSE(stalled.available);

  // Nothing listens on the port of a closed socket.
  std::string gone;
  {
    HttpStandIn closed;
    gone = closed.url("/latest.json");
  }
  auto refused = quick.checkURL(gone, kCommitDate);
  EXPECT_TRUE(refused.error.starts_with("network error: ")) << refused.error;
  EXPECT_TRUE(quick.checkURL("file:///etc/passwd", kCommitDate).error.starts_with("network error: "));
}

}  // namespace
}  // namespace vorq::update
