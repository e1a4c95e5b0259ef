/*
 * Pins down exact results of the start-up choice of a radio profile and of helpers that build text
 * for dialogs and diagnostics. Texts are mostly compared whole, so a changed word, space or line
 * break in a helper fails here. The crash-record test is the one that touches the disk: it
 * rewrites a single file between calls, so its steps depend on their order.
 */
#include "app/app_startup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/shell/api.hpp"
#include "app/run.hpp"

namespace vorq::app {
namespace {

// Sets the fields the choice cases vary and leaves the rest at their defaults. With the transport
// left empty the profile is treated as one that needs a model: an empty model then makes it unfit
// to restore.
config::RadioConfig Radio(std::string id, std::string model, bool autoConnect, std::string transport = "") {
  config::RadioConfig r;
  r.transportType = std::move(transport);
  r.id = std::move(id);
  r.model = std::move(model);
  r.autoConnect = autoConnect;
  return r;
}

// Each row gives the profiles, the active and last connected ids, the mode and the id expected. In
// the first row "b" is marked for auto-connect, yet "a" wins: a mark anywhere opens the choice,
// and the active profile with a model comes before the marked one. In the second row "a" has no
// model, so "b" is taken.
TEST(AutoConnectTest, ChoosesTheProfile) {
  struct Case {
    std::vector<config::RadioConfig> radios;
    std::string active, last;
    bool e2e;
    // No value means that nothing is to be connected.
    std::optional<std::string> want;
  } cases[] = {
      {{Radio("a", "IC-7300", false), Radio("b", "K3", true)}, "a", "", false, "a"},
      {{Radio("a", "", false), Radio("b", "K3", true)}, "a", "", false, "b"},      // active without a model
      {{Radio("a", "IC-7300", false), Radio("b", "K3", true)}, "zz", "", false, "b"},
      {{Radio("a", "IC-7300", false), Radio("b", "K3", true)}, "a", "a", true, "a"},  // e2e: last connected only
      {{Radio("a", "IC-7300", false), Radio("b", "K3", true)}, "b", "", true, std::nullopt},
      {{Radio("a", "IC-7300", false)}, "", "a", false, "a"},
      {{Radio("a", "", false)}, "", "a", false, std::nullopt},
      {{Radio("a", "IC-7300", false)}, "", "A", false, std::nullopt},  // ids compared exactly
      {{}, "", "", false, std::nullopt},
      // A network radio carries no model and is restored all the same.
      {{Radio("a", "", false, "rigctld")}, "", "a", false, "a"},
      {{Radio("a", "", false, "flrig")}, "", "a", true, "a"},
      // With a profile marked, an active one without a model gives way to it,
      // whatever its kind.
      {{Radio("a", "", false, "flex"), Radio("b", "K3", true)}, "a", "", false, "b"},
      {{Radio("a", "", false, "rigctld"), Radio("b", "", true, "rigctld")}, "a", "", false, "b"},
      {{Radio("a", "", false, "rigctld"), Radio("b", "", true, "rigctld")}, "a", "a", true, "a"},
  };
  for (const auto& c : cases) {
    config::Config cfg;
    cfg.radioConfigs = c.radios;
    cfg.activeRadioConfig = c.active;
    cfg.lastConnectedConfigId = c.last;
    auto got = ChooseAutoConnectProfile(cfg, c.e2e);
    // Compared before the ids, because *c.want may be read only when it holds a value. A mismatch
    // ends the test here, and the two ids in the message tell which row failed.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.active << "/" << c.last;
    if (got) {
      EXPECT_EQ(got->id, *c.want);
    }
  }
}

// The first call checks the whole text with no backups; the second checks only the end, where the
// list of backups replaces the closing advice.
TEST(SettingsErrorDialogTest, WithAndWithoutBackups) {
  std::string none = SettingsErrorDialogText("VORQLogger v2", "/d/vorqlogger-settings.json", "bad json", {});
  EXPECT_EQ(none,
            "VORQLogger v2 could not parse the settings file:\n"
            "  /d/vorqlogger-settings.json\n\n"
            "Reason: bad json\n\n"
            "To prevent silent data loss, all writes to this file have been disabled\n"
            "for the rest of this session. Settings changes (including window moves\n"
            "and zoom) will not be saved.\n\n"
            "Recovery:\n"
            "  1. Quit this app.\n"
            "  2. Restore one of the backups below over the broken file.\n"
            "  3. Relaunch.\n\n"
            "No timestamped backups found in the data directory.\n"
            "If you have a manual copy or a cloud-sync (Dropbox/iCloud) version,\n"
            "use that. Otherwise, delete the file to start fresh on next launch.");
  // Backups are printed in the order given, "/b/2" before "/b/1", so the caller has to pass the
  // newest first. Nothing follows the last path, not even a line break.
  std::string two = SettingsErrorDialogText("VORQLogger v2", "/p", "x", {"/b/2", "/b/1"});
  EXPECT_TRUE(two.ends_with("  3. Relaunch.\n\nAvailable backups (most recent first):\n  /b/2\n  /b/1")) << two;
}

// Each transport prints its own fields, then the poll interval and the auto-connect flag, which
// are common to all four forms.
TEST(DiagRadioDetailTest, FormsByTransport) {
  // The slice is left unset to show that a missing value prints as "-" and not as an empty field.
  config::RadioConfig flex;
  flex.transportType = "flex";
  flex.flexDiscover = true;
  flex.flexLastIP = "10.0.0.5";
  flex.pollMs = 500;
  EXPECT_EQ(DiagRadioDetail(flex), "[transport=flex discover=true slice=- lastIP=10.0.0.5 poll=500ms autoConnect=false]");
  config::RadioConfig rig;
  rig.transportType = "rigctld";
  rig.tcpHost = "127.0.0.1";
  rig.tcpPort = 4532;
  rig.autoConnect = true;
  EXPECT_EQ(DiagRadioDetail(rig), "[transport=rigctld tcp=127.0.0.1:4532 poll=0ms autoConnect=true]");
  // With nothing but the transport set, the rig number still prints as 1.
  config::RadioConfig omni;
  omni.transportType = "omnirig";
  EXPECT_EQ(DiagRadioDetail(omni), "[transport=omnirig rig=1 poll=0ms autoConnect=false]");
  config::RadioConfig serial;
  serial.transportType = "serial";
  serial.model = "IC-7300";
  serial.port = "/dev/ttyUSB0";
  serial.baud = 19200;
  // A parity of one blank prints as "-", the same as the stop bits that were never set.
  serial.parity = " ";
  serial.dtr = true;
  EXPECT_EQ(DiagRadioDetail(serial),
            "[transport=serial model=IC-7300 port=/dev/ttyUSB0 baud=19200 parity=- stop=- dtr=true rts=false "
            "poll=0ms autoConnect=false]");
}

}  // namespace
}  // namespace vorq::app

namespace vorq::app {
namespace {

// The direction is put in capitals, the second argument goes in brackets and empty parts leave no
// gap. A count shows only as a repeat: 5 gives "(x5)", while 1 and 0 add nothing.
TEST(RadioEntryLineTest, PartsPresentWhenSet) {
  EXPECT_EQ(RadioEntryLine("tx", "FE FE 94 E0 03 FD", "", "", 1), "radio TX [FE FE 94 E0 03 FD]");
  EXPECT_EQ(RadioEntryLine("rx", "", "FA00014025000;", "", 5), "radio RX FA00014025000; (x5)");
  EXPECT_EQ(RadioEntryLine("rx", "", "", "timeout", 0), "radio RX ERROR: timeout");
}

// Walks one folder through its states: no file, a quit signal, a crash with the report's heading,
// a crash without it and an empty file. A quit signal passes without a hint; a real crash warns.
TEST(CrashRecordsCheckTest, PassWarnAndQuitSignal) {
  EXPECT_EQ(CrashRecordsCheck("").detail, std::vector<std::string>{"No data directory resolved; crash capture inactive."});
  // The process id keeps test runs at the same time out of each other's folder.
  std::filesystem::path d = std::filesystem::path(::testing::TempDir()) / ("crc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(d);
  auto none = CrashRecordsCheck(d.string());
  EXPECT_EQ(none.status, "pass");
  EXPECT_EQ(none.detail, std::vector<std::string>{"No crash records from previous runs."});
  const auto prev = d / "crash-previous.log";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // check reads it. Opening it again later replaces the old content.
  std::ofstream(prev) << "SIGQUIT: quit\n";
  auto quit = CrashRecordsCheck(d.string());
  EXPECT_EQ(quit.status, "pass");
  // The size is asserted before indexing, since reading past the end of the vector would be
  // undefined.
  ASSERT_EQ(quit.detail.size(), 2u);
  EXPECT_TRUE(quit.detail[0].starts_with("A previous run was ended by a quit signal on ")) << quit.detail[0];
  EXPECT_TRUE(quit.hint.empty());
  // The heading "fatal error: " is already in the line, and the check must not print it twice.
  // Only the first line is quoted; the thread part stays in the file.
  std::ofstream(prev) << "fatal error: SIGSEGV: segmentation violation addr=0x0\n\nthread 1:\n";
  auto crash = CrashRecordsCheck(d.string());
  EXPECT_EQ(crash.status, "warn");
  ASSERT_EQ(crash.detail.size(), 3u);
  EXPECT_EQ(crash.detail[1], "Stack trace preserved at: " + prev.string());
  EXPECT_EQ(crash.detail[2], "Fatal error: SIGSEGV: segmentation violation addr=0x0");  // the heading once
  EXPECT_EQ(crash.hint, "Attach crash-previous.log to a GitHub issue so the crash can be diagnosed.");
  std::ofstream(prev) << "SIGABRT: aborted\n";  // a first line without the report's heading stands as it is
  EXPECT_EQ(CrashRecordsCheck(d.string()).detail.at(2), "Fatal error: SIGABRT: aborted");
  // Leaves a file of zero length: it still counts as a crash record, but has no first line to
  // quote.
  std::ofstream(prev, std::ios::trunc).close();
  EXPECT_EQ(CrashRecordsCheck(d.string()).detail.size(), 2u);  // an empty report: no third line
  std::filesystem::remove_all(d);
}

}  // namespace
}  // namespace vorq::app
