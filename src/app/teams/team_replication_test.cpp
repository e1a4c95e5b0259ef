#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>

#include <fmt/format.h>

#include "adif/writer.hpp"
#include "app/teams/teams_service.hpp"
#include "scripted_relay.hpp"
#include "util/text.hpp"

namespace vorq::app::teams {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class Pred>
bool eventually(Pred pred) {
  const auto cap = std::chrono::steady_clock::now() + 60s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > cap) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

bool validUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

TEST(TeamReplication, MintedIdsAreTheUpperCaseCallAndThirtyTwoHexDigits) {
  const std::string a = mintTeamQSOID("qx9ab");
  EXPECT_TRUE(std::regex_match(a, std::regex("QX9AB-[0-9a-f]{32}"))) << a;
  EXPECT_NE(a, mintTeamQSOID("qx9ab"));
  EXPECT_EQ(mintTeamQSOID("QX7CD").size(), 38u);
}

// A contact whose record is `total` bytes with a comment of `comment`
// bytes; `pad` fills the rest through a field of its own.
model::QSO sized(std::size_t total, std::string comment, std::string qth = "Hilltop", std::string name = "Al") {
  model::QSO q;
  q.Call = "QX1AB";
  q.Comment = comment;
  q.QTH = qth;
  q.Name = name;
  q.AppFields.Set("APP_X_PAD", "");
  const std::size_t base = adif::FormatQSORecord(q).size();
  std::size_t pad = total - base;
  // The length tag of the pad grows with it.
  while (true) {
    q.AppFields.Set("APP_X_PAD", std::string(pad, 'p'));
    const std::size_t got = adif::FormatQSORecord(q).size();
    if (got == total) return q;
    pad -= got - total;
  }
}

TEST(TeamReplication, LongRecordsAreCutInCommentThenQTHThenName) {
  // Over by 100: the comment of 300 keeps its first 200.
  model::QSO q = sized(3600, std::string(150, 'a') + std::string(150, 'b'));
  const model::QSO before = q;
  std::string out = teamsRenderADIF(q);
  EXPECT_LE(out.size(), 3500u);
  EXPECT_NE(out.find("<COMMENT:200>" + std::string(150, 'a') + std::string(50, 'b')), std::string::npos) << out;
  EXPECT_EQ(q, before);  // only the copy on the wire is cut

  // A comment of 50 goes whole, the QTH takes the rest.
  q = sized(3600, std::string(50, 'c'), std::string(200, 'q'));
  out = teamsRenderADIF(q);
  EXPECT_LE(out.size(), 3500u);
  EXPECT_EQ(out.find("<COMMENT:"), std::string::npos);
  EXPECT_NE(out.find("<QTH:"), std::string::npos);
  EXPECT_GE(out.size(), 3495u);  // cut by what was over, no more

  // A cut inside a character keeps the text whole characters.
  // The cut at 200 bytes falls inside the two-byte character.
  q = sized(3600, std::string(199, 'x') + "\xC3\xA9" + std::string(99, 'y'));
  out = teamsRenderADIF(q);
  EXPECT_LE(out.size(), 3500u);
  EXPECT_TRUE(validUTF8(out));
  EXPECT_NE(out.find("<COMMENT:199>" + std::string(199, 'x') + "\r\n"), std::string::npos) << out;

  // Nothing left to cut: the record is longer and the relay client says no.
  q = sized(3600, "", "", "");
  EXPECT_EQ(teamsRenderADIF(q).size(), 3600u);
}

TEST(TeamReplication, RecordsAreCutToFitTheirFrameOnceEscaped) {
  // Under the record limit, over the frame limit once escaped: a quote or a
  // backslash takes two bytes on the wire, a control character two or six.
  // Multi-byte letters between them, so that a cut could split one.
  using vorq::teams::QSOFrameBytes;
  const std::string id = "QX9AB-" + std::string(32, 'a');
  const struct {
    std::string_view kind, unit;
  } cases[] = {
      {"quotes", "\"\xC3\xA9"},
      {"backslashes", "\\\xE2\x82\xAC"},
      {"control characters", "\x01\n\xF0\x9F\x93\xBB\x1f"},
  };
  for (const auto& c : cases) {
    model::QSO q;
    q.Call = "QX1AB";
    q.QTH = "Hilltop";
    q.AppFields.Set(kTeamQSOIDField, id);
    std::string comment;
    while (comment.size() + c.unit.size() <= 3300) comment += c.unit;
    q.Comment = comment;
    const std::string whole = adif::FormatQSORecord(q);
    ASSERT_LT(whole.size(), 3500u) << c.kind;
    ASSERT_GT(QSOFrameBytes(vorq::teams::frame::kQSOAdd, id, whole), 4096u) << c.kind;

    const TeamsWireRecord w = teamsWireRecord(q);
    EXPECT_EQ(std::string(q.Comment.view()), comment) << c.kind;  // the log keeps it whole
    EXPECT_EQ(w.shortened, std::vector<std::string>{"comment"}) << c.kind;
    EXPECT_TRUE(validUTF8(w.adif)) << c.kind;
    for (auto type : {vorq::teams::frame::kQSOAdd, vorq::teams::frame::kQSOEdit}) {
      EXPECT_TRUE(vorq::teams::EncodeQSO(type, id, w.adif)) << c.kind;
    }
    EXPECT_NE(w.adif.find("<QTH:7>Hilltop"), std::string::npos) << c.kind;
    // The comment keeps as much of its beginning as fits: one more
    // character would not.
    const auto parsed = teamsParseWireRecord(w.adif);
    ASSERT_TRUE(parsed) << c.kind;
    const std::string kept(parsed->Comment.view());
    ASSERT_FALSE(kept.empty()) << c.kind;
    ASSERT_TRUE(comment.starts_with(kept)) << c.kind;
    std::size_t next = kept.size() + 1;
    while (next < comment.size() && (static_cast<unsigned char>(comment[next]) & 0xC0) == 0x80) ++next;
    model::QSO more = q;
    more.Comment = comment.substr(0, next);
    EXPECT_GT(QSOFrameBytes(vorq::teams::frame::kQSOEdit, id, adif::FormatQSORecord(more)), 4096u) << c.kind;
  }

  // A record that fits goes whole, with nothing noted.
  model::QSO q = sized(3000, std::string(200, '"'));
  const TeamsWireRecord w = teamsWireRecord(q);
  EXPECT_EQ(w.adif, adif::FormatQSORecord(q));
  EXPECT_TRUE(w.shortened.empty());
  // Comment and QTH both cut: the note names both.
  q = sized(3600, std::string(50, 'c'), std::string(200, 'q'));
  EXPECT_EQ(teamsWireRecord(q).shortened, (std::vector<std::string>{"comment", "QTH"}));
  EXPECT_EQ(teamsShortenedReason({"comment", "QTH"}),
            "comment and QTH shortened to fit the team relay; your log keeps them whole");
  EXPECT_EQ(teamsShortenedReason({"comment", "QTH", "name"}),
            "comment, QTH and name shortened to fit the team relay; your log keeps them whole");
}

// The open log as the log room keeps it. A change (the resync's read of the
// team log) can be held once it has run: the resync has its copy of the
// contacts and has sent none of them yet.
class OpenLog final : public TeamsLog {
 public:
  Opened open(const std::string&) override { return {}; }
  Saved save() override { return {.success = true}; }
  void read(const std::function<void(const model::LogFile&)>& f) const override {
    openLog.Read([&](const logstore::OpenLog::ReadView& v) { f(v.log()); });
  }
  std::vector<std::string> recentFiles() const override { return {}; }
  std::string watchLogPath() const override { return {}; }
  bool samePath(const std::string& a, const std::string& b) const override { return a == b; }
  bool change(const std::function<void(logstore::OpenLog::View&)>& f) override {
    openLog.Change([&](logstore::OpenLog::View& v) { f(v); });
    std::unique_lock l(mu_);
    if (holding_) {
      ++held_;
      cv_.notify_all();
      cv_.wait(l, [&] { return !holding_; });
    }
    return true;
  }
  void install(model::LogFile f) {
    openLog.Change([&](logstore::OpenLog::View& v) { (void)v.Install(std::move(f)); });
  }
  // Holds every change from now until released.
  void hold(bool on) {
    std::lock_guard l(mu_);
    holding_ = on;
    cv_.notify_all();
  }
  int held() {
    std::lock_guard l(mu_);
    return held_;
  }

  logstore::Journal journal{logstore::Journal::Hooks{}};
  logstore::OpenLog openLog{journal};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool holding_ = false;
  int held_ = 0;
};

constexpr std::string_view kEvent =
    R"({"event":{"label":"VORQ-QDR","start":"2026-03-14T18:00:00Z","end":"2026-03-14T20:00:00Z"},"epoch":"%s","seq":0})";

std::string eventSession(std::string_view epoch) {
  std::string s(kEvent);
  s.replace(s.find("%s"), 2, epoch);
  return s;
}

class TeamReplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vorq-team-repl-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "Teams");  // where the team log and its outbox live
    store_.SetFirstRun(true);
    svc_ = std::make_unique<TeamsService>(TeamsEnv{
        .settings = store_,
        .push = hub_,
        .tasks = tasks_,
        .now = [] { return util::ParseRFC3339("2026-03-14T19:00:00Z").value(); },
        .store = std::make_shared<MembershipsStore>(MembershipsStore::Deps{
            .dataDir = [this] { return root_.string(); }, .now = [] { return util::SysTime{}; }, .sealer = nullptr}),
        .relayURL = "wss://127.0.0.1:1/v1/ws",
        .appVersion = "v9.9.9",
        .dialer = dialer_,
        .dataDir = [this] { return root_.string(); },
        .log = log_,
        .flushLimit = 2000ms,
    });
  }
  void TearDown() override {
    log_->hold(false);  // a test that failed while the resync was held
    svc_.reset();
    fs::remove_all(root_);
  }
  // A session of QX7AA joined to a team whose station is QX8VQR, in the
  // event session `epoch` (none: no event running).
  void join(std::string_view epoch = "e1") {
    session_ = svc_->newSession({.call = "QX7AA", .nr = 1, .name = "Al"}, true).value();
    svc_->installForTest(session_);
    ASSERT_TRUE(session_->StartJoin("ABC123", ""));
    conn().push(welcome(epoch));
    ASSERT_TRUE(eventually([&] { return session_->Snapshot().connected; }));
    if (!epoch.empty()) {
      ASSERT_TRUE(eventually([&] { return !conn().sent(R"({"t":"sync")").empty(); }));
    }
  }
  // Makes the open log the team log of the event.
  void openTeamLog() {
    model::LogFile f;
    f.FilePath = svc_->teamsActiveTeamLogPath();
    ASSERT_FALSE(f.FilePath.empty());
    log_->install(std::move(f));
    ASSERT_TRUE(svc_->teamsOneLogActive());
  }
  vorq::testing::ScriptedRelayConn& conn() { return *dialer_->conn; }
  static std::string welcome(std::string_view epoch) {
    return fmt::format(R"({{"t":"welcome","team":"Hill","station":"QX8VQR","code":"ABC123",)"
                       R"("members":[{{"call":"QX7AA","nr":1}}],"session":{}}})",
                       epoch.empty() ? "null" : eventSession(epoch));
  }
  // Waits until the session has applied every frame pushed so far: a live
  // chat line pushed behind them shows.
  void applied() {
    const std::string mark = fmt::format("mark {}", ++marks_);
    conn().push(fmt::format(R"({{"t":"chat","text":"{}","from":{{"call":"QX7BB","nr":2}}}})", mark));
    ASSERT_TRUE(eventually([&] {
      const auto chat = session_->Snapshot().chat;
      return !chat.empty() && chat.back().text == mark;
    }));
  }
  // The relay has replayed the event session to this connection.
  // The relay's last record number is `seq`.
  void caughtUp(std::string_view epoch = "e1", int64_t seq = 0) {
    conn().push(fmt::format(R"({{"t":"synced","epoch":"{}","seq":{}}})", epoch, seq));
    applied();
  }
  // The relay's echo of a frame the program sent, as record `seq`.
  void echo(const std::string& frame, int64_t seq) {
    auto f = boost::json::parse(frame).as_object();
    f["seq"] = seq;
    f["epoch"] = "e1";
    f["from"] = boost::json::object{{"call", "QX7AA"}, {"nr", 1}};
    f["ts"] = "2026-03-14T19:00:00Z";
    conn().push(boost::json::serialize(f));
    applied();
  }
  std::vector<std::string> pendingIDs() const {
    std::vector<std::string> ids;
    for (const auto& c : svc_->outboxPending()) ids.push_back(c.id);
    return ids;
  }
  // A contact of 2026-03-14 at hhmmss.
  static model::QSO contact(std::string station, std::string_view hhmmss, std::string id = "") {
    model::QSO q;
    q.Call = "QX2BB";
    q.Date = model::MakeDate(2026, 3, 14);
    const int t = std::stoi(std::string(hhmmss));
    q.TimeOn = model::TimeOfDay::FromHMS(t / 10000, t / 100 % 100, t % 100);
    q.StationCallsign = std::move(station);
    if (!id.empty()) q.AppFields.Set(kTeamQSOIDField, id);
    return q;
  }

  fs::path root_;
  config::Store store_;
  web::WSHub hub_;
  util::TaskSet tasks_;
  std::shared_ptr<vorq::testing::ScriptedRelayDialer> dialer_ = std::make_shared<vorq::testing::ScriptedRelayDialer>();
  std::shared_ptr<OpenLog> log_ = std::make_shared<OpenLog>();
  std::shared_ptr<Session> session_;
  std::unique_ptr<TeamsService> svc_;
  int marks_ = 0;
};

TEST_F(TeamReplicationTest, OnlyContactsOfTheRunningEventOnTheTeamStationGetAnId) {
  model::QSO none = contact("QX8VQR", "190000");
  svc_->teamsPrepareQSO(none);  // no session yet
  EXPECT_FALSE(none.AppFields.Contains(kTeamQSOIDField));

  join();
  const struct {
    std::string station, time;
    bool target;
  } cases[] = {
      {"QX8VQR", "180000", true},      // the event's first second
      {" qx8vqr ", "193000", true},    // blanks and case do not matter
      {"QX8VQR", "200000", false},     // the end is outside
      {"QX8VQR", "175959", false},
      {"QX7AA", "190000", false},      // the operator's own station
  };
  for (const auto& c : cases) {
    model::QSO q = contact(c.station, c.time);
    EXPECT_EQ(svc_->teamsReplicationTarget(q) != nullptr, c.target) << c.station << " " << c.time;
    svc_->teamsPrepareQSO(q);
    const std::string id = q.AppFields.Get(kTeamQSOIDField);
    if (c.target) {
      EXPECT_TRUE(std::regex_match(id, std::regex("QX7AA-[0-9a-f]{32}"))) << id;
    } else {
      EXPECT_EQ(id, "") << c.station << " " << c.time;
    }
  }
  // An id once given is kept; no call, no id.
  model::QSO q = contact("QX8VQR", "190000", "QX7AA-1");
  svc_->teamsPrepareQSOAs(q, "qx9zz");
  EXPECT_EQ(q.AppFields.Get(kTeamQSOIDField), "QX7AA-1");
  q = contact("QX8VQR", "190000");
  svc_->teamsPrepareQSOAs(q, "");
  EXPECT_FALSE(q.AppFields.Contains(kTeamQSOIDField));
  svc_->teamsPrepareQSOAs(q, "qx9zz");
  EXPECT_TRUE(q.AppFields.Get(kTeamQSOIDField).starts_with("QX9ZZ-"));
}

TEST_F(TeamReplicationTest, AddsGoForEventContactsEditsAndDeletesOnlyWithTheTeamLogOpen) {
  join();
  caughtUp();
  svc_->teamsReplicate("qso-add", contact("QX8VQR", "190000"));                // no id
  svc_->teamsReplicate("qso-add", contact("QX9XX", "190000", "QX7AA-2"));      // not the team station
  svc_->teamsReplicate("qso-edit", contact("QX8VQR", "190000", "QX7AA-3"));    // team log not open
  svc_->teamsReplicate("qso-add", contact("QX8VQR", "190000", "QX7AA-1"));
  ASSERT_TRUE(eventually([&] { return conn().sent(R"({"t":"qso-add")").size() == 1; }));
  EXPECT_THAT(conn().sent(R"({"t":"qso-add")")[0], ::testing::HasSubstr(R"("id":"QX7AA-1")"));

  openTeamLog();
  svc_->teamsReplicate("qso-edit", contact("QX8VQR", "190100", "QX7AA-1"));
  ASSERT_TRUE(eventually([&] { return conn().sent(R"({"t":"qso-edit")").size() == 1; }));
  svc_->teamsReplicate("qso-delete", contact("QX8VQR", "190100", "QX7AA-1"));
  ASSERT_TRUE(eventually([&] { return conn().sent(R"({"t":"qso-delete")").size() == 1; }));
  EXPECT_EQ(conn().sent(R"({"t":"qso-add")").size(), 1u);

  // A change not yet written gives way to the next of its contact.
  conn().fail(true);
  svc_->teamsReplicate("qso-edit", contact("QX8VQR", "190200", "QX7AA-5"));
  svc_->teamsFlushOutbox(5s);
  svc_->teamsReplicate("qso-delete", contact("QX8VQR", "190200", "QX7AA-5"));
  EXPECT_EQ(svc_->outboxPending().size(), 4u);  // none echoed; the edit of 5 gone
  EXPECT_EQ(svc_->outboxPending().back().op, "qso-delete");
}

TEST_F(TeamReplicationTest, ChangesStayUntilEchoedAndGoAgainOnceAfterTheNextConnectionCaughtUp) {
  join();
  openTeamLog();
  // Before the relay has replayed the event session nothing goes: what it
  // replays may settle a change.
  svc_->teamsReplicate("qso-add", contact("QX8VQR", "190000", "QX7AA-1"));
  svc_->teamsReplicate("qso-edit", contact("QX8VQR", "190100", "QX7AA-2"));
  svc_->teamsReplicate("qso-delete", contact("QX8VQR", "190000", "QX7AA-3"));
  svc_->teamsFlushOutbox(5s);
  EXPECT_TRUE(conn().sent(R"({"t":"qso-)").empty());
  caughtUp();
  ASSERT_TRUE(eventually([&] { return conn().sent(R"({"t":"qso-)").size() == 3; }));

  // The relay echoes the add alone: only it is settled.
  echo(conn().sent(R"({"t":"qso-add")")[0], 1);
  svc_->teamsSettleOutbox();
  EXPECT_THAT(pendingIDs(), ::testing::ElementsAre("QX7AA-2", "QX7AA-3"));

  // The connection breaks; the next one catches up with a replay that holds
  // the edit: only the delete goes again, and once.
  conn().breakOff();
  conn().push(welcome("e1"));
  ASSERT_TRUE(eventually([&] { return conn().sent(R"({"t":"sync")").size() == 2; }));
  echo(conn().sent(R"({"t":"qso-edit")")[0], 2);
  caughtUp("e1", 2);
  ASSERT_TRUE(eventually([&] { return conn().sent(R"({"t":"qso-delete")").size() == 2; }));
  svc_->teamsFlushOutbox(5s);
  EXPECT_EQ(conn().sent(R"({"t":"qso-edit")").size(), 1u);
  EXPECT_EQ(conn().sent(R"({"t":"qso-add")").size(), 1u);
  EXPECT_THAT(pendingIDs(), ::testing::ElementsAre("QX7AA-3"));
  // The same connection catching up again sends nothing twice.
  conn().push(fmt::format(R"({{"t":"session","session":{}}})", eventSession("e1")));
  caughtUp("e1", 2);
  svc_->teamsFlushOutbox(5s);
  EXPECT_EQ(conn().sent(R"({"t":"qso-delete")").size(), 2u);

  echo(conn().sent(R"({"t":"qso-delete")")[1], 3);
  svc_->teamsSettleOutbox();
  EXPECT_THAT(pendingIDs(), ::testing::IsEmpty());
  // The deleted contact stays deleted, in the file beside the team log.
  EXPECT_TRUE(svc_->teamsOwnDeleted().contains("QX7AA-3"));
  EXPECT_TRUE(TeamOutbox::Load(svc_->teamsActiveTeamLogPath()).isDeleted("QX7AA-3"));
}

TEST_F(TeamReplicationTest, AFailedSendWaitsForTheNextCatchUpAndARefusedRecordIsDropped) {
  join();
  openTeamLog();
  caughtUp();
  conn().fail(true);
  svc_->teamsReplicate("qso-edit", contact("QX8VQR", "190000", "QX7AA-1"));
  svc_->teamsReplicate("qso-delete", contact("QX8VQR", "190000", "QX7AA-2"));
  svc_->teamsFlushOutbox(5s);
  EXPECT_THAT(pendingIDs(), ::testing::ElementsAre("QX7AA-1", "QX7AA-2"));
  conn().fail(false);
  // A record the relay client refuses would be refused at every try.
  model::QSO huge = contact("QX8VQR", "190000", "QX7AA-4");
  huge.AppFields.Set("APP_X_PAD", std::string(4000, 'p'));
  svc_->teamsReplicate("qso-edit", huge);
  svc_->teamsFlushOutbox(5s);
  EXPECT_TRUE(conn().sent(R"({"t":"qso-)").empty());  // nothing goes before the next catch-up

  conn().push(fmt::format(R"({{"t":"session","session":{}}})", eventSession("e1")));
  caughtUp();
  ASSERT_TRUE(eventually([&] { return conn().sent(R"({"t":"qso-)").size() == 2; }));
  svc_->teamsFlushOutbox(5s);
  const auto sent = conn().sent(R"({"t":"qso-)");
  EXPECT_THAT(sent[0], ::testing::HasSubstr(R"("t":"qso-edit","id":"QX7AA-1")"));
  EXPECT_THAT(sent[1], ::testing::HasSubstr(R"("t":"qso-delete","id":"QX7AA-2")"));
  EXPECT_THAT(pendingIDs(), ::testing::ElementsAre("QX7AA-1", "QX7AA-2"));
}

TEST_F(TeamReplicationTest, AChangeMadeWhileTheResyncSendsIsNotOvertakenByItsOlderCopy) {
  // The open team log holds three own contacts the relay has not heard of;
  // the resync of the event session's adoption, once the relay's replay
  // has ended, reads them and is held before it sends.
  model::LogFile f;
  f.FilePath = teamsAbsPath(
      (root_ / "Teams" /
       teamsTeamLogFileName("VORQ-QDR", "QX8VQR", util::ParseRFC3339("2026-03-14T18:00:00Z").value()))
          .string());
  f.QSOs = {contact("QX8VQR", "190000", "QX7AA-1"), contact("QX8VQR", "190100", "QX7AA-2"),
            contact("QX8VQR", "190200", "QX7AA-3")};
  log_->install(f);
  log_->hold(true);
  join();
  ASSERT_EQ(svc_->teamsActiveTeamLogPath(), f.FilePath);
  caughtUp();
  ASSERT_TRUE(eventually([&] { return log_->held() == 1; }));

  // Meanwhile the operator edits the first and deletes the second; both go
  // and the relay echoes them.
  model::QSO edited = f.QSOs[0];
  edited.Comment = "edited";
  log_->openLog.Change([&](logstore::OpenLog::View& v) {
    v.qsos()[0] = edited;
    v.qsos().erase(v.qsos().begin() + 1);
  });
  svc_->teamsReplicate("qso-edit", edited);
  svc_->teamsReplicate("qso-delete", f.QSOs[1]);
  ASSERT_TRUE(eventually([&] { return conn().sent(R"({"t":"qso-)").size() == 2; }));
  int64_t seq = 0;
  for (const auto& frame : conn().sent(R"({"t":"qso-)")) echo(frame, ++seq);
  svc_->teamsSettleOutbox();
  EXPECT_THAT(pendingIDs(), ::testing::IsEmpty());

  // The resync goes on; the relay takes what it sends, in order.
  log_->hold(false);
  ASSERT_TRUE(eventually([&] {
    const auto adds = conn().sent(R"({"t":"qso-add")");
    return !adds.empty() && adds.back().find(R"("id":"QX7AA-3")") != std::string::npos;
  }));
  for (const auto& frame : conn().sent(R"({"t":"qso-add")")) echo(frame, ++seq);

  const auto replica = session_->ReplicatedOf({"QX7AA-1", "QX7AA-2", "QX7AA-3"});
  ASSERT_EQ(replica.size(), 3u);
  EXPECT_EQ(replica[0].adif, svc_->teamsWireADIF(edited));
  EXPECT_TRUE(replica[1].deleted);
  EXPECT_EQ(replica[2].adif, svc_->teamsWireADIF(f.QSOs[2]));
  // Each change went once: the resync sent only the contact nobody touched.
  EXPECT_EQ(conn().sent(R"({"t":"qso-add")").size(), 1u);
}

}  // namespace
}  // namespace vorq::app::teams
