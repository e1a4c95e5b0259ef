/*
 * Runs TGMService over award logs held in memory and a clock the test sets. Some tests call
 * GetTGMProgress directly, others go through the registered route and read the parsed JSON answer.
 * Room builds a new service for each call from its current logs and live source, so a test can
 * change these between calls and see the effect in the next one. Together the tests pin down which
 * log is counted, which year is shown, how query values are read and when the live block appears.
 */
#include "app/sprints/tgm_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/sprints/tgm_routes.hpp"
#include "util/timefmt.hpp"
#include "web/route_table.hpp"

namespace vorq::app {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;

util::SysTime at(std::string_view rfc3339) {
  auto t = util::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return *t;
}

// Splits the UTC timestamp into a date and the seconds since midnight: 23:59:59 becomes 86399 on
// the same date.
model::QSO contact(std::string_view when, std::string call, std::string band, std::string comment = "") {
  model::QSO q;
  const auto t = floor<seconds>(at(when));
  q.Date = year_month_day{floor<days>(t)};
  q.TimeOn = model::TimeOfDay{static_cast<std::int32_t>((t - floor<days>(t)).count())};
  q.Call = call;
  q.Band = band;
  q.Comment = comment;
  return q;
}

// The two logs the award locks guard; counts the reads.
class FakeAwardLogs final : public AwardLogAccess {
 public:
  model::LogFile open;
  std::optional<model::LogFile> alternate;
  // Mutable because readAwardLogs is const in the interface.
  mutable int reads = 0;
  void readAwardLogs(const Reader& f) const override {
    ++reads;
    f(alternate ? &*alternate : nullptr, open);
  }
  void clearSkippedQSOs() const override {}
  void trackSkippedQSO(const model::QSO&, std::string_view) const override {}
};

// ttlSec, realCall and ageSec are left at their defaults, which the JSON check below expects as
// 900, false and 0.
class FixedLive final : public TGMLiveSource {
 public:
  std::optional<TGMLive> tgmLiveSnapshot() const override {
    return TGMLive{.connected = true, .qz5vYear = 2027, .slots = {{.event = "qz5v", .area = "4", .band = "20m",
                                                                   .call = "QZ5V/4", .source = "rbn"}}};
  }
};

// The service's clock callback captures this, so a service must not outlive its Room. It sees a
// changed now at once, but a changed logs or live pointer only when a new service is built.
struct Room {
  std::shared_ptr<FakeAwardLogs> logs = std::make_shared<FakeAwardLogs>();
  util::SysTime now = at("2026-12-15T20:00:00Z");
  std::shared_ptr<const TGMLiveSource> live = std::make_shared<NullTGMLiveSource>();
  TGMService service() {
    return TGMService(TGMEnv{.log = logs, .now = [this] { return now; }, .live = live});
  }
  // GET /tgm/progress?<query> through the route.
  std::pair<unsigned, boost::json::value> get(std::string query) {
    // The route's handler keeps a reference to the service, so it needs a named object that lives
    // until the handler has run.
    const TGMService s = service();
    web::RouteTable t;
    addTGMRoutes(t, s);
    web::Request req;
    req.query = std::move(query);
    web::Response w;
    t.routes().at(0).handler(req, w);
    return {w.status, boost::json::parse(w.body)};
  }
};

TEST(TgmProgress, CountsTheAwardLogOncePerRequest) {
  Room r;
  r.logs->open.FilePath = "/logs/main.adi";
  r.logs->open.QSOs = {contact("2026-01-10T12:00:00Z", "QZ5V", "40m", "QZ5V/4")};
  // An alternate award log of another file is the one counted.
  r.logs->alternate.emplace();
  r.logs->alternate->FilePath = "/logs/old.adi";
  r.logs->alternate->QSOs = {contact("2025-01-10T12:00:00Z", "QZ5V", "20m", "QZ5V/KL7"),
                             contact("2025-09-10T23:59:59Z", "VE3ABC", "20m")};
  auto g = r.service().GetTGMProgress(0, 0);
  // Both grids come from one pass, so the award locks are taken once per request, not once per
  // event.
  EXPECT_EQ(r.logs->reads, 1);
  ASSERT_TRUE(g.qz5v && g.ctgm);
  // The open log's 2026 contact is absent: the logs are not merged, one of them is chosen.
  EXPECT_THAT(g.qz5v->years, ElementsAre(2025));
  EXPECT_EQ(g.qz5v->bySuffix.at("KL7").at("20m"), "QZ5V/KL7");
  EXPECT_EQ(g.ctgm->workedBySection.at("VE3").at("20m").at(0).date, "2025-09-10");
  // The open log's own file loaded as the award log: the open log counts.
  r.logs->alternate->FilePath = "/logs/../logs/main.adi";
  g = r.service().GetTGMProgress(0, 0);
  EXPECT_THAT(g.qz5v->years, ElementsAre(2026));
  EXPECT_EQ(g.qz5v->bySuffix.at("4").at("40m"), "QZ5V/4");
}

TEST(TgmProgress, DefaultYearsFollowTheClock) {
  Room r;
  r.logs->open.QSOs = {contact("2025-01-10T12:00:00Z", "QZ5V", "40m", "QZ5V/4"),
                       contact("2026-01-10T12:00:00Z", "QZ5V", "40m", "QZ5V/5")};
  // Each case gives the clock, the year asked for and the years and year expected. The last two
  // 2027 instants differ by one second of season: at 2 January 00:00:00 UTC the year 2027 joins
  // the list without any contact, at 1 January 23:59:59 it is not yet offered.
  struct Case {
    std::string_view now;
    int wanted;
    std::vector<int> years;
    int year;
  } cases[] = {
      {"2026-12-15T20:00:00Z", 0, {2026, 2025}, 2026},
      {"2026-12-15T20:00:00Z", 2025, {2026, 2025}, 2025},
      {"2026-12-15T20:00:00Z", 2024, {2026, 2025}, 2026},  // no such year: the newest
      // January 2027, nothing logged yet: the running season's year.
      {"2027-01-02T00:00:00Z", 0, {2027, 2026, 2025}, 2027},
      {"2027-01-02T00:00:00Z", 2024, {2027, 2026, 2025}, 2027},
      {"2027-01-01T23:59:59Z", 0, {2026, 2025}, 2026},
  };
  for (const auto& c : cases) {
    r.now = at(c.now);
    const auto g = r.service().GetTGMProgress(c.wanted, 0);
    EXPECT_EQ(g.qz5v->years, c.years) << c.now << " " << c.wanted;
    EXPECT_EQ(g.qz5v->year, c.year) << c.now << " " << c.wanted;
    // Comparing the two conditions checks both directions: 2027 has no contacts and must be empty,
    // while 2025 and 2026 have one each and must not be.
    EXPECT_EQ(g.qz5v->year == 2027, g.qz5v->slotsWorked == 0 && g.qz5v->bySuffix.empty()) << c.now;
  }
}

TEST(TgmProgress, RouteAlwaysAnswersBothGrids) {
  Room r;
  r.logs->open.QSOs = {contact("2025-09-10T12:00:00Z", "VE3ABC", "20m"),
                       contact("2026-09-10T12:00:00Z", "VE4ABC", "20m")};
  // Malformed, out of range or repeated years count as 0, the default year.
  struct Case {
    // Different paths lead to the default here: "abc" and 2026.5 are not whole numbers and become
    // 0, while -1 parses but is a year the log does not offer. When a key is repeated its first
    // value counts, so 2025 followed by abc gives 2025.
    std::string query;
    int ctgmYear;
  } cases[] = {
      {"", 2026},
      {"ctgmYear=2025", 2025},
      {"ctgmYear=abc", 2026},
      {"ctgmYear=-1", 2026},
      {"ctgmYear=2026.5", 2026},
      {"ctgmYear=99999999999999999999", 2026},
      {"ctgmYear=4294969321", 2026},  // 2025 once cut to 32 bits
      {"ctgmYear=2025&ctgmYear=abc", 2025},
      {"ctgmYear=&qz5vYear=%00", 2026},
  };
  for (const auto& c : cases) {
    const auto [status, body] = r.get(c.query);
    EXPECT_EQ(status, 200u) << c.query;
    EXPECT_EQ(body.at("ctgm").at("year").as_int64(), c.ctgmYear) << c.query;
    // The null live source has no snapshot, and the key is then left out of the answer instead of
    // being written as null.
    EXPECT_FALSE(body.as_object().contains("live")) << c.query;
  }
  // Nothing logged at all: this year alone, empty cells, no live block.
  r.logs->open.QSOs.clear();
  const auto [status, body] = r.get("");
  EXPECT_EQ(status, 200u);
  // The clock stands in December 2026, so the list falls back to 2026 alone. The empty maps are
  // still written as {}.
  EXPECT_EQ(util::json::write(body.at("qz5v").at("years")), "[2026]");
  EXPECT_EQ(util::json::write(body.at("ctgm").at("bySection")), "{}");
  EXPECT_EQ(util::json::write(body.at("ctgm").at("workedBySection")), "{}");
  EXPECT_EQ(util::json::write(body.at("qz5v").at("bySuffix")), "{}");
}

TEST(TgmProgress, LiveBlockFromTheSeam) {
  Room r;
  // Has to be set before the request, since get builds its service from the pointer held at that
  // moment.
  r.live = std::make_shared<FixedLive>();
  const auto [status, body] = r.get("qz5vYear=2027");
  EXPECT_EQ(status, 200u);
  // Comparing the whole text also fixes the order of the fields and shows that ctgmYear, not set
  // here, is left out.
  EXPECT_EQ(util::json::write(body.at("live")),
            R"({"connected":true,"ttlSec":900,"qz5vYear":2027,"slots":[{"event":"qz5v","area":"4","band":"20m",)"
            R"("call":"QZ5V/4","realCall":false,"source":"rbn","ageSec":0}]})");
}

}  // namespace
}  // namespace vorq::app
