#include "skimmer/sked.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "http_standin.hpp"
#include "skimmer/report.hpp"

namespace vorq::skimmer {
namespace {

using namespace std::chrono;
using Lines = std::vector<std::string>;
using testing::Answer;
using testing::HttpStandIn;
using testing::Route;

Time at(int y, unsigned m, unsigned d) { return Time{sys_days{year{y} / month{m} / day{d}}.time_since_epoch()}; }

// The engine over a small member list and log: the operator QX1OP; QX2AB
// never worked (needed for D, and needs the operator for D); QX3WK worked
// and holding D (nothing either way); QX7EX needed but excluded. The
// processor's clock and timers are the test's; its settings also count
// QX3WK as a friend so that its spots are recorded, which the monitor's
// own settings do not.
struct Sked : ::testing::Test {
  // The processor reads this through the function given to Build, so an assignment moves its time
  // at once. The 22:13 of this value is the 2213Z that the last test expects in its output lines.
  std::int64_t clock = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
  std::shared_ptr<ManualTimerService> timers = std::make_shared<ManualTimerService>();
  MemberMap members;
  Config config;
  std::shared_ptr<SpotProcessor> processor;

  // Adds the member, or overwrites the one with the same call, and returns the entry inside the
  // map so that the caller can set further fields, as SetUp does with a DDate. Call it before the
  // processor or a monitor is made, since both get a copy of the map.
  Member& member(std::string nr, std::string call, std::string name, std::string spc) {
    Member& m = members[call];
    m.PlainNumber = m.VORQNumber = nr;
    m.Callsign = call;
    m.Name = std::move(name);
    m.SPC = std::move(spc);
    m.Status = "A";
    m.JoinDate = at(2010, 1, 1);
    return m;
  }

  void SetUp() override {
    member("100", "QX1OP", "OPERATOR", "TX");
    member("200", "QX2AB", "ALEXANDRA", "MA");
    member("300", "QX3WK", "WORKED", "NY").DDate = at(2015, 1, 1);
    member("700", "QX7EX", "EXCLUDED", "OH");
    config.MyCallsign = "QX1OP";
    config.Goals = {"D", "QZ5V"};
    config.Targets = {"D"};
    config.Bands = {160, 80, 60, 40, 30, 20, 17, 15, 12, 10, 6};
    // spotted() writes its lines as coming from this spotter, so the two calls have to change
    // together.
    config.SpottersNearby = {"QX2SK"};
    // 30 minutes are 1800 seconds, the greatest age at which a spot is still reported; the
    // persistence test stands on both sides of it with 1800 and 1801.
    config.SpotPersistenceMinutes = 30;
    config.Exclusions = {"QX7EX"};
    config.Friends = {"QX9FR"};

    QSO q;
    q.Call = "QX3WK";
    q.VORQ = q.VORQPre = "300";
    q.QSODate = at(2020, 5, 1);
    q.TimeOn = "120000";
    q.Band = "20M";
    q.Mode = "CW";
    // The log goes into the engine before the processor is built from it, because the needs that
    // the reports state depend on this contact.
    auto engine = AwardProcessor::New(members, "QX1OP");
    ASSERT_TRUE(engine) << engine.error().message();
    engine->ProcessQSOs({q});

    Config pipeline = config;
    pipeline.Friends.push_back("QX3WK");
    AwardMap extra;
    // Gives the special-event cases three states to tell apart: area 4 with a band, area 5 with an
    // empty band list, and area 3 with no entry at all.
    extra["QZ5V_WORKED"] = SetMap{{"4", {"20M"}}, {"5", {}}};
    processor = SpotProcessor::Build(pipeline, std::make_shared<const MemberMap>(members), *engine, NoSprint{},
                                     std::move(extra), nullptr, nullptr,
                                     {.unixNow = [this] { return clock; }, .timers = timers});
    processor->setFlushCallback([](const SpotResult&) {});
  }

  // The monitor keeps its own copy of the settings and the members, so a test that changes either
  // has to call this again. The null rosters go with the empty Rosters in memberLine(), which
  // keeps the expected member line equal to the reported one.
  SkedMonitor monitor(SkedServer server = {}) const {
    return SkedMonitor(config, processor, std::make_shared<const MemberMap>(members), nullptr, std::move(server));
  }
  // A spot of the station that passes the filters, `age` seconds ago.
  void spotted(std::string_view call, double kHz, std::int64_t age) {
    // The clock is set back only while the processor takes the spot, so the spot is stamped `age`
    // seconds before the time at which the report is then written.
    const std::int64_t now = clock;
    clock = now - age;
    auto r = processor->HandleSpot(
        parseSpotLine(fmt::format("DX de QX2SK-#:  {:.1f}  {}  CW  12 dB  22 WPM  CQ  1234Z", kHz, call)));
    ASSERT_TRUE(r) << call;
    clock = now;
  }
  std::string memberLine(const std::string& call) const {
    return buildMemberInfo(call, &members.at(call), Rosters{});
  }
};

TEST_F(Sked, ReportLinesOfOneStation) {
  const SkedMonitor m = monitor();
  const std::string ab = memberLine("QX2AB");
  ASSERT_FALSE(ab.empty());
  // Needed both ways, spotted a minute and a second ago on 20 m.
  spotted("QX2AB", 14052, 61);
  // 61 seconds hold one whole minute, hence the singular. The blanks around the status do not
  // reach its line.
  EXPECT_EQ(m.processLogin("QX2AB", " QRV 14.052 "),
            (Lines{ab, "Last spotted 1 minute ago on 14052.0", "YOU need them for D", "THEY need you for D",
                   "STATUS: QRV 14.052"}));
  // The special-event goal comes first, its band from the status; without
  // a status no status line.
  EXPECT_EQ(m.processLogin("QX2AB", "QZ5V/3 on 7.040"),
            (Lines{ab, "Last spotted 1 minute ago on 14052.0", "YOU need them for QZ5V/3 (40m),D",
                   "THEY need you for D", "STATUS: QZ5V/3 on 7.040"}));
  EXPECT_EQ(m.processLogin("QX2AB", ""), (Lines{ab, "Last spotted 1 minute ago on 14052.0", "YOU need them for D",
                                                "THEY need you for D"}));
  // A member with nothing to give or take gets no report, even spotted a
  // minute ago; a friend who is no member gets one without member line.
  spotted("QX3WK", 7040, 60);
  // The spot is on record, since the processor counts QX3WK as a friend, so the empty report shows
  // that a recent spot alone is no reason to report a station.
  EXPECT_EQ(m.processLogin("QX3WK", "QRV 7.040"), Lines{});
  EXPECT_EQ(m.processLogin("QX9FR", "hello"), (Lines{"friend", "STATUS: hello"}));
  EXPECT_EQ(m.processLogin("QX9ZZ", "QRV 7.040"), Lines{});
  // A special-event station that is no member: its goal only.
  EXPECT_EQ(m.processLogin("QZ5V", "tgm-3 14.052"), (Lines{"YOU need them for TGM-3 (20m)", "STATUS: tgm-3 14.052"}));
}

TEST_F(Sked, LastSpottedWordingAndPersistence) {
  const SkedMonitor m = monitor();
  // Ages up to 60 are told in seconds, with the singular for 0 and 1. From 61 on whole minutes
  // count and the rest is dropped: 119 seconds give 1 minute, 120 give 2. 1800 is still inside the
  // persistence time, 1801 is past it.
  const struct {
    std::int64_t age;
    const char* want;  // null: no line, and the spot is forgotten
  } cases[] = {
      {0, "Last spotted 0 second ago on 7038.5"},       {1, "Last spotted 1 second ago on 7038.5"},
      {2, "Last spotted 2 seconds ago on 7038.5"},      {60, "Last spotted 60 seconds ago on 7038.5"},
      {61, "Last spotted 1 minute ago on 7038.5"},      {119, "Last spotted 1 minute ago on 7038.5"},
      {120, "Last spotted 2 minutes ago on 7038.5"},    {1800, "Last spotted 30 minutes ago on 7038.5"},
      {1801, nullptr},
  };
  for (const auto& c : cases) {
    // Each round replaces the spot of the round before, so a single call serves all the ages.
    spotted("QX2AB", 7038.5, c.age);
    const Lines lines = m.processLogin("QX2AB", "");
    ASSERT_GE(lines.size(), 2u) << c.age;
    if (c.want) {
      EXPECT_EQ(lines[1], c.want) << c.age;
      EXPECT_TRUE(processor->lastSpotted("QX2AB")) << c.age;
    } else {
      // With no last-spotted line the goal line moves up to index 1, right after the member line.
      EXPECT_EQ(lines[1], "YOU need them for D") << c.age;
      // The record has to be looked up after processLogin, as that call is what deletes an expired
      // spot.
      EXPECT_FALSE(processor->lastSpotted("QX2AB")) << c.age;
    }
  }
  // The event goal takes its band from the status alone, never from a spot.
  spotted("QX2AB", 7038.5, 10);
  // Index 2 follows the member line and the last-spotted line. The spot on 7038.5 would have given
  // (40m), but the status names no frequency, so the goal stays without a band.
  EXPECT_EQ(m.processLogin("QX2AB", "QZ5V/3")[2], "YOU need them for QZ5V/3,D");
}

TEST_F(Sked, SpecialEventGoals) {
  const SkedMonitor m = monitor();
  // Area 4 was worked on 20 m, area 5 is listed with no band.
  const struct {
    const char* event;
    const char* area;
    const char* status;
    const char* want;  // empty: no goal
  } cases[] = {
      {"QZ5V", "3", "QZ5V/3 on 14.052", "QZ5V/3 (20m)"},
      {"QZ5V", "4", "QZ5V/4 on 14.052", ""},
      {"QZ5V", "4", "QZ5V/4 on 7.040", "QZ5V/4 (40m)"},
      {"TGM", "3", "TGM-3 14.052", "TGM-3 (20m)"},
      {"QZ5V", "3", "QZ5V/3 on 5.332", ""},
      {"QZ5V", "3", "QZ5V/3 listening", "QZ5V/3"},
      {"TGM", "3", "TGM-3 listening", "TGM-3"},
      {"QZ5V", "4", "QZ5V/4 listening", ""},
      {"QZ5V", "5", "QZ5V/5 listening", "QZ5V/5"},
      {"QZ5V", "3", "QZ5V/3 on 1405", "QZ5V/3"},
      {"QZ5V", "3", "QZ5V/3 on 14.050.5", "QZ5V/3 (20m)"},
      {"QZ5V", "3", "QZ5V/3 on 14050", "QZ5V/3 (20m)"},
  };
  for (const auto& c : cases) {
    // processSpecialEvent appends to the list it is given, so every case needs a fresh one.
    Lines goals;
    m.processSpecialEvent(c.event, c.area, c.status, goals);
    EXPECT_EQ(goals, *c.want ? Lines{c.want} : Lines{}) << c.status;
  }
  // Without the goal QZ5V configured nothing is added.
  config.Goals = {"D"};
  Lines goals;
  // A new monitor is made here because `m` still holds the settings from before the change.
  monitor().processSpecialEvent("QZ5V", "3", "QZ5V/3 on 14.052", goals);
  EXPECT_EQ(goals, Lines{});
}

TEST(SkedBand, FromStatus) {
  const std::pair<const char*, const char*> cases[] = {
      {"on 14.050.5", "20M"},     {"on 14.05", "20M"},         {"calling at 1405", ""},
      {"QRV 7.0385", "40M"},      {"14.050.5.1", "20M"},       {"1405 or 7.040", "40M"},
      {"on 5.332", "60M"},        {"on 5.406", ""},            {"2000Z only", ""},
      {"Çà 21.050 ñ", "15M"},     {"", ""},                    {"144.050 then 50.090", "6M"},
  };
  for (auto [status, want] : cases) EXPECT_EQ(extractBandFromStatus(status), want) << status;
  // A run of digits far too long to be a frequency must neither match in part nor hide the one
  // behind it.
  EXPECT_EQ(extractBandFromStatus(std::string(10'000, '7') + " 14.052"), "20M");
}

TEST_F(Sked, StationsOfAPage) {
  const SkedMonitor m = monitor();
  const std::vector<SkedLogin> logins = {
      {" qx1op/p ", "  on 7.040  ", "EM10"},  // the operator
      {"QX7EX", "QRV 14.052", "EN10"},         // excluded
      {"QX2AB", "first", "FN42"},
      {"QX3WK", "QRV 7.040", "FN20"},          // nothing to give or take
      {"", "empty", ""},
      {"   ", "blank", ""},
      {"qx2ab/4", "second", "FN43"},           // the same base call, later
      {"QX9FR", "hi", ""},
      {"QZ5V/3", "QZ5V/3 on 14.052", "EM55"},
  };
  // Calls are reduced to their base before they are compared: qx1op/p is the operator, qx2ab/4
  // replaces the earlier QX2AB together with its grid, and QZ5V/3 is listed under QZ5V. Blank
  // calls give no entry, which leaves three.
  const auto hits = m.ProcessLogins(logins);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits.at("QX2AB").Report,
            (Lines{memberLine("QX2AB"), "YOU need them for D", "THEY need you for D", "STATUS: second"}));
  EXPECT_EQ(hits.at("QX2AB").Grid, "FN43");
  EXPECT_EQ(hits.at("QX9FR").Report, (Lines{"friend", "STATUS: hi"}));
  EXPECT_EQ(hits.at("QZ5V").Report, (Lines{"YOU need them for QZ5V/3 (20m)", "STATUS: QZ5V/3 on 14.052"}));

  EXPECT_EQ(m.MyStatus(logins), (std::pair<std::string, bool>{"on 7.040", true}));
  EXPECT_EQ(m.MyStatus({{"QX1OP", "", ""}}), (std::pair<std::string, bool>{"", true}));
  EXPECT_EQ(m.MyStatus({{"QX2AB", "x", ""}}), (std::pair<std::string, bool>{"", false}));
  // An operator without a call must not be taken for the login whose call is empty too.
  config.MyCallsign = "";
  EXPECT_EQ(monitor().MyStatus({{"", "x", ""}}), (std::pair<std::string, bool>{"", false}));
}

TEST(SkedServerAddress, SchemeFromTheBaseAddress) {
  const SkedServer club = SkedServerAt("");
  EXPECT_EQ(club.statusBaseURL, "http://sked.vorqtelegraph.org");
  EXPECT_EQ(club.gridBaseURL, "https://sked.vorqtelegraph.org");
  const SkedServer local = SkedServerAt("http://127.0.0.1:8123");
  EXPECT_EQ(local.statusBaseURL, "http://127.0.0.1:8123");
  EXPECT_EQ(local.gridBaseURL, "http://127.0.0.1:8123");
}

// The status list and the per-call page against the stand-in.
struct SkedPages : Sked {
  HttpStandIn site;
  SkedServer server() const { return SkedServerAt(site.url()); }
  // Takes the place of the routes set before. Several answers are given out one per request, in
  // their order.
  void page(std::vector<Answer> answers) {
    site.setRoutes({Route{.method = "GET", .path = std::string(kSkedStatusPath), .answers = std::move(answers)}});
  }
};

TEST_F(SkedPages, StatusListReadOrRefused) {
  const SkedMonitor m = monitor(server());
  // Six rows give five logins: the empty row is dropped, a short row leaves the remaining fields
  // empty, columns after the third are ignored, and null reads as an empty string.
  page({{.body = R"([[], ["QX2AB", "on 14.052", " FN42ab "], ["QX1AA"], ["QX3WK", "s", "g", "x", "y"],)"
                 R"( [null, null], ["Çàñ", "ünï"]])"}});
  auto logins = m.FetchLogins();
  ASSERT_TRUE(logins) << logins.error().message();
  ASSERT_EQ(logins->size(), 5u);
  EXPECT_EQ((*logins)[0].Callsign, "QX2AB");
  EXPECT_EQ((*logins)[0].Status, "on 14.052");
  EXPECT_EQ((*logins)[0].Grid, "FN42ab");
  EXPECT_EQ((*logins)[1].Callsign, "QX1AA");
  EXPECT_EQ((*logins)[1].Status, "");
  EXPECT_EQ((*logins)[2].Grid, "g");
  EXPECT_EQ((*logins)[3].Callsign, "");
  EXPECT_EQ((*logins)[4].Status, "ünï");
  EXPECT_EQ(site.requests().at(0).target, "/get-status-gridsquare.php");

  const std::string longStatus(10'000, 'x');
  page({{.body = R"([["QX2AB", ")" + longStatus + R"("]])"}});
  logins = m.FetchLogins();
  ASSERT_TRUE(logins);
  EXPECT_EQ(m.ProcessLogins(*logins).at("QX2AB").Report.back(), "STATUS: " + longStatus);

  // The prefix tells which step refused the page. The 500 carries a valid list, so the status has
  // to be checked before the body is decoded. A body one byte over the limit fails as a request,
  // one cut off after 5 bytes as a read, and a second value after the list as a decode error.
  const struct {
    Answer answer;
    const char* prefix;
  } bad[] = {
      {{.body = "<html><body>down</body></html>"}, "JSON decode failed: "},
      {{.body = "{}"}, "JSON decode failed: "},
      {{.body = "[[1, 2]]"}, "JSON decode failed: "},
      {{.body = R"([["QX2AB", 14.052]])"}, "JSON decode failed: "},
      {{.body = R"([["QX2AB"]] [])"}, "JSON decode failed: "},
      {{.status = 500, .body = "[]"}, "HTTP status 500"},
      {{.body = std::string(fetch::kDefaultMaxBody + 1, ' ')}, "HTTP request failed: "},
      {{.body = R"([["QX2AB", "on 14.052"]])", .cutAfter = 5}, "failed to read response: "},
  };
  for (const auto& c : bad) {
    page({c.answer});
    auto r = m.FetchLogins();
    ASSERT_FALSE(r) << c.prefix;
    EXPECT_TRUE(r.error().message().starts_with(c.prefix)) << r.error().message();
    site.endDelays();
  }
  // A page that does not come within the time limit.
  page({{.body = "[]", .delay = seconds(60)}});
  SkedServer impatient = server();
  // 300 ms against an answer held back for 60 seconds, so only the time limit can end this fetch.
  impatient.timeout = milliseconds(300);
  auto late = monitor(impatient).FetchLogins();
  site.endDelays();
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().message().starts_with("HTTP request failed: ")) << late.error().message();
  EXPECT_FALSE(monitor(SkedServerAt("http://127.0.0.1:9")).FetchLogins());
}

TEST_F(SkedPages, PerCallGrid) {
  // Answers by the end of the query, so a call that is not trimmed, upper-cased and escaped as
  // expected falls through to the 404. The slash arrives as %2F and a blank as a plus sign.
  site.setRoutes({Route{.method = "GET", .path = std::string(kSkedGridPath), .respond = [](const testing::Request& r) {
                          const std::string t = r.target;
                          if (t.ends_with("=QX2AB")) return Answer{.body = R"({"callsign":"QX2AB","gridSquare":" FN42ab "})"};
                          if (t.ends_with("=QX2AB%2FP")) return Answer{.body = R"({"callsign":"QX2AB/P"})"};
                          if (t.ends_with("=A+B")) return Answer{.body = "<html>no</html>"};
                          if (t.ends_with("=QX4NR")) return Answer{.body = R"({"gridSquare": 42})"};
                          if (t.ends_with("=QX5CT")) return Answer{.body = R"({"gridSquare":"FN42"})", .cutAfter = 4};
                          return Answer{.status = 404, .body = "no"};
                        }}});
  const SkedServer s = server();
  auto grid = [&](std::string_view call) { return FetchGridsquare({}, call, s); };
  EXPECT_EQ(grid(" qx2ab "), std::string("FN42ab"));
  // An object without gridSquare is a valid answer with an empty grid, whereas a number in that
  // field, as for QX4NR, is a decode error.
  EXPECT_EQ(grid("qx2ab/p"), std::string(""));
  EXPECT_EQ(site.requests().at(1).target, "/get-gridsquare.php?callsign=QX2AB%2FP");
  const std::pair<const char*, const char*> bad[] = {
      {"a b", "JSON decode failed: "},
      {"QX4NR", "JSON decode failed: "},
      {"QX5CT", "read response: "},
      {"QX6NF", "HTTP status 404"},
  };
  for (auto [call, prefix] : bad) {
    auto r = grid(call);
    ASSERT_FALSE(r) << call;
    EXPECT_TRUE(r.error().message().starts_with(prefix)) << call << ": " << r.error().message();
  }
  // The count is taken first to prove that blank calls send no request at all, not merely that
  // they answer an empty grid.
  const std::size_t asked = site.count();
  EXPECT_EQ(grid(""), std::string(""));
  EXPECT_EQ(grid("  \t "), std::string(""));
  EXPECT_EQ(site.count(), asked);

  auto unreachable = FetchGridsquare({}, "QX2AB", SkedServerAt("http://127.0.0.1:9"));
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().message().starts_with("HTTP request failed: ")) << unreachable.error().message();
  // The bracket of the IPv6 address is never closed, so the address already fails while the
  // request is being built.
  auto malformed = FetchGridsquare({}, "QX2AB", SkedServerAt("http://[::1"));
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().message().starts_with("build request: ")) << malformed.error().message();
}

TEST_F(SkedPages, FetchAndProcessWritesOneLinePerStation) {
  auto spotProcessor = ExportedSpotProcessor(processor);
  const ExportedSkedMonitor sked =
      NewExportedSkedMonitor(config, spotProcessor, std::make_shared<const MemberMap>(members), nullptr, server());
  // One answer for each of the three fetches below: a full page, a page with nothing to report,
  // and a failure.
  page({{.body = R"([["QX9FR", "hi"], ["QX1OP", " here "], ["QX2AB", "", "FN42"], ["QX3WK", "x"]])"},
        {.body = R"([["QX3WK", "x"]])"},
        {.status = 503}});
  auto got = sked.FetchAndProcess();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->logins.size(), 4u);
  ASSERT_EQ(got->hits.size(), 2u);
  // The page lists QX9FR first, so this order comes from sorting by call.
  EXPECT_EQ(got->hits[0].Callsign, "QX2AB");
  EXPECT_EQ(got->hits[0].Output, "2213Z QX2AB  " + memberLine("QX2AB") + "; YOU need them for D; THEY need you for D");
  EXPECT_EQ(got->hits[0].Grid, "FN42");
  EXPECT_EQ(got->hits[1].Output, "2213Z QX9FR  friend; STATUS: hi");
  EXPECT_EQ(got->hits[1].Report, (Lines{"friend", "STATUS: hi"}));
  EXPECT_EQ(sked.MyStatus(got->logins), (std::pair<std::string, bool>{"here", true}));
  EXPECT_FALSE(sked.IsSprintSPCNeeded("QX2AB"));  // no sprint joined

  got = sked.FetchAndProcess();
  ASSERT_TRUE(got);
  // A page without a station worth reporting is still a success and hands on its logins.
  EXPECT_EQ(got->logins.size(), 1u);
  EXPECT_TRUE(got->hits.empty());
  got = sked.FetchAndProcess();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "HTTP status 503");
}

}  // namespace
}  // namespace vorq::skimmer
