#include "rbn/spotters.hpp"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http_standin.hpp"
#include "logger/logger.hpp"

namespace vorq::rbn {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::Answer;
using testing::HttpStandIn;

// Answers are used up in order, one a request: a test that fetches twice gives two of them.
HttpStandIn Site(std::vector<Answer> answers) {
  return HttpStandIn({{.method = "GET", .path = std::string(kSpotterListPath), .answers = std::move(answers)}});
}

TEST(SpotterListTest, AnswersTheEntriesInOrder) {
  auto site = Site({{.body = R"({"ts": 1765800000, "extra": [1], "spotters": [
      {"c": "QX2AA-#", "g": "FN31pr", "x": true}, {"c": "qx3bb", "g": ""}, {"c": "QX4CC"}]})"}});
  SpotterListSource src{.siteURL = site.url("/")};
  auto r = FetchSpotterListFrom(src.url(), src.timeout);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->TS, 1765800000);
  ASSERT_EQ(r->Spotters.size(), 3u);
  // The "-#" suffix here and the lower case of the next call must come through unchanged.
  EXPECT_EQ(r->Spotters[0].Callsign, "QX2AA-#");
  EXPECT_EQ(r->Spotters[0].Grid, "FN31pr");
  EXPECT_EQ(r->Spotters[1].Callsign, "qx3bb");
  // The third entry has no "g" at all, which reads the same as the empty text of the second.
  EXPECT_EQ(r->Spotters[2].Grid, "");
  EXPECT_EQ(site.count("GET", std::string(kSpotterListPath)), 1u);

  auto empty = Site({{.body = R"({"ts": 1, "spotters": []})"}});
  r = FetchSpotterListFrom(empty.url(std::string(kSpotterListPath)), 15s);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->Spotters.empty());
}

TEST(SpotterListTest, EveryFailureWrapsTheSentinel) {
  struct Case {
    const char* name;
    Answer answer;
    std::string want;  // the whole text, or its start when it ends in '*'
  };
  // Exact texts are used where the code words the whole message, and a '*' where the tail comes
  // from the JSON parser or the transport. The cut-off body announces 500 bytes but stops after 5,
  // so it must be reported as a read fault, not a decode one. The oversized body is 5 MiB of
  // blanks, and only the sentinel's prefix is expected of it.
  const Case cases[] = {
      {"status 503", {.status = 503, .body = "busy"}, "rbn: spotter API unavailable: HTTP 503"},
      {"html", {.body = "<html>down</html>"}, "rbn: spotter API unavailable: decode: *"},
      {"truncated json", {.body = R"({"spotters": [{"c": "QX2A)"}, "rbn: spotter API unavailable: decode: *"},
      {"spotters missing", {.body = R"({"ts": 5})"}, "rbn: spotter API unavailable: missing 'spotters' field"},
      {"spotters null", {.body = R"({"spotters": null})"}, "rbn: spotter API unavailable: missing 'spotters' field"},
      {"spotters not a list", {.body = R"({"spotters": "no"})"}, "rbn: spotter API unavailable: decode: *"},
      {"call not text", {.body = R"({"spotters": [{"c": 5}]})"}, "rbn: spotter API unavailable: decode: *"},
      {"body cut off", {.body = R"({"spotters": []})", .contentLength = 500, .cutAfter = 5},
       "rbn: spotter API unavailable: read body: *"},
      {"body over the limit", {.body = std::string(5 << 20, ' ')}, "rbn: spotter API unavailable: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto site = Site({c.answer});
    auto r = FetchSpotterListFrom(site.url(std::string(kSpotterListPath)), 15s);
    // An ASSERT leaves the whole test, so the cases after a failing one do not run; SCOPED_TRACE
    // names the one that failed.
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrSpotterAPIUnavailable));
    if (c.want.back() == '*') {
      EXPECT_THAT(r.error().message(), StartsWith(c.want.substr(0, c.want.size() - 1)));
      // The message must go on past the prefix: "rbn: spotter API unavailable: *" compares 30
      // characters and wants at least 31, so an empty detail fails.
      EXPECT_GT(r.error().message().size(), c.want.size() - 1);
    } else {
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
  // No answer within the limit, and nobody listening.
  auto slow = Site({{.body = R"({"spotters": []})", .delay = 5s}});
  // The limit of 200 ms runs out long before the 5 s delay, so the good body behind it must not be
  // returned.
  auto r = FetchSpotterListFrom(slow.url(std::string(kSpotterListPath)), 200ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrSpotterAPIUnavailable));
  slow.endDelays();
  // The wording of a failed connection varies with the system, so only the prefix is compared.
  r = FetchSpotterListFrom("http://127.0.0.1:9/api/spotters.php", 2s);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("rbn: spotter API unavailable: "));
}

TEST(SpotterListTest, DiscoverAllSpottersNeverFails) {
  auto site = Site({{.body = R"({"spotters": [{"c": "QX2AA-#", "g": "FN31"}, {"c": "QX3BB"}, {"c": "QX2AA-#"}]})"},
                    {.status = 503}});
  SpotterListSource src{.siteURL = site.url()};
  // This call takes the first answer, where QX2AA-# stands twice and must come out once.
  EXPECT_EQ(DiscoverAllSpotters(src), (std::set<std::string>{"QX2AA-#", "QX3BB"}));
  logger::Init(true);
  ::testing::internal::CaptureStderr();
  // The second call takes the 503: the caller sees just an empty set, and the cause shows only in
  // the captured log.
  auto none = DiscoverAllSpotters(src);
  std::string log = ::testing::internal::GetCapturedStderr();
  logger::Init(false);
  EXPECT_TRUE(none.empty());
  EXPECT_THAT(log, HasSubstr("rbn: DiscoverAllSpotters: rbn: spotter API unavailable: HTTP 503\n"));
}

// The environment belongs to the whole process, so the variable is cleared first, lest a value
// from outside decide the default case, and again at the end.
TEST(SpotterListTest, SiteFromTheEnvironment) {
  ::unsetenv(kSiteURLEnv);
  EXPECT_EQ(SpotterListSource::FromEnv().url(), "https://www.reversebeacon.net/api/spotters.php");
  ::setenv(kSiteURLEnv, "http://127.0.0.1:4000/", 1);
  // The value ends in a slash, yet exactly one may stand before "api".
  EXPECT_EQ(SpotterListSource::FromEnv().url(), "http://127.0.0.1:4000/api/spotters.php");
  ::unsetenv(kSiteURLEnv);
}

}  // namespace
}  // namespace vorq::rbn
