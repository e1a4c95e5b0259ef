#include "http_standin.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "fetch/fetch.hpp"

namespace vorq::testing {
namespace {

using namespace std::chrono_literals;

// A GET or HEAD whose broken bodies come back as answers.
fetch::Response get(const std::string& url, std::string_view method = "GET", std::chrono::milliseconds timeout = 30s) {
  const fetch::Request req{.url = url, .userAgent = "standin-test/1", .timeout = timeout, .keepPartialBody = true};
  auto r = method == "HEAD" ? fetch::Head({}, req) : fetch::Get({}, req);
  // A failed transfer marks the test as failed and yields an empty Response, so the checks after
  // it still run.
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r.value_or(fetch::Response{});
}

TEST(HttpStandIn, AnswersInTurnAndRecordsRequests) {
  HttpStandIn site({
      {.method = "GET", .path = "/list", .answers = {{.status = 503, .body = "busy"},
                                                     {.headers = {{"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}},
                                                      .body = "the list"}}},
      {.method = "POST", .path = "/form", .answers = {{.status = 201, .reason = "Made"}}},
  });
  auto first = get(site.url("/list?x=1"));
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(first.statusText, "503 Service Unavailable");
  EXPECT_EQ(first.body, "busy");
  for (int i = 0; i < 2; ++i) {  // the last answer repeats
    auto again = get(site.url("/list"));
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, "the list");
    EXPECT_EQ(again.header("last-modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
  }
  auto missing = get(site.url("/nowhere"));
  EXPECT_EQ(missing.status, 404);
  auto posted = get(site.url("/form"));  // the POST route does not answer a GET
  EXPECT_EQ(posted.status, 404);

  EXPECT_EQ(site.count("GET", "/list"), 3u);
  // Three requests to /list, one to /nowhere and one to /form: those answered with 404 are
  // recorded as well.
  EXPECT_EQ(site.count(), 5u);
  const auto reqs = site.requests();
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].target, "/list?x=1");
  EXPECT_EQ(reqs[0].header("user-agent"), "standin-test/1");
  EXPECT_EQ(reqs[4].method, "GET");
}

TEST(HttpStandIn, AnswersBuiltFromTheRequest) {
  HttpStandIn site({
      {.path = "/echo", .respond = [](const Request& r) { return Answer{.status = 202, .body = r.target}; }},
      {.path = "/made", .answers = {{.status = 201, .reason = "Made"}}},
      {.path = "/bare", .answers = {{.status = 500, .reason = ""}}},
      {.answers = {{.body = "fallback"}}},
  });
  // The respond function runs for each request, so the body follows the query, n=0 and then n=1.
  for (int i = 0; i < 2; ++i) {
    auto echo = get(site.url("/echo?n=" + std::to_string(i)));
    EXPECT_EQ(echo.status, 202);
    EXPECT_EQ(echo.body, "/echo?n=" + std::to_string(i));
  }
  // The route without method or path comes last and so takes just what the routes before it leave
  // over.
  EXPECT_EQ(get(site.url("/elsewhere")).body, "fallback");
  EXPECT_EQ(get(site.url("/made")).statusText, "201 Made");
  // No reason phrase on the wire: the client supplies the standard one.
  EXPECT_EQ(get(site.url("/bare")).statusText, "500 Internal Server Error");
  EXPECT_EQ(site.count("GET", "/echo"), 2u);
}

TEST(HttpStandIn, HeadAndNotModifiedCarryNoBody) {
  HttpStandIn site({
      {.method = "GET", .path = "/list", .answers = {{.body = std::string(1234, 'x')}}},
      {.method = "GET", .path = "/same", .answers = {{.status = 304}}},
  });
  // The script has no HEAD route, so the GET route answers with the length of the body it holds
  // back.
  auto head = get(site.url("/list"), "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.contentLength, 1234);
  EXPECT_EQ(head.body, "");
  // The 1234 bytes announced but not sent must not count as a broken transfer.
  EXPECT_EQ(head.incomplete, "");
  auto same = get(site.url("/same"));
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");
  EXPECT_EQ(same.incomplete, "");
  EXPECT_EQ(site.count("HEAD"), 1u);
}

TEST(HttpStandIn, BrokenBodies) {
  HttpStandIn site({
      {.path = "/long", .answers = {{.body = "0123456789", .contentLength = 25}}},
      {.path = "/cut", .answers = {{.body = "0123456789", .cutAfter = 4}}},
      {.path = "/unsized", .answers = {{.body = "0123456789", .contentLength = kNoLength}}},
      {.path = "/short", .answers = {{.body = "0123456789", .contentLength = 3}}},
  });
  // Announces 25 bytes, sends 10 and closes, so the client misses 15.
  auto longer = get(site.url("/long"));
  EXPECT_EQ(longer.contentLength, 25);
  EXPECT_EQ(longer.body, "0123456789");
  EXPECT_NE(longer.incomplete.find("transfer closed"), std::string::npos) << longer.incomplete;

  // The announced length stays that of the whole body, 10, although 4 bytes are sent.
  auto cut = get(site.url("/cut"));
  EXPECT_EQ(cut.contentLength, 10);
  EXPECT_EQ(cut.body, "0123");
  EXPECT_NE(cut.incomplete.find("transfer closed"), std::string::npos) << cut.incomplete;

  auto unsized = get(site.url("/unsized"));  // ends where the connection closes
  EXPECT_EQ(unsized.contentLength, -1);
  EXPECT_EQ(unsized.body, "0123456789");
  EXPECT_EQ(unsized.incomplete, "");

  auto shorter = get(site.url("/short"));  // the client reads what was advertised
  EXPECT_EQ(shorter.body, "012");
}

TEST(HttpStandIn, DelayOutlastsAClientTimeLimit) {
  HttpStandIn site({{.answers = {{.body = "late", .delay = 60s}}}, });
  auto r = fetch::Get({}, {.url = site.url("/"), .timeout = 200ms});
  ASSERT_FALSE(r.has_value());
  // The first letter is left out so that "Timed out" and "timed out" both match.
  EXPECT_NE(r.error().message().find("imed out"), std::string::npos) << r.error().message();
  // Leaving the scope ends the waiting answer at once.
}

TEST(HttpStandIn, EndDelaysLetsAHeldAnswerGo) {
  HttpStandIn site({{.answers = {{.body = "held", .delay = 300s}}}});
  // On its own thread because get blocks until the answer comes. Its limit of 120 s is shorter
  // than the 300 s delay, so the test passes only if endDelays frees the answer.
  std::thread client([&] { EXPECT_EQ(get(site.url("/"), "GET", 120s).body, "held"); });
  // Waits at most 12,000 times 5 ms, about 60 s, for the request to be recorded. The server starts
  // the delay in the same run that records it, so the cancel posted afterwards finds the timer.
  for (int i = 0; i < 12'000 && site.count() == 0; ++i) std::this_thread::sleep_for(5ms);
  site.endDelays();
  client.join();
}

TEST(HttpStandIn, ScriptFromJSON) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("standin-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The length is given because the first byte is zero, which would end a plain C string at once.
  std::ofstream(dir / "body.bin", std::ios::binary) << std::string("\x00\x01\xff", 3);
  auto routes = loadScript(R"({"routes":[{"method":"GET","path":"/a","answers":[
      {"status":200,"headers":{"X-One":"1"},"bodyFile":")" + (dir / "body.bin").string() + R"("},
      {"status":500,"reason":"Broken","body":"no","contentLength":9,"cutAfter":1,"delayMs":5,"bodyDelayMs":6}]}]})");
  // Removed before the checks: the routes hold the bytes themselves and no longer need the file.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(routes.has_value()) << routes.error().message();
  ASSERT_EQ(routes->size(), 1u);
  const Route& r = routes->front();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/a");
  ASSERT_EQ(r.answers.size(), 2u);
  EXPECT_EQ(r.answers[0].body, std::string("\x00\x01\xff", 3));
  EXPECT_EQ(r.answers[0].headers, (std::vector<std::pair<std::string, std::string>>{{"X-One", "1"}}));
  EXPECT_EQ(r.answers[1].status, 500);
  EXPECT_EQ(r.answers[1].reason, "Broken");
  EXPECT_EQ(r.answers[1].contentLength, 9);
  EXPECT_EQ(r.answers[1].cutAfter, 1u);
  EXPECT_EQ(r.answers[1].delay, 5ms);
  EXPECT_EQ(r.answers[1].bodyDelay, 6ms);

  // An unknown key, a status below 100, a body file that does not exist and JSON that breaks off
  // must each be refused.
  for (const char* bad : {R"({"routes":[{"answers":[{"stauts":200}]}]})", R"({"routes":[{"answers":[{"status":7}]}]})",
                          R"({"routes":[{"answers":[{"bodyFile":"/nonexistent/x"}]}]})", "[1,"}) {
    EXPECT_FALSE(loadScript(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vorq::testing
