/*
 * Feeds short settings texts through the reader and compares the record, the notes or the exact
 * error message that comes back. The fixture owns a scratch folder, and its read() hands a text to
 * parseConfig under a chosen name, whose ending decides the layout. Many cases sit in tables of a
 * text and its expected outcome, and each row is parsed on its own, so nothing carries over from
 * one row to the next. Tests without the fixture call the token, dictionary and comment helpers
 * directly, and the last two check token validation and the step from Config to the settings
 * record.
 */
#include "skimmer/cfg_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace vorq::skimmer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Gives each test a folder of its own for the cases that need real files; texts passed to read()
// stay in memory.
class CfgFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep parallel runs apart, which matters because
    // TearDown removes the whole tree.
    dir_ = fs::temp_directory_path() / ("cfgfile-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& text) {
    auto p = dir_ / name;
    // Binary mode keeps line ends as given, and the temporary stream is closed at the end of this
    // statement, so the file is complete before its path is used.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // The path is only a label here: its ending selects the layout and error messages quote it, but
  // no file has to exist under it.
  CfgParse read(const std::string& text, const std::string& name = "vorq_skimmer.cfg") {
    return parseConfig((dir_ / name).string(), text);
  }
  fs::path dir_;
};

// What the older program writes in its own layout.
constexpr const char* kKeyValueFile = R"(# vorq_skimmer settings
MY_CALLSIGN = qx1abc
MY_GRIDSQUARE = fn31pr   # home
ADI_FILE = r'C:\Logs\my.adi'
GOALS = 'rc,dx'
TARGETS = ALL -J
BANDS = 40 20 x 15
EXCLUSIONS = QX1AA, QX2BB
FRIENDS = qx3cc QX4DD
SPOTTER_RADIUS = 500
VERBOSE = True
HIGH_WPM = {'ACTION': 'warn', 'THRESHOLD': 20}
OFF_FREQUENCY = {'ACTION': 'warn', 'TOLERANCE': 3}
NOTIFICATION = {
    'ENABLED': False,   # quiet nights
    'CONDITION': ['goals', "friends"],
    'RENOTIFICATION_DELAY_SECONDS': 90
}
SKED = {'ENABLED': True, 'CHECK_SECONDS': 120}
SPOT_WINDOW = {"ENABLED": true, "SECONDS": 25}
PROGRESS_DOTS = {'ENABLED': False, 'DISPLAY_SECONDS': 7, 'DOTS_PER_LINE': 40}
DISTANCE_UNITS = km
)";

// Close to the key-value sample, with deliberate differences: an action that is no known label, a
// text where a number belongs, an empty item in CONDITION, and no FRIENDS, OFF_FREQUENCY or
// SPOT_WINDOW, so that start values show through.
constexpr const char* kTomlFile = R"(# vorq_skimmer settings
MY_CALLSIGN = "qx1abc"
MY_GRIDSQUARE = 'fn31pr'  # home
ADI_FILE = "C:\Logs\my.adi"
GOALS = "ALL -QRP"
TARGETS = "d h"
BANDS = "40 20 15"
EXCLUSIONS = "QX1AA QX2BB"
SPOTTER_RADIUS = 300
VERBOSE = true
DISTANCE_UNITS = "km"

[HIGH_WPM]
ACTION = "bogus"
THRESHOLD = 22

[NOTIFICATION]
ENABLED = false
CONDITION = "goals, , targets"
RENOTIFICATION_DELAY_SECONDS = 45

[SKED]
ENABLED = false
CHECK_SECONDS = 5

[PROGRESS_DOTS]
DOTS_PER_LINE = "many"
)";

TEST_F(CfgFileTest, ReadsTheKeyValueLayout) {
  auto r = read(kKeyValueFile);
  ASSERT_FALSE(r.error) << r.error->message();
  const Config& c = r.config;
  EXPECT_EQ(c.MyCallsign, "QX1ABC");
  // The comment after the value is cut off first, then the rest is trimmed and put in upper case.
  EXPECT_EQ(c.MyGridsquare, "FN31PR");
  // The r prefix and the quotes go, and the backslashes stay as they are.
  EXPECT_EQ(c.ADIFile, R"(C:\Logs\my.adi)");
  // Tokens are matched without regard to case and come back sorted, so 'rc,dx' turns into DX, RC.
  EXPECT_THAT(c.Goals, ElementsAre("DX", "RC"));
  EXPECT_THAT(c.Targets, ElementsAre("D", "H"));
  // The word x is no number and is dropped without an error, while the bands around it keep the
  // file's order.
  EXPECT_THAT(c.Bands, ElementsAre(40, 20, 15));
  EXPECT_THAT(c.Exclusions, ElementsAre("QX1AA,", "QX2BB"));  // commas stay, as the older program kept them
  EXPECT_THAT(c.Friends, ElementsAre("qx3cc", "QX4DD"));      // calls keep their case
  EXPECT_EQ(c.SpotterRadius, 500);
  EXPECT_TRUE(c.Verbose);
  EXPECT_EQ(c.DistanceUnits, "mi");  // this layout has no unit key
  EXPECT_EQ(c.HighWPM.Action, "warn");
  EXPECT_EQ(c.HighWPM.Threshold, 20);
  EXPECT_EQ(c.OffFrequency.Action, "warn");
  EXPECT_EQ(c.OffFrequency.Tolerance, 3);
  // This dictionary spans several lines and has a comment inside it; the reader joins lines up to
  // the closing brace before it searches for keys.
  EXPECT_FALSE(c.Notification.Enabled);
  EXPECT_THAT(c.Notification.Condition, ElementsAre("goals", "friends"));
  EXPECT_EQ(c.Notification.RenotificationDelaySeconds, 90);
  EXPECT_TRUE(c.Sked.Enabled);
  EXPECT_EQ(c.Sked.CheckSeconds, 120);
  EXPECT_TRUE(c.SpotWindow.Enabled);
  EXPECT_EQ(c.SpotWindow.Seconds, 25);
  EXPECT_FALSE(c.ProgressDots.Enabled);
  EXPECT_EQ(c.ProgressDots.DisplaySeconds, 7);
  EXPECT_EQ(c.ProgressDots.DotsPerLine, 40);
  // The sample has no line for these last two, so they show the start values.
  EXPECT_EQ(c.SpotPersistenceMinutes, 30);
  EXPECT_FALSE(c.MonitorCurrentBand);
}

TEST_F(CfgFileTest, ReadsTheTomlSubsetForANameEndingInTomlInAnyCase) {
  // The mixed case of the ending must still select TOML; read as key-value lines, the section keys
  // would not reach their sections.
  auto r = read(kTomlFile, "settings.ToMl");
  ASSERT_FALSE(r.error) << r.error->message();
  const Config& c = r.config;
  EXPECT_EQ(c.MyCallsign, "QX1ABC");
  EXPECT_EQ(c.MyGridsquare, "FN31PR");
  // Backslashes in a double-quoted text are not escapes in this subset, so a Windows path survives
  // unchanged.
  EXPECT_EQ(c.ADIFile, R"(C:\Logs\my.adi)");
  // ALL stands for the 16 goal tokens, and -QRP takes one away, which leaves 15.
  EXPECT_EQ(c.Goals.size(), 15u);
  EXPECT_THAT(c.Goals, ::testing::Not(::testing::Contains("QRP")));
  EXPECT_TRUE(std::is_sorted(c.Goals.begin(), c.Goals.end()));
  EXPECT_THAT(c.Targets, ElementsAre("D", "H"));
  EXPECT_THAT(c.Bands, ElementsAre(40, 20, 15));
  EXPECT_THAT(c.Exclusions, ElementsAre("QX1AA", "QX2BB"));
  EXPECT_EQ(c.SpotterRadius, 300);
  EXPECT_TRUE(c.Verbose);
  EXPECT_EQ(c.DistanceUnits, "km");
  EXPECT_EQ(c.HighWPM.Action, "bogus");  // taken as written
  EXPECT_EQ(c.HighWPM.Threshold, 22);
  EXPECT_EQ(c.OffFrequency.Action, "suppress");  // no section: start values
  EXPECT_FALSE(c.Notification.Enabled);
  // The text is split at commas and the blank item between them is dropped.
  EXPECT_THAT(c.Notification.Condition, ElementsAre("goals", "targets"));
  EXPECT_EQ(c.Notification.RenotificationDelaySeconds, 45);
  EXPECT_FALSE(c.Sked.Enabled);
  EXPECT_EQ(c.Sked.CheckSeconds, 5);
  EXPECT_EQ(c.ProgressDots.DotsPerLine, 0);  // a text where a number belongs
  // The section is present but lacks this key, so the start value 5 remains, unlike the key above
  // it, whose wrong type gives 0.
  EXPECT_EQ(c.ProgressDots.DisplaySeconds, 5);
}

TEST_F(CfgFileTest, StartValuesForAnEmptyFileThatHoldsNoSetting) {
  Config start = cfgStartValues();
  for (auto name : {"empty.cfg", "e.toml", "notes.cfg", "notes.toml"}) {
    // The notes texts hold only an unknown key and an unknown section, which must count as no
    // setting in either layout.
    auto r = read(std::string(name).starts_with("notes") ? "# nothing\nOTHER_KEY = 1\n[OTHER]\nX = 2\n" : "", name);
    EXPECT_FALSE(r.error) << name;
    EXPECT_FALSE(r.anySetting) << name;
    EXPECT_EQ(r.config.SpotterRadius, 750);
    EXPECT_THAT(r.config.Goals, IsEmpty());
    EXPECT_THAT(r.config.Bands, ElementsAre(160, 80, 60, 40, 30, 20, 17, 15, 12, 10, 6));
    EXPECT_EQ(r.config.DistanceUnits, "mi");
    EXPECT_EQ(r.config.HighWPM.Action, "always-display");
    EXPECT_EQ(r.config.HighWPM.Threshold, 15);
    EXPECT_THAT(r.config.Notification.Condition, ElementsAre("goals", "targets", "friends"));
    EXPECT_TRUE(r.config.Sked.Enabled);
    EXPECT_EQ(r.config.Sked.CheckSeconds, 60);
    EXPECT_EQ(r.config.SpotWindow.Seconds, 10);
    EXPECT_EQ(r.config.ProgressDots.DotsPerLine, 30);
  }
  // One known key, or in TOML one known section, is a setting.
  EXPECT_TRUE(read("GOALS = NONE").anySetting);
  // The section header alone is enough, even with no key under it.
  EXPECT_TRUE(read("[SKED]\n", "s.toml").anySetting);
  EXPECT_TRUE(read(kKeyValueFile).anySetting);
  EXPECT_TRUE(read(kTomlFile, "s.toml").anySetting);
}

// Only a regular file within the size of a settings file is read; every
// other kind of path is refused at once, without waiting on a pipe's writer
// or reading a device that never ends.
TEST_F(CfgFileTest, OnlyRegularFilesAreRead) {
  // Nobody ever opens this pipe for writing, so a reader that opened it in blocking mode would
  // hang the test instead of failing it.
  const fs::path fifo = dir_ / "pipe.cfg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = dir_ / "link.cfg";
  // A link is judged by what it points to, so one that leads to a regular file is read.
  fs::create_symlink(write("real.cfg", "GOALS = D\n"), link);
  struct Case {
    fs::path path;
    std::string want;  // the text read, or "error: " and the error
  };
  // The two size rows stand on either side of the limit: 262144 bytes are read, 262145 are
  // refused.
  const std::vector<Case> cases = {
      {write("a.cfg", "GOALS = D\n"), "GOALS = D\n"},
      {write("empty.cfg", ""), ""},
      {link, "GOALS = D\n"},
      {write("max.cfg", std::string(kCfgMaxFileBytes, '#')), std::string(kCfgMaxFileBytes, '#')},
      {write("big.cfg", std::string(kCfgMaxFileBytes + 1, '#')), "error: read {dir}/big.cfg: file too large"},
      {dir_ / "absent.cfg", "error: read {dir}/absent.cfg: no such file or directory"},
      {dir_, "error: read {dir}: is a directory"},
      {fifo, "error: read {dir}/pipe.cfg: not a regular file"},
      {"/dev/null", "error: read /dev/null: not a regular file"},
      {"/dev/zero", "error: read /dev/zero: not a regular file"},
      {"/dev/urandom", "error: read /dev/urandom: not a regular file"},
  };
  for (const auto& c : cases) {
    std::string want = c.want;
    // The scratch folder's path is known only at run time, so the table writes {dir}, five
    // characters, and it is filled in here.
    if (auto at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, dir_.string());
    auto got = readCfgFile(c.path);
    // Text and error are folded into one string, so a row that succeeds where it should fail, or
    // the reverse, also shows up as a mismatch.
    EXPECT_EQ(got ? *got : "error: " + got.error().message(), want) << c.path;
  }
}

// Single lines of the key-value layout and what they leave in the record.
TEST_F(CfgFileTest, KeyValueLines) {
  struct Case {
    std::string text;
    std::function<void(const Config&)> check;
  };
  // A value the key-value layout cannot use leaves the start value in place: "far" keeps the
  // radius at 750. A repeated key replaces the earlier value instead of adding to it. In the
  // ADI_FILE row with a note, the first "#" is inside quotes, so nothing is cut, and only the
  // opening quote goes because the value does not end in one.
  std::vector<Case> cases = {
      {"GOALS = NONE", [](auto& c) { EXPECT_THAT(c.Goals, IsEmpty()); }},
      {"GOALS = d\nGOALS = h j", [](auto& c) { EXPECT_THAT(c.Goals, ElementsAre("H", "J")); }},
      {"VERBOSE = 1", [](auto& c) { EXPECT_TRUE(c.Verbose); }},
      {"VERBOSE = TRUE", [](auto& c) { EXPECT_TRUE(c.Verbose); }},
      {"VERBOSE = yes", [](auto& c) { EXPECT_FALSE(c.Verbose); }},
      {"SPOTTER_RADIUS = far", [](auto& c) { EXPECT_EQ(c.SpotterRadius, 750); }},
      {"SPOTTER_RADIUS = '250'", [](auto& c) { EXPECT_EQ(c.SpotterRadius, 250); }},
      {"BANDS = 40,20", [](auto& c) { EXPECT_THAT(c.Bands, IsEmpty()); }},
      {"ADI_FILE = \"a # b\" # note", [](auto& c) { EXPECT_EQ(c.ADIFile, "a # b\" # note"); }},
      {"ADI_FILE = log.adi # note", [](auto& c) { EXPECT_EQ(c.ADIFile, "log.adi"); }},
      {"ADI_FILE = r\"D:\\x.adi\"", [](auto& c) { EXPECT_EQ(c.ADIFile, "D:\\x.adi"); }},
      {"MY_CALLSIGN QX1AA", [](auto& c) { EXPECT_EQ(c.MyCallsign, ""); }},
      {"my_callsign = QX1AA", [](auto& c) { EXPECT_EQ(c.MyCallsign, ""); }},
      {"\xEF\xBB\xBFMY_CALLSIGN = qx1aa\r\nFRIENDS = A\r\n", [](auto& c) {
         EXPECT_EQ(c.MyCallsign, "QX1AA");
         EXPECT_THAT(c.Friends, ElementsAre("A"));
       }},
      {"SKED = {'ENABLED': False, 'NOTE': 'True', 'CHECK_SECONDS': -5}", [](auto& c) {
         // The search for a true value covers the whole dictionary once ENABLED occurs, so the
         // 'True' of NOTE counts here.
         EXPECT_TRUE(c.Sked.Enabled);
         // Only plain digits match after the key; -5 therefore finds nothing and the start value
         // 60 stays.
         EXPECT_EQ(c.Sked.CheckSeconds, 60);
       }},
      {"SKED = {'CHECK_SECONDS': 0}", [](auto& c) {
         EXPECT_TRUE(c.Sked.Enabled);  // no ENABLED: left alone
         // Zero is a match like any other number and is stored, in contrast to the negative value
         // in the row above.
         EXPECT_EQ(c.Sked.CheckSeconds, 0);
       }},
      {"HIGH_WPM = {'ACTION': 'warn', 'NOTE': 'suppress'}", [](auto& c) { EXPECT_EQ(c.HighWPM.Action, "suppress"); }},
      {"HIGH_WPM = {'ACTION': 'loud'}", [](auto& c) { EXPECT_EQ(c.HighWPM.Action, "always-display"); }},
      {"OFF_FREQUENCY = {'ACTION': 'always-display'}", [](auto& c) { EXPECT_EQ(c.OffFrequency.Action, "suppress"); }},
      {"NOTIFICATION = {'CONDITION': 'goals'}", [](auto& c) {
         // CONDITION must be a bracketed list; a bare text leaves all three start conditions.
         EXPECT_THAT(c.Notification.Condition, ElementsAre("goals", "targets", "friends"));
       }},
      {"NOTIFICATION = {'CONDITION': [ '', \"friends\" ]}",
       [](auto& c) { EXPECT_THAT(c.Notification.Condition, ElementsAre("friends")); }},
      {"SPOT_WINDOW = {\n  'SECONDS': 15,\n\n  # a note }\n  'ENABLED': 1\n}", [](auto& c) {
         // The blank line and the "#" line inside the braces are passed over, and its '}' must not
         // close the value before ENABLED is seen.
         EXPECT_EQ(c.SpotWindow.Seconds, 15);
         EXPECT_FALSE(c.SpotWindow.Enabled);  // the "#" line ends nothing; '}' closes only on the last line
       }},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    auto r = read(tc.text);
    ASSERT_FALSE(r.error) << r.error->message();
    tc.check(r.config);
  }
}

// The same lines read as TOML, where quotes make texts and dictionaries are
// not understood.
TEST_F(CfgFileTest, TomlLines) {
  struct Case {
    std::string text;
    std::function<void(const Config&)> check;
  };
  // Here a present key of the wrong type gives the empty value of its field, 0, false or no text,
  // where the key-value layout would keep the start value. An unquoted word is still taken as
  // text, as the MY_CALLSIGN row shows. Single quotes do not guard a "#", so the row with it''s is
  // cut at the first one and keeps its unmatched opening quote.
  std::vector<Case> cases = {
      {"SPOTTER_RADIUS = far", [](auto& c) { EXPECT_EQ(c.SpotterRadius, 0); }},
      {"SPOTTER_RADIUS = '250'", [](auto& c) { EXPECT_EQ(c.SpotterRadius, 0); }},
      {"SPOTTER_RADIUS = +250", [](auto& c) { EXPECT_EQ(c.SpotterRadius, 250); }},
      {"VERBOSE = \"true\"", [](auto& c) { EXPECT_FALSE(c.Verbose); }},
      {"MY_CALLSIGN = qx1aa", [](auto& c) { EXPECT_EQ(c.MyCallsign, "QX1AA"); }},
      {"MY_CALLSIGN = 5", [](auto& c) { EXPECT_EQ(c.MyCallsign, ""); }},
      {"ADI_FILE = 'it''s # here' # gone", [](auto& c) { EXPECT_EQ(c.ADIFile, "'it''s"); }},
      {"ADI_FILE = \"a # b\"", [](auto& c) { EXPECT_EQ(c.ADIFile, "a # b"); }},
      {"HIGH_WPM = {'ACTION': 'warn', 'THRESHOLD': 20}", [](auto& c) {
         EXPECT_EQ(c.HighWPM.Action, "always-display");
         EXPECT_EQ(c.HighWPM.Threshold, 15);
       }},
      {"[SKED]\nCHECK_SECONDS = 90\n[]\nSPOTTER_RADIUS = 10", [](auto& c) {
         // The empty header [] leads back to the top level, so the radius after it is not taken as
         // a key of SKED.
         EXPECT_EQ(c.Sked.CheckSeconds, 90);
         EXPECT_EQ(c.SpotterRadius, 10);
       }},
      {"[SKED]\nCHECK_SECONDS = 90\n[SKED]\nENABLED = false", [](auto& c) {
         EXPECT_EQ(c.Sked.CheckSeconds, 60);  // a repeated section starts afresh
         EXPECT_FALSE(c.Sked.Enabled);
       }},
      {"[NOTIFICATION]\nCONDITION = 7", [](auto& c) { EXPECT_THAT(c.Notification.Condition, IsEmpty()); }},
      {"GOALS = 3", [](auto& c) { EXPECT_THAT(c.Goals, IsEmpty()); }},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    auto r = read(tc.text, "vorq_skimmer.toml");
    ASSERT_FALSE(r.error) << r.error->message();
    tc.check(r.config);
  }
}

TEST_F(CfgFileTest, Failures) {
  // With the key in front and the line end this is 70012 bytes, above the limit of 65536.
  std::string longLine = "ADI_FILE = " + std::string(70000, 'x') + "\n";
  struct Case {
    std::string name, text, error;  // an empty error: none
  };
  // Each row expects the full message. Unknown tokens are reported in upper case and in the order
  // written, without the valid D beside them. The overlong line is an error in the key-value
  // layout only; as TOML it gives no error and ADI_FILE stays empty.
  std::vector<Case> cases = {
      {"a.cfg", "GOALS = D,X,wut", "unrecognized goal(s): X, WUT"},
      {"a.cfg", "TARGETS = WAS", "unrecognized target(s): WAS"},
      {"a.toml", "GOALS = \"D X\"", "unrecognized goal(s): X"},
      {"a.cfg", "SKED = {'ENABLED': True,\n'CHECK_SECONDS': 5\n",
       "malformed {dir}/a.cfg: unterminated multi-line value for \"SKED\" (missing closing '}')"},
      {"a.cfg", longLine, "read {dir}/a.cfg: line longer than 65536 bytes"},
      {"a.toml", longLine, ""},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name + ": " + tc.text.substr(0, 60));
    auto r = read(tc.text, tc.name);
    std::string want = tc.error;
    if (auto at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, dir_.string());
    if (want.empty()) {
      EXPECT_FALSE(r.error);
      EXPECT_EQ(r.config.ADIFile, "");
    } else {
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error->message(), want);
    }
  }
  // What was read before the error comes back beside it.
  auto r = read("MY_CALLSIGN = qx1aa\nGOALS = Z\nFRIENDS = A");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.config.MyCallsign, "QX1AA");
  EXPECT_THAT(r.config.Friends, IsEmpty());
}

TEST_F(CfgFileTest, LineLimitCountsTheLineEnd) {
  // The key, the blanks and "=" take 11 bytes, so 65524 times x makes 65535, and LF brings the
  // line to exactly 65536.
  std::string fits = "ADI_FILE = " + std::string(kCfgMaxLineBytes - 12, 'x');  // 65535 bytes + LF
  EXPECT_FALSE(read(fits + "\n").error);
  // CR counts as well, which makes 65537 bytes.
  EXPECT_TRUE(read(fits + "\r\n").error);
  EXPECT_FALSE(read(fits).error);
  // A last line without a line end may hold 65535 bytes at most; this one has 65536 and is
  // refused.
  EXPECT_TRUE(read(fits + "x").error);
}

TEST(CfgTokens, GoalsAndTargets) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  // ALL and negations work in either order, so "-D ALL" still lacks D. A negated token that does
  // not exist is ignored, commas, blanks and line ends all separate, and duplicates merge.
  std::vector<Case> cases = {
      {"", {}},
      {"none", {}},
      {"all -qrp -dx -nothing", {"ASPEN", "CTGM", "D", "H", "J", "P", "QZ5V", "RC", "TLV", "VAUNT", "WAS", "WAS-D",
                                 "WAS-H", "WAS-J"}},
      {"-D ALL", {"ASPEN", "CTGM", "DX", "H", "J", "P", "QRP", "QZ5V", "RC", "TLV", "VAUNT", "WAS", "WAS-D",
                  "WAS-H", "WAS-J"}},
      {"d,\th\r\nd ,, was-j", {"D", "H", "WAS-J"}},
  };
  for (auto& tc : cases) {
    auto got = parseGoalsTargets(tc.text, kCfgGoalTokens, "goal");
    ASSERT_TRUE(got) << tc.text;
    EXPECT_EQ(*got, tc.want) << tc.text;
  }
  auto bad = parseGoalsTargets("X d Y x", kCfgTargetTokens, "target");
  ASSERT_FALSE(bad);
  // Unlike the accepted tokens, the unknown ones are neither sorted nor made unique: the x at the
  // end is listed again as X.
  EXPECT_EQ(bad.error().message(), "unrecognized target(s): X, Y, X");
}

TEST(CfgDict, TextSearches) {
  // Quotes around the key and blanks around the colon are optional, and with a repeated key the
  // first match wins.
  EXPECT_EQ(extractDictInt("{'THRESHOLD' :  25}", "THRESHOLD"), 25);
  EXPECT_EQ(extractDictInt("{THRESHOLD:7, THRESHOLD: 9}", "THRESHOLD"), 7);
  EXPECT_EQ(extractDictInt("{'THRESHOLD': -3}", "THRESHOLD"), std::nullopt);
  // The number does not fit an int and counts as absent rather than being cut down.
  EXPECT_EQ(extractDictInt("{'THRESHOLD': 99999999999}", "THRESHOLD"), std::nullopt);
  // The dot in the key must match literally; as a pattern it would match XzY too.
  EXPECT_EQ(extractDictInt("{'X.Y': 4, 'XzY': 5}", "X.Y"), 4);
  EXPECT_EQ(extractDictBool("{'A': True}", "ENABLED"), std::nullopt);
  EXPECT_EQ(extractDictBool("{'ENABLED': False}", "ENABLED"), false);
  // Once the key is found, a true anywhere in the dictionary decides, even under another key.
  EXPECT_EQ(extractDictBool("{'ENABLED': 0, 'X': 'true'}", "ENABLED"), true);
  constexpr std::string_view labels[] = {"suppress", "warn"};
  EXPECT_EQ(extractDictActionLabel("{'ACTION': \"warn\"}", "ACTION", labels), "warn");
  EXPECT_EQ(extractDictActionLabel("{'X': 'warn'}", "ACTION", labels), std::nullopt);
  // The label needs quotes of either kind; a bare word is no match.
  EXPECT_EQ(extractDictActionLabel("{'ACTION': warn}", "ACTION", labels), std::nullopt);
  // A minus sign is accepted here, unlike in the dictionary search, but a number with letters
  // attached is dropped.
  EXPECT_THAT(parseBands("160  80\t-6 x 10m"), ElementsAre(160, 80, -6));
}

TEST(CfgComment, QuotesGuardTheFirstHash) {
  EXPECT_EQ(stripCfgComment("abc # c"), "abc");
  EXPECT_EQ(stripCfgComment("# all"), "");
  // Only the first "#" is looked at; because it is inside quotes, the later one outside them does
  // not cut either.
  EXPECT_EQ(stripCfgComment("'a#b' # c"), "'a#b' # c");
  EXPECT_EQ(stripCfgComment("'it' x # c"), "'it' x");
  EXPECT_EQ(stripCfgComment("'a'#'b'", false), "'a'");
  EXPECT_EQ(stripCfgComment("it's # c", false), "it's");
  // With single quotes active the apostrophe opens a quote that never closes, so the "#" counts as
  // quoted; the line above turns them off and the cut is made.
  EXPECT_EQ(stripCfgComment("it's # c", true), "it's # c");
}

TEST_F(CfgFileTest, TokenCheckReadsEveryGoalsAndTargetsLine) {
  struct Case {
    std::string text, error;
  };
  const std::string goalsTail =
      "Valid goals: D, H, J, WAS, WAS-D, WAS-H, WAS-J, P, VAUNT, QZ5V, CTGM, QRP, DX, TLV, RC, ASPEN (plus ALL, "
      "NONE, and '-TOKEN' negation).";
  const std::string targetsTail = "Valid targets: D, H, J (plus ALL, NONE, and '-TOKEN' negation).";
  // Goals are reported before targets whatever their order in the text, and the tokens of repeated
  // lines are gathered into one sentence, so X from two GOALS lines appears twice. Sections do not
  // matter, but the key must match whole and in upper case.
  std::vector<Case> cases = {
      {"GOALS = d dx\nTARGETS = all -x\n", ""},
      {"TARGETS = Y\nGOALS = D, X\n", "Unrecognized goal(s): X. " + goalsTail + " Unrecognized target(s): Y. " +
                                           targetsTail},
      {"GOALS = X\nGOALS = r'x, q' # was\n", "Unrecognized goal(s): X, X, Q. " + goalsTail},
      {"[main]\nGOALS = \"DX\"\nTARGETS = \"WAS\"\n", "Unrecognized target(s): WAS. " + targetsTail},
      {"GOALSX = X\n goals = X\nMY_GOALS = X\n", ""},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    auto st = validateSkimmerCfgTokens("t.cfg", tc.text);
    if (tc.error.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), tc.error);
    }
  }
  // The length limit applies before any key is looked for, so a line without "=" fails too.
  auto longLine = validateSkimmerCfgTokens("l.cfg", std::string(70000, 'G'));
  ASSERT_FALSE(longLine);
  EXPECT_EQ(longLine.error().message(), "read l.cfg: line longer than 65536 bytes");
}

TEST_F(CfgFileTest, CarriesTheFileOverIntoTheSettingsRecord) {
  auto r = read(kKeyValueFile);
  ASSERT_FALSE(r.error);
  config::SkimmerConfig sc;
  // These values are put in beforehand to show that the record is replaced as a whole: the
  // expected record below does not have them.
  sc.hiddenColumns = {"x"};
  sc.monitorCurrentBand = true;
  sc.notification.sound = "ding";
  sc.mode = "standalone";
  auto skipped = skimmerCfgToSettings(r.config, sc);
  EXPECT_THAT(skipped, ElementsAre("VERBOSE", "PROGRESS_DOTS", "ADI_FILE",
                                   "MY_CALLSIGN (main settings are authoritative)",
                                   "MY_GRIDSQUARE (main settings are authoritative)"));
  config::SkimmerConfig want;
  want.spotterRadius = 500;
  want.bands = {40, 20, 15};
  want.exclusions = {"QX1AA,", "QX2BB"};
  want.friends = {"qx3cc", "QX4DD"};
  want.distanceUnits = "mi";
  want.spotPersistenceMinutes = 30;
  want.highWPM = {"warn", 20};
  want.offFrequency = {"warn", 3};
  want.notification = {.enabled = false, .condition = {"goals", "friends"}, .renotificationDelaySeconds = 90};
  want.spotWindow = {true, 25};
  want.sked = {true, 120};
  EXPECT_EQ(sc, want);

  // A file that names nothing still reports the progress dots it cannot carry.
  EXPECT_THAT(skimmerCfgToSettings(read("").config, sc), ElementsAre("PROGRESS_DOTS"));
  Config none = cfgStartValues();
  // Clearing the dots settings removes the last note, since the start values carry non-zero ones
  // even when the file says nothing.
  none.ProgressDots = {};
  EXPECT_THAT(skimmerCfgToSettings(none, sc), IsEmpty());
}

}  // namespace
}  // namespace vorq::skimmer
