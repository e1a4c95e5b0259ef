#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "adif/reader.hpp"
#include "app/teams/teams_service.hpp"
#include "scripted_relay.hpp"

namespace vorq::app::teams {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

using vorq::testing::ScriptedRelayDialer;

// The open log as a record the test sets.
class LogStub final : public TeamsLog {
 public:
  Opened open(const std::string&) override { return {}; }
  Saved save() override { return {.success = true}; }
  void read(const std::function<void(const model::LogFile&)>& f) const override {
    std::lock_guard l(mu);
    f(log);
  }
  std::vector<std::string> recentFiles() const override { return recent; }
  std::string watchLogPath() const override { return {}; }
  bool samePath(const std::string& a, const std::string& b) const override { return a == b; }
  void set(model::LogFile l) {
    std::lock_guard l2(mu);
    log = std::move(l);
  }

  mutable std::mutex mu;
  model::LogFile log;
  std::vector<std::string> recent;
};

constexpr std::string_view kLabel = "VORQ-QDR 2026-03";
constexpr std::string_view kStart = "2026-03-25T00:00:00Z";
constexpr std::string_view kEnd = "2026-03-25T02:00:00Z";

// The team's contacts: QX7BB's at 30:00 and 30:01 before the clock's
// 01:00:00, QX1AA's, one without an operator and one before the window.
constexpr std::string_view kTeamLog =
    "team\nStation Callsign: QX8VQR\nTeam Log: yes\n<EOH>\n"
    "<CALL:4>K1AA<QSO_DATE:8>20260325<TIME_ON:6>003000<TIME_OFF:6>003100<OPERATOR:5>qx7bb<EOR>\n"
    "<CALL:4>K1AB<QSO_DATE:8>20260325<TIME_ON:6>002959<OPERATOR:5>QX7BB<EOR>\n"
    "<CALL:4>K1AC<QSO_DATE:8>20260325<TIME_ON:6>001000<OPERATOR:5>QX1AA<EOR>\n"
    "<CALL:4>K1AD<QSO_DATE:8>20260325<TIME_ON:6>001500<EOR>\n"
    "<CALL:4>K1AE<QSO_DATE:8>20260324<TIME_ON:6>235959<OPERATOR:5>QX7BB<EOR>\n";

std::string record(int seq, std::string_view type, std::string_view from, std::string_view id, std::string_view adif) {
  json::object o{{"t", type}, {"seq", seq}, {"epoch", "e1"}, {"from", {{"call", from}, {"nr", 7}}}, {"ts", "x"},
                 {"id", id}};
  if (!adif.empty()) o["adif"] = adif;
  return json::serialize(o);
}

class TeamsStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vorq-teams-state-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    settings_.SetFirstRun(true);  // settings stay in memory
    ASSERT_TRUE(settings_.UpdateConfig([](config::Config& c) -> util::Status {
      c.myCallsign = "qx1aa";
      c.skimmerConfig.notification.sound = "chime.wav";
      return {};
    }));
    hub_.Register(win_);
    credstore::Options key{.machineID = [] { return util::Result<std::string>("machine-a"); },
                           .userSecretDir = root_ / "secret"};
    store_ = std::make_shared<MembershipsStore>(
        MembershipsStore::Deps{.dataDir = [this] { return root_.string(); },
                               .now = [] { return util::SysTime{}; },
                               .sealer = credstore::TextSealer::New(std::string(kTokenSealLabel), key).value()});
    svc_ = std::make_unique<TeamsService>(TeamsEnv{
        .settings = settings_,
        .push = hub_,
        .tasks = tasks_,
        .now = [this] { return now_; },
        .store = store_,
        .members = [this] { return db_; },
        .relayURL = "wss://127.0.0.1:1/v1/ws",
        .appVersion = "v9.9.9",
        .dialer = dialer_,
        .dataDir = [this] { return root_.string(); },
        .log = log_,
        .radio = [this] { return radio_; },
        .scoreSprint = [this](std::string_view type, sprints::Instant start, sprints::Instant end,
                              std::span<const model::QSO> contacts,
                              std::string_view bonus) -> std::optional<sprints::ScoreboardResult> {
          scored_.push_back({std::string(type), start, end, contacts.size(), std::string(bonus)});
          sprints::ScoreboardResult r;
          r.sprintType = std::string(type);
          r.qsoCount = static_cast<int64_t>(contacts.size());
          return r;
        },
    });
  }
  void TearDown() override {
    svc_.reset();
    fs::remove_all(root_);
  }

  // Waits until the session shows what the test pushed.
  void waitFor(const std::function<bool(const vorq::teams::SessionSnapshot&)>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!pred(sess_->Snapshot())) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the session never showed it";
      std::this_thread::sleep_for(1ms);
    }
  }
  // A session of QX1AA in team "Alpha" of station QX8VQR, in the event
  // session of the QDR window, with three members.
  void join() {
    sess_ = svc_->newSession({.call = "QX1AA", .nr = 1, .name = "Al"}, true).value();
    svc_->installForTest(sess_);
    ASSERT_TRUE(sess_->StartJoin("ABC123", ""));
    dialer_->conn->push(json::serialize(json::object{
        {"t", "welcome"},
        {"team", "Alpha"},
        {"station", "QX8VQR"},
        {"code", "ABC123"},
        {"token", "tok"},
        {"members",
         {{{"call", "QX1AA"}, {"nr", 1}, {"name", "Al"}},
          {{"call", "QX7BB"}, {"nr", 7}, {"name", "Bea"}},
          {{"call", "QX9CC"}, {"nr", 9}, {"name", "Cy"}, {"online", false}}}},
        {"session", {{"event", {{"label", kLabel}, {"start", kStart}, {"end", kEnd}}}, {"epoch", "e1"}}}}));
    waitFor([](const auto& s) { return s.connected && s.session.has_value(); });
    // The welcome's update callback comes after what the snapshot shows.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!dialer_->conn->idle()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the session never finished the welcome";
      std::this_thread::sleep_for(1ms);
    }
  }
  std::string teamLogPath() const {
    return (root_ / "Teams" / teamsTeamLogFileName(kLabel, "QX8VQR", util::ParseRFC3339(kStart).value())).string();
  }
  model::LogFile teamLog() const {
    model::LogFile l = adif::ParseText(kTeamLog, false).log;
    l.FilePath = teamLogPath();
    return l;
  }
  std::vector<json::value> pushed(std::string_view type) {
    std::deque<web::WSBytes> out;
    win_->takeAll(out);
    std::vector<json::value> v;
    for (const auto& m : out) {
      json::value j = json::parse(*m);
      if (j.at("type").as_string() == type) v.push_back(j.at("data"));
    }
    return v;
  }

  fs::path root_;
  config::Store settings_;
  web::WSHub hub_;
  web::WSClientPtr win_ = std::make_shared<web::WSClient>("ws-1", [] {}, [] {});
  util::TaskSet tasks_;
  membership::MemberDBPtr db_;
  std::shared_ptr<MembershipsStore> store_;
  std::shared_ptr<LogStub> log_ = std::make_shared<LogStub>();
  std::shared_ptr<ScriptedRelayDialer> dialer_ = std::make_shared<ScriptedRelayDialer>(std::vector<std::string>{}, false);
  util::SysTime now_ = util::ParseRFC3339("2026-03-25T01:00:00Z").value();
  TeamsRadioReading radio_;
  std::shared_ptr<Session> sess_;
  struct Scored {
    std::string type;
    sprints::Instant start, end;
    std::size_t contacts;
    std::string bonus;
    bool operator==(const Scored&) const = default;
  };
  std::vector<Scored> scored_;
  std::unique_ptr<TeamsService> svc_;
};

TEST_F(TeamsStateTest, WithoutASessionListsAreEmptyAndTheStoredTeamsShow) {
  store_->SetToken("XYZ789", "QX1AA", "t");
  store_->setMeta("XYZ789", "Bravo", "QX8B");
  const json::value j = ToJSON(svc_->TeamsState());
  const json::object& o = j.as_object();
  for (const char* key : {"members", "chat", "dms", "flagged", "shortened"}) EXPECT_EQ(o.at(key), json::array()) << key;
  EXPECT_EQ(o.at("known"), (json::array{{{"code", "XYZ789"}, {"name", "Bravo"}, {"station", "QX8B"}}}));
  EXPECT_EQ(o.at("session"), nullptr);
  EXPECT_EQ(o.at("connected"), false);
  EXPECT_EQ(o.at("teamQsos"), 0);
  EXPECT_EQ(o.at("now"), "2026-03-25T01:00:00Z");
  EXPECT_EQ(o.at("operator"), "QX1AA");  // the call the identity would use
  // The QDR window is open: the event is at hand, and the next one is April's.
  EXPECT_EQ(o.at("eventAtHand"), true);
  EXPECT_EQ(o.at("nextEvent").at("label").as_string().starts_with("VORQ-"), true);
  EXPECT_EQ(o.at("notifySound"), "chime.wav");
  EXPECT_EQ(o.at("unread"), (json::object{{"count", 0}, {"latest", nullptr}}));
  EXPECT_EQ(o.at("teamLogPath"), "");
  EXPECT_EQ(o.at("teamsDir").as_string(), (root_ / "Teams").string());
  EXPECT_EQ(o.at("outboxNotice"), "");  // no damaged outbox found
  EXPECT_EQ(o.at("ownWaiting"), 0);
  EXPECT_EQ(o.at("sharingNotice"), "");
  EXPECT_EQ(o.size(), 33u);  // every key of the record
}

TEST_F(TeamsStateTest, MembersCountTheTeamsContactsAndTheReplicaCountsWhatReads) {
  db_ = membership::BuildMemberDB({{.VORQ = " 123H ", .VORQNr = "123", .Call = "QX8VQR", .Name = " Vic ", .SPC = "MA "}});
  log_->set(teamLog());
  log_->recent = {(root_ / "mine.adi").string()};
  join();
  const std::string good = "<CALL:4>K2XX<QSO_DATE:8>20260325<TIME_ON:4>0040<EOR>";
  for (const std::string& f : {
           record(1, "qso-add", "QX1AA", "QX1AA-0a", "not even adif"),  // own: counted as it is
           record(2, "qso-add", "QX7BB", "QX7BB-01", good),
           record(3, "qso-add", "QX7BB", "QX7BB-02", "<CALL:4>K2XX<EOR><CALL:4>K2YY<EOR>"),  // two records
           record(4, "qso-add", "QX7BB", "QX7BB-03", good),
           record(5, "qso-delete", "QX7BB", "QX7BB-03", ""),
           json::serialize(json::object{{"t", "status"},
                                        {"seq", 6},
                                        {"epoch", "e1"},
                                        {"from", {{"call", "QX7BB"}, {"nr", 7}}},
                                        {"band", "40M"},
                                        {"freq", 7030.5},
                                        {"op", "run"},
                                        {"qsos", 2}}),
           json::serialize(json::object{{"t", "synced"}, {"epoch", "e1"}, {"seq", 6}}),
       }) {
    dialer_->conn->push(f);
  }
  waitFor([](const auto& s) { return s.synced; });
  svc_->teamsOnDM(sess_.get(), {.from = {"QX7BB", 7}, .to = "QX1AA", .text = "hi", .live = true});
  svc_->teamsOnDM(sess_.get(), {.from = {"QX1AA", 1}, .to = "qx7bb", .text = "yo", .live = true});
  svc_->teamsOnDMFailed(sess_.get(), "QX9CC", "lost");
  svc_->TeamsDMSeen("qx7bb", 2);

  TeamsStateResult r = svc_->TeamsState();
  EXPECT_TRUE(r.connected);
  EXPECT_EQ(r.team, "Alpha");
  EXPECT_EQ(r.code, "ABC123");
  EXPECT_EQ(r.exchange, "MA, Vic, 123H");
  EXPECT_TRUE(r.teamLogOpen);
  EXPECT_EQ(r.myLogName, "mine.adi");
  EXPECT_TRUE(r.qsoDataCurrent);
  EXPECT_TRUE(r.sessionLive);
  EXPECT_EQ(r.teamLogPath, teamLogPath());
  const json::value j = ToJSON(r);
  EXPECT_EQ(j.at("session"), (json::object{{"label", kLabel}, {"start", kStart}, {"end", kEnd}, {"synced", true}}));
  const json::array& m = j.at("members").as_array();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], (json::object{{"call", "QX1AA"}, {"nr", 1}, {"name", "Al"}, {"hasStatus", false}, {"band", nullptr},
                                {"freq", nullptr}, {"op", nullptr}, {"qsos", 1}, {"rate30", 0}, {"online", true},
                                {"self", true}, {"lastQso", "2026-03-25T00:10:00Z"}}));
  // 30:00 before the clock counts in both, 30:01 only in qsos.
  EXPECT_EQ(m[1], (json::object{{"call", "QX7BB"}, {"nr", 7}, {"name", "Bea"}, {"hasStatus", true}, {"band", "40M"},
                                {"freq", 7030.5}, {"op", "run"}, {"qsos", 2}, {"rate30", 1}, {"online", true},
                                {"self", false}, {"lastQso", "2026-03-25T00:31:00Z"}}));
  EXPECT_EQ(m[2].at("qsos"), 0);
  EXPECT_EQ(m[2].at("online"), false);
  EXPECT_FALSE(m[2].as_object().contains("lastQso"));
  // The own record, the readable one; the deleted one not at all.
  EXPECT_EQ(j.at("teamQsos"), 2);
  EXPECT_EQ(j.at("flagged"), (json::array{{{"id", "QX7BB-02"},
                                           {"from", "QX7BB"},
                                           {"reason", "record could not be read; not added to the team log"}}}));
  // A received and an own message share the peer's mark; the failed one
  // to another peer is unseen.
  ASSERT_EQ(r.dms.size(), 3u);
  EXPECT_TRUE(r.dms[0].seen);
  EXPECT_TRUE(r.dms[1].seen);
  EXPECT_FALSE(r.dms[2].seen);

  // A newer version of the unreadable record that reads is counted.
  dialer_->conn->push(record(7, "qso-edit", "QX7BB", "QX7BB-02", good));
  waitFor([](const auto& s) { return s.session->seq == 7; });
  r = svc_->TeamsState();
  EXPECT_EQ(r.teamQsos, 3);
  EXPECT_TRUE(r.flagged.empty());

  // The own log open: the counts come from the team log file, not current.
  fs::create_directories(root_ / "Teams");
  std::ofstream(teamLogPath()) << kTeamLog;
  model::LogFile mine;
  mine.FilePath = (root_ / "other.adi").string();
  log_->set(mine);
  r = svc_->TeamsState();
  EXPECT_FALSE(r.teamLogOpen);
  EXPECT_EQ(r.myLogName, "other.adi");
  EXPECT_FALSE(r.qsoDataCurrent);
  EXPECT_EQ(r.members[1].qsos, 2);
  EXPECT_EQ(r.members[1].rate30, 1);
  // The file is read again once it changed.
  std::ofstream(teamLogPath(), std::ios::app)
      << "<CALL:4>K1AF<QSO_DATE:8>20260325<TIME_ON:6>005000<OPERATOR:5>QX7BB<EOR>\n";
  EXPECT_EQ(svc_->TeamsState().members[1].qsos, 3);
  // And without that file nothing is counted.
  fs::remove(teamLogPath());
  r = svc_->TeamsState();
  EXPECT_EQ(r.members[1].qsos, 0);
  EXPECT_FALSE(r.qsoDataCurrent);
}

TEST_F(TeamsStateTest, OperatingModeIsRunOrSpExactly) {
  join();
  const struct {
    const char* in;
    const char* mode;
  } cases[] = {{"run", "run"}, {"sp", "sp"}, {"RUN", ""}, {" sp", ""}, {"", ""}, {"cq", ""}};
  for (const auto& c : cases) {
    svc_->TeamsSetOpMode(c.in);
    EXPECT_EQ(svc_->opMode(), c.mode) << c.in;
    EXPECT_EQ(ToJSON(svc_->TeamsState()).at("opMode").as_string(), c.mode) << c.in;
    EXPECT_TRUE(svc_->takeDirty());
  }
}

TEST_F(TeamsStateTest, TheStatusCarriesTheModeAndTheOperatorsOwnCounts) {
  join();
  model::LogFile l = teamLog();
  for (model::QSO& q : l.QSOs) q.StationCallsign = "qx8vqr ";
  log_->set(l);
  // Not taking part in the event: nothing is sent.
  EXPECT_FALSE(svc_->teamsStatus().has_value());
  // The team log is the open log already, so the join opens nothing.
  auto w = teamsEventWindowAt(now_);
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE(svc_->teamsJoinWindow(sess_, *w, true).success);
  svc_->TeamsSetOpMode("sp");
  auto st = svc_->teamsStatus();
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->op, "sp");
  EXPECT_EQ(st->qsos, 1);  // QX1AA's one contact on the station
  EXPECT_EQ(st->rate30, 0);
  EXPECT_FALSE(st->band.has_value());  // no radio
  EXPECT_FALSE(st->freq.has_value());
  svc_->TeamsSetOpMode("RUN");
  EXPECT_FALSE(svc_->teamsStatus()->op.has_value());
  radio_ = {.connected = true, .band = "40m", .freqHz = 7030000};
  st = svc_->teamsStatus();
  EXPECT_EQ(st->band, "40M");
  EXPECT_EQ(st->freq, 7030.0);
  radio_.freqHz = 0;  // connected, no frequency read yet
  EXPECT_FALSE(svc_->teamsStatus()->band.has_value());
}

TEST_F(TeamsStateTest, TheCoalescerPushesOnlyWhatChangedAndTheStatusEveryFifteenthTick) {
  TeamsService::TeamsCoalescerState atHand;
  atHand.prevAtHand = true;  // as the clock has it, so the first tick changes nothing
  svc_->takeDirty();
  for (int i = 0; i < 15; ++i) svc_->coalescerTick(atHand);
  EXPECT_TRUE(pushed("teams-state").empty());  // no session: no status, nothing to push

  join();
  // The welcome's update reaches the room from the session's own task, which
  // may come after the connection already waits for the next frame.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!svc_->dirty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the welcome's update never reached the room";
    std::this_thread::sleep_for(1ms);
  }
  svc_->coalescerTick(atHand);  // the session's updates
  auto got = pushed("teams-state");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at("team"), "Alpha");
  // The pushed team's name and station are stored with its code.
  EXPECT_EQ(ToJSON(svc_->TeamsState()).at("known"),
            (json::array{{{"code", "ABC123"}, {"name", "Alpha"}, {"station", "QX8VQR"}}}));

  svc_->TeamsSetOpMode("run");
  svc_->TeamsSetOpMode("sp");
  svc_->coalescerTick(atHand);
  got = pushed("teams-state");
  ASSERT_EQ(got.size(), 1u);  // two changes, one push
  EXPECT_EQ(got[0].at("opMode"), "sp");
  svc_->coalescerTick(atHand);
  EXPECT_TRUE(pushed("teams-state").empty());

  // Ticks 19 to 30: the 30th publishes the status and marks the state for
  // the next tick.
  for (int i = 19; i <= 30; ++i) svc_->coalescerTick(atHand);
  EXPECT_TRUE(pushed("teams-state").empty());
  svc_->coalescerTick(atHand);
  EXPECT_EQ(pushed("teams-state").size(), 1u);
}

TEST(TeamsEventFromLogName, TheSprintAndMonthOfATeamLogsName) {
  const auto june = sprints::sprintWindowFor("QDR-E", 6, 2025).value();
  const auto grm = sprints::sprintWindowFor("GRM", 3, 2026).value();
  const struct {
    const char* path;
    std::optional<TeamsLogEvent> want;
  } cases[] = {
      {"/d/Teams/VORQ-QDRE_2025-06-QX8VQR-20250611.adi", TeamsLogEvent{"QDR-E", june.start, june.end}},
      {"/d/a_b/VORQ-GRM_2026-03X", TeamsLogEvent{"GRM", grm.start, grm.end}},  // the file name alone counts
      {"VORQ-QDR.adi", std::nullopt},                                         // no "_"
      {"vorq-qdr_2025-06-QX8VQR.adi", std::nullopt},                          // the contest id minds case
      {"VORQ-QRP_2025-06-QX8VQR.adi", std::nullopt},
      {"VORQ-QDR_2025-0", std::nullopt},  // six characters after "_"
      {"VORQ-QDR_2025-6-QX8VQR.adi", std::nullopt},
      {"VORQ-QDR_2025-13-QX8VQR.adi", std::nullopt},  // no such month
  };
  for (const auto& c : cases) EXPECT_EQ(teamsEventFromLogName(c.path), c.want) << c.path;
}

TEST_F(TeamsStateTest, TheScoreboardOfTheEventElseOfTheOpenTeamLog) {
  // Nothing open, no session: no score, and nothing else in the answer.
  EXPECT_EQ(json::serialize(ToJSON(svc_->TeamsScoreboard())), R"({"available":false})");

  // A team log opened after its event scores its own window, with GRM's
  // bonus station, from the contacts in that window.
  const auto grm = sprints::sprintWindowFor("GRM", 3, 2026).value();
  const std::string day = util::FormatRFC3339(grm.start).substr(0, 10);
  std::string date = day.substr(0, 4) + day.substr(5, 2) + day.substr(8, 2);
  model::LogFile l = adif::ParseText("<EOH>\n<CALL:4>K1AA<QSO_DATE:8>" + date +
                                         "<TIME_ON:4>1300<EOR>\n<CALL:4>K1AB<QSO_DATE:8>20260301<TIME_ON:4>1300<EOR>\n",
                                     false)
                         .log;
  l.FilePath = (root_ / "Teams" / ("VORQ-GRM_2026-03-QX8VQR-" + date + ".adi")).string();
  l.StationCallsign = "QX8VQR";
  l.TeamLog = true;
  log_->set(l);
  TeamsScoreboardResult r = svc_->TeamsScoreboard();
  EXPECT_TRUE(r.available);
  EXPECT_FALSE(r.stale);
  EXPECT_EQ(r.station, "QX8VQR");
  EXPECT_EQ(r.label, "VORQ-GRM 2026-03");
  EXPECT_EQ(r.sprintType, "GRM");
  EXPECT_EQ(r.start, day);
  ASSERT_EQ(scored_.size(), 1u);
  EXPECT_EQ(scored_.back(), (Scored{"GRM", grm.start, grm.end, 1, "QX1VQR"}));
  // The same log without the team flag scores nothing, whatever its name.
  l.TeamLog = false;
  log_->set(l);
  EXPECT_FALSE(svc_->TeamsScoreboard().available);

  // Taking part in the QDR event with the team log open: the event's score,
  // no bonus station.
  join();
  log_->set(teamLog());
  auto w = teamsEventWindowAt(now_);
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE(svc_->teamsJoinWindow(sess_, *w, true).success);
  r = svc_->TeamsScoreboard();
  const json::value j = ToJSON(r);
  EXPECT_EQ(j.at("available"), true);
  EXPECT_FALSE(j.as_object().contains("stale"));
  EXPECT_EQ(j.at("station"), "QX8VQR");
  EXPECT_EQ(j.at("label").as_string(), kLabel);
  EXPECT_EQ(j.at("sprintType"), "QDR");
  EXPECT_EQ(j.at("start"), "2026-03-25");
  EXPECT_EQ(j.at("scoreboard").at("qsoCount"), 4);
  const auto start = util::ParseRFC3339(kStart).value(), end = util::ParseRFC3339(kEnd).value();
  EXPECT_EQ(scored_.back(), (Scored{"QDR", std::chrono::ceil<std::chrono::seconds>(start),
                                    std::chrono::ceil<std::chrono::seconds>(end), 4, ""}));

  // The own log open meanwhile: the team log file is scored, stale.
  fs::create_directories(root_ / "Teams");
  std::ofstream(teamLogPath()) << kTeamLog;
  model::LogFile mine;
  mine.FilePath = (root_ / "mine.adi").string();
  log_->set(mine);
  r = svc_->TeamsScoreboard();
  EXPECT_TRUE(r.available);
  EXPECT_TRUE(r.stale);
  EXPECT_EQ(r.scoreboard->qsoCount, 4);
  // Without that file: no score.
  fs::remove(teamLogPath());
  EXPECT_FALSE(svc_->TeamsScoreboard().available);
}

}  // namespace
}  // namespace vorq::app::teams
