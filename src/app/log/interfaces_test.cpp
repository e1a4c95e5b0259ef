// What the log asks of other areas: the observers hear of contact changes
// after the log's lock is released and in journal order; the policy, the
// member list and the settings follow-ups reach the log's answers.
#include "app/log/log_interfaces.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "adif/reader.hpp"
#include "app/log/journal_service.hpp"
#include "app/log/notes_service.hpp"
#include "app/log/testing.hpp"

namespace fs = std::filesystem;

namespace vorq::app {
namespace {

// A complete contact on a fixed day; tests vary the call, and the time where they need contacts
// apart.
AddQSOInput form(const std::string& call, const char* time = "12:00") {
  AddQSOInput in;
  in.call = call;
  in.date = "2024-03-05";
  in.timeOn = time;
  in.band = "20m";
  in.mode = "CW";
  return in;
}

// Gives each test its own temporary directory, kernel and log. The log is declared after the
// kernel it is made from, so it is also destroyed before it.
class InterfacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorq-loginterfaces-XXXXXX";
    // mkdtemp overwrites the X characters in place, which is why the template is a writable array
    // and not a pointer to a literal.
    dir_ = ::mkdtemp(tmpl);
    k_.dataDir = dir_ + "/data";
    k_.journalDir = dir_ + "/journal";
    auto cfg = config::DefaultConfig();
    cfg.myCallsign = "QX0ME";
    cfg.immediateSaveQso = false;
    k_.publish(cfg);
    log_ = k_.makeLog();
  }
  void TearDown() override {
    // The log goes first, so that it is no longer alive when its data and journal directories are
    // deleted.
    log_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string dir_;
  LogKernel k_;
  std::unique_ptr<LogService> log_;
};

// Records the notices; reads the open log from inside each one, which would
// never return if a notice came while the change still held the lock.
struct Recorder final : ContactObserver {
  // Must be set before the first contact notice, which dereferences it.
  LogService* log = nullptr;
  std::mutex mu;
  std::vector<std::string> seen;
  std::function<void(const model::QSO&)> also;
  // The mutex covers only the append to the list. It is released before the extra callback runs,
  // because that callback may lock it again and std::mutex is not recursive.
  void contactChanged(std::string_view kind, const model::QSO& q) override {
    (void)log->currentQSOCount();
    {
      std::lock_guard lock(mu);
      seen.push_back(std::string(kind) + " " + q.Call);
    }
    if (also) also(q);
  }
  int refreshed = 0;
  void contactsRefreshed() override { ++refreshed; }
  std::vector<bool> loads;
  void logLoaded(bool warm) override { loads.push_back(warm); }
  int stationChanges = 0;
  void stationCallChanged() override { ++stationChanges; }
};

TEST_F(InterfacesTest, ObserverHearsEachChangeAfterTheLockAndInJournalOrder) {
  Recorder rec;
  rec.log = log_.get();
  log_->setContactObserver(rec);

  ASSERT_TRUE(log_->AddQSO(form("QX1AA")).success);
  // The inner lambda builds the edit in place: the cast assigns the fields shared with an add,
  // then the index picks the contact to change.
  ASSERT_TRUE(log_->UpdateQSO([] {
                  UpdateQSOInput in;
                  static_cast<AddQSOInput&>(in) = form("QX1AB");
                  in.index = 0;
                  return in;
                }())
                  .success);
  ASSERT_TRUE(log_->RevertQSO(0).success);  // an added contact: removed
  ASSERT_TRUE(log_->AddQSO(form("QX2BB")).success);
  // Index 0 is QX2BB here, since the revert above emptied the log.
  ASSERT_TRUE(log_->DeleteQSO(0).success);
  // The revert is heard as a delete, under the edited call QX1AB and not the call first added.
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"qso-add QX1AA", "qso-edit QX1AB", "qso-delete QX1AB",
                                                "qso-add QX2BB", "qso-delete QX2BB"}));

  // A change the observer makes while it hears of another is handed out
  // after the notice it is hearing, not inside it.
  rec.seen.clear();
  // The nested add triggers this callback again for QX4DD; the test on the call ends that second
  // round at once, so it does not recurse.
  rec.also = [&](const model::QSO& q) {
    if (q.Call != "QX3CC") return;
    ASSERT_TRUE(log_->AddQSO(form("QX4DD", "13:00")).success);
    std::lock_guard lock(rec.mu);
    rec.seen.push_back("back in QX3CC");
  };
  ASSERT_TRUE(log_->AddQSO(form("QX3CC")).success);
  rec.also = nullptr;
  // Had the nested notice been delivered inside the outer one, "qso-add QX4DD" would stand before
  // "back in QX3CC".
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"qso-add QX3CC", "back in QX3CC", "qso-add QX4DD"}));

  // Adds from two threads reach the observer in the order of the journal.
  rec.seen.clear();
  // Each thread adds 40 contacts timed 14:00 to 14:39, with its own prefix, so the calls run from
  // QXA0 to QXA39 and from QXB0 to QXB39.
  auto adds = [&](char prefix) {
    for (int i = 0; i < 40; ++i) {
      const std::string time = fmt::format("{:02}:{:02}", 14 + i / 60, i % 60);
      (void)log_->AddQSO(form(fmt::format("QX{}{}", prefix, i), time.c_str()));
    }
  };
  std::thread a(adds, 'A'), b(adds, 'B');
  // Both threads must be finished before the journal is read and the list is compared without its
  // lock.
  a.join();
  b.join();
  std::ifstream in(fs::path(log_->journal().SessionDir()) / "journal.adi", std::ios::binary);
  auto journal = adif::ParseReaderWithNotes(in, "journal.adi");
  ASSERT_TRUE(journal);
  std::vector<std::string> journalOrder;
  // The journal also holds the contacts added earlier in this test; the prefixes leave just those
  // of the two threads.
  for (const auto& q : journal->log.QSOs)
    if (q.Call.starts_with("QXA") || q.Call.starts_with("QXB")) journalOrder.push_back("qso-add " + q.Call);
  // Two threads of 40 make 80. Without this check, two equally incomplete lists would pass as
  // equal.
  ASSERT_EQ(journalOrder.size(), 80u);
  EXPECT_EQ(rec.seen, journalOrder);
}

TEST_F(InterfacesTest, ObserverHearsOfLoadsRefreshesAndTheStationCall) {
  Recorder rec;
  rec.log = log_.get();
  log_->setContactObserver(rec);
  fs::create_directories(dir_ + "/logs");
  const std::string path = dir_ + "/logs/a.adi";
  // Each ADIF tag gives its value's length, so CALL:5 must match the five characters of QX1AA. The
  // temporary stream closes at the end of the statement, so the file is complete before it is
  // loaded.
  std::ofstream(path) << "<EOH>\n<CALL:5>QX1AA<QSO_DATE:8>20240301<TIME_ON:4>1200<BAND:3>20m<MODE:2>CW<EOR>\n";
  ASSERT_TRUE(log_->loadADIFFile(path, true).success);
  EXPECT_EQ(rec.loads, std::vector<bool>{true});
  EXPECT_EQ(rec.refreshed, 1);
  // The load above accounts for the first refresh; this direct call adds the second.
  log_->afterContactChange(false);
  EXPECT_EQ(rec.refreshed, 2);
  ASSERT_TRUE(log_->SetLogStationIdentity(std::nullopt, "QX9ZZQ", ""));
  ASSERT_TRUE(log_->SetLogStationIdentity(std::nullopt, "qx9zzq", ""));  // the same call
  // Two successful calls count as one change, because the second differs only in letter case.
  EXPECT_EQ(rec.stationChanges, 1);
  // Stops the watcher before the fixture deletes the directory of the loaded file.
  log_->stopFileWatcher();
}

// A team session of another member: their contacts are locked, and new
// contacts carry the session's stamp.
struct TeamPolicy final : ContactPolicy {
  explicit TeamPolicy(const config::Store& s) : null(s) {}
  // Supplies the sprint window lookup, which this policy does not replace.
  NullContactPolicy null;
  // Whatever the time, it answers with a one-hour window starting there, so a contact always falls
  // inside an open sprint.
  std::optional<SprintWindow> openSprintContaining(SysTime t) const override {
    return SprintWindow{"VQP", t, t + std::chrono::hours(1)};
  }
  util::Result<SprintWindow> sprintWindowFor(std::string_view type, unsigned m, int y) const override {
    return null.sprintWindowFor(type, m, y);
  }
  std::optional<SprintParticipation> activeSprintInfo() const override { return std::nullopt; }
  std::string teamsSessionCall() const override { return "QX1ME"; }
  bool teamsOneLogActive() const override { return true; }
  std::string teamsOperatorCall() const override { return "QX1ME"; }
  void teamsPrepareQSOAs(model::QSO& q, std::string_view call) const override {
    q.AppFields.Set(std::string(kTeamQSOIDField), std::string(call) + "-1");
  }
  // Hands the decision to the shared lockout rule, so the test exercises that rule and not a copy
  // of it.
  std::string teamsLockoutViolation(bool teamLog, std::string_view own, const model::QSO& q) const override {
    return teamLockoutRule(teamLog, own, q);
  }
};

TEST_F(InterfacesTest, WiredPolicyTagsStampsAndLocksContacts) {
  TeamPolicy policy(k_.store);
  log_->setContactPolicy(policy);
  auto mine = log_->AddQSO(form("QX1AA"));
  ASSERT_TRUE(mine.success);
  // The window's name VQP comes back in the contact's event tag behind the prefix "VORQ-".
  EXPECT_EQ(mine.qso.vorqEvent, "VORQ-VQP");
  // The other member's contact is put straight into the log, since AddQSO would handle it as a
  // contact of this station. Its stamp QX7OT-3 names the owner before the dash, as the expected
  // message shows.
  log_->openLog().Change([](auto& v) {
    model::QSO theirs = v.qsos().front();
    theirs.Call = "QX2BB";
    theirs.AppFields.Set(std::string(kTeamQSOIDField), "QX7OT-3");
    v.qsos().push_back(theirs);
  });
  const std::string locked = "QX7OT's QSO: only they can change it while the team event is running.";
  // The refused delete comes first: removing index 0 would move the locked contact down from index
  // 1.
  EXPECT_EQ(log_->DeleteQSO(1).message, locked);
  EXPECT_TRUE(log_->DeleteQSO(0).success);
}

// A member list that knows one call, QX1AA, and matches it exactly, in capitals.
struct OneMember final : MemberNumbers {
  std::string memberNumberFor(const std::string&) const override { return {}; }
  std::optional<std::string> uniqueMemberNumberForCall(const std::string& call) const override {
    if (call == "QX1AA") return "1234";
    return std::nullopt;
  }
  std::string memberNumberOfContact(const model::QSO& q) const override {
    return q.Call == "QX1AA" ? "1234" : "";
  }
};

TEST_F(InterfacesTest, MemberNumbersNameNotesAndSkippedContacts) {
  OneMember members;
  NotesService notes([this] { return k_.dataDir; });
  EXPECT_EQ(notes.OpenNotes("qx1aa", "")->identifier, "QX1AA");  // no member list yet
  notes.setMemberNumbers(members);
  // The same lower-case input now yields the member number. As the list matches capitals only, the
  // service must normalise the call before it asks.
  auto opened = notes.OpenNotes("qx1aa", "");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->identifier, "1234");
  EXPECT_EQ(opened->vorq, "1234");

  // No member number logged: only the member list makes it a member contact.
  log_->openLog().Change([](auto& v) {
    model::QSO q;
    q.Call = "QX1AA";
    q.Mode = "SSB";
    q.Band = "20m";
    v.qsos().push_back(q);
  });
  log_->analyzeQSOsForSkipReasons();
  EXPECT_EQ(log_->skippedCount(), 0u);
  // The contact stays the same between the two analyses, so the rise from 0 to 1 comes from the
  // member list alone. The analysis is run again to bring the count up to date.
  log_->setMemberNumbers(members);
  log_->analyzeQSOsForSkipReasons();
  EXPECT_EQ(log_->skippedCount(), 1u);
}

TEST_F(InterfacesTest, SettingsFollowUpsMoveTheJournalAndTrimTheRecentList) {
  JournalService journal(*log_);
  log_->ensureSession();
  const std::string first = log_->journal().SessionDir();
  ASSERT_FALSE(first.empty());
  auto before = *k_.store.LoadConfig();
  auto after = before;
  // Equal settings before and after must leave the running session where it is.
  journal.settingsChanged(before, after);
  EXPECT_EQ(log_->journal().SessionDir(), first);
  after.snapshotDir = dir_ + "/elsewhere";
  k_.publish(after);
  journal.settingsChanged(before, after);
  // The trailing slash in the prefix demands a session directory below the new location, not the
  // location itself.
  EXPECT_TRUE(log_->journal().SessionDir().starts_with(dir_ + "/elsewhere/")) << log_->journal().SessionDir();

  fs::create_directories(k_.dataDir);
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    paths.push_back(dir_ + "/log" + std::to_string(i) + ".adi");
    std::ofstream(paths.back()) << "<EOH>\n";
    log_->recent().Add(paths.back());
  }
  auto shorter = after;
  shorter.maxRecentLogs = 2;
  k_.publish(shorter);
  log_->settingsChanged(after, shorter);
  // The list is newest first: of log0 to log3, added in that order, a limit of 2 keeps log3 and
  // then log2.
  EXPECT_EQ(log_->recent().Load(), (std::vector<std::string>{paths[3], paths[2]}));
}

}  // namespace
}  // namespace vorq::app
