#include "logstore/journal.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "adif/reader.hpp"
#include "adif/writer.hpp"
#include "logstore/files.hpp"
#include "logstore/replay.hpp"
#include "logstore/testutil_test.hpp"
#include "util/byte_sink.hpp"

namespace fs = std::filesystem;

namespace vorq::logstore {
namespace {

model::QSO Contact(const std::string& call, unsigned day, int hour = 12, const std::string& band = "20m") {
  model::QSO q;
  q.Call = call;
  q.Date = model::MakeDate(2026, 3, day);
  q.TimeOn = model::TimeOfDay::FromHMS(hour, 0, 0);
  q.Band = band;
  q.Mode = "CW";
  return q;
}

std::vector<std::string> Calls(const std::vector<model::QSO>& v) {
  std::vector<std::string> out;
  for (const auto& q : v) out.push_back(q.Call);
  return out;
}

unsigned Mode(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class JournalTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    base_ = dir_;
    log_.FilePath = Path("Field Day.adi");
  }
  Journal Make() {
    return Journal(Journal::Hooks{[this] { return base_; }, [this](const auto& f) { f(log_); },
                                  [this](const std::string& l) { lines_.push_back(l); },
                                  [this] { return clock_; },
                                  [this](const std::string& e) { failures_.push_back(e); },
                                  [this] { ++recoveries_; }});
  }
  std::string SessionsDir() const { return (fs::path(dir_) / "sessions").string(); }
  // Adds a contact to the log and journals it, the way a contact change does.
  util::Status Add(Journal& j, model::QSO q) {
    log_.QSOs.push_back(q);
    return j.Append("add", j.ReserveSeq(), q);
  }

  std::string base_;
  model::LogFile log_;
  std::vector<std::string> lines_;
  std::vector<std::string> failures_;
  int recoveries_ = 0;
  WallTime clock_ = std::chrono::sys_days(std::chrono::year(2026) / 3 / 14) + std::chrono::hours(9);
};

TEST_F(JournalTest, FirstChangeStartsSessionWithSnapshotJournalAndMetadata) {
  log_.QSOs = {Contact("K1A", 1)};
  auto j = Make();
  EXPECT_EQ(j.SessionDir(), "");
  ASSERT_TRUE(Add(j, Contact("K2B", 2)));
  std::string folder = j.SessionDir();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(BaseOf(folder).starts_with("2026-03-14T09-00-00_Field_Day~")) << folder;
  EXPECT_EQ(Mode(folder), 0700u);
  EXPECT_EQ(Mode(folder + "/snapshot.adi"), 0600u);
  EXPECT_EQ(Mode(folder + "/journal.adi"), 0600u);
  EXPECT_EQ(Mode(folder + "/metadata.json"), 0600u);
  EXPECT_EQ(*ReadSessionMetadata(folder), log_.FilePath);
  auto snap = ParseADIFLogFile(folder + "/snapshot.adi");
  EXPECT_EQ(Calls(snap->QSOs), (std::vector<std::string>{"K1A", "K2B"}));  // the change is in the snapshot
  auto journal = ParseADIFLogFile(folder + "/journal.adi");
  ASSERT_EQ(journal->QSOs.size(), 1u);
  EXPECT_EQ(journal->QSOs[0].AppFields.Get(kJournalOpField), "add");
  EXPECT_EQ(journal->QSOs[0].AppFields.Get(kJournalSeqField), "1");
  // A later change goes into the same session; so does one after a save.
  ASSERT_TRUE(Add(j, Contact("K3C", 3)));
  EXPECT_EQ(j.SessionDir(), folder);
  EXPECT_EQ(ParseADIFLogFile(folder + "/journal.adi")->QSOs.size(), 2u);
  EXPECT_NE(std::find(lines_.begin(), lines_.end(), "journal: started session " + BaseOf(folder)), lines_.end());
}

// The first change of a log still as its file holds it: the snapshot is a
// copy of the file, the change's record the rest, and the replay gives the
// open log. A file that moved on since the read, or a log no longer in
// force, gets no copy: the record's write snapshots the open log.
TEST_F(JournalTest, FirstChangeOfALogAsReadCopiesItsFile) {
  log_.QSOs = {Contact("K1A", 1), Contact("DL1X", 2)};
  log_.QSOs[1].DXCC = 230;  // a DX contact's country in its state, as a file may hold it
  log_.QSOs[1].State = "GER";
  {
    std::string text;
    util::StringSink sink(text);
    ASSERT_TRUE(adif::WriteADIF(sink, log_));
    WriteFile(log_.FilePath, text);
  }
  const std::string fileText = ReadFile(log_.FilePath);
  const auto read = IdentifyFile(log_.FilePath);
  ASSERT_TRUE(read);
  EXPECT_FALSE(IdentifyFile(Path("none.adi")));

  {  // not the log in force any more
    auto j = Make();
    j.EnsureSessionFromFile(log_.FilePath, *read, [] { return false; });
    EXPECT_EQ(j.SessionDir(), "");
  }
  {  // the file as read
    auto j = Make();
    j.EnsureSessionFromFile(log_.FilePath, *read, [] { return true; });
    const std::string folder = j.SessionDir();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(Mode(folder + "/snapshot.adi"), 0600u);
    EXPECT_EQ(ReadFile(folder + "/snapshot.adi"), fileText);
    EXPECT_EQ(*ReadSessionMetadata(folder), log_.FilePath);
    ASSERT_TRUE(Add(j, Contact("K2B", 3)));
    EXPECT_EQ(j.SessionDir(), folder);
    // A session is current: nothing more is copied.
    j.EnsureSessionFromFile(log_.FilePath, *read, [] { return true; });
    EXPECT_EQ(j.SessionDir(), folder);
    auto rebuilt = ReconstructSession(SessionsDir(), BaseOf(folder));
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(Calls(rebuilt->log.QSOs), (std::vector<std::string>{"K1A", "DL1X", "K2B"}));
    EXPECT_EQ(rebuilt->log.QSOs[1].State, "");  // moved as an open moves it
    EXPECT_EQ(rebuilt->log.QSOs[1].SPC, "GER");
  }
  {  // a file whose last record has no end: the replay would drop it
    WriteFile(Path("open end.adi"), fileText.substr(0, fileText.rfind("<EOR>")));
    auto j = Make();
    j.EnsureSessionFromFile(Path("open end.adi"), *IdentifyFile(Path("open end.adi")), [] { return true; });
    EXPECT_EQ(j.SessionDir(), "");
  }
  {  // the file written since the read
    WriteFile(log_.FilePath, fileText + " ");
    auto j = Make();
    j.EnsureSessionFromFile(log_.FilePath, *read, [] { return true; });
    EXPECT_EQ(j.SessionDir(), "");
    ASSERT_TRUE(Add(j, Contact("K3C", 4)));
    auto snap = ParseADIFLogFile(j.SessionDir() + "/snapshot.adi");
    EXPECT_EQ(Calls(snap->QSOs), (std::vector<std::string>{"K1A", "DL1X", "K2B", "K3C"}));
  }
}

TEST_F(JournalTest, NewLogHasNoMetadataAndClearStartsAnother) {
  log_.FilePath.clear();
  auto j = Make();
  ASSERT_TRUE(Add(j, Contact("K1A", 1)));
  std::string first = j.SessionDir();
  EXPECT_TRUE(first.ends_with("_newlog"));
  EXPECT_FALSE(fs::exists(first + "/metadata.json"));
  j.ClearSession();
  ASSERT_TRUE(Add(j, Contact("K2B", 2)));
  EXPECT_NE(j.SessionDir(), first);  // same second, yet another folder
}

TEST_F(JournalTest, RecordsAreWrittenInSequenceOrder) {
  auto j = Make();
  auto s1 = j.ReserveSeq(), s2 = j.ReserveSeq(), s3 = j.ReserveSeq(), s4 = j.ReserveSeq();
  EXPECT_TRUE(j.Append("add", s3, Contact("C", 3)));
  EXPECT_TRUE(j.Append("add", s2, Contact("B", 2)));
  EXPECT_EQ(j.SessionDir(), "");  // held back: number 1 is not there yet
  j.Cancel(s1);
  EXPECT_TRUE(j.Append("add", s4, Contact("D", 4)));
  auto journal = ParseADIFLogFile(j.SessionDir() + "/journal.adi");
  EXPECT_EQ(Calls(journal->QSOs), (std::vector<std::string>{"B", "C", "D"}));
}

TEST_F(JournalTest, OffWhenNoBaseFolderAndFailedStartLeavesNoSession) {
  base_.clear();
  auto off = Make();
  EXPECT_TRUE(Add(off, Contact("K1A", 1)));  // nothing to protect: not a failure
  EXPECT_EQ(off.SessionDir(), "");
  EXPECT_EQ(off.SessionsDir(), "");
  EXPECT_TRUE(lines_.empty());

  base_ = dir_;
  auto j = Make();
  ASSERT_TRUE(Add(j, Contact("K1A", 1)));
  ASSERT_FALSE(j.SessionDir().empty());
  // The sessions folder becomes unusable: a new start fails and the old
  // session must not stay current.
  fs::remove_all(SessionsDir());
  WriteFile(SessionsDir(), "not a folder");
  j.StartSession();
  EXPECT_EQ(j.SessionDir(), "");
}

// A change the journal cannot take is answered as failed and told through
// the hook; once the journal works again a new session, whose snapshot holds
// every contact of the log, protects the changes whose records were lost.
TEST_F(JournalTest, FailedWritesAreToldAndANewSessionCoversThem) {
  auto j = Make();
  WriteFile(SessionsDir(), "not a folder");
  auto first = Add(j, Contact("K1A", 1));
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().message().starts_with("failed to create sessions dir: ")) << first.error().message();
  EXPECT_EQ(lines_.back(), "journal: " + first.error().message());
  EXPECT_FALSE(Add(j, Contact("K2B", 2)));
  EXPECT_EQ(failures_, (std::vector<std::string>{first.error().message(), first.error().message()}));
  EXPECT_EQ(j.SessionDir(), "");

  fs::remove(SessionsDir());
  EXPECT_TRUE(Add(j, Contact("K3C", 3)));
  EXPECT_TRUE(Add(j, Contact("K4D", 4)));
  EXPECT_EQ(recoveries_, 1);
  EXPECT_EQ(failures_.size(), 2u);
  auto snap = ParseADIFLogFile(j.SessionDir() + "/snapshot.adi");
  EXPECT_EQ(Calls(snap->QSOs), (std::vector<std::string>{"K1A", "K2B", "K3C"}));
  auto m = MissingQSOs(SessionsDir(), "", log_.FilePath, {});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->entries.size(), 4u);
}

// A session whose folder went away (deleted from the recovery window) hands
// over to a new one without a failure.
TEST_F(JournalTest, ADeletedSessionIsFollowedByANewOne) {
  auto j = Make();
  ASSERT_TRUE(Add(j, Contact("K1A", 1)));
  std::string old = j.SessionDir();
  fs::remove_all(old);
  clock_ += std::chrono::seconds(1);
  ASSERT_TRUE(Add(j, Contact("K2B", 2)));
  EXPECT_NE(j.SessionDir(), old);
  EXPECT_TRUE(failures_.empty());
  EXPECT_EQ(Calls(ParseADIFLogFile(j.SessionDir() + "/snapshot.adi")->QSOs), (std::vector<std::string>{"K1A", "K2B"}));
  EXPECT_EQ(Calls(ParseADIFLogFile(j.SessionDir() + "/journal.adi")->QSOs), (std::vector<std::string>{"K2B"}));
}

TEST_F(JournalTest, PruneRemovesOnlyExpiredSessions) {
  auto j = Make();
  fs::create_directories(SessionsDir() + "/2026-03-01T00-00-00_old");
  fs::create_directories(SessionsDir() + "/2026-03-13T12-00-00_recent");
  fs::create_directories(SessionsDir() + "/notes");
  j.Prune(0);
  EXPECT_TRUE(fs::exists(SessionsDir() + "/2026-03-01T00-00-00_old"));
  j.Prune(200000);  // past the nanosecond clock's range: nothing is that old
  EXPECT_TRUE(fs::exists(SessionsDir() + "/2026-03-01T00-00-00_old"));
  EXPECT_TRUE(fs::exists(SessionsDir() + "/2026-03-13T12-00-00_recent"));
  j.Prune(7);
  EXPECT_FALSE(fs::exists(SessionsDir() + "/2026-03-01T00-00-00_old"));
  EXPECT_TRUE(fs::exists(SessionsDir() + "/2026-03-13T12-00-00_recent"));
  EXPECT_TRUE(fs::exists(SessionsDir() + "/notes"));
  EXPECT_EQ(lines_.back(), "journal: pruned old session 2026-03-01T00-00-00_old");
}

TEST(QsoKey, JoinsCallDateTimeBand) {
  EXPECT_EQ(QsoKey(Contact("K1A", 5, 7)), "K1A|20260305|070000|20m");
  EXPECT_EQ(QsoKey(model::QSO{}), "|||");
}

// The key is the one the contact has once read back from a file: a contact
// added with a frequency but no band gets its band on reading.
TEST(QsoKey, TakesTheContactAsItReadsBack) {
  struct Case {
    std::string call, band, freq, want;
  } cases[] = {
      {"K1A", "", "14.025000", "K1A|20260305|070000|20m"},
      {" K1A ", "", "7.030", "K1A|20260305|070000|40m"},
      {"K1A", "20M", "", "K1A|20260305|070000|20m"},
      {"K1A", "40m", "14.025", "K1A|20260305|070000|40m"},  // a band given wins
      {"K1A", "", "99.0", "K1A|20260305|070000|"},          // outside every band
      {"K1A", "", "abc", "K1A|20260305|070000|"},
  };
  for (const auto& c : cases) {
    auto q = Contact(c.call, 5, 7, c.band);
    q.Freq = c.freq;
    EXPECT_EQ(QsoKey(q), c.want) << c.call << "/" << c.band << "/" << c.freq;
    // Written and read back, the contact keeps its key.
    std::string text = adif::FormatQSORecord(q);
    auto back = adif::ParseText(text, false).log;
    ASSERT_EQ(back.QSOs.size(), 1u);
    EXPECT_EQ(QsoKey(back.QSOs[0]), c.want) << text;
  }
}

// ---- replay ----

class ReplayTest : public JournalTest {
 protected:
  std::string Session(const std::string& name, const std::vector<model::QSO>& snapshot,
                      const std::vector<std::tuple<std::string, std::string, model::QSO>>& records,
                      const std::string& originalPath = "") {
    std::string folder = SessionsDir() + "/" + name;
    fs::create_directories(folder);
    model::LogFile snap;
    snap.QSOs = snapshot;
    snap.StationCallsign = "QX1AA";
    std::string text;
    util::StringSink sink(text);
    EXPECT_TRUE(adif::WriteADIF(sink, snap));
    WriteFile(folder + "/snapshot.adi", text);
    std::string journal;
    for (auto [op, seq, q] : records) {
      if (!op.empty()) q.AppFields.Set(kJournalOpField, op);
      if (!seq.empty()) q.AppFields.Set(kJournalSeqField, seq);
      journal += adif::FormatQSORecord(q);
    }
    if (!records.empty()) WriteFile(folder + "/journal.adi", journal);
    if (!originalPath.empty()) {
      EXPECT_TRUE(WriteSessionMetadata(folder, originalPath));
    }
    return name;
  }
};

TEST_F(ReplayTest, RebuildAppliesJournalInSequenceOrder) {
  auto renamed = Contact("NEW", 2);
  renamed.Comment = "edited";
  Session("2026-03-14T09-00-00_Log~00000000",
          {Contact("A", 1), Contact("B", 2), Contact("B", 2), Contact("GONE", 3)},
          {{"update", "3", renamed},
           {"rekey", "2", Contact("B", 2)},
           {"delete", "4", Contact("GONE", 3)},
           {"add", "", Contact("EARLY", 9)},
           {"add", "1", Contact("Z", 5)}},
          "/logs/Log.adi");
  auto r = ReconstructSession(SessionsDir(), "2026-03-14T09-00-00_Log~00000000");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(Calls(r->log.QSOs), (std::vector<std::string>{"A", "NEW", "Z", "EARLY"}));
  EXPECT_EQ(r->log.QSOs[1].Comment, "edited");
  EXPECT_FALSE(r->log.QSOs[1].AppFields.Contains(kJournalOpField));
  EXPECT_FALSE(r->log.QSOs[1].AppFields.Contains(kJournalSeqField));
  EXPECT_EQ(r->log.StationCallsign, "QX1AA");
  EXPECT_EQ(r->originalPath, "/logs/Log.adi");
}

TEST_F(ReplayTest, RebuildErrorsAndJournalOnlySession) {
  EXPECT_EQ(ReconstructSession(SessionsDir(), "a/b").error().message(), "invalid session name: \"a/b\"");
  EXPECT_EQ(ReconstructSession(SessionsDir(), "2026-01-01T00-00-00_x").error().message(),
            "session not found: 2026-01-01T00-00-00_x");
  EXPECT_TRUE(ReconstructSession("", "x").error().is(kJournalNotConfigured));
  Session("2026-03-14T09-00-00_newlog", {}, {{"add", "1", Contact("ONLY", 1)}});
  fs::remove(SessionsDir() + "/2026-03-14T09-00-00_newlog/snapshot.adi");
  auto r = ReconstructSession(SessionsDir(), "2026-03-14T09-00-00_newlog");
  ASSERT_TRUE(r);
  EXPECT_EQ(Calls(r->log.QSOs), (std::vector<std::string>{"ONLY"}));
  EXPECT_EQ(r->originalPath, "");
}

TEST_F(ReplayTest, DamagedJournalKeepsReadableRecords) {
  Session("2026-03-14T09-00-00_newlog", {Contact("A", 1)}, {{"add", "1", Contact("B", 2)}});
  std::string journal = SessionsDir() + "/2026-03-14T09-00-00_newlog/journal.adi";
  // Garbage between records and a record cut short by a crash.
  std::string text = ReadFile(journal) + "garbage line\r\n";
  auto c = Contact("C", 3);
  c.AppFields.Set(kJournalOpField, "add");
  c.AppFields.Set(kJournalSeqField, "2");
  text += adif::FormatQSORecord(c);
  auto d = Contact("TRUNCATED", 4);
  d.AppFields.Set(kJournalOpField, "add");
  d.AppFields.Set(kJournalSeqField, "3");
  std::string cut = adif::FormatQSORecord(d);
  text += cut.substr(0, cut.size() / 2);
  WriteFile(journal, text);
  auto r = ReconstructSession(SessionsDir(), "2026-03-14T09-00-00_newlog", [this](const std::string& l) {
    lines_.push_back(l);
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(Calls(r->log.QSOs), (std::vector<std::string>{"A", "B", "C"}));
  ASSERT_FALSE(lines_.empty());
  EXPECT_NE(lines_.back().find("incomplete record"), std::string::npos);
}

TEST_F(ReplayTest, MissingContactsWithRemovalNotesAndMatching) {
  std::string path = Path("Log.adi");
  std::string suffix = LogSuffix(path);
  Session("2026-03-14T09-00-00_" + suffix, {Contact("A", 1), Contact("B", 2)},
          {{"delete", "1", Contact("B", 2)}, {"add", "2", Contact("C", 3)}, {"rekey", "3", Contact("A", 1)},
           {"update", "4", Contact("A2", 1)}},
          path);
  // Another file whose name sanitises the same way, recorded in metadata.
  Session("2026-03-15T09-00-00_" + suffix, {Contact("OTHER", 1)}, {}, Path("elsewhere/Log.adi"));
  Session("2026-03-16T09-00-00_newlog", {Contact("NEWLOG", 1)}, {});

  std::vector<model::QSO> open{Contact("A2", 1)};
  auto m = MissingQSOs(SessionsDir(), "", path, open);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->matched);
  ASSERT_EQ(m->entries.size(), 2u);
  EXPECT_EQ(m->entries[0].qso.Call, "B");  // removal noted first
  EXPECT_EQ(m->entries[0].removed, "2026-03-14T09:00:00");
  EXPECT_EQ(m->entries[1].qso.Call, "C");
  EXPECT_EQ(m->entries[1].removed, "");

  auto none = MissingQSOs(SessionsDir(), "", Path("unrelated.adi"), {});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->matched);
  EXPECT_TRUE(none->entries.empty());

  auto unsaved = MissingQSOs(SessionsDir(), "", "", {});
  ASSERT_EQ(unsaved->entries.size(), 1u);
  EXPECT_EQ(unsaved->entries[0].qso.Call, "NEWLOG");

  auto one = MissingQSOs(SessionsDir(), "2026-03-15T09-00-00_" + suffix, path, {});
  ASSERT_EQ(one->entries.size(), 1u);
  EXPECT_EQ(MissingQSOs(SessionsDir(), "nope", path, {}).error().message(), "session not found: nope");
}

TEST_F(ReplayTest, ContactWithAFrequencyButNoBandIsNotMissing) {
  std::string path = Path("Log.adi");
  auto added = Contact("K1ABC", 14, 12, "");
  added.Freq = "14.025000";
  Session("2026-03-14T09-00-00_" + LogSuffix(path), {added}, {{"add", "1", added}}, path);
  auto m = MissingQSOs(SessionsDir(), "", path, {added});
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->matched);
  EXPECT_TRUE(m->entries.empty()) << m->entries[0].qso.Call << " " << m->entries[0].qso.Band;
}

TEST(SortJournalBySeq, NumbersAscendingUnnumberedFirst) {
  std::vector<model::QSO> v{Contact("S10", 1), Contact("NONE1", 1), Contact("S2", 1), Contact("BAD", 1),
                            Contact("NONE2", 1)};
  v[0].AppFields.Set(kJournalSeqField, "10");
  v[2].AppFields.Set(kJournalSeqField, "2");
  v[3].AppFields.Set(kJournalSeqField, "x1");
  SortJournalBySeq(v);
  EXPECT_EQ(Calls(v), (std::vector<std::string>{"NONE1", "BAD", "NONE2", "S2", "S10"}));
}

}  // namespace
}  // namespace vorq::logstore
