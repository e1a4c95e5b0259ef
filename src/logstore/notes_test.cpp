/*
 * Checks how identifiers become file names and how the file functions behave on a real folder,
 * down to exact texts, sentinels and modes. The NotesNames tests work on strings alone and need no
 * disk. The NotesFiles tests share a fixture with a temporary data directory, create the Notes
 * folder through EnsureNotesDir and then look at the result both through the functions and
 * directly in the file system.
 */
#include "logstore/notes.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "logstore/testutil_test.hpp"

namespace vorq::logstore {
namespace {

namespace fs = std::filesystem;

TEST(NotesNames, FileNameOfIdentifier) {
  struct Case {
    const char* identifier;
    std::optional<std::string> want;
  };
  // Path-like input is reduced to a plain name, not refused: "../../etc/passwd" is split at "/",
  // its longest part is "passwd", and that gives "PASSWD.txt". nullopt is left for input without a
  // single ASCII letter or digit.
  const Case cases[] = {
      {"12345", "12345.txt"},
      {"0012345", "12345.txt"},
      {" +7 ", "7.txt"},
      {"007", "7.txt"},
      {"0", "0.txt"},  // not above 0: read as a call of one digit
      {"-5", "5.txt"},
      {"qx9zzq", "QX9ZZQ.txt"},
      {"EA8/QX9ZZQ", "QX9ZZQ.txt"},
      {"QX9ZZQ/P", "QX9ZZQ.txt"},
      {"QX1AB/QX2CD", "QX1AB.txt"},  // equal length: the first part
      {"..", std::nullopt},
      {"../../etc/passwd", "PASSWD.txt"},
      {"a\\b..c", "ABC.txt"},
      {"Q\xC3\xA4X1", "QX1.txt"},  // "QäX1": non-ASCII letters dropped
      {"\xC3\xA4\xC3\xB6", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"12345D", "12345D.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(NotesFileName(c.identifier), c.want) << c.identifier;
  // A name longer than the limit is no name: no file system could hold it
  // together with the temporary name of a save.
  const std::string longest(kMaxNotesNameBytes, 'Q');
  // 100 letters pass and 101 do not, so the limit is inclusive and leaves ".txt" out of the count.
  EXPECT_EQ(NotesFileName(longest), longest + ".txt");
  EXPECT_EQ(NotesFileName(longest + "Q"), std::nullopt);
  EXPECT_EQ(UnusableNotesName(longest + "Q").message(), "notes name is too long (at most 100 letters and digits)");
  // The error with the length text must still match the sentinel, so callers can recognise it
  // without comparing messages.
  EXPECT_TRUE(UnusableNotesName(longest + "Q").is(kNotesNameUnusable));
  EXPECT_EQ(UnusableNotesName("-").message(), "no callsign or VORQ number provided for notes");
}

TEST(NotesNames, CallsAndMemberNumbers) {
  // "qx9zzq" has six characters against three in "ea8", so the longer part is kept and the prefix
  // goes.
  EXPECT_EQ(CleanCallsign("  ea8/qx9zzq "), "QX9ZZQ");
  EXPECT_EQ(CleanCallsign("../QX9ZZQ"), "QX9ZZQ");
  EXPECT_EQ(NotesCallName("../.."), "");
  // Without a "/" nothing is split off; the "-" and "." fall out and the rest closes up.
  EXPECT_EQ(NotesCallName("qx9-zz.q"), "QX9ZZQ");
  EXPECT_EQ(NotesMemberNumber(" 0012345 "), "12345");
  // NotesMemberNumber has no fallback to a call: "12345D", "0" and "-3" are empty here, though
  // NotesFileName would make a file name of each.
  EXPECT_EQ(NotesMemberNumber("12345D"), "");
  EXPECT_EQ(NotesMemberNumber("0"), "");
  EXPECT_EQ(NotesMemberNumber("-3"), "");
  EXPECT_EQ(NotesMemberNumber(""), "");
}

TEST(NotesNames, StaysInsideFolder) {
  EXPECT_TRUE(StaysInsideFolder("/data/Notes", "QX9ZZQ.txt"));
  // A trailing slash leaves an empty last part in the path, which has to go before the parent
  // folders can compare equal.
  EXPECT_TRUE(StaysInsideFolder("/data/Notes/", "12.txt"));
  EXPECT_TRUE(StaysInsideFolder("rel/Notes", "A.txt"));
  for (const char* bad : {"", ".", "..", "../x.txt", "a/b.txt", "/etc/passwd"})
    EXPECT_FALSE(StaysInsideFolder("/data/Notes", bad)) << bad;
}

// Uses the fixture's dir_ as the data directory, so the notes lie one level below it.
class NotesFiles : public testing::TempDirTest {
 protected:
  std::string notes() { return *EnsureNotesDir(dir_); }
};

TEST_F(NotesFiles, WriteReadReplaceAndDelete) {
  const std::string dir = notes();
  EXPECT_EQ(dir, Path("Notes"));
  auto missing = ReadNotesFile(dir, "QX9ZZQ.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(kNotesMissing));
  // Absent notes give the bare "open" text, without the "failed to read notes" prefix of other
  // read errors.
  EXPECT_EQ(missing.error().message(), "open " + dir + "/QX9ZZQ.txt: no such file or directory");
  EXPECT_FALSE(NotesFileExists(dir, "QX9ZZQ.txt"));

  // Mixed line ends, a missing final newline and UTF-8 bytes must come back unchanged, as notes
  // are stored byte for byte.
  const std::string text = "line one\r\nline two\nno final newline \xE2\x9C\x93";
  ASSERT_TRUE(WriteNotesFile(dir, "QX9ZZQ.txt", text));
  EXPECT_EQ(*ReadNotesFile(dir, "QX9ZZQ.txt"), text);
  EXPECT_TRUE(NotesFileExists(dir, "QX9ZZQ.txt"));
  struct stat st{};
  ASSERT_EQ(::stat((dir + "/QX9ZZQ.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the operator's notes are private";

  // The second text is shorter on purpose: remains of the first would show if the old content were
  // not fully replaced.
  ASSERT_TRUE(WriteNotesFile(dir, "QX9ZZQ.txt", "short"));
  EXPECT_EQ(*ReadNotesFile(dir, "QX9ZZQ.txt"), "short");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file left";

  ASSERT_TRUE(DeleteNotesFile(dir, "QX9ZZQ.txt"));
  EXPECT_FALSE(NotesFileExists(dir, "QX9ZZQ.txt"));
  EXPECT_TRUE(DeleteNotesFile(dir, "QX9ZZQ.txt")) << "deleting absent notes is no error";
}

TEST_F(NotesFiles, NamesOutsideTheFolderAreRefused) {
  const std::string dir = notes();
  // This file lies beside the Notes folder, exactly where "../secret.txt" leads, so a write or
  // delete that got through would show in the last check.
  WriteFile(Path("secret.txt"), "keep");
  for (const char* bad : {"../secret.txt", "..", "a/b.txt"}) {
    EXPECT_FALSE(WriteNotesFile(dir, bad, "x")) << bad;
    EXPECT_FALSE(ReadNotesFile(dir, bad)) << bad;
    EXPECT_FALSE(DeleteNotesFile(dir, bad)) << bad;
    // The bad name is tried on both sides, because source and target are each checked on their
    // own.
    EXPECT_FALSE(MoveNotesToNumber(dir, bad, "1.txt")) << bad;
    EXPECT_FALSE(MoveNotesToNumber(dir, "1.txt", bad)) << bad;
  }
  EXPECT_EQ(ReadFile(Path("secret.txt")), "keep");
}

TEST_F(NotesFiles, MoveToNumberOnlyWhenTheNumberHasNone) {
  const std::string dir = notes();
  EXPECT_FALSE(MoveNotesToNumber(dir, "QX9ZZQ.txt", "12345.txt")) << "nothing to move";
  WriteFile(dir + "/QX9ZZQ.txt", "by call");
  ASSERT_TRUE(MoveNotesToNumber(dir, "QX9ZZQ.txt", "12345.txt"));
  EXPECT_EQ(*ReadNotesFile(dir, "12345.txt"), "by call");
  EXPECT_FALSE(NotesFileExists(dir, "QX9ZZQ.txt"));

  // Now both files exist, so the move has to refuse and leave both contents as they were.
  WriteFile(dir + "/QX9ZZQ.txt", "newer by call");
  EXPECT_FALSE(MoveNotesToNumber(dir, "QX9ZZQ.txt", "12345.txt")) << "never over the number's notes";
  EXPECT_EQ(*ReadNotesFile(dir, "12345.txt"), "by call");
  EXPECT_EQ(*ReadNotesFile(dir, "QX9ZZQ.txt"), "newer by call");
}

TEST_F(NotesFiles, NewFolderRightsDoNotFollowTheUmask) {
  // The umask belongs to the whole process, so it is put back before the first ASSERT can leave
  // the test. The value 0002 takes nothing away from 0700, so the mode expected below has to come
  // from EnsureNotesDir.
  const mode_t before = ::umask(0002);
  auto dir = EnsureNotesDir(dir_);
  ::umask(before);
  ASSERT_TRUE(dir);
  struct stat st{};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(NotesFiles, FolderAndFileErrors) {
  WriteFile(Path("blocked"), "a file where the data folder should be");
  auto dir = EnsureNotesDir(Path("blocked"));
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().message().starts_with("failed to create Notes directory: ")) << dir.error().message();
  // An empty data directory is refused before anything is created, so no Notes folder appears in
  // the working directory.
  EXPECT_FALSE(EnsureNotesDir(""));

  const std::string notesDir = notes();
  // "AB.txt" passes the name check, so the three calls below fail at the file system itself, each
  // with its own prefix. The entry exists, so the read error must not be kNotesMissing.
  fs::create_directory(notesDir + "/AB.txt");  // a folder in the file's place
  auto read = ReadNotesFile(notesDir, "AB.txt");
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.error().is(kNotesMissing));
  EXPECT_TRUE(read.error().message().starts_with("failed to read notes: ")) << read.error().message();
  auto wrote = WriteNotesFile(notesDir, "AB.txt", "x");
  ASSERT_FALSE(wrote);
  EXPECT_TRUE(wrote.error().message().starts_with("failed to save notes: ")) << wrote.error().message();
  auto del = DeleteNotesFile(notesDir, "AB.txt");
  ASSERT_FALSE(del);
  EXPECT_TRUE(del.error().message().starts_with("failed to delete notes: ")) << del.error().message();
  // The one entry is the "AB.txt" folder: the failed save left nothing behind and the failed
  // delete did not remove it.
  EXPECT_EQ(std::distance(fs::directory_iterator(notesDir), fs::directory_iterator()), 1) << "no temporary file left";
}

}  // namespace
}  // namespace vorq::logstore
