/*
 * Checks the Teams service without a network: the pure text helpers are called directly, and the
 * rest runs through a fixture with a fake log, a failing dialer, an in-memory settings store and a
 * clock the tests can move. The service is built on its first use, so a test arranges the members
 * first and then calls svc(). Results are read back from three places: the returned values, the
 * JSON messages queued for a registered window client, and the recorded state of the fake log and
 * the store. Messages are drained on reading, so the order of checks matters within a test.
 */
#include "app/teams/teams_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <latch>
#include <thread>

#include "teams/frame.hpp"

namespace vorq::app::teams {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

TEST(TeamsText, CodesRelayAddressesAndMasks) {
  // Dashes and blanks, tabs included, are dropped wherever they stand and letters are upper-cased,
  // so "ab-c d1 2" becomes "ABCD12". Other characters survive: the underscore in "ab_cd12" is left
  // in place, and an input of separators alone ends up empty.
  const struct {
    std::string_view in, out;
  } codes[] = {{"ab-c d1 2", "ABCD12"}, {"  abcd12 ", "ABCD12"}, {"--", ""}, {" \t", ""}, {"ab_cd12", "AB_CD12"}};
  for (const auto& c : codes) EXPECT_EQ(normalizeTeamCode(c.in), c.out) << c.in;

  // An http address becomes ws and https becomes wss. One trailing slash goes before "/v1/ws" is
  // added, and an address that has the path already must not get it twice.
  const struct {
    std::string_view in, out;
  } urls[] = {
      {"http://127.0.0.1:8787", "ws://127.0.0.1:8787/v1/ws"},
      {"https://relay.example/", "wss://relay.example/v1/ws"},
      {" https://relay.example ", "wss://relay.example/v1/ws"},
      {"wss://relay.example/v1/ws", "wss://relay.example/v1/ws"},
      {"HTTP://relay.example", "HTTP://relay.example"},  // the scheme test minds case
  };
  for (const auto& u : urls) EXPECT_EQ(normalizeRelayURL(u.in), u.out) << u.in;

  // The first two characters stay readable and the other four become stars; a code of one
  // character has nothing left to mask.
  EXPECT_EQ(MaskCode("ABCD12"), "AB****");
  EXPECT_EQ(MaskCode("A"), "A");
  // Zero means that no usable number was found: either the text does not start with a digit, or
  // the digits overflow. The 23 nines exceed 64 bits and must give 0, not a wrapped or cut value.
  EXPECT_EQ(LeadingNumber(" 1234H "), 1234);
  EXPECT_EQ(LeadingNumber("H1234"), 0);
  EXPECT_EQ(LeadingNumber("99999999999999999999999"), 0);
  // The event is taken from the file name alone. In the second path "VORQ-QDR" stands in the
  // folder name, which does not count, so the general wording is returned.
  EXPECT_EQ(teamsEventNameFromLogPath("/d/Teams/VORQ-QDRA_2026-03_QX1AA.adi"), "QDR-A");
  EXPECT_EQ(teamsEventNameFromLogPath("/d/VORQ-QDR/team.adi"), "a team event");
}

TEST(TeamsText, RelayErrorsAndMissingWelcomes) {
  using vorq::teams::FatalError;
  // No error gives an empty text, not a general failure message.
  EXPECT_EQ(teamsFriendlyError(std::nullopt), "");
  // The code picks the text here; the relay's own message "x" does not reach the operator.
  EXPECT_EQ(teamsFriendlyError(FatalError{"bad-code", "x"}.error()),
            "Team not found. Ask a teammate for the current code.");
  EXPECT_EQ(teamsFriendlyError(FatalError{"team-full", ""}.error()), "This team is full.");
  // An error without a relay code, such as a failed dial, gets the general text and its technical
  // detail is not shown.
  EXPECT_EQ(teamsFriendlyError(util::Error("teams: dial: refused")),
            "Teams server unavailable, please try again later.");
  // A plain ws:// address to another computer: the session ends with a
  // terminal "bad-payload" carrying the refusal, and the text says why.
  EXPECT_EQ(teamsFriendlyError(FatalError{"bad-payload", std::string(vorq::teams::kPlainWSRefused)}.error()),
            "The Teams relay address must use wss:// unless the relay runs on this computer.");
  // The same code with a different message falls back to the general text, so for "bad-payload"
  // the message decides as well as the code.
  EXPECT_EQ(teamsFriendlyError(FatalError{"bad-payload", "parse \"x\": bad"}.error()),
            "Teams server unavailable, please try again later.");

  vorq::teams::SessionSnapshot s;
  // Codes with a text of their own win over the relay's message: "rate-limited" ignores "slow
  // down". For "bad-payload" and unknown codes the message is appended when there is one. Without
  // one, "bad-payload" gives a hint and an unknown code is shown itself, as in "(odd)".
  const struct {
    bool connected;
    std::optional<vorq::teams::Reject> reject;
    std::string_view message;
  } cases[] = {
      {true, std::nullopt, "Connected to the Teams server, but it did not answer in time. Please try again."},
      {false, std::nullopt, "Teams server unavailable, please try again later."},
      {true, vorq::teams::Reject{"rate-limited", "slow down"},
       "The Teams server is asking us to slow down. Wait a minute and try again."},
      {true, vorq::teams::Reject{"session-full", ""},
       "This event's team history is full, so new QSOs and messages are no longer shared. Your log keeps every QSO."},
      {true, vorq::teams::Reject{"bad-payload", "name too long"}, "The Teams server rejected the request: name too long"},
      {true, vorq::teams::Reject{"bad-payload", ""},
       "The Teams server rejected the request. Check the team name and station callsign."},
      {true, vorq::teams::Reject{"odd", "why"}, "The Teams server rejected the request: why"},
      {true, vorq::teams::Reject{"odd", ""}, "The Teams server rejected the request (odd)."},
  };
  // One snapshot serves all cases, so both fields are assigned on each turn; otherwise a rejection
  // from one case would leak into the next.
  for (const auto& c : cases) {
    s.connected = c.connected;
    s.lastReject = c.reject;
    EXPECT_EQ(NoWelcomeMessage(s), c.message);
  }
}

// A relay that never answers the dial.
class NoRelay final : public vorq::teams::Dialer {
 public:
  // The failure comes back at once and no socket is opened, so the address in the fixture is never
  // contacted.
  util::Result<std::unique_ptr<vorq::teams::FrameConn>> Dial(const vorq::teams::Context&, const std::string&) override {
    return util::fail("teams: dial: connection refused");
  }
};

// The open log as a plain record: an open reads only the file's team flag.
class FakeLog final : public TeamsLog {
 public:
  // A file that cannot be read fails before the record is touched, so the log that was open stays
  // open. A successful open replaces the whole record.
  Opened open(const std::string& path) override {
    // Counted before the file is tried, so failed attempts count too, and a test that finds 0
    // knows the service did not even try.
    ++opens;
    std::ifstream in(path);
    if (!in) return {.success = false, .message = "Failed to open file: " + path};
    std::stringstream text;
    text << in.rdbuf();
    // Start from an empty record so that no field of the previous log survives the switch.
    log = {};
    log.FilePath = path;
    // A plain text search: the flag is found wherever it stands in the file, and a file without it
    // opens as an ordinary log.
    log.TeamLog = text.str().find("Team Log: yes") != std::string::npos;
    return {.success = true, .result = json::value{{"success", true}, {"filePath", path}}};
  }
  // Writes nothing; a test sets the outcome it wants in saved beforehand.
  Saved save() override { return saved; }
  void read(const std::function<void(const model::LogFile&)>& f) const override { f(log); }
  std::vector<std::string> recentFiles() const override { return recent; }
  std::string watchLogPath() const override { return watch; }
  // Compares the text only, so two spellings of one path count as different files here.
  bool samePath(const std::string& a, const std::string& b) const override { return a == b; }

  model::LogFile log;
  std::vector<std::string> recent;
  std::string watch;
  Saved saved{.success = true};
  int opens = 0;
};

class TeamsServiceTest : public ::testing::Test {
 protected:
  // Runs before the service exists, so the folder, the window client and the write counter are in
  // place when svc() builds it.
  void SetUp() override {
    // The process id and the test name keep tests that run side by side out of each other's
    // folders.
    root_ = fs::temp_directory_path() / ("vorq-teams-svc-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so leftovers of an earlier run under the same name are
    // removed first.
    fs::remove_all(root_);
    fs::create_directories(root_);
    store_.SetFirstRun(true);  // settings stay in memory
    // The client is registered without a window type. Tests in which it must count as a Team
    // window set the type "teams" themselves.
    hub_.Register(teamsWin_);
    // Counts settings updates, so a test can prove that a call wrote nothing, or wrote exactly
    // once.
    store_.AddObserver([this](const config::Config&, const config::Config&) { ++writes_; });
  }
  void TearDown() override {
    // The service goes before its folder is removed, so it cannot use files there while they are
    // being deleted.
    svc_.reset();
    fs::remove_all(root_);
  }

  // Builds the service on the first call and returns the same one afterwards.
  TeamsService& svc() {
    if (!svc_) {
      // The clock and the member list are handed over as functions reading now_ and db_, so a test
      // can change either after the service is built. The waits are short to keep a failed join
      // quick: 300 ms with a look every 20 ms is about 15 looks.
      svc_ = std::make_unique<TeamsService>(TeamsEnv{
          .settings = store_,
          .push = hub_,
          .tasks = tasks_,
          .now = [this] { return now_; },
          .store = std::make_shared<MembershipsStore>(MembershipsStore::Deps{
              .dataDir = [this] { return root_.string(); },
              .now = [] { return util::SysTime{}; },
              .sealer = nullptr}),
          .members = [this] { return db_; },
          .relayURL = "wss://127.0.0.1:1/v1/ws",
          .appVersion = "v9.9.9",
          .dialer = std::make_shared<NoRelay>(),
          .dataDir = [this] { return root_.string(); },
          .log = log_,
          .welcomeWait = 300ms,
          .welcomePoll = 20ms,
          .flushLimit = 500ms,
      });
    }
    return *svc_;
  }
  // ASSERT_TRUE needs a function returning void, and a failure there leaves this helper only; the
  // calling test goes on.
  void settings(std::string call, std::string vorq, std::string first = "") {
    ASSERT_TRUE(store_.UpdateConfig([&](config::Config& c) -> util::Status {
      c.myCallsign = call;
      c.apMyVORQ = vorq;
      c.apMyFirstName = first;
      return {};
    }));
  }
  // The messages the Team window got since the last call.
  std::vector<json::value> messages() {
    std::deque<web::WSBytes> out;
    // Taking the messages empties the queue, so what one call returns is not seen by the next.
    // Tests use this to separate the messages of one step from those of another.
    teamsWin_->takeAll(out);
    std::vector<json::value> v;
    for (const auto& m : out) v.push_back(json::parse(*m));
    return v;
  }
  // Puts a session in place without going through a join, so no welcome has been received for it.
  // The pointer is returned because callbacks such as teamsOnDM name the session they come from.
  std::shared_ptr<Session> installSession(const std::string& call) {
    auto s = svc().newSession({.call = call, .nr = 1, .name = "Al"}, true).value();
    svc().installForTest(s);
    return s;
  }

  fs::path root_;
  config::Store store_;
  web::WSHub hub_;
  web::WSClientPtr teamsWin_ = std::make_shared<web::WSClient>("ws-1", [] {}, [] {});
  util::TaskSet tasks_;
  // Null unless a test builds a list; the identity then comes from the settings.
  membership::MemberDBPtr db_;
  std::shared_ptr<FakeLog> log_ = std::make_shared<FakeLog>();
  // A day without an open sprint event. Tests that need one near move this to the evening of 24
  // March.
  util::SysTime now_ = util::ParseRFC3339("2026-03-01T12:00:00Z").value();
  int writes_ = 0;
  // Declared last and therefore destroyed first, while the members it was built from still exist.
  std::unique_ptr<TeamsService> svc_;
};

TEST_F(TeamsServiceTest, IdentityFromTheMemberListElseTheSettings) {
  // The first entry has blanks around its number and name, which must be trimmed to 4321 and
  // "Ann". The second is a member with no number, so its lookup succeeds but the number has to
  // come from the settings.
  db_ = membership::BuildMemberDB({{.VORQ = "4321H", .VORQNr = " 4321 ", .Call = "QX1AA", .Name = " Ann "},
                                   {.VORQ = "", .VORQNr = "", .Call = "QX3CC", .Name = ""}});
  const struct {
    std::string call, apMyVORQ, first;
    int64_t nr;  // 0: refused
    std::string name;
  } cases[] = {
      {"qx1aa", "77", "Bob", 4321, "Ann"},  // the member list first
      {"QX2BB", "1234H", "Bob", 1234, "Bob"},  // not a member: the settings' digits
      {"QX3CC", "55x", "", 55, ""},          // a member without a number
      {"QX2BB", "H12", "Bob", 0, ""},
  };
  for (const auto& c : cases) {
    settings(c.call, c.apMyVORQ, c.first);
    auto id = svc().teamsIdentity();
    // "H12" does not start with a digit, so it yields 0, which counts as having no number; the
    // identity is refused and never carries 0.
    if (c.nr == 0) {
      ASSERT_FALSE(id) << c.call;
      EXPECT_THAT(id.error().message(), ::testing::StartsWith("your callsign was not found in the membership database"));
      continue;
    }
    ASSERT_TRUE(id) << c.call << ": " << id.error().message();
    EXPECT_EQ(id->call, util::ToUpper(c.call));
    EXPECT_EQ(id->nr, c.nr);
    EXPECT_EQ(id->name, c.name);
  }
  settings("", "1234");
  EXPECT_EQ(svc().teamsIdentity().error().message(), "no callsign configured; set Station Call in Settings");
  // A join checks the identity before anything else is tried and passes its error on unchanged.
  EXPECT_EQ(svc().TeamsJoin("ABCD12").message, "no callsign configured; set Station Call in Settings");
}

TEST_F(TeamsServiceTest, RefusalsBeforeTheRelayChangeNothing) {
  settings("QX1AA", "1234");
  // Each case breaks one rule: 33 characters is one over the name limit, "QX" is one short of 3,
  // and the last callsign has 13, one over 12. "QX1-AA" has a valid length, so the dash alone
  // refuses it.
  const struct {
    std::string name, station, message;
  } creates[] = {
      {" ", "QX1AA", "Team name and station callsign are both required."},
      {"Alpha", "  ", "Team name and station callsign are both required."},
      {std::string(33, 'n'), "QX1AA", "Team name is limited to 32 characters."},
      {"Alpha", "QX1-AA", "Station callsign may contain only letters, digits, and a slash."},
      {"Alpha", "QX", "teams: station callsign must be 3 to 12 characters"},
      {"Alpha", "QX1AAQX1AAQX1", "teams: station callsign must be 3 to 12 characters"},
  };
  // The results are compared whole, so a refusal must leave the fields besides the message at
  // their defaults.
  for (const auto& c : creates) EXPECT_EQ(svc().TeamsCreate(c.name, c.station), TeamsActionResult{.message = c.message});
  // The code is cleaned before it is judged: " - " becomes empty and is treated as missing. Five
  // and seven characters are refused for their length, while "ABCD1!" has six and fails for its
  // last character.
  for (auto [code, message] : {std::pair{"", "Enter the team code."}, {" - ", "Enter the team code."},
                               {"ABCD1", "Invalid code."}, {"ABCD123", "Invalid code."}, {"ABCD1!", "Invalid code."}}) {
    EXPECT_EQ(svc().TeamsJoin(code).message, message) << code;
  }
  EXPECT_EQ(svc().teamsSession(), nullptr);
  // An empty code refers to the connected team; a given code is looked up among the memberships,
  // hence the two different messages.
  EXPECT_EQ(svc().TeamsLeaveTeam(""), TeamsActionResult{.message = "Not connected to a team."});
  EXPECT_EQ(svc().TeamsLeaveTeam("zzzz99").message, "You are not a member of that team on this logger.");
  EXPECT_FALSE(svc().SendChat("hi").has_value());
}

TEST_F(TeamsServiceTest, AnUnreachableRelayIsUnavailableAndTheEarlierSessionStays) {
  settings("QX1AA", "1234");
  auto earlier = installSession("QX1AA");
  // A start the session refuses puts the earlier session back.
  EXPECT_EQ(svc().TeamsCreate("Alpha", "QX").message, "teams: station callsign must be 3 to 12 characters");
  // The same session object must be back, not a new one for the same callsign.
  EXPECT_EQ(svc().teamsSession(), earlier);
  // A relay that never answers: no welcome, the new session is cleared.
  EXPECT_EQ(svc().TeamsJoin("ab-cd 12"),
            TeamsActionResult{.message = "Teams server unavailable, please try again later."});
  // Unlike the refused start above, a session that started and got no welcome leaves nothing
  // behind: the earlier one is not restored.
  EXPECT_EQ(svc().teamsSession(), nullptr);
  EXPECT_FALSE(svc().teamsConnected());
}

TEST_F(TeamsServiceTest, DirectMessagesAreNumberedKeptFiftyAndOnlyForTheCurrentSession) {
  auto s = installSession("QX1AA");
  // Has the same callsign and number as the current session but is not installed, so its messages
  // can be told apart only by the session they come from.
  auto other = svc().newSession({.call = "QX1AA", .nr = 1}, true).value();
  hub_.SetWindowTypeIfUnique(teamsWin_, "teams");
  // 51 messages are one more than is kept, and only the last, with i > 50, is live.
  for (int i = 1; i <= 51; ++i) {
    svc().teamsOnDM(s.get(), {.from = {"qx2bb", 2}, .to = "QX1AA", .text = "m" + std::to_string(i), .live = i > 50});
  }
  svc().teamsOnDM(other.get(), {.from = {"QX2BB", 2}, .to = "QX1AA", .text = "stale", .live = true});
  svc().teamsOnDMFailed(other.get(), "QX2BB", "stale");
  auto dms = svc().dms();
  // Message 1 was dropped, leaving ids 2 to 51. The stale session's message and failure took no
  // number, otherwise the last id would be higher.
  ASSERT_EQ(dms.size(), 50u);
  EXPECT_EQ(dms.front().id, 2);
  EXPECT_EQ(dms.back().id, 51);
  // The window gets all 51, including those that are not live; the limit of fifty applies to the
  // kept list only.
  EXPECT_EQ(messages().size(), 51u);
  // Only the live message from a teammate counts as unread.
  EXPECT_EQ(svc().unread().count, 1);
  EXPECT_EQ(svc().unread().latest->kind, "dm");

  // An own message is not unread; a refused one is told, with a notice only
  // when no Team window is open.
  svc().teamsOnDM(s.get(), {.from = {"QX1AA", 1}, .to = "QX2BB", .text = "mine", .live = true});
  EXPECT_EQ(svc().unread().count, 1);
  svc().teamsOnDMFailed(s.get(), "QX2BB", "lost");
  auto got = messages();
  // The own message and the failure, and no notice, since a Team window is registered.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].at("data").at("own"), true);
  // The failure is a message record too: it has no sender, takes the next id, and its time is that
  // of the fixture clock.
  EXPECT_EQ(got[1], (json::value{{"type", "teams-dm-failed"},
                                 {"data",
                                  {{"id", 53},
                                   {"own", false},
                                   {"failed", true},
                                   {"live", true},
                                   {"from", ""},
                                   {"fromNr", 0},
                                   {"to", "QX2BB"},
                                   {"text", "lost"},
                                   {"ts", "2026-03-01T12:00:00Z"}}}}));
  // The Team window goes and a client without a window type takes its place, so the service sees a
  // listener but no Team window.
  hub_.Unregister(teamsWin_);
  auto listener = std::make_shared<web::WSClient>("ws-2", [] {}, [] {});
  hub_.Register(listener);
  svc().teamsOnDMFailed(s.get(), "QX2BB", "lost again");
  std::deque<web::WSBytes> out;
  listener->takeAll(out);
  // The failure record comes first and the notice after it.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(json::parse(*out[1]),
            (json::value{{"type", "teams-notice"}, {"data", {{"message", "Message not delivered"}, {"level", "warning"}}}}));

  // Seen marks only rise; an empty call or id 0 is ignored.
  svc().TeamsDMSeen(" qx2bb ", 40);
  svc().TeamsDMSeen("QX2BB", 12);
  svc().TeamsDMSeen("", 60);
  svc().TeamsDMSeen("QX3CC", 0);
  // The callsign is trimmed and upper-cased to form the key, so " qx2bb " and "QX2BB" share one
  // mark: 40 stands and the later 12 changes nothing.
  EXPECT_EQ(svc().dmSeen(), (std::map<std::string, int64_t>{{"QX2BB", 40}}));
}

TEST_F(TeamsServiceTest, ChatCountsUnreadUnlessOwnOrTheTeamWindowIsInFront) {
  auto s = installSession("QX1AA");
  // Own messages are recognised whatever the case: "qx1aa" is the session's QX1AA.
  svc().teamsOnChat(s.get(), {.call = "qx1aa", .text = "mine"});
  EXPECT_EQ(svc().unread().count, 0);
  svc().teamsOnChat(s.get(), {.call = "QX2BB", .text = "joined", .system = true});
  EXPECT_EQ(svc().unread().count, 1);
  // A system message carries only what happened, so the callsign is put in front to make the text
  // readable by itself.
  EXPECT_EQ(svc().unread().latest->text, "QX2BB joined");
  EXPECT_EQ(svc().unread().latest->kind, "system");
  // In front but no Team window connected: still counted.
  svc().TeamsWindowFocus(true);
  // Bringing the window to the front marks everything as read, even though no client has the Team
  // window type yet.
  EXPECT_EQ(svc().unread().count, 0);
  svc().teamsOnChat(s.get(), {.call = "QX2BB", .text = "one"});
  EXPECT_EQ(svc().unread().count, 1);
  hub_.SetWindowTypeIfUnique(teamsWin_, "teams");
  // Clears the message counted just above. The next one is then not counted, because now a Team
  // window is both connected and in front.
  svc().TeamsWindowFocus(true);
  svc().teamsOnChat(s.get(), {.call = "QX2BB", .text = "two", .ts = "t2"});
  EXPECT_EQ(svc().unread().count, 0);
  // The latest message is kept up to date even when it does not raise the count.
  EXPECT_EQ(svc().unread().latest->text, "two");
}

TEST_F(TeamsServiceTest, OutboxRunsInOrderContainsFailuresAndDropsTheOldestWhenFull) {
  // taken reports that the first action has started; gate holds it there while the queue is filled
  // behind it.
  std::latch gate(1), taken(1);
  std::vector<int> ran;
  std::mutex ranMu;
  // The actions run on another thread than the test, so the list needs the lock.
  auto note = [&](int i) {
    std::lock_guard lk(ranMu);
    ran.push_back(i);
  };
  svc().teamsEnqueue([&] {
    taken.count_down();
    gate.wait();
    note(0);
  });
  taken.wait();  // the drain holds the first action
  // Queues one action more than fits, so exactly one must go. Number 2 throws instead of noting
  // itself.
  for (int i = 1; i <= static_cast<int>(kOutboxCapacity) + 1; ++i) {
    if (i == 2) {
      svc().teamsEnqueue([] { throw std::runtime_error("boom"); });
      continue;
    }
    // i is captured by value, since the loop has moved on by the time the action runs.
    svc().teamsEnqueue([&, i] { note(i); });
  }
  // The action being run is no longer in the queue and is not counted.
  EXPECT_EQ(svc().outboxLength(), kOutboxCapacity);
  // The gate must open before the flush, or the first action would block and the flush could not
  // drain the queue.
  gate.count_down();
  svc().teamsFlushOutbox(5s);
  EXPECT_EQ(svc().outboxLength(), 0u);
  // The first queued after the blocked one was dropped; the throwing one
  // (2) ran without stopping the rest.
  ASSERT_EQ(ran.size(), kOutboxCapacity);
  EXPECT_EQ(ran[0], 0);
  EXPECT_EQ(ran[1], 3);
  EXPECT_EQ(ran.back(), static_cast<int>(kOutboxCapacity) + 1);
}

TEST_F(TeamsServiceTest, ResumeKeysAndTheEndNotice) {
  svc().teamsClearResume();
  EXPECT_EQ(writes_, 0);  // nothing to clear: no settings write
  ASSERT_TRUE(store_.UpdateConfig([](config::Config& c) -> util::Status {
    c.teamsResumeCode = "ABCD12";
    c.teamsResumeEvent = "VORQ-QDR 2026-03";
    return {};
  }));
  svc().teamsClearResume();
  EXPECT_EQ(store_.GetConfig().teamsResumeCode, "");
  EXPECT_EQ(store_.GetConfig().teamsResumeEvent, "");
  // No session: nothing to persist.
  svc().teamsPersistResume("VORQ-QDR 2026-03");
  EXPECT_EQ(store_.GetConfig().teamsResumeCode, "");

  // With no team log open, an empty reason gives the standard text and a given one is closed with
  // a full stop.
  svc().teamsNotifyEnded("");
  svc().teamsNotifyEnded("Left the team");
  // With a team log open, a reminder takes the place of the reason. It names the event when the
  // file name holds one; "mine.adi" below does not, so that reminder stays general.
  log_->log = {.FilePath = "/data/Teams/VORQ-QDR_2026-03_QX1AA.adi", .TeamLog = true};
  svc().teamsNotifyEnded("Left the team");
  log_->log = {.FilePath = "/data/Teams/mine.adi", .TeamLog = true};
  svc().teamsNotifyEnded("");
  std::vector<std::string> texts;
  for (const auto& m : messages()) {
    EXPECT_EQ(m.at("type"), "teams-notice");
    EXPECT_EQ(m.at("data").at("dialog"), true);
    texts.emplace_back(m.at("data").at("message").as_string());
  }
  EXPECT_THAT(texts, ElementsAre("The team event has ended.", "Left the team.",
                                 "Reminder: The QDR team log is still open.", "Reminder: The team log is still open."));
  EXPECT_TRUE(svc().TeamsSetChimeMuted(true));
  EXPECT_TRUE(store_.GetConfig().teamsChimeMuted);
}

std::string readFile(const fs::path& p) {
  // A file that cannot be opened reads as empty, so a test sees a failed comparison and no
  // exception.
  std::ifstream in(p);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> types(const std::vector<json::value>& msgs) {
  std::vector<std::string> out;
  for (const auto& m : msgs) out.emplace_back(m.at("type").as_string());
  return out;
}

TEST_F(TeamsServiceTest, JoiningAndSwitchingNeedATeamAndAnEvent) {
  settings("QX1AA", "1234");
  const std::string connect = "Connect to a team first (Connect on the Team window's toolbar).";
  EXPECT_EQ(svc().TeamsJoinEvent(), (TeamsActionResult{.message = connect}));
  EXPECT_EQ(svc().TeamsSwitchLog(true), (TeamsActionResult{.message = connect}));
  // The own log is open already: nothing to do.
  EXPECT_EQ(svc().TeamsSwitchLog(false), (TeamsActionResult{.success = true}));

  installSession("QX1AA");
  EXPECT_EQ(svc().TeamsJoinEvent(), (TeamsActionResult{.message = "No sprint event is open right now."}));
  // Ten minutes before the March event opens. Even then the switch is refused, because being
  // connected is not the same as taking part.
  now_ = util::ParseRFC3339("2026-03-24T23:50:00Z").value();
  EXPECT_EQ(svc().TeamsSwitchLog(true),
            (TeamsActionResult{.message = "You are not operating with your team right now."}));
  EXPECT_FALSE(svc().teamsParticipating());
  // The refusals, and the switch with nothing to do, neither open a log nor send a message.
  EXPECT_EQ(log_->opens, 0);
  EXPECT_TRUE(messages().empty());
}

// The team event of the team-log tests.
vorq::teams::EventWindow qdrMarch() {
  // The day of the window appears as 20260325 in the team log's file name, and the label with an
  // underscore for its blank.
  return {.label = "VORQ-QDR 2026-03",
          .start = util::ParseRFC3339("2026-03-25T00:00:00Z").value(),
          .end = util::ParseRFC3339("2026-03-25T02:00:00Z").value()};
}

TEST_F(TeamsServiceTest, TheTeamLogIsCreatedOnceAndTheOwnLogRemembered) {
  settings("QX1AA", "1234");
  auto s = installSession("QX1AA");
  const vorq::teams::EventWindow w = qdrMarch();
  log_->log.FilePath = (root_ / "mine.adi").string();
  log_->recent = {log_->log.FilePath};
  // The result is an error text; empty means that the log was opened.
  ASSERT_EQ(svc().teamsOpenTeamLog(*s, w, false), "");
  // Before the welcome the snapshot has no station: the name has none.
  const fs::path team = root_ / "Teams" / "VORQ-QDR_2026-03--20260325.adi";
  // The empty station leaves two dashes in a row in the name: "2026-03--20260325".
  ASSERT_TRUE(fs::exists(team));
  // The temporary file must be gone once the log is in place.
  EXPECT_FALSE(fs::exists(team.string() + ".tmp"));
  const std::string text = readFile(team);
  EXPECT_THAT(text, ::testing::HasSubstr("<EOH>"));
  // This is the text FakeLog searches for on opening, so the new file is recognised as a team log.
  EXPECT_THAT(text, ::testing::HasSubstr("Team Log: yes"));
  EXPECT_EQ(log_->log.FilePath, team.string());
  auto msgs = messages();
  // The window learns of the switched log before it is told about it in words.
  ASSERT_THAT(types(msgs), ElementsAre("log-switched", "teams-notice"));
  // "QSOs log as ." has nothing before the full stop for the same reason as the file name: the
  // station is not known yet.
  EXPECT_EQ(msgs[1].at("data"),
            (json::value{{"message", "Team log for QDR is open.\nQSOs log as ."}, {"level", "info"}, {"dialog", true}}));

  // Opened again: nothing happens.
  ASSERT_EQ(svc().teamsOpenTeamLog(*s, w, false), "");
  EXPECT_EQ(log_->opens, 1);
  EXPECT_TRUE(messages().empty());
  // The current log is now the team's, yet the operator's own log is still known and can be
  // returned to.
  EXPECT_EQ(svc().teamsMyLog(), (root_ / "mine.adi").string());
}

TEST_F(TeamsServiceTest, ATeamLogThatCannotBeExaminedIsNeverReplaced) {
  settings("QX1AA", "1234");
  auto s = installSession("QX1AA");
  const vorq::teams::EventWindow w = qdrMarch();
  // "Teams" is a file: no folder can be made there, the file stays.
  { std::ofstream(root_ / "Teams") << "contacts"; }
  EXPECT_THAT(svc().teamsOpenTeamLog(*s, w, false),
              ::testing::AllOf(::testing::StartsWith("could not create the Teams folder: mkdir "),
                               ::testing::EndsWith(": not a directory")));
  EXPECT_EQ(readFile(root_ / "Teams"), "contacts");

  // The team log's status cannot be read: it is not written over.
  fs::remove(root_ / "Teams");
  fs::create_directories(root_ / "Teams");
  const fs::path team = root_ / "Teams" / "VORQ-QDR_2026-03--20260325.adi";
  // A link to itself makes the status query fail with something other than "not found". That
  // difference matters: a missing log is created, while one whose state is unknown must be left
  // alone.
  fs::create_symlink(team, team);
  EXPECT_THAT(svc().teamsOpenTeamLog(*s, w, false),
              ::testing::AllOf(::testing::StartsWith("could not read the team log file: stat " + team.string()),
                               ::testing::EndsWith(": too many levels of symbolic links")));
  // The link is still there, so nothing was renamed over it.
  EXPECT_TRUE(fs::is_symlink(team));
  EXPECT_FALSE(fs::exists(team.string() + ".tmp"));
  EXPECT_EQ(log_->opens, 0);

  EXPECT_TRUE(messages().empty());
}

// A Teams folder that others can write (made by another user with mode
// 0777, say) is refused before anything in it is looked at: a link there of
// the team log's name would have a file of the operator's opened as the
// team log, and the team's contacts written into it.
TEST_F(TeamsServiceTest, ATeamsFolderOthersCanWriteOpensNoTeamLog) {
  settings("QX1AA", "1234");
  auto s = installSession("QX1AA");
  const vorq::teams::EventWindow w = qdrMarch();
  { std::ofstream(root_ / "mine.adi") << "the operator's own"; }
  fs::create_directories(root_ / "Teams");
  // The mode is set separately because the one given when a folder is created is reduced by the
  // process's umask.
  ASSERT_EQ(::chmod((root_ / "Teams").c_str(), 0777), 0);
  // The link has exactly the name the service would look for, so without the folder check it would
  // be taken for an existing team log.
  fs::create_symlink(root_ / "mine.adi", root_ / "Teams" / "VORQ-QDR_2026-03--20260325.adi");
  EXPECT_THAT(svc().teamsOpenTeamLog(*s, w, false),
              ::testing::AllOf(::testing::StartsWith("could not create the Teams folder: the folder " +
                                                     (root_ / "Teams").string() + " ("),
                               ::testing::EndsWith("can be written by other users")));
  EXPECT_EQ(log_->opens, 0);
  EXPECT_EQ(readFile(root_ / "mine.adi"), "the operator's own");
  EXPECT_TRUE(messages().empty());
}

TEST_F(TeamsServiceTest, TheOwnLogFromTheRecentList) {
  const std::string teamsDir = (root_ / "Teams").string();
  log_->watch = "/logs/watch.adi";
  // The list is searched in order: the first entry lies in the Teams folder and the second is the
  // watched log, so the third is the first that can be the operator's own.
  log_->recent = {teamsDir + "/VORQ-QDR_2026-03-QX1AA-20260325.adi", "/logs/watch.adi", "/logs/mine.adi"};
  EXPECT_EQ(svc().teamsMyLog(), "/logs/mine.adi");
  // Remembered: the list no longer matters.
  log_->recent.clear();
  EXPECT_EQ(svc().teamsMyLog(), "/logs/mine.adi");
}

TEST_F(TeamsServiceTest, OnlyTeamLogsInTheRecentListLeaveNoOwnLog) {
  const std::string teamsDir = (root_ / "Teams").string();
  // The second path leaves the Teams folder and comes back, so it has to be reduced to its plain
  // form before the folders are compared.
  log_->recent = {teamsDir + "/a.adi", teamsDir + "/../Teams/b.adi"};
  // An empty answer is not remembered: the next call searches the list again and finds the entry
  // added below.
  EXPECT_EQ(svc().teamsMyLog(), "");
  // A folder that merely begins like the Teams folder is not inside it.
  log_->recent.push_back(teamsDir + "Old/c.adi");
  EXPECT_EQ(svc().teamsMyLog(), teamsDir + "Old/c.adi");
}

TEST_F(TeamsServiceTest, AutosaveFailuresAreToldOncePerRun) {
  log_->log.FilePath = "/logs/team.adi";
  log_->saved = {.success = false, .message = "disk full"};
  // Both calls report the failure to their caller, but the two together send a single message.
  EXPECT_FALSE(svc().teamsAutosave());
  EXPECT_FALSE(svc().teamsAutosave());
  auto msgs = messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].at("data"),
            (json::value{{"message", "Team log autosave failed: disk full Save the log from the main window."},
                         {"level", "warning"}}));
  // A replaced log is no failure to tell.
  log_->saved = {.success = false, .message = "changed", .logChanged = true};
  // Still returns false, as nothing was saved; the message count below shows that this one stayed
  // silent.
  EXPECT_FALSE(svc().teamsAutosave());
  log_->saved = {.success = true};
  EXPECT_TRUE(svc().teamsAutosave());
  log_->saved = {.success = false, .message = "stale", .staleFile = true};
  EXPECT_FALSE(svc().teamsAutosave());
  msgs = messages();
  // A file changed on disk gets its own message type, not the autosave warning, so the window can
  // tell the two apart.
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].at("type"), "file-changed-on-disk");
  EXPECT_EQ(msgs[0].at("data"), (json::value{{"filePath", "/logs/team.adi"}, {"modTime", "2026-03-01T12:00:00Z"}}));
}

TEST_F(TeamsServiceTest, ResumeKeysOfAPassedEventOrAGoneMembershipAreCleared) {
  settings("QX1AA", "1234");
  // Just before the March event, so the February key is past while the March key still names an
  // event that can be resumed.
  now_ = util::ParseRFC3339("2026-03-24T23:50:00Z").value();
  auto keys = [&](std::string code, std::string event) {
    ASSERT_TRUE(store_.UpdateConfig([&](config::Config& c) -> util::Status {
      c.teamsResumeCode = code;
      c.teamsResumeEvent = event;
      return {};
    }));
  };
  const struct {
    std::string code, event;
    bool cleared;
  } cases[] = {
      {"", "VORQ-QDR 2026-03", false},      // nothing to resume
      {"ABCD12", "", false},
      {"ABCD12", "VORQ-QDR 2026-02", true},  // last month's event
      {"ABCD12", "VORQ-QDR 2026-03", true},  // no token kept for the code
  };
  for (const auto& c : cases) {
    keys(c.code, c.event);
    // Taken after keys(), which itself causes a settings write.
    const int before = writes_;
    EXPECT_EQ(svc().TeamsResume(), TeamsActionResult{}) << c.event;
    // Clearing both keys is one write, and a case with nothing to clear causes none.
    EXPECT_EQ(writes_ - before, c.cleared ? 1 : 0) << c.event;
    if (c.cleared) {
      EXPECT_EQ(store_.GetConfig().teamsResumeCode, "");
    }
  }
  EXPECT_TRUE(messages().empty());  // no team log open: no reminder

  log_->log = {.FilePath = "/d/Teams/VORQ-QDR_2026-03-QX1AA-20260325.adi", .TeamLog = true};
  // The last case cleared the keys, so there is nothing to resume; the open team log alone brings
  // the reminder.
  EXPECT_EQ(svc().TeamsResume(), TeamsActionResult{});
  auto msgs = messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].at("data").at("message"), "Reminder: The QDR team log is still open.");

  // Leaving the sprint while not taking part writes nothing.
  const int before = writes_;
  svc().teamsStopParticipating();
  EXPECT_EQ(writes_, before);
}

}  // namespace
}  // namespace vorq::app::teams
