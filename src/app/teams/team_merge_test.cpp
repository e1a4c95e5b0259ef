/*
 * Drives a TeamsService through a Session fed by a scripted relay, and checks what a merge leaves
 * in the open log, in the team log file and in the pushes to a window. A test puts records into
 * the session with relay(), opens a log file, then calls teamsMaterialize or coalescerTick itself,
 * so a merge runs at a known point. Service and tests share one TrackedLog, whose save switch and
 * counters tell a merge that saved from one that did nothing. The fixture's sequence number and
 * epoch must follow the relay's, because a pushed record is awaited by its number.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "adif/reader.hpp"
#include "adif/writer.hpp"
#include "app/teams/teams_service.hpp"
#include "logger/logger.hpp"
#include "scripted_relay.hpp"
#include "util/byte_sink.hpp"

namespace vorq::app::teams {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using vorq::testing::ScriptedRelayDialer;

// The ADIF field that carries a contact's team id. The ids used here are a call, a dash and a
// suffix, and the call tells own contacts (QX7AA) from a teammate's (QX7BB).
constexpr std::string_view kID = "APP_VORQLOGGER_TEAMQSOID";

// The open log as the log room keeps it (the real open log and change
// tracker), over files in a test folder; saves can be made to fail.
class TrackedLog final : public TeamsLog {
 public:
  // A file that cannot be opened and one that does not parse give the same failure, and the log
  // that was open before stays installed.
  Opened open(const std::string& path) override {
    std::ifstream in(path, std::ios::binary);
    auto r = adif::parseReaderInternal(in, false);
    if (!in.is_open() || !r) return {.success = false, .message = "Failed to open file: " + path};
    r->log.FilePath = path;
    // Numbered before the sort below, so the index still names the record's place in the file when
    // the sort moves the line.
    for (std::size_t i = 0; i < r->log.QSOs.size(); ++i) r->log.QSOs[i].OriginalIndex = static_cast<int64_t>(i);
    openLog.Change([&](logstore::OpenLog::View& v) {
      v.Install(std::move(r->log));
      (void)v.Resort();
    });
    return {.success = true, .result = json::value{{"success", true}}};
  }
  // A refused save still counts in saves, and leaves the file, the Modified flag and the change
  // marks as they were. Tests use that to look at marks a successful save would reset.
  Saved save() override {
    ++saves;
    if (!saveOK) return {.success = false, .message = "disk full"};
    // Writing the text, clearing Modified and resetting the marks share one Change call, so they
    // all speak of the same state of the log.
    openLog.Change([&](logstore::OpenLog::View& v) {
      std::string text;
      util::StringSink sink(text);
      (void)adif::WriteADIF(sink, v.log());
      std::ofstream(v.log().FilePath, std::ios::binary) << text;
      v.log().Modified = false;
      v.changes().Reset();
    });
    return {.success = true};
  }
  void read(const std::function<void(const model::LogFile&)>& f) const override {
    openLog.Read([&](const logstore::OpenLog::ReadView& v) { f(v.log()); });
  }
  std::vector<std::string> recentFiles() const override { return {}; }
  std::string watchLogPath() const override { return {}; }
  // Compares the plain text of the paths, so a test has to open the team log under the very string
  // the service gave out.
  bool samePath(const std::string& a, const std::string& b) const override { return a == b; }
  bool change(const std::function<void(logstore::OpenLog::View&)>& f) override {
    openLog.Change([&](logstore::OpenLog::View& v) { f(v); });
    return true;
  }
  void signalStats() override { ++stats; }
  void contactsRefreshed() override { ++refreshes; }

  // The lambda returns by value, so a test holds a copy that later merges do not alter.
  model::LogFile copy() const {
    return openLog.Read([](const logstore::OpenLog::ReadView& v) { return v.log(); });
  }

  // Must stay declared before openLog, which is constructed from it; members are built in
  // declaration order and destroyed in reverse.
  logstore::Journal journal{logstore::Journal::Hooks{}};
  logstore::OpenLog openLog{journal};
  bool saveOK = true;
  int saves = 0, stats = 0, refreshes = 0;
};

// Polls until the predicate holds. The long limit costs time just when a test is failing, since a
// predicate that is already true returns without a sleep.
template <class Pred>
bool waitFor(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The minute decides where the contact sorts: minute 5 is 01:05 on 11 June 2025. With an empty id
// the field is not set, which makes a contact that still needs an id.
model::QSO contact(std::string call, int minute, std::string id, std::string comment = {}) {
  model::QSO q;
  q.Call = call;
  q.Date = model::MakeDate(2025, 6, 11);
  q.TimeOn = model::TimeOfDay::FromHMS(1, minute, 0);
  q.Band = "20m";
  q.Mode = "CW";
  q.StationCallsign = "QX8VQR";
  q.Comment = comment;
  if (!id.empty()) q.AppFields.Set(kID, id);
  return q;
}

std::string idOf(const model::QSO& q) { return q.AppFields.Get(kID); }

class TeamMergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep the folders of test programs running side by side apart.
    root_ = fs::temp_directory_path() / ("vorq-team-merge-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run that ended before its TearDown may have left under the same name.
    fs::remove_all(root_);
    fs::create_directories(root_ / "Teams");
    store_.SetFirstRun(true);
    hub_.Register(win_);
    svc_ = makeService();
    // The session's call is QX7AA, which makes the QX7AA ids the own contacts in these tests.
    session_ = svc_->newSession({.call = "QX7AA", .nr = 1, .name = "Al"}, false).value();
    ASSERT_TRUE(session_->StartJoin("ABC123", "tok"));
    dialer_->conn->push(
        R"({"t":"welcome","team":"Hill","station":"QX8VQR","code":"ABC123","token":"tok",)"
        R"("session":{"event":{"label":"VORQ-QDR 2025-06","start":"2025-06-11T00:00:00Z","end":"2025-06-12T00:00:00Z"},)"
        R"("epoch":"e1"}})");
    // The session takes up the welcome in its own time. Without this wait it could be installed
    // before it knows its event and epoch.
    ASSERT_TRUE(waitFor([&] { return session_->Snapshot().session.has_value(); }));
    svc_->installForTest(session_);
    teamLog_ = svc_->teamsActiveTeamLogPath();
    ASSERT_FALSE(teamLog_.empty());
  }
  // The teams service of a program on this data folder.
  std::unique_ptr<TeamsService> makeService() {
    // Settings, hub, log, dialer and folder belong to the fixture, so a second service made here
    // finds what the first left on disk but none of what it held in memory. That is how a restart
    // is played.
    return std::make_unique<TeamsService>(TeamsEnv{
        .settings = store_,
        .push = hub_,
        .tasks = tasks_,
        .now = [this] { return now_; },
        .store = std::make_shared<MembershipsStore>(MembershipsStore::Deps{
            .dataDir = [this] { return root_.string(); }, .now = [] { return util::SysTime{}; }, .sealer = nullptr}),
        .members = [] { return membership::MemberDBPtr(); },
        .relayURL = "wss://relay.test/v1/ws",
        .appVersion = "v9.9.9",
        .dialer = dialer_,
        .dataDir = [this] { return root_.string(); },
        .log = log_,
    });
  }
  void TearDown() override {
    // Service and session are let go before the folder is removed, as the service's data lives in
    // it.
    svc_.reset();
    session_.reset();
    fs::remove_all(root_);
  }

  // Records of the relay: each applied before this returns.
  void relay(std::string_view type, std::string_view id, const std::string& adif = {}) {
    const int64_t seq = ++seq_;
    // The sender's call is the id up to its first dash: "QX7BB-01" comes from QX7BB.
    json::object f{{"t", type},   {"seq", seq},
                   {"epoch", epoch_}, {"from", {{"call", id.substr(0, id.find('-'))}, {"nr", 2}}},
                   {"ts", "2025-06-11T01:00:00Z"}, {"id", id}};
    if (!adif.empty()) f["adif"] = adif;
    dialer_->conn->push(json::serialize(f));
    // Waits for the session to reach this record's number, so that the next merge is sure to see
    // it. The number has to be above what the session already holds, or the wait ends at once.
    ASSERT_TRUE(waitFor([&] {
      auto s = session_->Snapshot().session;
      return s && s->seq >= seq;
    }));
  }
  // Takes the frame's id from the contact itself, so the two agree. A test that wants them to
  // differ calls relay() directly.
  void relayAdd(const model::QSO& q, std::string_view type = "qso-add") {
    relay(type, idOf(q), adif::FormatQSORecord(q));
  }
  // Writes a team log file holding `qsos` and opens it.
  void openTeamLog(std::vector<model::QSO> qsos, const std::string& path = {}) {
    // Goes through a real file, so the lines get true file positions, and replaces whatever an
    // earlier merge saved at that path. A personal log is written with the same TeamLog flag; what
    // sets it apart in these tests is its path.
    model::LogFile f;
    f.StationCallsign = "QX8VQR";
    f.TeamLog = true;
    f.QSOs = std::move(qsos);
    std::string text;
    util::StringSink sink(text);
    ASSERT_TRUE(adif::WriteADIF(sink, f));
    std::ofstream(path.empty() ? teamLog_ : path, std::ios::binary) << text;
    ASSERT_TRUE(log_->open(path.empty() ? teamLog_ : path).success);
  }
  // Ids in the log's own order, so comparing them checks the sorting too. A contact without an id
  // gives an empty string.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& q : log_->copy().QSOs) out.push_back(q.AppFields.Get(kID));
    return out;
  }
  // Empties the window's queue, so a call returns just the updates since the one before; messages
  // of other types are taken out and discarded.
  std::vector<json::value> updates() {
    std::deque<web::WSBytes> out;
    win_->takeAll(out);
    std::vector<json::value> v;
    for (const auto& m : out) {
      json::value j = json::parse(*m);
      if (j.at("type") == "team-log-updated") v.push_back(j.at("data"));
    }
    return v;
  }

  fs::path root_;
  config::Store store_;
  web::WSHub hub_;
  web::WSClientPtr win_ = std::make_shared<web::WSClient>("ws-1", [] {}, [] {});
  util::TaskSet tasks_;
  std::shared_ptr<TrackedLog> log_ = std::make_shared<TrackedLog>();
  std::shared_ptr<ScriptedRelayDialer> dialer_ = std::make_shared<ScriptedRelayDialer>();
  // Two hours into the event, which runs from 00:00 on 11 June to 00:00 on 12 June.
  util::SysTime now_ = util::ParseRFC3339("2025-06-11T02:00:00Z").value();
  std::unique_ptr<TeamsService> svc_;
  std::shared_ptr<Session> session_;
  std::string teamLog_;
  // The last number given out. It starts again at 0 together with a new epoch, so the first record
  // of an event session is number 1.
  int64_t seq_ = 0;
  std::string epoch_ = "e1";
  // What the merge has already considered, carried from one teamsMaterialize call to the next.
  // Tests that run coalescerTick keep their own tick state instead.
  TeamsService::TeamsApplied applied_;
};

TEST_F(TeamMergeTest, ATeammatesAddEditAndDeleteBetweenTicksAndAcrossThem) {
  openTeamLog({contact("QX1AB", 0, "QX7AA-00")});
  // Between two ticks: nothing of the contact is left, nothing happens.
  model::QSO q = contact("QX2CD", 5, "QX7BB-01", "first");
  relayAdd(q);
  q.Comment = "second";
  relayAdd(q, "qso-edit");
  relay("qso-delete", "QX7BB-01");
  // The merge works from what the session holds now, not from a list of events, so an add, an edit
  // and a delete in a row leave nothing to do.
  EXPECT_FALSE(svc_->teamsMaterialize(applied_));
  EXPECT_EQ(ids(), std::vector<std::string>{"QX7AA-00"});
  EXPECT_TRUE(updates().empty());
  EXPECT_EQ(log_->saves, 0);

  // One tick each: added, replaced whole, removed; each pushed and saved.
  model::QSO r = contact("QX3EF", 2, "QX7BB-02", "first");
  relayAdd(r);
  EXPECT_TRUE(svc_->teamsMaterialize(applied_));
  EXPECT_EQ(ids(), (std::vector<std::string>{"QX7AA-00", "QX7BB-02"}));  // in date order
  auto u = updates();
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].at("qsoCount").to_number<int64_t>(), 2);
  // The push names the generation the log has after the merge, so it is made from the changed log
  // and not from the one before.
  EXPECT_EQ(u[0].at("logGen").to_number<uint64_t>(), log_->openLog.Generation());
  EXPECT_EQ(log_->saves, 1);
  EXPECT_EQ(log_->stats, 1);
  EXPECT_EQ(log_->refreshes, 1);
  // The merged line did not come from the opened file, so it has no position there until the file
  // is opened again.
  EXPECT_EQ(log_->copy().QSOs[1].OriginalIndex, -1);

  // Saved: the line is the file's second record now.
  ASSERT_TRUE(log_->open(teamLog_).success);
  r.Comment = "second";
  r.Name = "Eve";
  relayAdd(r, "qso-edit");
  EXPECT_TRUE(svc_->teamsMaterialize(applied_));
  auto line = log_->copy().QSOs.at(1);
  EXPECT_EQ(line.Comment.view(), "second");
  EXPECT_EQ(line.Name.view(), "Eve");
  EXPECT_EQ(line.OriginalIndex, 1) << "the replaced line keeps its place in the file";
  EXPECT_EQ(updates().size(), 1u);

  relay("qso-delete", "QX7BB-02");
  EXPECT_TRUE(svc_->teamsMaterialize(applied_));
  EXPECT_EQ(ids(), std::vector<std::string>{"QX7AA-00"});
  EXPECT_EQ(updates().at(0).at("qsoCount").to_number<int64_t>(), 1);
  // One save for the add, one for the replacement and one for the delete; opening the file again
  // adds none.
  EXPECT_EQ(log_->saves, 3);

  // Nothing new: no push, no save.
  EXPECT_FALSE(svc_->teamsMaterialize(applied_));
  EXPECT_TRUE(updates().empty());
  EXPECT_EQ(log_->saves, 3);
}

TEST_F(TeamMergeTest, OwnContactsAreNeverReplacedAndComeBackAfterThePersonalLogWasOpen) {
  model::QSO mine = contact("QX1AB", 1, "QX7AA-01", "mine");
  model::QSO relayed = mine;
  relayed.Comment = "the relay's copy";
  // For an id of our own the open log's line wins over the relay's differing copy, while an own id
  // the log lacks is filled in from the relay.
  relayAdd(relayed);
  relayAdd(contact("QX2CD", 2, "QX7AA-02", "kept by the relay"));
  relayAdd(contact("QX3EF", 3, "QX7BB-03"));

  TeamsService::TeamsCoalescerState tick;
  openTeamLog({mine});
  svc_->coalescerTick(tick);
  auto log = log_->copy();
  ASSERT_EQ(ids(), (std::vector<std::string>{"QX7AA-01", "QX7AA-02", "QX7BB-03"}));
  EXPECT_EQ(log.QSOs[0].Comment.view(), "mine");
  EXPECT_EQ(log.QSOs[1].Comment.view(), "kept by the relay");

  // A personal log for a tick; then the team log again, lacking an own
  // contact: the merge brings it back.
  const std::string personal = (root_ / "mine.adi").string();
  openTeamLog({}, personal);
  // A tick with another log open forgets what was considered, which lets the next tick on the team
  // log look at the relay's records from the start.
  svc_->coalescerTick(tick);
  EXPECT_TRUE(ids().empty());
  openTeamLog({mine, contact("QX3EF", 3, "QX7BB-03")});
  svc_->coalescerTick(tick);
  EXPECT_EQ(ids(), (std::vector<std::string>{"QX7AA-01", "QX7AA-02", "QX7BB-03"}));
  EXPECT_EQ(log_->copy().QSOs[0].Comment.view(), "mine");

  // Without the personal log between, the map stays: a line removed by hand
  // is not brought back until the relay has something newer of it.
  openTeamLog({mine});
  svc_->coalescerTick(tick);
  EXPECT_EQ(ids(), std::vector<std::string>{"QX7AA-01"});
}

TEST_F(TeamMergeTest, UnreadableRecordsAreDroppedOnceAndTheRecordsIDWins) {
  openTeamLog({});
  const model::QSO good = contact("QX2CD", 2, "QX7BB-09");
  // Readable on its own; it turns bad below by standing twice in one frame.
  const std::string one = adif::FormatQSORecord(contact("QX3EF", 3, ""));
  const struct {
    std::string id, adif;
  } bad[] = {
      {"QX7BB-01", one + one},                                    // two records
      {"QX7BB-02", "no record here"},                             // none
      {"QX7BB-03", adif::FormatQSORecord(contact("  ", 3, ""))},  // a blank call
  };
  for (const auto& b : bad) relay("qso-add", b.id, b.adif);
  model::QSO other = contact("QX4GH", 4, "QX7BB-77");  // carries another id than the relay's
  relay("qso-add", "QX7BB-05", adif::FormatQSORecord(other));

  logger::Init(true);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(svc_->teamsMaterialize(applied_));
  relayAdd(good);  // something new, the bad ones not
  // The good contact gives this merge something to do, so the dropped records stay out because
  // they are remembered, not because the merge was skipped.
  EXPECT_TRUE(svc_->teamsMaterialize(applied_));
  const std::string logged = ::testing::internal::GetCapturedStderr();
  logger::Init(false);
  for (const auto& b : bad) {
    const std::string line = "teams: dropping unparseable record " + b.id;
    const auto at = logged.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    // Were the line missing, at + 1 would wrap to 0 and this search would again find nothing, so
    // just the check above fails.
    EXPECT_EQ(logged.find(line, at + 1), std::string::npos) << "retried: " << line;
  }
  // The mismatched record is filed under the frame's id, QX7BB-05, and not under the QX7BB-77
  // written in it.
  EXPECT_EQ(ids(), (std::vector<std::string>{"QX7BB-09", "QX7BB-05"}));

  // A newer number of a dropped id is read again.
  relayAdd(contact("QX5IJ", 5, "QX7BB-01"), "qso-edit");
  EXPECT_TRUE(svc_->teamsMaterialize(applied_));
  EXPECT_EQ(ids(), (std::vector<std::string>{"QX7BB-09", "QX7BB-05", "QX7BB-01"}));
}

TEST_F(TeamMergeTest, ATrackerMarkAtTheRemovedPositionGoesAndTheHigherMoveDown) {
  std::vector<model::QSO> qsos;
  // Minutes 0 to 5 put QX1AA to QX1AF at positions 0 to 5, so a position equals the number in the
  // id.
  for (int i = 0; i < 6; ++i) qsos.push_back(contact("QX1A" + std::string(1, char('A' + i)), i, "QX7BB-0" + std::to_string(i)));
  for (const auto& q : qsos) relayAdd(q);
  openTeamLog(qsos);
  // A successful save would reset the marks before the test could read them.
  log_->saveOK = false;  // the marks stay to be read
  EXPECT_TRUE(svc_->teamsMaterialize(applied_)) << "a teammate's line takes the relay's version";
  log_->openLog.Change([](logstore::OpenLog::View& v) {
    v.changes().MarkAdded(3);
    v.changes().MarkAdded(5);
    v.changes().Recount();
  });
  relay("qso-delete", "QX7BB-03");
  EXPECT_TRUE(svc_->teamsMaterialize(applied_));
  auto [marks, added] = log_->openLog.Read([](const logstore::OpenLog::ReadView& v) {
    return std::pair{v.changes().AddedPositions(), v.changes().Counts().added};
  });
  // Removing position 3 takes its mark along and moves the mark at 5 down to 4, so the count goes
  // from 2 to 1.
  EXPECT_EQ(marks, (std::set<std::size_t>{4}));
  EXPECT_EQ(added, 1) << "the count follows the marks";
  EXPECT_TRUE(log_->copy().Modified);
}

TEST_F(TeamMergeTest, ANewEventSessionsLowerNumbersAreNotTakenForOldNews) {
  openTeamLog({});
  model::QSO q = contact("QX2CD", 2, "QX7BB-02", "first");
  // The chats take numbers 1 to 5, so the add below is number 6. In the next event session the add
  // is 1 and the edit 2, which a merge comparing numbers alone would pass over as old.
  for (int i = 0; i < 5; ++i) relay("chat", "QX7BB-x");  // numbers the event's records on
  relayAdd(q);
  EXPECT_TRUE(svc_->teamsMaterialize(applied_));
  // The relay ends the event session and starts another: numbers from 1.
  epoch_ = "e2";
  seq_ = 0;
  dialer_->conn->push(
      R"({"t":"session","session":{"event":{"label":"VORQ-QDR 2025-06","start":"2025-06-11T00:00:00Z",)"
      R"("end":"2025-06-12T00:00:00Z"},"epoch":"e2"}})");
  // The new epoch must be in place before the next relay() call. Until then the old session's
  // number 6 would satisfy a wait for number 1 at once.
  ASSERT_TRUE(waitFor([&] { return session_->EventAndStation().first->epoch == "e2"; }));
  relayAdd(q);
  q.Comment = "second";
  relayAdd(q, "qso-edit");
  EXPECT_TRUE(svc_->teamsMaterialize(applied_));
  EXPECT_EQ(log_->copy().QSOs.at(0).Comment.view(), "second");
  relay("qso-delete", "QX7BB-02");
  EXPECT_TRUE(svc_->teamsMaterialize(applied_));
  EXPECT_TRUE(ids().empty());
}

TEST_F(TeamMergeTest, AClosedTeamLogIsLeftAloneAndEverythingIsConsideredAgain) {
  relayAdd(contact("QX2CD", 2, "QX7BB-02"));
  openTeamLog({}, (root_ / "mine.adi").string());
  EXPECT_FALSE(svc_->teamsMaterialize(applied_));
  EXPECT_TRUE(ids().empty());
  openTeamLog({});
  // The same applied_ is used as in the refused merge, so that merge did not count the record as
  // considered.
  EXPECT_TRUE(svc_->teamsMaterialize(applied_));
  EXPECT_EQ(ids(), std::vector<std::string>{"QX7BB-02"});
}

TEST_F(TeamMergeTest, ResyncSendsOwnContactsOfTheWindowAndMintsOnlyWhatIsSaved) {
  const vorq::teams::EventWindow w{"VORQ-QDR 2025-06", util::ParseRFC3339("2025-06-11T00:00:00Z").value(),
                                   util::ParseRFC3339("2025-06-12T00:00:00Z").value()};
  model::QSO other = contact("QX5IJ", 5, "");
  other.StationCallsign = "QX9ZZ";
  model::QSO late = contact("QX6KL", 6, "");
  // At 01:06 on 12 June this contact lies past the window's end at 00:00 that day.
  late.Date = model::MakeDate(2025, 6, 12);
  model::QSO spaced = contact("QX2CD", 2, "");
  // Matches the team's station QX8VQR despite its spaces and lower case, so it counts as an own
  // contact that lacks an id.
  spaced.StationCallsign = " qx8vqr ";
  const std::vector<model::QSO> qsos{contact("QX1AB", 1, "QX7AA-01"), spaced, contact("QX3EF", 3, "QX7BB-03"),
                                     other, late};

  // The team log closed: its file, id-less contacts left out.
  openTeamLog(qsos);
  openTeamLog({}, (root_ / "mine.adi").string());
  auto out = svc_->teamsResyncQSOs(w);
  // Of the five, one has an own id, the team's station and a time in the window. The spaced
  // contact would qualify but has no id, and none is minted for a closed log.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].id, "QX7AA-01");
  EXPECT_NE(out[0].adif.find("<CALL:5>QX1AB"), std::string::npos) << out[0].adif;

  // Open, and the save fails: the id-less contact is withheld and stays so.
  openTeamLog(qsos);
  log_->saveOK = false;
  logger::Init(true);
  ::testing::internal::CaptureStderr();
  out = svc_->teamsResyncQSOs(w);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  logger::Init(false);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].id, "QX7AA-01");
  EXPECT_NE(logged.find("teams: resync floor: 1 minted ids withheld until the team log saves"), std::string::npos);
  // The refused id is taken back out of the open log as well, so no line carries an id that the
  // file lacks.
  EXPECT_EQ(idOf(log_->copy().QSOs[1]), "");

  // Saved: the minted id is in the file before it is sent.
  log_->saveOK = true;
  out = svc_->teamsResyncQSOs(w);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id, "QX7AA-01");
  EXPECT_TRUE(out[1].id.starts_with("QX7AA-")) << out[1].id;
  // Six characters for "QX7AA-" and 32 for the minted part.
  EXPECT_EQ(out[1].id.size(), 6u + 32u);
  std::ifstream in(teamLog_, std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_NE(file.str().find(out[1].id), std::string::npos);
}

TEST_F(TeamMergeTest, AnOwnContactTheOperatorDeletedIsNeverBroughtBackNotEvenAfterARestart) {
  const vorq::teams::EventWindow w{"VORQ-QDR 2025-06", util::ParseRFC3339("2025-06-11T00:00:00Z").value(),
                                   util::ParseRFC3339("2025-06-12T00:00:00Z").value()};
  const model::QSO gone = contact("QX1AB", 1, "QX7AA-01");
  const model::QSO kept = contact("QX2CD", 2, "QX7AA-02");
  relayAdd(gone);
  relayAdd(kept);
  // The file on disk still holds the contact (saved before the delete).
  openTeamLog({gone, kept});
  // Takes the earlier contact, QX7AA-01, out of the open log without a save.
  log_->change([](logstore::OpenLog::View& v) { v.qsos().erase(v.qsos().begin()); });
  svc_->teamsReplicate("qso-delete", gone);  // the relay never hears of it

  TeamsService::TeamsCoalescerState tick;
  svc_->coalescerTick(tick);
  EXPECT_EQ(ids(), std::vector<std::string>{"QX7AA-02"});
  // The resend carries the deletion, not the contact: a teammate that was
  // away when it went learns of it from an event session it comes back to.
  const auto sent = [](const std::vector<vorq::teams::OutgoingQSO>& out) {
    std::vector<std::string> v;
    // The 0 says that the record's ADIF text is not empty, so the kept contact goes out whole.
    for (const auto& q : out) v.push_back(q.id + (q.deleted ? " deleted" : " " + std::to_string(q.adif.empty())));
    return v;
  };
  auto out = svc_->teamsResyncQSOs(w);
  EXPECT_EQ(sent(out), (std::vector<std::string>{"QX7AA-02 0", "QX7AA-01 deleted"}));
  openTeamLog({}, (root_ / "mine.adi").string());
  out = svc_->teamsResyncQSOs(w);  // from the file
  EXPECT_EQ(sent(out), (std::vector<std::string>{"QX7AA-02 0", "QX7AA-01 deleted"}));

  // The program starts again on the same folder: the relay replays the add,
  // the team log lacks the contact, and it stays away.
  svc_ = makeService();
  // The session is carried over with both adds still in it, which gives the new service what a
  // replay would.
  svc_->installForTest(session_);
  openTeamLog({});
  TeamsService::TeamsCoalescerState again;
  svc_->coalescerTick(again);
  // Both contacts are missing from the log and present at the relay. The kept one returns, and the
  // deletion read back from the folder holds the other off.
  EXPECT_EQ(ids(), std::vector<std::string>{"QX7AA-02"});
  // The delete was not confirmed by the relay, so it is still waiting to be sent after the
  // restart.
  EXPECT_EQ(svc_->outboxPending().size(), 1u);
}

}  // namespace
}  // namespace vorq::app::teams
