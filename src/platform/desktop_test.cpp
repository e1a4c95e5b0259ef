/*
 * Runs the launcher entry, dialog and opener code against small shell scripts that play zenity,
 * xdg-open and the browser. The fixture gives each test its own directory and writes the scripts
 * there; a script records the arguments it was started with, then acts out an ending such as an
 * exit status or a long run. Tests compare the returned value or error message, and often the
 * recorded arguments too. All scripts of one test share a single record, so it tells of the latest
 * run only.
 */
#include "platform/desktop.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "util/fileio.hpp"

namespace vorq::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep parallel runs and neighbouring tests out of each
    // other's files.
    dir = fs::temp_directory_path() / ("desktop-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids get reused, and a leftover record would satisfy recordedArgs() before any script
    // had run.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const char* d = std::getenv("DISPLAY");
    // Copied, because a later setenv may invalidate the pointer; nullopt keeps "unset" apart from
    // "set but empty" for TearDown.
    savedDisplay = d ? std::optional<std::string>(d) : std::nullopt;
  }
  void TearDown() override {
    // A stand-in left running may still be writing its record: try again.
    std::error_code ec;
    // The comma expression makes the error code the loop condition: it retries while removal
    // fails, up to 100 times 20 ms, about two seconds. A directory that still resists is left
    // behind without failing the test.
    for (int i = 0; i < 100 && (fs::remove_all(dir, ec), ec); ++i) std::this_thread::sleep_for(20ms);
    if (savedDisplay) ::setenv("DISPLAY", savedDisplay->c_str(), 1);
    else ::unsetenv("DISPLAY");
  }
  // A stand-in program: a script that records its arguments one per line in
  // <dir>/args and then runs `body`.
  std::string script(const std::string& name, const std::string& body) {
    const fs::path p = dir / name;
    // The record is written under a temporary name and then renamed, so a reader finds either no
    // record or a whole one. `body` comes last, so its exit status becomes the script's; with an
    // empty body that is the status of mv. The temporary stream closes at the end of this
    // statement, which matters because Linux refuses to execute a file still open for writing.
    std::ofstream(p) << "#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done > '" << (dir / "args").string()
                     << ".tmp'\nmv '" << (dir / "args").string() << ".tmp' '" << (dir / "args").string() << "'\n"
                     << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
  std::string recordedArgs() {
    // Waits up to 200 times 10 ms for the record. One left by an earlier script ends the wait at
    // once, so remove it first when a second run is to be checked.
    for (int i = 0; i < 200 && !fs::exists(dir / "args"); ++i) std::this_thread::sleep_for(10ms);
    return util::ReadFileBytes((dir / "args").string()).value_or("");
  }
  fs::path dir;
  std::optional<std::string> savedDisplay;
};

TEST_F(DesktopTest, EntryIsWrittenOnceAndRewrittenWhenTheProgramMoves) {
  const std::string apps = (dir / "share" / "applications").string();
  auto path = installDesktopEntryIn(apps, "/opt/vorq/bin/vorqlogger", "/icons/vorq.png");
  ASSERT_TRUE(path.has_value()) << path.error().message();
  EXPECT_EQ(*path, apps + "/VORQ.Logger.v2.desktop");
  const std::string text = *util::ReadFileBytes(*path);
  EXPECT_NE(text.find("Exec=\"/opt/vorq/bin/vorqlogger\"\n"), std::string::npos);
  EXPECT_NE(text.find("Icon=/icons/vorq.png\n"), std::string::npos);
  EXPECT_NE(text.find("StartupWMClass=VORQ.Logger.v2\n"), std::string::npos);
  EXPECT_NE(text.find("Name=VORQ Logger\n"), std::string::npos);

  auto before = fs::last_write_time(*path);
  // Without the pause, a rewrite could land on the same timestamp and go unnoticed.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(installDesktopEntryIn(apps, "/opt/vorq/bin/vorqlogger", "/icons/vorq.png"));
  EXPECT_EQ(fs::last_write_time(*path), before);  // unchanged: not rewritten

  // Traced for `$`: quoting makes it `\$`, and the string-value pass doubles the backslash to
  // `\\$`. The quote character goes the same way, while `%` just becomes `%%`. The expected
  // literal shows four backslashes where the file holds two.
  ASSERT_TRUE(installDesktopEntryIn(apps, "/home/op/My $Apps/100%/vorq\"logger", "/icons/vorq.png"));
  EXPECT_NE(util::ReadFileBytes(*path)->find("Exec=\"/home/op/My \\\\$Apps/100%%/vorq\\\\\"logger\"\n"), std::string::npos)
      << *util::ReadFileBytes(*path);

  std::ofstream(*path) << "garbage";  // a broken entry is replaced
  ASSERT_TRUE(installDesktopEntryIn(apps, "/opt/vorq/bin/vorqlogger", "/icons/vorq.png"));
  EXPECT_EQ(*util::ReadFileBytes(*path), text);

  EXPECT_FALSE(installDesktopEntryIn(apps, "", "x").has_value());
}

TEST_F(DesktopTest, ApplicationsDirFollowsXdgDataHome) {
  const char* old = std::getenv("XDG_DATA_HOME");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(*desktopApplicationsDir(), "/data/home/applications");
  ::setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
  // Only the ending is compared, since the front depends on the home directory of whoever runs the
  // test.
  EXPECT_TRUE(desktopApplicationsDir()->ends_with("/.local/share/applications"));
  if (saved) ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
}

TEST_F(DesktopTest, FileDialogArguments) {
  Dialogs d("zen");
  // The patterns appear twice: joined by ", " in the label and by spaces in the part zenity
  // matches. The trailing slash on /logs/ marks it as the folder to start in, not a file name.
  EXPECT_EQ(d.fileDialogArgs("open", "*.adi;*.adif", "Open File", "/logs"),
            (std::vector<std::string>{"zen", "--file-selection", "--title=Open File", "--filename=/logs/",
                                      "--file-filter=ADIF files (*.adi, *.adif) | *.adi *.adif",
                                      "--file-filter=All files (*.*) | *"}));
  // An empty filter already yields "All files", so no second catch-all is added. A title of
  // "--help" stays harmless as the value of --title=.
  EXPECT_EQ(d.fileDialogArgs("save", "", "--help", ""),
            (std::vector<std::string>{"zen", "--file-selection", "--title=--help", "--save", "--confirm-overwrite",
                                      "--file-filter=All files (*) | *"}));
}

TEST_F(DesktopTest, DialogsAnswerPathCancelOrError) {
  ::setenv("DISPLAY", ":99", 1);
  Dialogs chosen(script("zenity", "echo /home/op/log"));
  EXPECT_EQ(*chosen.openFile("open", "*.adi", "Open File", ""), "/home/op/log");
  // The name has no extension, so "*.adi" loses its star and ".adi" is appended; open mode above
  // leaves the same answer alone.
  EXPECT_EQ(*chosen.openFile("save", "*.adi", "Save File", ""), "/home/op/log.adi");  // extension added
  EXPECT_EQ(*chosen.openDirectory("Select Directory"), "/home/op/log");
  EXPECT_NE(recordedArgs().find("--directory\n--title=Select Directory\n"), std::string::npos);

  // A cancel ends with status 1, maybe after a warning GTK often prints.
  for (const char* body : {"exit 1", "echo 'Gtk-Message: GtkDialog mapped without a transient parent' >&2; exit 1"}) {
    Dialogs cancelled(script("zenity-cancel", body));
    auto file = cancelled.openFile("open", "", "Open File", "");
    ASSERT_TRUE(file.has_value()) << body;
    EXPECT_EQ(*file, "") << body;
    EXPECT_EQ(*cancelled.openDirectory("t"), "") << body;
  }

  // A dialog that could not be shown is an error, never a cancel: the pages
  // then offer their own picker.
  struct Failure {
    // The three cases take different paths in runDialog: the program cannot start, status 1 with
    // the display message on standard error, and a status other than 0 or 1.
    std::string zenity;
    std::string message;
  } failures[] = {
      {(dir / "no-zenity").string(), "the file dialog could not be shown: start " + (dir / "no-zenity").string() +
                                         ": no such file or directory"},
      {script("zenity-nodisplay",
              "echo '(zenity:42): Gtk-WARNING **: 10:00:00.000: cannot open display: :99' >&2; exit 1"),
       "the file dialog could not be shown: cannot open the display"},
      {script("zenity-broken", "exit 255"), "the file dialog failed (" + (dir / "zenity-broken").string() +
                                                " ended with status 255)"},
  };
  for (const auto& f : failures) {
    Dialogs d(f.zenity);
    auto file = d.openFile("save", "*.adi", "Save File", "");
    ASSERT_FALSE(file.has_value()) << f.zenity;
    EXPECT_EQ(file.error().message(), f.message);
    EXPECT_FALSE(d.openDirectory("t").has_value()) << f.zenity;
  }

  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  // `chosen` would still answer a path if it ran, so the error shows that the display check comes
  // first. Both variables are cleared because either one alone counts as a display.
  auto noDisplayFile = chosen.openFile("open", "", "Open File", "");
  ASSERT_FALSE(noDisplayFile.has_value());
  EXPECT_EQ(noDisplayFile.error().message(), "no display to show the file dialog on");
  auto noDisplay = chosen.openDirectory("t");
  ASSERT_FALSE(noDisplay.has_value());
  EXPECT_EQ(noDisplay.error().message(), "no display to show the folder dialog on");
}

TEST_F(DesktopTest, OpenerPassesOneArgumentWithoutAShell) {
  SystemOpener opener(script("xdg-open", ""));
  // A shell would split this at the space and semicolon and run the touch; one recorded line and
  // no "pwned" file show it arrived as a single plain argument.
  const std::string tricky = "https://example.com/a b;$(touch " + (dir / "pwned").string() + ")";
  ASSERT_TRUE(opener.open(tricky));
  EXPECT_EQ(recordedArgs(), tricky + "\n");
  EXPECT_FALSE(fs::exists(dir / "pwned"));

  // Drops the first record so that recordedArgs() cannot return it for the second run.
  fs::remove(dir / "args");
  const auto old = fs::current_path();
  fs::current_path(dir);
  std::ofstream("-rf") << "x";  // an existing file whose name reads like an option
  // The file exists in the current directory, so the name is made absolute and starts with "/" by
  // the time the dash check sees it. "--version" below names no file and is refused.
  ASSERT_TRUE(opener.open("-rf"));
  EXPECT_EQ(recordedArgs(), (dir / "-rf").string() + "\n");
  // Moves back out before TearDown deletes the directory.
  fs::current_path(old);

  EXPECT_FALSE(opener.open("--version").has_value());
  EXPECT_FALSE(opener.open("").has_value());
  auto bad = SystemOpener((dir / "none").string()).open("https://x");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message().find("no such file or directory"), std::string::npos);
}

// What the opener or browser says by its exit: a failure within the watch
// is the user's failure to see the page; one still running shows it.
TEST_F(DesktopTest, OpenerAndBrowserFailuresAreReported) {
  struct Case {
    std::string body;
    bool ok;
  };
  for (const auto& [body, ok] : std::vector<Case>{{"exit 0", true},
                                                   {"exit 4", false},
                                                   {"echo 'Running as root without --no-sandbox' >&2; exit 1", false},
                                                   {"kill -9 $$", false},
                                                   {"exec sleep 5", true}}) {
    // A failing stand-in gets a watch it cannot outlast on a loaded machine
    // (the answer comes when it ends); one meant to keep running a short one.
    const auto watch = ok ? 500ms : 60000ms;
    const auto t0 = std::chrono::steady_clock::now();
    auto opened = SystemOpener(script("xdg-open", body), watch).open("https://example.com/");
    EXPECT_EQ(opened.has_value(), ok) << body;
    // Testing `opened` as well keeps error() from being called on a success when the expectation
    // above has already failed.
    if (!ok && !opened) {
      EXPECT_NE(opened.error().message().find("could not open https://example.com/: xdg-open failed with exit status"),
                std::string::npos)
          << opened.error().message();
    }
    auto browsed = openURLInBrowser(script("browser", body), {}, "https://example.com/", watch);
    EXPECT_EQ(browsed.has_value(), ok) << body;
    // A program still running is left to run; the answer does not wait for it.
    if (ok) {
      EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s) << body;
    }
  }
  // The loop matches only the message's beginning, as the statuses differ; here the number itself
  // is checked.
  auto status = SystemOpener(script("xdg-open", "exit 3"), 60000ms).open("https://x.example/");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "could not open https://x.example/: xdg-open failed with exit status 3");
}

TEST_F(DesktopTest, BrowserGetsLeadingArgumentsThenTheURL) {
  const std::string browser = script("browser", "");
  ASSERT_TRUE(openURLInBrowser(browser, {"--lead"}, "https://example.com/"));
  EXPECT_EQ(recordedArgs(), "--lead\nhttps://example.com/\n");
  // Refused for its leading dash before the browser is started, where it would be taken as a
  // switch.
  EXPECT_FALSE(openURLInBrowser(browser, {}, "--user-data-dir=/tmp/x").has_value());
}

}  // namespace
}  // namespace vorq::platform
