#include "callook/callook.hpp"

#include <gtest/gtest.h>

#include "http_standin.hpp"

namespace vorq::callook {
namespace {

using namespace std::chrono_literals;
using vorq::testing::Answer;
using vorq::testing::HttpStandIn;

// The blanks around the name and after the grid square check the trimming, and keys such as "type"
// and "otherInfo" check that unread ones do no harm.
const char* const kW1AW = R"({"status":"VALID","type":"CLUB","current":{"callsign":"W1AW","operClass":""},
  "name":" ARRL HQ OPERATORS CLUB ","address":{"line1":"225 MAIN ST","line2":"NEWINGTON, CT 06111","attn":""},
  "location":{"latitude":"41.714775","longitude":"-72.727260","gridsquare":"FN31pr "},"otherInfo":{"ulsUrl":"x"}})";

fetch::Context ctx() { return fetch::Context::WithTimeout(20s); }

TEST(CallookTest, SplitAddress) {
  // Only white space ends the state word, so a second comma stays in it and gives "VI,". The
  // no-break space literal is split in two because a hex escape takes in every hex digit that
  // follows, and would swallow 06111.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"NEWINGTON, CT 06111", "NEWINGTON", "CT"},
      {"  Newington ,   CT   06111 ", "Newington", "CT"},
      {"NEWINGTON", "NEWINGTON", ""},
      {" NEWINGTON ", "NEWINGTON", ""},
      {"NEWINGTON,", "NEWINGTON", ""},
      {"NEWINGTON,   ", "NEWINGTON", ""},
      {"ST. THOMAS, VI, 00802", "ST. THOMAS", "VI,"},
      {"NEWINGTON,CT\t06111", "NEWINGTON", "CT"},
      {"NEWINGTON, CT\xc2\xa0" "06111", "NEWINGTON", "CT"},  // a no-break space ends the word too
      {", CT 06111", "", "CT"},
      {"", "", ""},
  };
  for (auto [line, town, state] : cases) {
    auto [t, s] = splitAddress(line);
    EXPECT_EQ(t, town) << '"' << line << '"';
    EXPECT_EQ(s, state) << '"' << line << '"';
  }
}

TEST(CallookTest, ValidLicence) {
  HttpStandIn s({{.answers = {{.body = kW1AW}}}});
  Client c("VORQLogger/1.3.3", s.url("/"));
  auto r = c.Lookup(ctx(), "  w1aw ");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Call, "W1AW");
  EXPECT_EQ(r->Name, "ARRL HQ OPERATORS CLUB");
  EXPECT_EQ(r->City, "NEWINGTON");
  EXPECT_EQ(r->State, "CT");
  EXPECT_EQ(r->Grid, "FN31pr");
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/W1AW/json");
  EXPECT_EQ(reqs[0].header("User-Agent"), "VORQLogger/1.3.3");

  // A slash inside the call must reach the server escaped, or it would split the path into one
  // more segment.
  ASSERT_TRUE(Client("VORQLogger", s.url()).Lookup(ctx(), "kh6/w1aw"));
  EXPECT_EQ(s.requests().back().target, "/KH6%2FW1AW/json");
  EXPECT_EQ(s.requests().back().header("User-Agent"), "VORQLogger");
}

TEST(CallookTest, AnswersWithoutALicence) {
  struct Case {
    const char* what;
    Answer reply;
    bool notFound;
    const char* prefix;
  };
  // A JSON null and an empty object both read as an answer with an empty status, hence not found.
  // An array or a string in place of the address object is a JSON error instead.
  const Case cases[] = {
      {"invalid", {.body = R"({"status":"INVALID","name":"x"})"}, true, "callook: callsign not found"},
      {"lower case", {.body = R"({"status":"valid","name":"x"})"}, true, "callook: callsign not found"},
      {"updating", {.body = R"({"status":"UPDATING"})"}, true, "callook: callsign not found"},
      {"no status", {.body = R"({})"}, true, "callook: callsign not found"},
      {"null", {.body = "null"}, true, "callook: callsign not found"},
      {"server error", {.status = 500, .reason = "Internal Server Error", .body = "{}"}, false, "callook http status: 500 Internal Server Error"},
      {"not found page", {.status = 404, .reason = "Not Found"}, false, "callook http status: 404 Not Found"},
      {"html", {.body = "<html><body>Rate limited</body></html>"}, false, "callook json: "},
      {"empty body", {.body = ""}, false, "callook json: "},
      {"truncated", {.body = R"({"status":"VALID","name":)"}, false, "callook json: "},
      {"wrong type", {.body = R"({"status":"VALID","address":"NEWINGTON, CT"})"}, false, "callook json: "},
      {"not an object", {.body = R"(["VALID"])"}, false, "callook json: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpStandIn s({{.answers = {c.reply}}});
    auto r = Client("VORQLogger", s.url()).Lookup(ctx(), "W1AW");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(c.prefix)) << r.error().message();
    // The bare prefix is 14 characters long, so a JSON failure passes only when the reader's own
    // detail follows it.
    EXPECT_GT(r.error().message().size(), std::string_view("callook json: ").size()) << r.error().message();
    EXPECT_EQ(r.error().is(ErrCallookNotFound), c.notFound) << r.error().message();
  }
}

TEST(CallookTest, FailuresBeforeAnAnswer) {
  HttpStandIn s({{.answers = {{.delay = 24h}}}});  // held until the stand-in goes
  Client c("VORQLogger", s.url());
  auto late = c.Lookup(fetch::Context::WithTimeout(200ms), "W1AW");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "callook request: request deadline exceeded");
  EXPECT_TRUE(late.error().is(fetch::ErrDeadlineExceeded));

  auto before = s.count();
  for (const char* empty : {"", " \t "}) {
    auto r = c.Lookup(ctx(), empty);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "callook: empty callsign");
  }
  EXPECT_EQ(s.count(), before);
}

}  // namespace
}  // namespace vorq::callook
