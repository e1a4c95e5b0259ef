/*
 * Checks session naming, listing, ageing, deletion and metadata. The naming tests pass in plain
 * strings, while the SessionsTest cases build real folders under a temporary directory, often
 * incomplete or oddly named on purpose. Times are fixed and handed in as arguments, so the age
 * results do not depend on the clock. Several cases delete what earlier steps created, so the
 * order of statements within a test matters.
 */
#include "logstore/sessions.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "logstore/files.hpp"
#include "util/fmt_text.hpp"
#include "logstore/testutil_test.hpp"

namespace fs = std::filesystem;

namespace vorq::logstore {
namespace {

using std::chrono::days;
using std::chrono::hours;

// sys_days counts in UTC, as FormatStamp does, so the expected names hold in any time zone.
WallTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return std::chrono::sys_days(std::chrono::year(y) / mo / d) + hours(h) + std::chrono::minutes(mi) +
         std::chrono::seconds(s);
}

TEST(SessionNaming, SuffixHashAndSanitising) {
  EXPECT_EQ(LogSuffix(""), "newlog");
  EXPECT_EQ(SanitizeBasename("/logs/Field Day.ADI"), "Field_Day");
  // Only the final ".adi" is dropped; "+", "(" and ")" each turn into "_" and the inner ".x"
  // stays.
  EXPECT_EQ(SanitizeBasename("/logs/a+b(c).x.adi"), "a_b_c_.x");
  EXPECT_EQ(SanitizeBasename("/logs/Köln.adi"), "K__ln");  // one "_" per byte of a non-ASCII letter
  auto suffix = LogSuffix("/logs/Field Day.ADI");
  // The "Field_Day~" part has 10 characters, so with 8 hash digits the suffix has 18.
  ASSERT_EQ(suffix.size(), std::string("Field_Day~").size() + 8);
  EXPECT_TRUE(suffix.starts_with("Field_Day~"));
  // A redundant separator or "." element gives the same identity; case does not.
  EXPECT_EQ(LogIdentityHash("/logs//./Field Day.ADI"), LogIdentityHash("/logs/Field Day.ADI"));
  EXPECT_NE(LogIdentityHash("/logs/field day.adi"), LogIdentityHash("/logs/Field Day.ADI"));
  EXPECT_EQ(LogIdentityHash(""), "");
}

TEST(SessionNaming, StampRoundTripAndNameParsing) {
  auto t = At(2026, 3, 14, 9, 5, 7);
  EXPECT_EQ(FormatStamp(t), "2026-03-14T09-05-07");
  EXPECT_EQ(ParseStamp("2026-03-14T09-05-07"), t);
  // Month 13 has the right shape and fails only at the calendar check, whereas "notes" already
  // fails on its length.
  EXPECT_FALSE(ParseStamp("2026-13-14T09-05-07"));
  EXPECT_FALSE(ParseStamp("notes"));

  // With two "~" the split has to fall at the last one.
  auto n = ParseSessionName("2026-03-14T09-05-07_My~Log~0a1b2c3d");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->display, "2026-03-14T09:05:07");
  EXPECT_EQ(n->logName, "My~Log");
  EXPECT_EQ(n->hash, "0a1b2c3d");
  auto plain = ParseSessionName("2026-03-15T10-00-00_newlog");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->logName, "newlog");
  EXPECT_EQ(plain->hash, "");
  // Exactly 20 characters, a stamp and "_" with nothing after it, is one too short.
  EXPECT_FALSE(ParseSessionName("2026-03-15T10-00-00_"));
  EXPECT_FALSE(ParseSessionName("notes"));
}

TEST(SessionNaming, ResolveRefusesEscapes) {
  // The explicit length of 3 keeps the embedded NUL, at which a plain literal would end.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "../x", "a\\b", std::string("a\0b", 3)}) {
    auto r = ResolveSessionPath("/s", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "invalid session name: " + util::Quote(bad));
  }
  EXPECT_EQ(ResolveSessionPath("/s", "a/b").error().message(), "invalid session name: \"a/b\"");
  EXPECT_EQ(*ResolveSessionPath("/s", "2026-03-15T10-00-00_newlog"), "/s/2026-03-15T10-00-00_newlog");
}

class SessionsTest : public testing::TempDirTest {
 protected:
  // A negative record count writes no snapshot, while 0 writes an empty one; ListSessions treats
  // the two differently. Each record holds one upper-case tag, so the expected snapshot count
  // equals `records`.
  std::string MakeSession(const std::string& name, int records, bool journal = false) {
    fs::create_directories(Path(name));
    std::string snap;
    for (int i = 0; i < records; ++i) snap += "<CALL:2>K1<EOR>\r\n";
    if (records >= 0) WriteFile(Path(name + "/snapshot.adi"), snap);
    if (journal) WriteFile(Path(name + "/journal.adi"), "<CALL:2>K2<EOR>\r\n");
    return name;
  }
};

// Of the five entries only two qualify: "notes" has no stamp, the "nosnap" folder has only a
// journal, and the last one is a plain file.
TEST_F(SessionsTest, ListingNewestFirstSkipsOthersAndUnreadableSnapshots) {
  MakeSession("2026-03-14T09-05-07_Log~0a1b2c3d", 2, true);
  MakeSession("2026-03-15T10-00-00_newlog", 0);
  MakeSession("notes", 1);
  MakeSession("2026-03-16T10-00-00_nosnap", -1, true);
  WriteFile(Path("2026-03-17T10-00-00_file"), "not a folder");
  auto list = ListSessions(dir_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].dirName, "2026-03-15T10-00-00_newlog");
  EXPECT_EQ((*list)[0].snapshotQSOs, 0);
  EXPECT_FALSE((*list)[0].hasJournal);
  EXPECT_EQ((*list)[1].logName, "Log");
  EXPECT_EQ((*list)[1].timestamp, "2026-03-14T09:05:07");
  EXPECT_EQ((*list)[1].snapshotQSOs, 2);
  EXPECT_TRUE((*list)[1].hasJournal);
}

TEST_F(SessionsTest, CountsOnlyUpperCaseEndOfRecord) {
  // Three records, but the middle tag is in lower case, so the count is 2.
  WriteFile(Path("f.adi"), "<EOH><CALL:1>A<EOR><CALL:1>B<eor><CALL:1>C<EOR>");
  EXPECT_EQ(*CountADIFRecords(Path("f.adi")), 2);
  EXPECT_FALSE(CountADIFRecords(Path("absent")));
}

TEST_F(SessionsTest, NotConfiguredErrors) {
  EXPECT_TRUE(ListSessions("").error().is(kJournalNotConfigured));
  EXPECT_EQ(GetSessionsStats("").error().message(), "journal directory not configured");
  EXPECT_TRUE(DeleteSession("", "x").error().is(kJournalNotConfigured));
  EXPECT_TRUE(DeleteSessions("", {"x"}).error().is(kJournalNotConfigured));
  EXPECT_TRUE(DeleteAllSessions("").error().is(kJournalNotConfigured));
  EXPECT_TRUE(SessionsOlderThan("", 1, WallTime{}).error().is(kJournalNotConfigured));
}

// A folder that does not exist is different from an unconfigured one: SubFolders finds nothing and
// each call succeeds with an empty answer.
TEST_F(SessionsTest, UnreadableFolderGivesEmptyAnswers) {
  EXPECT_TRUE(ListSessions(Path("absent"))->empty());
  EXPECT_TRUE(SessionsOlderThan(Path("absent"), 1, WallTime{})->empty());
  EXPECT_EQ(GetSessionsStats(Path("absent"))->count, 0);
  EXPECT_TRUE(DeleteAllSessions(Path("absent")));
}

TEST_F(SessionsTest, AgeQueryAndDeletion) {
  // With 1 day the cut-off is noon on 19 March. The "_old" stamp, noon on 18 March, lies before
  // it, the "_new" one, 11:00 on 20 March, after it, and "notes-folder" has no stamp to compare.
  auto now = At(2026, 3, 20, 12);
  MakeSession(FormatStamp(now - days(2)) + "_old", 1);
  MakeSession(FormatStamp(now - hours(1)) + "_new", 1);
  MakeSession("notes-folder", 1);
  auto old = SessionsOlderThan(dir_, 1, now);
  ASSERT_TRUE(old);
  EXPECT_EQ(*old, (std::vector<std::string>{FormatStamp(now - days(2)) + "_old"}));

  // Day counts far beyond the clock's range never wrap round to select
  // recent sessions; a stamp as old as the format allows is still reached.
  MakeSession("0001-01-01T00-00-00_ancient", 1);
  // The year 1 stamp lies roughly 739,700 days before now. Going back 200,000 or 700,000 days
  // lands near the years 1478 and 109, still after it, while 800,000 passes it. The last two
  // counts return early at the limit in SessionsOlderThan.
  const struct {
    std::int64_t days;
    std::vector<std::string> want;
  } large[] = {
      {200000, {"0001-01-01T00-00-00_ancient"}},
      {700000, {"0001-01-01T00-00-00_ancient"}},
      {800000, {}},
      {std::int64_t{1} << 32, {}},
      {INT64_MAX, {}},
  };
  for (const auto& c : large) {
    auto got = SessionsOlderThan(dir_, c.days, now);
    ASSERT_TRUE(got) << c.days;
    EXPECT_EQ(*got, c.want) << c.days;
  }
  EXPECT_EQ(*DeleteSessionsOlderThan(dir_, std::int64_t{1} << 32, now), 0);
  // Has to go before the next deletion, which would otherwise remove two sessions and not the one
  // expected.
  EXPECT_TRUE(fs::remove_all(Path("0001-01-01T00-00-00_ancient")));

  EXPECT_EQ(*DeleteSessionsOlderThan(dir_, 1, now), 1);
  EXPECT_FALSE(fs::exists(Path(FormatStamp(now - days(2)) + "_old")));
  // Two names but a count of 1: "../etc" is refused and skipped without failing the call.
  EXPECT_EQ(*DeleteSessions(dir_, {FormatStamp(now - hours(1)) + "_new", "../etc"}), 1);
  // Deleting a session that is not there succeeds; only the invalid name on the next line is an
  // error.
  EXPECT_TRUE(DeleteSession(dir_, "never-existed"));
  EXPECT_FALSE(DeleteSession(dir_, ".."));
  EXPECT_TRUE(DeleteAllSessions(dir_));
  // A folder without a stamp, which the age query passed over, is still removed by
  // DeleteAllSessions.
  EXPECT_FALSE(fs::exists(Path("notes-folder")));
}

// The folder "a" has no stamp and still counts. The 5 bytes in its subfolder show that the walk is
// recursive, and the loose file beside it adds nothing.
TEST_F(SessionsTest, StatsCountFoldersAndBytes) {
  MakeSession("a", 1, true);
  fs::create_directories(Path("a/sub"));
  WriteFile(Path("a/sub/x"), "12345");
  WriteFile(Path("loose"), "not counted");
  auto st = GetSessionsStats(dir_);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->count, 1);
  EXPECT_EQ(st->totalSize, static_cast<std::int64_t>(ReadFile(Path("a/snapshot.adi")).size() +
                                                     ReadFile(Path("a/journal.adi")).size() + 5));
}

TEST_F(SessionsTest, FolderNamesNeverCollide) {
  auto t = At(2026, 3, 14, 9, 5, 7);
  auto a = CreateSessionFolder(dir_, t, "newlog");
  // Same start time and suffix, so the second call finds the name taken and moves on to second 08.
  auto b = CreateSessionFolder(dir_, t, "newlog");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(BaseOf(*a), "2026-03-14T09-05-07_newlog");
  EXPECT_EQ(BaseOf(*b), "2026-03-14T09-05-08_newlog");
  struct stat st{};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SessionsTest, MetadataRoundTrip) {
  fs::create_directories(Path("s"));
  // Covers the outcomes a caller can meet: no file is an error, "{}" succeeds with an empty path,
  // and broken JSON is an error again.
  EXPECT_FALSE(ReadSessionMetadata(Path("s")));
  ASSERT_TRUE(WriteSessionMetadata(Path("s"), "/Logs/Field Day.ADI"));
  EXPECT_EQ(*ReadSessionMetadata(Path("s")), "/Logs/Field Day.ADI");
  struct stat st{};
  ASSERT_EQ(::stat(Path("s/metadata.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  WriteFile(Path("s/metadata.json"), "{}");
  EXPECT_EQ(*ReadSessionMetadata(Path("s")), "");
  WriteFile(Path("s/metadata.json"), "{bad");
  EXPECT_FALSE(ReadSessionMetadata(Path("s")));
}

}  // namespace
}  // namespace vorq::logstore
