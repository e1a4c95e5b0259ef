/*
 * Checks profile cleaning, the preferences rules, port matching, the release poll and the Edge
 * warm-up against real files and processes. The fixture gives each test its own folder under the
 * temporary folder, with "run" for profile folders and "outside" for files that links point to and
 * cleaning has to leave alone. The warm-up tests extend it with a shell script in place of the
 * browser, so the start, exit status and deadline paths run for real without Edge installed. The
 * poll is tested with plain lambdas and needs no fixture.
 */
#include "platform/profile.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "util/fileio.hpp"

namespace vorq::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Creates the parent folders as needed. The stream is a temporary, so it is flushed and closed
// before put returns and the file can be read at once.
void put(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time apart.
    base = fs::temp_directory_path() / ("profile-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    fs::create_directories(base / "run");
    fs::create_directories(base / "outside");
  }
  void TearDown() override { fs::remove_all(base); }
  fs::path base;
};

TEST_F(ProfileTest, CleanRemovesStateAndKeepsCaches) {
  const fs::path p = base / "run" / "vorqlogger-chrome-8080";
  put(p / "SingletonLock");
  put(p / "SingletonCookie");
  put(p / "Local State");  // top-level files stay
  put(p / "Default" / "Sessions" / "s1");
  put(p / "Default" / "Session Storage" / "x");
  put(p / "Default" / "Favicons");
  put(p / "Default" / "Favicons-journal");
  put(p / "Default" / "Web Applications" / "w");
  put(p / "Default" / "Cookies");
  // Written without blanks, since serialising the parsed object gives compact text and the check
  // at the end compares bytes.
  put(p / "Default" / "Preferences", R"({"partition":{"per_host_zoom_levels":{}},"browser":{"x":1}})");
  put(p / "GPUCache" / "data");
  put(p / "ShaderCache" / "data");
  put(p / "Crashpad" / "reports" / "r");
  put(p / "Safe Browsing" / "x");

  cleanChromeProfile(p.string());

  EXPECT_FALSE(fs::exists(p / "SingletonLock"));
  EXPECT_FALSE(fs::exists(p / "SingletonCookie"));
  EXPECT_TRUE(fs::exists(p / "Local State"));
  EXPECT_FALSE(fs::exists(p / "Default" / "Sessions"));
  EXPECT_FALSE(fs::exists(p / "Default" / "Session Storage"));
  EXPECT_FALSE(fs::exists(p / "Default" / "Favicons"));
  EXPECT_FALSE(fs::exists(p / "Default" / "Favicons-journal"));
  EXPECT_FALSE(fs::exists(p / "Default" / "Web Applications"));
  EXPECT_TRUE(fs::exists(p / "Default" / "Cookies"));
  EXPECT_TRUE(fs::exists(p / "GPUCache" / "data"));
  EXPECT_TRUE(fs::exists(p / "ShaderCache" / "data"));
  EXPECT_FALSE(fs::exists(p / "Crashpad"));
  EXPECT_FALSE(fs::exists(p / "Safe Browsing"));
  EXPECT_EQ(*util::ReadFileBytes((p / "Default" / "Preferences").string()), R"({"browser":{"x":1}})");
}

TEST_F(ProfileTest, PreferencesRules) {
  const fs::path prefs = base / "Preferences";
  put(prefs, "not json");
  stripBrowserZoomState(prefs.string());
  EXPECT_FALSE(fs::exists(prefs));

  put(prefs, "[1,2]");  // JSON, but not an object
  stripBrowserZoomState(prefs.string());
  EXPECT_FALSE(fs::exists(prefs));

  // The blanks are the probe: a rewrite would turn the text into {"a":1}, so equal bytes show the
  // file was left as it was.
  const std::string untouched = "{ \"a\" : 1 }";
  put(prefs, untouched);
  stripBrowserZoomState(prefs.string());
  EXPECT_EQ(*util::ReadFileBytes(prefs.string()), untouched);

  stripBrowserZoomState((base / "missing").string());  // nothing happens
}

TEST_F(ProfileTest, NeverFollowsLinksOutOfTheProfile) {
  const fs::path out = base / "outside";
  put(out / "precious" / "file");
  put(out / "Sessions" / "keep");
  put(out / "Preferences", R"({"partition":1,"b":2})");
  const fs::path p = base / "run" / "vorqlogger-logentry-8080";
  fs::create_directories(p);
  fs::create_directory_symlink(out / "precious", p / "Crashpad");  // a leftover folder that is a link
  fs::create_directory_symlink(out, p / "Default");                // the profile itself leads outside
  const fs::path linked = base / "run" / "vorqlogger-skimmer-8080";
  fs::create_directory_symlink(out, linked);  // a whole profile folder that is a link

  cleanPortProfiles((base / "run").string(), 8080);

  EXPECT_TRUE(fs::exists(out / "precious" / "file"));
  EXPECT_TRUE(fs::exists(out / "Sessions" / "keep"));
  // Had the linked Default been followed, "partition" would be gone here and Sessions above
  // deleted.
  EXPECT_EQ(*util::ReadFileBytes((out / "Preferences").string()), R"({"partition":1,"b":2})");
  // symlink_status asks about the link itself; a plain exists would follow it to "precious", which
  // is still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(p / "Crashpad")));
}

TEST_F(ProfileTest, PortProfilesMatchOnlyThePort) {
  const fs::path run = base / "run";
  // 18080 ends in the digits 8080 but lacks the hyphen before them; the last name has the right
  // port and the wrong prefix.
  for (const char* name : {"vorqlogger-chrome-8080", "vorqlogger-logentry-8080", "vorqlogger-chrome-18080",
                           "vorqlogger-chrome-8081", "other-chrome-8080"})
    put(run / name / "SingletonLock");
  put(run / "vorqlogger-x-8080-file");  // a file is never cleaned

  cleanPortProfiles(run.string(), 8080);

  EXPECT_FALSE(fs::exists(run / "vorqlogger-chrome-8080" / "SingletonLock"));
  EXPECT_FALSE(fs::exists(run / "vorqlogger-logentry-8080" / "SingletonLock"));
  EXPECT_TRUE(fs::exists(run / "vorqlogger-chrome-18080" / "SingletonLock"));
  EXPECT_TRUE(fs::exists(run / "vorqlogger-chrome-8081" / "SingletonLock"));
  EXPECT_TRUE(fs::exists(run / "other-chrome-8080" / "SingletonLock"));
  cleanPortProfiles((base / "missing").string(), 8080);  // a listing error does nothing
}

TEST_F(ProfileTest, BlessingStoreAndEdgeDetection) {
  EXPECT_FALSE(cleanupRetiredBlessingStore(base.string()));
  put(base / "edge-blessing.json", "{}");
  EXPECT_TRUE(cleanupRetiredBlessingStore(base.string()));
  EXPECT_FALSE(fs::exists(base / "edge-blessing.json"));
  EXPECT_FALSE(cleanupRetiredBlessingStore(""));

  EXPECT_TRUE(isEdgeBrowser("/opt/microsoft/msedge/MSEDGE"));
  EXPECT_TRUE(isEdgeBrowser("microsoft-msedge-beta"));
  EXPECT_FALSE(isEdgeBrowser("/usr/bin/chromium"));
  EXPECT_FALSE(isEdgeBrowser("/opt/msedge/chrome"));  // the folder does not count
}

TEST(PollEdgeProfileRelease, EndsWhenFreeOrKillsAtDeadline) {
  int calls = 0;
  std::vector<uint32_t> killed;
  auto kill = [&](const std::vector<uint32_t>& ids) { killed = ids; };
  // The owner is listed twice and gone on the third query, so the poll sleeps twice for 1 ms and
  // returns long before the 5 s.
  auto freed = pollEdgeProfileRelease(
      [&]() -> std::vector<uint32_t> { return ++calls < 3 ? std::vector<uint32_t>{7} : std::vector<uint32_t>{}; },
      kill, std::chrono::steady_clock::now() + 5s, 1ms);
  EXPECT_TRUE(freed.empty());
  EXPECT_TRUE(killed.empty());
  EXPECT_EQ(calls, 3);

  // These owners stay listed on every query, so the loop ends through the deadline after about 30
  // ms. The killed list was still empty before, so its new value comes from this call.
  auto got = pollEdgeProfileRelease([] { return std::vector<uint32_t>{4, 5}; }, kill,
                                    std::chrono::steady_clock::now() + 30ms, 5ms);
  EXPECT_EQ(got, (std::vector<uint32_t>{4, 5}));
  EXPECT_EQ(killed, got);
}

class EdgeWarmupTest : public ProfileTest {
 protected:
  // A stand-in browser: a script named msedge that runs `body` with $d set
  // to its profile folder.
  std::string fakeEdge(const std::string& body) {
    // The file name matters: isEdgeBrowser looks for "msedge" in it, and a name without it would
    // skip the run.
    const fs::path bin = base / "bin" / "msedge";
    put(bin, "#!/bin/sh\nfor a; do case \"$a\" in --user-data-dir=*) d=\"${a#--user-data-dir=}\";; esac; done\n" +
                 body + "\n");
    fs::permissions(bin, fs::perms::owner_all);
    return bin.string();
  }
};

TEST_F(EdgeWarmupTest, InitialisesAFreshProfileOnce) {
  const std::string edge = fakeEdge("mkdir -p \"$d/Default\" && : > \"$d/Default/Secure Preferences\"");
  const std::string prof = (base / "run" / "vorqlogger-chrome-9000").string();
  auto w = warmEdgeProfile(edge, prof);
  EXPECT_TRUE(w.ran);
  EXPECT_TRUE(w.initialized);
  EXPECT_EQ(w.error, "");
  // The process table names a script's process after its interpreter, so no owner called msedge is
  // found.
  EXPECT_TRUE(w.killed.empty());

  auto again = warmEdgeProfile(edge, prof);  // initialised: no second run
  EXPECT_FALSE(again.ran);
  // Not Edge: never runs.
  EXPECT_FALSE(warmEdgeProfile("/usr/bin/chromium", (base / "run" / "p2").string()).ran);
}

TEST_F(EdgeWarmupTest, ReportsAFailedRun) {
  auto w = warmEdgeProfile(fakeEdge("exit 3"), (base / "run" / "p").string());
  EXPECT_TRUE(w.ran);
  EXPECT_FALSE(w.initialized);
  EXPECT_EQ(w.error, "exit status 3");
}

TEST_F(EdgeWarmupTest, StalledRunIsEndedAtTheDeadline) {
  auto start = std::chrono::steady_clock::now();
  // No exit status comes within 300 ms, so the script is killed and waited for up to 2 s; the
  // bound of 5 s below lies well under the script's 30 s sleep.
  auto w = warmEdgeProfile(fakeEdge("sleep 30"), (base / "run" / "p").string(), 300ms);
  EXPECT_TRUE(w.ran);
  EXPECT_EQ(w.error, "signal: killed");
  EXPECT_FALSE(w.initialized);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace vorq::platform
