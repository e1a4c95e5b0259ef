/*
 * Exercises the results service against an in-memory log, a settable clock and a temporary folder
 * for each test. The fixture's service() builds a service over the shared members, so a test
 * changes now_, log_ or the stored call and then asks again. The cases cover which occurrence is
 * listed, how contacts are grouped and scored, how files are named, and how exports succeed, are
 * refused or fail. Export tests work on real files below the temporary folder and check both the
 * returned result and what is on disk.
 */
#include "app/sprints/results_service.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "util/testing.hpp"
#include "util/timefmt.hpp"

namespace vorq::app {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// On a bad literal the expectation prints the text, which identifies the faulty entry in a table
// of times.
util::SysTime at(std::string_view rfc3339) {
  auto t = util::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return *t;
}

// The defaults put contacts on one band with one SPC, so a test that needs a second band or
// multiplier has to say so.
model::QSO contact(std::string_view when, std::string call, std::string event, std::string band = "40m",
                   std::string spc = "MA") {
  model::QSO q;
  const auto t = floor<seconds>(at(when));
  q.Date = year_month_day{floor<days>(t)};
  // TimeOn is filled with the seconds since midnight: 00:10:00 becomes 600.
  q.TimeOn = model::TimeOfDay{static_cast<std::int32_t>((t - floor<days>(t)).count())};
  q.Call = call;
  q.Band = band;
  q.SPC = spc;
  q.Mode = "CW";
  q.VorqEvent = event;
  return q;
}

// Hands the record straight to the reader, with no lock. The member is public so a test can alter
// the log between calls, and the service sees the change because it holds a reference.
class FakeLog final : public SprintResultsLog {
 public:
  model::LogFile log;
  void read(const Reader& f) const override { f(log); }
};

std::string slurp(const fs::path& p) {
  // Binary mode keeps the bytes as written, so two reads can be compared exactly.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SprintResultsTest : public ::testing::Test {
 protected:
  SprintResultsTest() {
    store_.SetFirstRun(true);
    // Process id and test name together keep tests running at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("vorq-results-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left under the same name by an earlier run, so the folder starts empty.
    fs::remove_all(dir_);
    // Only "data" is made. The "Sprints" folder is left out so that the export has to create it.
    fs::create_directories(dir_ / "data");
  }
  ~SprintResultsTest() override { fs::remove_all(dir_); }

  // The settings and the log go in by reference and the clock reads now_ when called, so later
  // changes to the fixture reach a service already built. The designated initializers must stay in
  // the declaration order of SprintResultsEnv. The member database is null, so the scores here
  // come without member data.
  SprintResultsService service() {
    return SprintResultsService(SprintResultsEnv{
        .settings = store_,
        .now = [this] { return now_; },
        .members = [] { return membership::MemberDBPtr(); },
        .log = log_,
        .themes = nullptr,
        .dataDir = [this] { return (dir_ / "data").string(); },
        .clubSiteURL = "https://club.example",
    });
  }
  void myCall(std::string call) {
    // An ASSERT in a helper leaves only the helper, marking the test as failed without stopping
    // it.
    ASSERT_TRUE(store_.UpdateConfig([&](config::Config& c) -> util::Status {
      c.myCallsign = call;
      return {};
    }));
  }

  config::Store store_;
  FakeLog log_;
  // On this date January's GRM has been held while January's QDR is still ahead, so the latest QDR
  // is that of December 2025. Tests that do not set the clock rely on it.
  util::SysTime now_ = at("2026-01-20T12:00:00Z");
  fs::path dir_;
};

// Moves the clock and checks which occurrence each type falls back to, with an empty log so that
// all scores are zero.
TEST_F(SprintResultsTest, SubmitListOccurrences) {
  const struct {
    std::string_view now;
    std::vector<std::string> keys;  // newest first
  } cases[] = {
      // Empty log in May 2026: the VQP row is last year's party.
      // May's QDR (the 27th) is still to come: April's.
      {"2026-05-15T12:00:00Z", {"GRM-2026-05", "QDR-A-2026-05", "QDR-E-2026-05", "LPW-2026-05", "QDR-2026-04",
                                "VQP-2025-06"}},
      // From the 2026 party's start on, that one.
      {"2026-06-20T12:00:00Z", {"VQP-2026-06", "GRM-2026-06", "QDR-A-2026-06", "QDR-E-2026-06", "LPW-2026-06",
                                "QDR-2026-05"}},
      // Two days before the QDR of 28 January: December's.
      {"2026-01-26T00:00:00Z", {"GRM-2026-01", "QDR-A-2026-01", "QDR-E-2026-01", "LPW-2026-01", "QDR-2025-12",
                                "VQP-2025-06"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    // Set before service() is asked, since the walk back through the months starts from this time.
    now_ = at(c.now);
    const auto list = service().GetSprintSubmitList();
    std::vector<std::string> keys;
    for (const auto& e : list.events) {
      keys.push_back(e.sprintKey);
      EXPECT_EQ(e.scoreboard.total, 0);
      EXPECT_EQ(e.scoreboard.qsoCount, 0);
    }
    // Comparing the whole vector checks the newest-first order and the number of rows as well as
    // the keys.
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(list.teamStation, "");
  }
}

// Follows one GRM occurrence through every field of its row, with contacts chosen to fall on
// either side of each filter.
TEST_F(SprintResultsTest, SubmitListRowsNamesAndBuckets) {
  myCall("qx9me");
  // The file itself is never created; only its parent folder matters, as the place where "Sprints"
  // is expected.
  log_.log.FilePath = (dir_ / "log" / "main.adi").string();
  log_.log.StationCallsign = "QX1AB/P";
  log_.log.QSOs = {
      contact("2026-01-10T13:00:00Z", "QX2AA", "VORQ-GRM"),
      contact("2026-01-10T14:00:00Z", "QX1VQR", "VORQ-GRM", "40m", "TX"),
      contact("2026-01-10T15:00:00Z", "QX1VQR", "VORQ-GRM", "20m", "TX"),
      // Tagged GRM but outside every GRM window: in the bucket, not scored.
      contact("2026-01-14T15:00:00Z", "QX3AA", "VORQ-GRM", "40m", "OH"),
      // Untagged in the GRM window; another event's tag is not untagged.
      contact("2026-01-10T16:00:00Z", "QX4AA", ""),
      contact("2026-01-10T17:00:00Z", "QX5AA", ""),
      contact("2026-01-10T18:00:00Z", "QX6AA", "VORQ-QDR"),
  };
  const auto list = service().GetSprintSubmitList();
  // One row per event type, including those without a contact.
  ASSERT_EQ(list.events.size(), 6u);
  const SprintSubmitEvent* grm = nullptr;
  for (const auto& e : list.events) {
    if (e.sprintType == "GRM") grm = &e;
  }
  // Stops here if the row is missing, because the checks below read through the pointer.
  ASSERT_NE(grm, nullptr);
  EXPECT_EQ(grm->sprintLabel, "GRM (Grand Marathon)");
  EXPECT_EQ(grm->sprintMonth, "January 2026");
  EXPECT_EQ(grm->startUtc, "2026-01-10T12:00:00Z");
  EXPECT_EQ(grm->endUtc, "2026-01-12T00:00:00Z");
  // 3 contacts × 2 SPCs + QX1VQR on two bands × 25.
  EXPECT_EQ(grm->scoreboard.qsoCount, 3);
  // MA and TX. The OH contact of 14 January would have added a third had it been scored.
  EXPECT_EQ(grm->scoreboard.multiplierCount, 2);
  EXPECT_EQ(grm->scoreboard.bonusStationPoints, 50);
  EXPECT_EQ(grm->scoreboard.total, 56);
  // QX4AA and QX5AA. QX6AA lies in the same window but carries another event's tag, so it is
  // neither untagged nor part of this bucket.
  EXPECT_EQ(grm->untaggedInWindow, 2);
  // The station of the log names the file, not the configured qx9me, and its "/" turns into a
  // hyphen so that the name stays in one piece.
  EXPECT_EQ(grm->suggestedExportFilename, (dir_ / "log" / "Sprints" / "QX1AB-P-VORQ-GRM-2026-01.adi").string());
  EXPECT_EQ(grm->submitUrl, "https://club.example/operating_activities/grand_marathon/submit-display.php");

  // Not in the history either.
  const auto history = service().GetSprintHistory();
  // Only the GRM group forms: the untagged contacts have no type, and those of QX3AA and QX6AA
  // fall outside the windows of their own events.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].sprintKey, "GRM-2026-01");
  EXPECT_EQ(history[0].scoreboard.qsoCount, 3);
  EXPECT_EQ(history[0].scoreboard.total, 56);
}

// Checks whose call goes into the suggested name: the log's station, the configured call, or
// "CALL" when both are blank.
TEST_F(SprintResultsTest, SubmissionFileNames) {
  const struct {
    bool team;
    std::string station, myCall, wantFile, wantTeam;
  } cases[] = {
      {false, " qx1ab ", "QX9ME", "QX1AB-VORQ-QDR-2025-12.adi", ""},
      {false, "", "QX9ME", "QX9ME-VORQ-QDR-2025-12.adi", ""},
      {false, "", "", "CALL-VORQ-QDR-2025-12.adi", ""},
      // A team log: the team station shown, the operator's own call in names.
      {true, "QX0TEAM", "QX9ME/7", "QX9ME-7-VORQ-QDR-2025-12.adi", "QX0TEAM"},
  };
  for (const auto& c : cases) {
    // Names the failing case by its two calls.
    SCOPED_TRACE(c.station + "/" + c.myCall);
    myCall(c.myCall);
    log_.log.TeamLog = c.team;
    log_.log.StationCallsign = c.station;
    const auto list = service().GetSprintSubmitList();
    EXPECT_EQ(list.teamStation, c.wantTeam);
    for (const auto& e : list.events) {
      if (e.sprintType == "QDR") {
        // The log has no file path in this test, so the folder comes from dataDir.
        EXPECT_EQ(e.suggestedExportFilename, (dir_ / "data" / "Sprints" / c.wantFile).string());
      }
    }
  }
  // Covers the lower-case call, the slash and the type without a contest id in one name.
  EXPECT_EQ(suggestSubmissionFilename("/x", "a/b", "", sys_days{2026y / March / 3}).string(),
            "/x/A-B-VORQ-SPRINT-2026-03.adi");
  // The hyphen inside the type is dropped, which leaves the hyphens before the year and the month
  // as the only ones.
  EXPECT_EQ(sprintExportBaseName("QDR-E", sys_days{2026y / January / 1}), "QDRE-2026-01.adi");
  EXPECT_EQ(sprintExportBaseName("", sys_days{2026y / January / 1}), "SPRINT-2026-01.adi");
}

// Contacts are given out of date order and mixed across events, so the grouping and the sorting
// both have work to do. Two entries must vanish: the one from 1999 and the one whose tag is in
// lower case.
TEST_F(SprintResultsTest, HistoryGroupsNewestFirst) {
  log_.log.QSOs = {
      contact("2025-12-24T00:10:00Z", "QX1AA", "VORQ-QDR"),
      contact("2026-01-01T00:30:00Z", "QX1AA", "VORQ-LPW"),
      contact("2026-01-01T20:00:00Z", "QX1BB", "VORQ-QDRE"),
      contact("2025-12-24T00:20:00Z", "QX1AA", "VORQ-QDR", "20m"),
      contact("2026-01-01T00:40:00Z", "QX1AA", "VORQ-LPW"),  // LPW counts every contact
      contact("1999-12-01T00:10:00Z", "QX1CC", "VORQ-LPW"),  // before 2000
      contact("2026-01-01T21:00:00Z", "QX1DD", "vorq-qdre"),  // not a tag (case)
      // QDR-E of 1 January runs from 19:45: the quarter hour before counts.
      contact("2026-01-01T19:50:00Z", "QX1EE", "VORQ-QDRE", "40m", "TX"),
  };
  const auto h = service().GetSprintHistory();
  std::vector<std::string> keys;
  for (const auto& e : h) keys.push_back(e.sprintKey);
  // Ordered by start time, not by key: both January events begin on the 1st, and QDR-E, opening at
  // 19:45, is the later of the two.
  EXPECT_EQ(keys, (std::vector<std::string>{"QDR-E-2026-01", "LPW-2026-01", "QDR-2025-12"}));
  // Two contacts, QX1BB and QX1EE, times two SPCs, MA and TX.
  EXPECT_EQ(h[0].scoreboard.total, 4);  // 2 × 2
  EXPECT_EQ(h[0].sprintLabel, "QDRE (Euro Dash)");
  // QX1AA was worked twice on the same band, and both contacts are counted.
  EXPECT_EQ(h[1].scoreboard.qsoCount, 2);
  EXPECT_EQ(h[1].scoreboard.total, 0);
  // Two contacts on different bands, times the single SPC MA.
  EXPECT_EQ(h[2].scoreboard.total, 2);
  EXPECT_EQ(h[2].sprintMonth, "December 2025");
  EXPECT_EQ(h[2].startUtc, "2025-12-24T00:00:00Z");
  // The history adds no built-in tip.
  EXPECT_EQ(h[2].scoreboard.themeHint, "");

  // With no contacts there are no groups, so the history ends before any scoring.
  log_.log.QSOs.clear();
  EXPECT_TRUE(service().GetSprintHistory().empty());
}

// The same three contacts are scored with different bonus calls, so the differences in the total
// come from the bonus alone.
TEST_F(SprintResultsTest, BonusStation) {
  log_.log.QSOs = {
      contact("2025-12-24T00:10:00Z", "QX7BON", "VORQ-QDR", "40m"),
      contact("2025-12-24T00:20:00Z", "QX7BON", "VORQ-QDR", "20m"),
      contact("2025-12-24T00:30:00Z", "QX2AA", "VORQ-QDR", "20m"),
  };
  auto s = service();
  // The padding and lower case are deliberate: the service has to trim and upper-case the call
  // before it can match the log.
  auto r = s.ScoreSprintBonusStation("QDR-2025-12", "  qx7bon ");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bonusCall, "QX7BON");
  EXPECT_EQ(r->bonusBands, (std::vector<std::string>{"20M", "40M"}));
  // Three contacts with one SPC give 3, and the bonus station on two bands at 25 each gives 50, so
  // 53.
  EXPECT_EQ(r->total, 3 * 1 + 50);
  EXPECT_EQ(r->themeHint, "Work this month's bonus station on each band for extra points.");
  // Empty: the type's fixed one (none for QDR); a call with "/" or of 200
  // characters is just a call not worked.
  for (std::string call : {std::string(), std::string("QX7BON/P"), std::string(200, 'Q')}) {
    auto n = s.ScoreSprintBonusStation("QDR-2025-12", call);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->bonusStationPoints, 0);
    // The contacts still score 3 × 1; only the 50 for the bonus station is gone.
    EXPECT_EQ(n->total, 3);
  }
  // GRM has a fixed station, which takes the place of the blank call even though the log holds no
  // GRM contact.
  EXPECT_EQ(s.ScoreSprintBonusStation("GRM-2026-01", "")->bonusCall, "QX1VQR");
  // In turn: an occurrence too old for the lookup, a month that does not exist, text that is no
  // key, and a valid key with a trailing space, which the service does not trim here.
  for (std::string_view key : {"QDR-2023-12", "QDR-2025-13", "nonsense", "QDR-2025-12 "}) {
    EXPECT_FALSE(s.ScoreSprintBonusStation(key, "QX7BON")) << key;
  }
}

// Exports into a folder that does not exist yet and reads the file back, looking for what must and
// must not be in it.
TEST_F(SprintResultsTest, ExportWritesTheOccurrence) {
  log_.log.FilePath = (dir_ / "main.adi").string();
  auto dx = contact("2025-12-24T00:10:00Z", "DL1AA", "VORQ-QDR", "20m", "");
  // A contact abroad whose State holds a country text. In the file that text has to appear under
  // the logger's own SPC field, with no STATE field at all.
  dx.DXCC = 230;
  dx.State = "GER";
  log_.log.QSOs = {
      dx,
      contact("2025-12-24T00:20:00Z", "QX1AA", "VORQ-QDR"),
      contact("2025-12-24T03:00:00Z", "QX1BB", "VORQ-QDR"),  // after the window
      contact("2025-12-24T00:30:00Z", "QX1CC", "VORQ-GRM"),  // another event
  };
  auto s = service();
  // The spaces around the key are trimmed by exportOccurrence, and the empty path asks for the
  // suggested name.
  auto r = s.exportOccurrence(" QDR-2025-12 ", "");
  ASSERT_TRUE(r) << r.error().message;
  // The DL1AA and QX1AA contacts. Of the other two, one started after the window and one belongs
  // to another event.
  EXPECT_EQ(r->qsoCount, 2);
  const fs::path file = dir_ / "Sprints" / "QDR-2025-12.adi";
  EXPECT_EQ(r->path, file.string());
  const std::string text = slurp(file);
  EXPECT_NE(text.find("<CALL:5>DL1AA"), std::string::npos);
  EXPECT_NE(text.find("<APP_VORQLOGGER_SPC:3>GER"), std::string::npos);
  EXPECT_EQ(text.find("<STATE:"), std::string::npos);
  EXPECT_EQ(text.find("QX1BB"), std::string::npos);
  EXPECT_EQ(text.find("QX1CC"), std::string::npos);
  EXPECT_EQ(log_.log.QSOs[0].State, "GER");  // the open log is not changed

  // A path the window sends back: the suggestion, in the folder.
  const fs::path named = dir_ / "Sprints" / "QX1AB-VORQ-QDR-2025-12.adi";
  r = s.exportOccurrence("QDR-2025-12", named.string());
  ASSERT_TRUE(r) << r.error().message;
  // The answer repeats the path exactly as it was sent.
  EXPECT_EQ(r->path, named.string());
  EXPECT_TRUE(fs::is_regular_file(named));

  // An occurrence without contacts: a header-only file.
  r = s.exportOccurrence("QDR-A-2026-01", "");
  ASSERT_TRUE(r);
  // An empty occurrence succeeds with a count of zero and is not treated as an error.
  EXPECT_EQ(r->qsoCount, 0);
  const std::string empty = slurp(dir_ / "Sprints" / "QDRA-2026-01.adi");
  EXPECT_NE(empty.find("<EOH>"), std::string::npos);
  EXPECT_EQ(empty.find("<EOR>"), std::string::npos);
}

// Each row is stopped by a check that runs before the writer: first the key, then the shape of the
// path, its folder and the kind of target.
TEST_F(SprintResultsTest, ExportRefusals) {
  log_.log.FilePath = (dir_ / "main.adi").string();
  log_.log.QSOs = {contact("2025-12-24T00:20:00Z", "QX1AA", "VORQ-QDR")};
  const fs::path folder = dir_ / "Sprints";
  // A folder with an .adi name passes the checks on the text and is refused only for not being a
  // regular file.
  fs::create_directories(folder / "sub.adi");
  // The link's target does not exist. Were the link followed, the export would create a file
  // outside the sprint folder, which the check at the end looks for.
  fs::create_symlink(dir_ / "elsewhere.adi", folder / "link.adi");
  const std::string badPath = "export path must be an .adi file in the Sprints folder";
  const struct {
    std::string key, path;
    unsigned status;
    std::string message;
  } cases[] = {
      {"", "", 400, "sprintKey is required"},
      {"  ", "", 400, "sprintKey is required"},
      {"QDR-2023-12", "", 400, "unknown sprint key"},  // 24 months old
      {"GRM-2026-1", "", 400, "unknown sprint key"},
      {"QDR-2025-12", (dir_ / "x.adi").string(), 400, badPath},
      {"QDR-2025-12", (folder / "x.txt").string(), 400, badPath},
      {"QDR-2025-12", (folder / ".." / "x.adi").string(), 400, badPath},
      {"QDR-2025-12", (folder / "a" / "x.adi").string(), 400, badPath},
      {"QDR-2025-12", "x.adi", 400, badPath},
      {"QDR-2025-12", (folder / "sub.adi").string(), 400, badPath},
      {"QDR-2025-12", (folder / "link.adi").string(), 400, badPath},
      {"QDR-2025-12", "/etc/passwd", 400, badPath},
  };
  auto s = service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " " + c.path);
    auto r = s.exportOccurrence(c.key, c.path);
    // Must hold before r.error() is read, since a result that succeeded has no error.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, c.status);
    EXPECT_EQ(r.error().message, c.message);
  }
  // The refusals must leave nothing behind, neither through the link nor beside the folder.
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere.adi"));
  EXPECT_FALSE(fs::exists(dir_ / "x.adi"));
}

// Failures past the request checks: first the folder cannot be made, then the temporary file
// cannot be created.
TEST_F(SprintResultsTest, ExportWriterFailures) {
  log_.log.FilePath = (dir_ / "main.adi").string();
  log_.log.QSOs = {contact("2025-12-24T00:20:00Z", "QX1AA", "VORQ-QDR")};
  auto s = service();
  // The sprint folder is a file.
  { std::ofstream(dir_ / "Sprints") << "not a folder"; }
  auto r = s.exportOccurrence("QDR-2025-12", "");
  ASSERT_FALSE(r);
  // A plain file where the folder should be is not one of the kinds answered with 409.
  EXPECT_EQ(r.error().status, 500u);
  EXPECT_TRUE(r.error().message.starts_with("create sprint export directory: ")) << r.error().message;
  // Clears the way so that the next export can create the real folder.
  fs::remove(dir_ / "Sprints");

  // An earlier export stays whole when the new one cannot be written.
  ASSERT_TRUE(s.exportOccurrence("QDR-2025-12", ""));
  const fs::path file = dir_ / "Sprints" / "QDR-2025-12.adi";
  const std::string before = slurp(file);
  // A folder that takes no new file fails the write before anything
  // reaches the target.
  {
    // The inner block keeps the lock object's life to this one export, so the checks after it run
    // once the object is gone.
    util::testing::UnwritableFolder locked(dir_ / "Sprints");
    // Some accounts, such as root, can write regardless of the permission bits, so the failure
    // cannot be provoked there. The test is then skipped and not failed.
    if (!locked.held()) GTEST_SKIP() << "the folder cannot be made unwritable here";
    r = s.exportOccurrence("QDR-2025-12", "");
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 500u);
  EXPECT_TRUE(r.error().message.starts_with("create temp export file: ")) << r.error().message;
  // The bytes are the same as before: the failed attempt neither shortened nor removed the earlier
  // export.
  EXPECT_EQ(slurp(file), before);
}

}  // namespace
}  // namespace vorq::app
