/*
 * Checks the logger end to end: tests set its switches, log through the public calls, then compare
 * captured standard error and the text read back from the log file. The logger's state is shared
 * by the whole process, so the fixture gives each test a folder of its own and switches both
 * targets off before and after it. The last test stands outside the fixture, because the call it
 * checks ends the process.
 */
#include "logger/logger.hpp"
#include "logger/entries.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace vorq::logger {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as written. A file that cannot be opened reads as empty text, the
// same as an empty file.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("logger-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left, since old lines would be
    // appended to.
    fs::remove_all(dir_);
    Init(false);
    SetLogDir((dir_ / "logs").string());
  }
  void TearDown() override {
    // Init rebuilds the targets from the console flag and any open file but closes nothing, so the
    // file has to be closed here, before its folder is removed.
    DisableFileLogging();
    Init(false);
    SetLogDir("");
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(LoggerTest, NothingWrittenWithBothTargetsOff) {
  EXPECT_FALSE(Enabled());
  ::testing::internal::CaptureStderr();
  Printf("WS: {}", "dropped");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Setting the folder only stores its path; it is created when the log file is opened.
  EXPECT_FALSE(fs::exists(dir_ / "logs"));
}

TEST_F(LoggerTest, LinesReachConsoleAndFileWithPrefix) {
  Init(true);
  ASSERT_TRUE(EnableFileLogging());
  ASSERT_TRUE(EnableFileLogging());  // the second call changes nothing
  ::testing::internal::CaptureStderr();
  Printf("WS: client {} gone", 7);
  Println("teams:", 3, "members");
  // The final line feed counts as the line's end, so this gives one line and no blank one after
  // it.
  Printf("ends with newline\n");
  std::string console = ::testing::internal::GetCapturedStderr();
  std::string file = Slurp(dir_ / "logs" / "vorqlogger.log");
  // One entry is built once and the same bytes go to each target, so even the times agree.
  EXPECT_EQ(console, file);
  std::istringstream lines(file);
  std::string l;
  std::vector<std::string> got;
  while (std::getline(lines, l)) got.push_back(l);
  ASSERT_EQ(got.size(), 3u);
  // The prefix "2026/12/14 09:05:03 " is 20 characters: 10 for the date, 8 for the time and two
  // blanks. The text therefore starts at index 20, and index 19 is the second blank.
  EXPECT_EQ(got[0].substr(20), "WS: client 7 gone");
  EXPECT_EQ(got[1].substr(20), "teams: 3 members");
  EXPECT_EQ(got[2].substr(20), "ends with newline");
  EXPECT_EQ(got[0][4], '/');
  EXPECT_EQ(got[0][19], ' ');
}

TEST_F(LoggerTest, WhatAMessageHoldsNeverStartsALine) {
  ASSERT_TRUE(EnableFileLogging());
  // Mixes a line feed, a carriage return, a lone byte that is not valid UTF-8 and the line
  // separator U+2028, with a copy of the logger's own prefix after the line feed.
  const std::string forged = "QX1AB\n2026/12/14 09:05:03 Fatal error\r\x85\xe2\x80\xa8x";
  Printf("QRZ lookup {} failed", forged);
  Lines(std::vector<std::string>{"==== banner ====", "Radio #1: " + forged});
  LineWithStack("task failed: " + forged, "  frame one\n  frame two\n");
  std::istringstream lines(Slurp(dir_ / "logs" / "vorqlogger.log"));
  std::string l;
  std::vector<std::string> got;
  while (std::getline(lines, l)) got.push_back(l);
  const std::string shown = "QX1AB\\n2026/12/14 09:05:03 Fatal error\\r\\x85\\u2028x";
  // One line from Printf, two from Lines and three from LineWithStack; the line feed that ends the
  // stack adds no empty frame.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].substr(20), "QRZ lookup " + shown + " failed");
  // An entry of several lines: the date and time before the first only.
  EXPECT_EQ(got[1].substr(20), "==== banner ====");
  EXPECT_EQ(got[2], "Radio #1: " + shown);
  EXPECT_EQ(got[3].substr(20), "task failed: " + shown);
  EXPECT_EQ(got[4], "  frame one");
  EXPECT_EQ(got[5], "  frame two");
}

TEST_F(LoggerTest, LargeFileRotatedOnOpenExactLimitKept) {
  fs::create_directories(dir_ / "logs");
  const fs::path log = dir_ / "logs" / "vorqlogger.log";
  { std::ofstream(log) << std::string(kRotateBytes, 'x'); }
  ASSERT_TRUE(EnableFileLogging());
  EXPECT_FALSE(fs::exists(log.string() + ".old"));  // exactly 5 MiB stays
  // The size is checked only when the file is opened, and enabling does nothing while it is open,
  // so it must be closed before the next step can rotate it.
  DisableFileLogging();
  { std::ofstream(log, std::ios::app) << "y"; }
  { std::ofstream(log.string() + ".old") << "older"; }
  ASSERT_TRUE(EnableFileLogging());
  // The rename replaces the older ".old" file: its size is now 5,242,881 bytes, the limit plus the
  // one byte appended.
  EXPECT_EQ(fs::file_size(log.string() + ".old"), static_cast<uintmax_t>(kRotateBytes + 1));
  EXPECT_EQ(fs::file_size(log), 0u);
}

TEST_F(LoggerTest, WriteDiagnosticsAppendsAndLeavesFileClosed) {
  const std::vector<std::string> report{"report text", "    indented", ""};
  ASSERT_TRUE(WriteDiagnostics(report));
  // With file logging off, the report opens a descriptor for itself and closes it again.
  EXPECT_FALSE(FileLoggingEnabled());
  const std::vector<std::string> more{"more"};
  ASSERT_TRUE(WriteDiagnostics(more));
  // The empty string becomes an empty line, no line has a date, and the second report follows the
  // first.
  EXPECT_EQ(Slurp(dir_ / "logs" / "vorqlogger.log"), "report text\n    indented\n\nmore\n");
  SetLogDir("");
  auto st = WriteDiagnostics(more);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no diagnostic log directory configured");
  EXPECT_EQ(LogFilePath(), "");
}

// A report quotes outside text (a release's version, a file name, a team's
// name): whatever it holds, each of the report's lines stays one line of
// the log, and nothing in it starts a line that looks like a message.
TEST_F(LoggerTest, ReportLinesQuotingOutsideTextStartNoLineOfTheirOwn) {
  // Report lines get no date from the logger, so a line starting with "2000/" could only come from
  // the quoted text.
  const std::string forged = "2000/01/01 00:00:00 Fatal error: forged";
  const std::vector<std::string> report{
      "    Installed: v9\n" + forged,
      "    Active Log: /logs/a\r" + forged,
      std::string("    Team: \x1b[2J\0\v", 11) + forged,
      "    Event: x\xE2\x80\xA8" + forged,
      "",
  };
  ASSERT_TRUE(WriteDiagnostics(report));
  const std::string text = Slurp(dir_ / "logs" / "vorqlogger.log");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One more line than the report has would mean that a quoted line feed got through.
  ASSERT_EQ(lines.size(), report.size()) << text;
  for (const auto& line : lines) EXPECT_FALSE(line.starts_with("2000/")) << line;
  for (const char c : {'\r', '\x1b', '\0', '\v'}) EXPECT_EQ(text.find(c), std::string::npos) << int(c);
  // Splitting at line feeds would not reveal this separator, so the raw text is searched for it.
  EXPECT_EQ(text.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(lines[0], "    Installed: v9\\n" + forged);
}

TEST_F(LoggerTest, FileKeepsLinesWhenConsoleFails) {
  // A closed standard error must not keep the line from the file.
  Init(true);
  // Opened while descriptor 2 is still taken; a file opened after the close could be given that
  // number.
  ASSERT_TRUE(EnableFileLogging());
  int saved = ::dup(2);
  ::close(2);
  // The write to descriptor 2 fails and is given up, then the loop over the targets goes on to the
  // file.
  Printf("still logged");
  ::dup2(saved, 2);
  ::close(saved);
  EXPECT_NE(Slurp(dir_ / "logs" / "vorqlogger.log").find("still logged"), std::string::npos);
}

TEST_F(LoggerTest, CloseLeavesConsoleOnly) {
  Init(true);
  ASSERT_TRUE(EnableFileLogging());
  // Takes the file's descriptor out of the current targets in place, which leaves descriptor 2 as
  // the only one.
  Close();
  EXPECT_FALSE(FileLoggingEnabled());
  ::testing::internal::CaptureStderr();
  Printf("after close");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("after close"), std::string::npos);
  EXPECT_EQ(Slurp(dir_ / "logs" / "vorqlogger.log"), "");
}

TEST(LoggerDeathTest, FatalfWritesOnlyToStderrWithoutPrefix) {
  fs::path dir = fs::path(::testing::TempDir()) / ("logger-fatal-" + std::to_string(::getpid()));
  // The block runs in a child process, so neither its exit nor the folder it sets reaches this
  // one.
  EXPECT_EXIT(
      {
        SetLogDir(dir.string());
        (void)EnableFileLogging();
        Fatalf("No available ports in range {}-{}", 9000, 9010);
      },
      ::testing::ExitedWithCode(1), "^No available ports in range 9000-9010\n$");
  std::string file = Slurp(dir / "vorqlogger.log");
  EXPECT_EQ(file.find("No available ports"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorq::logger
