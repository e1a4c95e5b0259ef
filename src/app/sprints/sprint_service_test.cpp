/*
 * Drives SprintService through joining, leaving, tagging, scoring and the banner against a clock
 * that the test sets by hand. The fixture builds the service on first use from a settings store, a
 * message hub with one client, a log held as a vector and a counter for the teams. A typical test
 * puts contacts, keys and time in place, calls the service, then checks the stored keys, the
 * edited indexes and the message types. Checking messages also empties the client's queue, so the
 * order of those checks matters.
 */
#include "app/sprints/sprint_service.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "logger/logger.hpp"
#include "util/timefmt.hpp"

namespace vorq::app {
namespace {

using namespace std::chrono;

util::SysTime at(std::string_view rfc3339) {
  auto t = util::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return *t;
}

// A contact started at `when` (UTC, to the second; any year from 1 to 9999,
// beyond what the system clock holds).
model::QSO contact(std::string_view when, std::string call, std::string event = "", std::string contest = "") {
  model::QSO q;
  // The fields are scanned by hand and stored as calendar parts, so the date never passes through
  // a clock value; 13:00:00 becomes 46800 seconds of the day. The count of 6 makes a literal
  // without a time fail.
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  EXPECT_EQ(std::sscanf(std::string(when).c_str(), "%d-%u-%uT%u:%u:%u", &y, &mo, &d, &h, &mi, &sec), 6) << when;
  q.Date = year_month_day{year{y}, month{mo}, day{d}};
  q.TimeOn = model::TimeOfDay{static_cast<std::int32_t>(h * 3600 + mi * 60 + sec)};
  q.Call = call;
  q.Band = "40m";
  q.SPC = "MA";
  q.VorqEvent = event;
  q.ContestID = contest;
  return q;
}

// The open log as a vector, with the edits the room reports.
class FakeLog final : public SprintLogAccess {
 public:
  std::vector<model::QSO> qsos;
  std::vector<std::size_t> edited;
  bool saveOK = true;
  int saves = 0;
  void read(const Reader& f) const override { f(qsos); }
  void change(const Changer& f) override {
    // This has to run after the contact was altered: it compares the copy taken before with what
    // the vector holds now, so a report for a contact whose event and contest id are both
    // unchanged fails the test. Indexes are kept in the order they are reported.
    f(qsos, [this](std::size_t i, const model::QSO& before) {
      EXPECT_TRUE(before.VorqEvent != qsos[i].VorqEvent || before.ContestID != qsos[i].ContestID);
      edited.push_back(i);
    });
  }
  std::pair<bool, std::string> save() override {
    ++saves;
    return {saveOK, saveOK ? "" : "the file changed on disk"};
  }
  std::string effectiveOperatorCall() const override { return "QX1ME"; }
  void appendRow(std::string& out, const model::QSO& q, std::size_t rowNum, std::size_t masterIndex) const override {
    out += util::json::toText(
        boost::json::object{{"call", q.Call.str()}, {"rowNum", rowNum}, {"masterIndex", masterIndex}});
  }
};

struct CountingTeams final : SprintTeams {
  int stops = 0;
  void teamsStopParticipating() override { ++stops; }
  bool teamsConnected() const override { return false; }
};

class SprintServiceTest : public ::testing::Test {
 protected:
  SprintServiceTest() {
    store_.SetFirstRun(true);  // settings stay in memory
    // The client has to be registered as the main window, because the tests see the service's
    // messages only through its queue.
    hub_.Register(main_);
    hub_.SetWindowTypeIfUnique(main_, "main");
  }
  ~SprintServiceTest() override { tasks_.stopAll(); }

  SprintService& service() {
    // Built on the first call, so a test can prepare the store before the service exists. The
    // clock reads now_ each time it is asked, so moving now_ later changes the time for the same
    // service.
    if (!svc_) {
      svc_ = std::make_unique<SprintService>(SprintEnv{
          .settings = store_,
          .push = hub_,
          .tasks = tasks_,
          .now = [this] { return now_; },
          .sprintTest = sprintTest_,
          .members = [] { return membership::MemberDBPtr(); },
          .log = log_,
          .skimmer = skimmer_,
          .teams = teams_,
      });
    }
    return *svc_;
  }
  // The types of the messages the main window got since the last call.
  std::vector<std::string> mainMessages() {
    // takeAll drains the queue: a second call right after gives an empty list, which is how the
    // tests show that nothing was sent.
    std::deque<web::WSBytes> out;
    main_->takeAll(out);
    std::vector<std::string> types;
    for (const auto& m : out) types.push_back(std::string(boost::json::parse(*m).at("type").as_string()));
    return types;
  }
  // Writes both keys straight into the settings, without the tagging and messages of a real join.
  // A failed ASSERT in here ends only this helper, not the test that called it.
  void keys(std::string current, std::string left) {
    ASSERT_TRUE(store_.UpdateConfig([&](config::Config& c) -> util::Status {
      c.currentSprintKey = current;
      c.leftSprintKey = left;
      return {};
    }));
  }
  config::Config cfg() { return store_.GetConfig(); }

  config::Store store_;
  web::WSHub hub_;
  web::WSClientPtr main_ = std::make_shared<web::WSClient>("ws-1", [] {}, [] {});
  util::TaskSet tasks_;
  util::SysTime now_ = at("2026-01-10T12:00:00Z");
  std::string sprintTest_;
  FakeLog log_;
  NullSkimmerRefresh skimmer_;
  CountingTeams teams_;
  // Declared last and so destroyed first, while the store, hub, log and the rest it was built from
  // still exist.
  std::unique_ptr<SprintService> svc_;
};

TEST_F(SprintServiceTest, JoinWindowEdges) {
  // Joining a GRM opens 15 minutes ahead of the start, inclusive, and closes at the end,
  // exclusive. The January one runs from the 10th at 12:00 to the 12th at 00:00, so 11:45:00 is
  // accepted and 11:44:59 refused, and 23:59:59 on the 11th is accepted and midnight refused.
  // Types come in several spellings because the service normalizes them before it builds the key.
  const struct {
    std::string_view now, type;
    std::string_view key;  // empty: refused as not open
  } cases[] = {
      {"2026-01-10T11:45:00Z", "GRM", "GRM-2026-01"},    // exactly 15 minutes before
      {"2026-01-10T11:44:59Z", "GRM", ""},               // one second earlier
      {"2026-01-12T00:00:00Z", "GRM", ""},               // at the end
      {"2026-01-11T23:59:59Z", "grm", "GRM-2026-01"},
      {"2026-01-01T19:30:00Z", "QDRE", "QDR-E-2026-01"},  // 30 minutes before its calendar start
      {"2026-01-01T19:29:59Z", "QDR-E", ""},
      {"2026-02-01T00:30:00Z", "QDR", ""},               // last month's finished occurrence
      {"2026-02-01T10:00:00Z", "LPW", "LPW-2026-02"},     // stored, never active
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.now) + " " + std::string(c.type));
    // Each case starts with nothing joined; otherwise a refused join would leave the previous
    // case's key in place and the check for an empty key would fail.
    keys("", "");
    now_ = at(c.now);
    auto st = service().JoinSprint(c.type);
    if (c.key.empty()) {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().is(kSprintNotOpen));
      EXPECT_EQ(st.error().message(),
                "sprint \"" + std::string(sprints::normalizeSprintType(c.type)) + "\" is not currently open");
      EXPECT_EQ(cfg().currentSprintKey, "");
      continue;
    }
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(cfg().currentSprintKey, c.key);
  }
  // Relies on the last table row, which leaves the clock on 1 February and the LPW key stored.
  EXPECT_FALSE(service().activeSprintInfo());  // LPW is joined but never active
  auto bad = service().JoinSprint("sprint");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unknown sprint type: \"sprint\"");
}

TEST_F(SprintServiceTest, JoinTagsLeaveAndRejoin) {
  // The window's start is included and its end is not, so 12:00:00 and 23:59:59 are tagged, while
  // 11:59:59 and the closing midnight are not. The contact without a date, index 5, is left alone
  // too.
  log_.qsos = {contact("2026-01-10T11:59:59Z", "QX1A"),             // before the window
               contact("2026-01-10T12:00:00Z", "QX1B"),             // tagged
               contact("2026-01-10T13:00:00Z", "QX1C", "VORQ-QDR"),  // keeps its tag
               contact("2026-01-11T23:59:59Z", "QX1D"),             // tagged
               contact("2026-01-12T00:00:00Z", "QX1E")};            // at the end
  model::QSO undated;
  undated.Call = "QX1F";
  log_.qsos.push_back(undated);
  now_ = at("2026-01-10T12:30:00Z");
  ASSERT_TRUE(service().JoinSprint("GRM"));
  EXPECT_EQ(log_.edited, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(log_.qsos[1].VorqEvent.view(), "VORQ-GRM");
  EXPECT_TRUE(log_.qsos[1].Modified);
  EXPECT_EQ(log_.qsos[2].VorqEvent.view(), "VORQ-QDR");
  EXPECT_EQ(log_.qsos[0].VorqEvent.view(), "");
  EXPECT_EQ(mainMessages(), (std::vector<std::string>{"sprint-state-changed", "sprint-active-changed"}));
  ASSERT_TRUE(service().activeSprintInfo());
  EXPECT_EQ(service().activeSprintInfo()->contestId, "VORQ-GRM");

  // A re-join is a no-op: nothing tagged, nothing sent.
  log_.qsos.push_back(contact("2026-01-10T12:10:00Z", "QX1G"));
  ASSERT_TRUE(service().JoinSprint("GRM"));
  EXPECT_EQ(log_.edited.size(), 2u);
  EXPECT_TRUE(mainMessages().empty());

  // The score of the joined sprint: QX1B and QX1D tagged, QX1C another event's.
  auto score = service().ScoreSprint();
  EXPECT_EQ(score.qsoCount, 2);
  // From 10 January 12:30 to 12 January 00:00 is 35.5 hours, or 127800 seconds.
  EXPECT_EQ(score.timeRemainingSec, duration_cast<seconds>(at("2026-01-12T00:00:00Z") - now_).count());
  EXPECT_EQ(score.themeName, "Winter Bands");

  ASSERT_TRUE(service().LeaveSprint());
  EXPECT_EQ(cfg().leftSprintKey, "GRM-2026-01");
  EXPECT_EQ(teams_.stops, 1);
  EXPECT_FALSE(service().activeSprintInfo());
  EXPECT_EQ(mainMessages(), (std::vector<std::string>{"sprint-state-changed", "sprint-active-changed"}));
  // With nothing joined, leaving still succeeds, but without a message or another stop of the
  // teams.
  ASSERT_TRUE(service().LeaveSprint());  // leaving twice
  EXPECT_TRUE(mainMessages().empty());
  EXPECT_EQ(teams_.stops, 1);

  // Join after leave: the left key is cleared, the new contact tagged.
  ASSERT_TRUE(service().JoinSprint("GRM"));
  EXPECT_EQ(cfg().leftSprintKey, "");
  EXPECT_EQ(log_.edited.back(), 6u);
  EXPECT_EQ(mainMessages().size(), 2u);
  EXPECT_EQ(service().ScoreSprint().qsoCount, 3);
  EXPECT_EQ(util::json::write(service().buildSprintParticipationPayload()),
            R"({"participating":true,"sprintType":"GRM","contestId":"VORQ-GRM"})");
}

TEST_F(SprintServiceTest, StaleKeysAreClearedAfterTheDeadline) {
  // A key outlives its sprint until the submission deadline and is cleared once that moment has
  // passed. The GRM ends on 12 January 00:00 and its key holds through 18 January 23:59:00; the
  // QDR-A ends on 10 January 00:00 and its key holds through 11 January 23:59:00. A key that
  // cannot be resolved to an occurrence is kept rather than cleared.
  const struct {
    std::string_view key, now;
    bool cleared;
  } cases[] = {
      {"GRM-2026-01", "2026-01-18T23:59:00Z", false},
      {"GRM-2026-01", "2026-01-18T23:59:01Z", true},
      {"QDR-A-2026-01", "2026-01-11T23:59:00Z", false},  // ends Saturday 10 January 00:00
      {"QDR-A-2026-01", "2026-01-11T23:59:30Z", true},
      {"GRM-2023-12", "2026-01-10T00:00:00Z", false},    // beyond the searched months
      {"not a key", "2026-01-10T00:00:00Z", false},
  };
  logger::Init(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::string(c.now));
    keys(std::string(c.key), std::string(c.key));
    now_ = at(c.now);
    ::testing::internal::CaptureStderr();
    service().MaybeClearStaleSprintKey();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(cfg().currentSprintKey.empty(), c.cleared);
    EXPECT_EQ(cfg().leftSprintKey.empty(), c.cleared);
    const std::string line =
        "MaybeClearStaleSprintKey: cleared stale sprint key \"" + std::string(c.key) + "\" (submission deadline passed)\n";
    EXPECT_EQ(logged.ends_with(line), c.cleared) << logged;
  }
  logger::Init(false);
  EXPECT_TRUE(mainMessages().empty());
}

TEST_F(SprintServiceTest, FailedSettingsLoadRefusesJoinAndLeave) {
  const auto dir = std::filesystem::temp_directory_path() / ("sprint-svc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "settings.json") << "{ not json";
  store_.Configure({.configPath = [dir] { return dir / "settings.json"; }});
  // The load has to fail here: from then on the store refuses updates, and join and leave pass
  // that refusal on.
  ASSERT_FALSE(store_.Init(false));
  log_.qsos = {contact("2026-01-10T12:10:00Z", "QX1A")};
  auto join = service().JoinSprint("GRM");
  ASSERT_FALSE(join);
  EXPECT_NE(join.error().message().find("failed-load"), std::string::npos);
  EXPECT_TRUE(log_.edited.empty());
  EXPECT_TRUE(mainMessages().empty());
  // A joined key in the snapshot cannot be left either.
  {
    // The key goes straight into the published snapshot, under the write mutex, because a normal
    // update would be refused. Without a joined key the leave would be a successful no-op and
    // prove nothing.
    util::MutexLock lk(store_.WriteMu());
    config::Config c = *store_.LoadConfig();
    c.currentSprintKey = "GRM-2026-01";
    store_.PublishLocked(std::move(c));
  }
  auto leave = service().LeaveSprint();
  ASSERT_FALSE(leave);
  EXPECT_NE(leave.error().message().find("failed-load"), std::string::npos);
  EXPECT_TRUE(cfg().leftSprintKey.empty());
  EXPECT_EQ(teams_.stops, 0);
  EXPECT_TRUE(mainMessages().empty());
  std::filesystem::remove_all(dir);
}

TEST_F(SprintServiceTest, BannerAndRunningSprint) {
  using Events = std::vector<std::string>;
  // Counts are whole, rounded seconds: at 11:58:29.6 the start is 90.4 away and gives 90, at
  // 11:59:59.6 it is 0.4 away, gives 0 and ends the countdown. From 10 January 13:00 to 12 January
  // 00:00 is 35 hours, or 126000. A joined sprint shows even when the preferences leave its event
  // out.
  const struct {
    std::string_view now;
    std::string_view joined;  // current key
    // Empty braces in the table mean no list at all, while Events{} is a list without entries; the
    // first tracks every event, the second none.
    std::optional<std::vector<std::string>> prefs;  // absent: every event
    bool active, pre;
    std::string_view type;
    std::int64_t seconds;  // remaining, or to start
    std::string_view theme;
  } cases[] = {
      {"2026-01-10T12:00:00Z", "", {}, true, false, "GRM", 36 * 3600, "Winter Bands"},
      {"2026-01-12T00:00:00Z", "", {}, false, false, "", 0, ""},
      {"2026-01-01T20:30:00Z", "", {}, true, false, "QDR-E", 6300, ""},  // the evening sprint wins over LPW
      {"2026-01-01T23:00:00Z", "", {}, true, false, "LPW", 3600, ""},
      {"2026-01-10T11:58:29.6Z", "GRM-2026-01", {}, false, true, "GRM", 90, "Winter Bands"},
      {"2026-01-10T11:59:59.6Z", "GRM-2026-01", {}, false, false, "", 0, ""},  // rounds to 0
      {"2026-01-10T13:00:00Z", "", Events{"QDR"}, false, false, "", 0, ""},  // GRM not tracked
      {"2026-01-10T13:00:00Z", "GRM-2026-01", Events{"QDR"}, true, false, "GRM", 126000, "Winter Bands"},
      // An empty list tracks nothing: only the joined occurrence shows.
      {"2026-01-10T13:00:00Z", "", Events{}, false, false, "", 0, ""},
      {"2026-01-01T20:30:00Z", "", Events{}, false, false, "", 0, ""},
      {"2026-01-10T13:00:00Z", "GRM-2026-01", Events{}, true, false, "GRM", 126000, "Winter Bands"},
      {"2026-01-10T11:58:29.6Z", "GRM-2026-01", Events{}, false, true, "GRM", 90, "Winter Bands"},
      {"2026-01-10T13:00:00Z", "", Events{"GRM"}, true, false, "GRM", 126000, "Winter Bands"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.now));
    keys(std::string(c.joined), "");
    ASSERT_TRUE(store_.UpdateConfig([&](config::Config& cf) -> util::Status {
      cf.eventPreferences = c.prefs;
      return {};
    }));
    now_ = at(c.now);
    ActiveSprintResult r = service().activeSprint();
    EXPECT_EQ(r.active, c.active);
    EXPECT_EQ(r.preWindow, c.pre);
    EXPECT_EQ(r.sprintType, c.type);
    EXPECT_EQ(c.pre ? r.secondsToStart : r.secondsRemaining, c.seconds);
    EXPECT_EQ(r.themeName, c.theme);
  }
  // The running sprint ignores the preferences, and so does the event check
  // without a list; ids compare exactly.
  EXPECT_EQ(service().runningSprint().sprintType, "GRM");
  // These checks use what the last table row left behind: the clock at 13:00 on 10 January,
  // nothing joined and a list holding only GRM.
  EXPECT_TRUE(service().IsEventEnabled("GRM"));
  EXPECT_FALSE(service().IsEventEnabled("grm"));
  EXPECT_FALSE(service().IsEventEnabled("QDR"));
  ASSERT_TRUE(store_.UpdateConfig([](config::Config& cf) -> util::Status {
    cf.eventPreferences.reset();
    return {};
  }));
  EXPECT_TRUE(service().IsEventEnabled("QDR"));
}

TEST(SprintServiceTestMode, SprintTestNamesItsTypeForAnHour) {
  config::Store store;
  web::WSHub hub;
  util::TaskSet tasks;
  FakeLog log;
  NullSkimmerRefresh skimmer;
  NullSprintTeams teams;
  const util::SysTime now = at("2026-03-15T10:00:00Z");
  SprintService s(SprintEnv{.settings = store, .push = hub, .tasks = tasks, .now = [now] { return now; },
                            .sprintTest = "QDRA", .members = [] { return membership::MemberDBPtr(); },
                            .log = log, .skimmer = skimmer, .teams = teams});
  // The test mode's sprint runs for 3600 seconds from the current time, so 10:00 gives an end of
  // 11:00, and QDRA is reported as QDR-A. The whole JSON is compared, so theme and pre-window keys
  // must be missing.
  EXPECT_EQ(util::json::write(s.activeSprint()),
            R"({"active":true,"sprintType":"QDR-A","message":"","endTime":"2026-03-15T11:00:00Z",)"
            R"("secondsRemaining":3600})");
  // A broken theme document leaves the room without themes.
  SprintService noThemes(SprintEnv{.settings = store, .push = hub, .tasks = tasks, .now = [now] { return now; },
                                   .members = [] { return membership::MemberDBPtr(); }, .log = log,
                                   .skimmer = skimmer, .teams = teams, .themeDocument = "[]"});
  // The service is still built when its theme document is rejected, and then its registry is null;
  // s, which was given no document, has one.
  EXPECT_EQ(noThemes.themeRegistry(), nullptr);
  EXPECT_NE(s.themeRegistry(), nullptr);
}

TEST_F(SprintServiceTest, SprintStateKeys) {
  // The whole text is compared, so key order counts, and a key that does not apply must be missing
  // rather than null; active alone is written as null. At 11:50 the GRM is ten minutes off and can
  // be joined, so it appears as joinable. At 11:40 it is too early to join, but it is already
  // joined and shows as preWindow.
  const struct {
    std::string_view now, joined, json;
  } cases[] = {
      {"2026-01-15T10:00:00Z", "", R"({"active":null})"},
      {"2026-02-01T10:00:00Z", "", R"({"active":null,"lpwActive":true})"},
      {"2026-01-28T01:00:00Z", "",
       R"({"active":null,"windowOpen":"QDR","joinableSprintType":"QDR",)"
       R"("themeHint":"Work this month's bonus station on each band for extra points."})"},
      {"2026-01-10T11:50:00Z", "",
       R"({"active":null,"joinableSprintType":"GRM","joinablePreWindow":{"sprintType":"GRM","contestId":"VORQ-GRM",)"
       R"("startUtc":"2026-01-10T12:00:00Z","endUtc":"2026-01-12T00:00:00Z"},)"
       R"("themeHint":"Every QSO on 160M or 80M scores 5 bonus points, once per station per band.",)"
       R"("themeName":"Winter Bands"})"},
      {"2026-01-10T11:40:00Z", "GRM-2026-01",
       R"({"active":null,"preWindow":{"sprintType":"GRM","contestId":"VORQ-GRM",)"
       R"("startUtc":"2026-01-10T12:00:00Z","endUtc":"2026-01-12T00:00:00Z"}})"},
  };
  for (const auto& c : cases) {
    keys(std::string(c.joined), "");
    now_ = at(c.now);
    EXPECT_EQ(util::json::write(service().buildSprintState()), c.json) << c.now;
  }
  keys("GRM-2026-01", "");
  now_ = at("2026-01-11T23:59:00Z");
  const std::string joined = util::json::write(service().buildSprintState());
  EXPECT_TRUE(joined.starts_with(R"({"active":{"sprintType":"GRM")")) << joined;
  EXPECT_NE(joined.find(R"("scoreboard":{"sprintType":"GRM","qsoCount":0)"), std::string::npos) << joined;
  EXPECT_NE(joined.find(R"("timeRemainingSec":60)"), std::string::npos) << joined;
}

TEST_F(SprintServiceTest, BackfillTable) {
  // Two steps are counted apart: an event id found in ContestID moves to VorqEvent, or is just
  // removed when a tag exists already, and a contact still without a tag may get one from its
  // time. Index 3 keeps ARRL-SS, which lacks the VORQ- prefix.
  log_.qsos = {contact("2026-01-10T13:00:00Z", "QX1A", "", "VORQ-GRM"),        // migrated, not tagged
               contact("2026-01-10T13:00:00Z", "QX1B", "VORQ-QDR", "VORQ-GRM"),  // keeps its tag
               contact("2026-01-10T13:00:00Z", "QX1C", "", "vorq-qdr"),          // case kept
               contact("2026-01-01T20:30:00Z", "QX1D", "", "ARRL-SS"),           // tagged by time
               contact("2026-03-01T10:00:00Z", "QX1E"),                          // the slow-speed day
               contact("2026-03-20T10:00:00Z", "QX1F"),                          // nothing
               contact("1999-06-20T13:00:00Z", "QX1G"),                          // before 2000
               contact("2026-01-10T13:00:00Z", "QX1H", "", "VORQ-")};            // the bare prefix moves too
  model::QSO undated;
  log_.qsos.push_back(undated);
  log_.qsos.push_back(contact("0001-01-01T13:00:00Z", "QX1K"));  // the first year
  log_.qsos.push_back(contact("9999-01-08T22:30:00Z", "QX1L"));  // the last year: its Asian sprint
  model::QSO noTime = contact("2026-03-01T00:00:00Z", "QX1M");  // a date alone is its midnight
  noTime.TimeOn.reset();
  log_.qsos.push_back(noTime);
  SprintBackfillResult r = service().BackfillSprintTags();
  // Tagged are indexes 3, 4, 10 and 11, migrated are 0, 1, 2 and 7; together they make up the
  // eight edited indexes checked below.
  EXPECT_EQ(r.tagged, 4);
  EXPECT_EQ(r.migrated, 4);
  EXPECT_EQ(r.total, 12);
  const std::vector<std::pair<std::string, std::string>> want{
      {"VORQ-GRM", ""}, {"VORQ-QDR", ""},  {"vorq-qdr", ""}, {"VORQ-QDRE", "ARRL-SS"}, {"VORQ-LPW", ""},
      {"", ""},         {"", ""},          {"VORQ-", ""},    {"", ""},                 {"", ""},
      {"VORQ-QDRA", ""}, {"VORQ-LPW", ""}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(log_.qsos[i].VorqEvent.view(), want[i].first) << i;
    EXPECT_EQ(log_.qsos[i].ContestID.view(), want[i].second) << i;
  }
  EXPECT_EQ(log_.edited, (std::vector<std::size_t>{0, 1, 2, 3, 4, 7, 10, 11}));
  SprintBackfillResult again = service().BackfillSprintTags();
  EXPECT_EQ(again.tagged + again.migrated, 0);
  EXPECT_EQ(again.total, 12);

  // The route's step: nothing changed, nothing saved or sent.
  ASSERT_TRUE(service().backfillAndSave());
  EXPECT_EQ(log_.saves, 0);
  EXPECT_TRUE(mainMessages().empty());
  // A failed save: the tags stay, the messages went out, the route's text.
  log_.qsos.push_back(contact("2026-01-10T13:00:00Z", "QX1J"));
  log_.saveOK = false;
  auto failed = service().backfillAndSave();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "Updated the log in memory, but the log save failed: the file changed on disk. Use File > Save Log to "
            "retry.");
  EXPECT_EQ(log_.qsos.back().VorqEvent.view(), "VORQ-GRM");
  EXPECT_EQ(mainMessages(), (std::vector<std::string>{"sprint-tags-backfilled", "sprint-state-changed"}));
}

TEST_F(SprintServiceTest, SprintQSOsAndViewFlag) {
  log_.qsos = {contact("2026-01-10T13:00:00Z", "QX1A", "VORQ-GRM"), contact("2026-01-10T13:00:00Z", "QX1B"),
               contact("2026-01-10T14:00:00Z", "QX1C", "VORQ-GRM")};
  log_.qsos[1].Operator = "qx1me";
  log_.qsos[2].Operator = "QX1OTHER";
  now_ = at("2026-01-10T15:00:00Z");
  EXPECT_FALSE(service().sprintQSOs(false));  // nothing joined
  // With true, the running sprint is taken although nothing is joined, and contacts are chosen by
  // operator: none logged, or the effective call regardless of letter case, tagged or not. With
  // false, the joined sprint's tagged contacts are listed, whoever made them. There QX1C, the
  // third contact, has rowNum 2 and masterIndex 2, since rows count from 1 within the list and
  // indexes from 0 within the log.
  EXPECT_EQ(service().sprintQSOs(true),
            R"([{"call":"QX1A","rowNum":1,"masterIndex":0},{"call":"QX1B","rowNum":2,"masterIndex":1}])");
  keys("GRM-2026-01", "");
  EXPECT_EQ(service().sprintQSOs(false),
            R"([{"call":"QX1A","rowNum":1,"masterIndex":0},{"call":"QX1C","rowNum":2,"masterIndex":2}])");
  now_ = at("2026-01-12T15:00:00Z");  // the window has ended: no running sprint, no list
  EXPECT_FALSE(service().sprintQSOs(false));

  EXPECT_FALSE(service().GetSprintViewActive());
  EXPECT_TRUE(service().SetSprintViewActive(true));
  EXPECT_TRUE(service().GetSprintViewActive());
  EXPECT_EQ(mainMessages(), (std::vector<std::string>{"sprint-view-changed"}));
}

}  // namespace
}  // namespace vorq::app
