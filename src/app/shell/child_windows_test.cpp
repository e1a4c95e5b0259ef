/*
 * Runs ChildWindows against a stub browser, a shell script that stores its arguments in numbered
 * files, and against a desktop held in memory. The fixture feeds the hooks from its own maps and
 * sets, so a test prepares stored places or hub ids, launches pages, and reads back the launch
 * files, recorded positions and exited ids. Hooks are copied when make builds the object, so a
 * test that replaces one does so first. Stubs normally run until a stop file appears, and results
 * that come from other processes are polled for. One test uses a real X display instead and puts
 * DISPLAY back afterwards.
 */
#include "app/shell/child_windows.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Last: Xlib's macros.
#include "platform/testing/x_session.hpp"

namespace vorq::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Chromium refuses to run as root with its sandbox: the launcher then adds
// --no-sandbox before the size.
std::vector<std::string> withoutSandbox(std::vector<std::string> tail) {
  if (::geteuid() == 0) tail.insert(tail.begin(), "--no-sandbox");
  return tail;
}

// Joins two argument lists in order. Both operands are std types, so argument-dependent lookup
// would not find this operator; the tests reach it because they share its namespace.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(WindowID, FromPathAndAlternates) {
  EXPECT_EQ(windowIDFromPath("/logentry.html"), "logentry");
  EXPECT_EQ(windowIDFromPath("/skimmer-map.html"), "skimmer-map");
  EXPECT_EQ(windowIDFromPath("/logedit.html?index=3#top"), "logedit");
  // The dot in the folder name v1.2 must not be taken for the start of the extension.
  EXPECT_EQ(windowIDFromPath("/tools/v1.2/awards.html"), "awards");
  EXPECT_EQ(alternateLayout("logentry"), "logentry-compact");
  EXPECT_EQ(alternateLayout("logentry-compact"), "logentry");
  EXPECT_EQ(alternateLayout("skimmer"), "");
}

// A desktop with the windows the test lists.
class FakeDesktop : public platform::WindowSystem {
 public:
  std::vector<platform::TopWindow> topLevelWindows() override { return windows; }
  bool isMinimized(std::uint64_t w) override { return minimized.contains(w); }
  // Clearing the minimized mark makes isMinimized answer false from then on; the list keeps the
  // order of the calls.
  void restore(std::uint64_t w) override { minimized.erase(w); restored.push_back(w); }
  // With refuse set the request is dropped and active keeps its value, like a desktop that does
  // not let a window take the focus.
  void activate(std::uint64_t w) override {
    if (!refuse) active = w;
  }
  std::uint64_t activeWindow() override { return active; }
  void setIcons(std::uint64_t) override {}
  bool applyIdentity(std::uint64_t) override { return true; }
  std::vector<platform::TopWindow> windows;
  std::set<std::uint64_t> minimized;
  std::vector<std::uint64_t> restored;
  std::uint64_t active = 0;
  bool refuse = false;
};

// Child windows on a stub browser: a script that records its arguments in
// <dir>/launch-<n> and runs until the test creates <dir>/stop (or exits at
// once when <dir>/quick exists).
class ChildWindowsTest : public ::testing::Test {
 protected:
  // The process id and test name keep the folders of parallel runs apart; a leftover from an
  // earlier run with the same id is removed first.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("child-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "run");
    browser = (dir / "browser").string();
    // The number of a launch is the count of launch files already there, so the first is launch-0.
    // Arguments go to a tmp file that is then renamed, so a reader that sees launch-<n> finds it
    // complete.
    std::ofstream(browser) << "#!/bin/sh\ncd '" << dir.string() << "'\n"
                           << "n=$(ls | grep -c '^launch-')\n"
                           << "for a; do printf '%s\\n' \"$a\"; done > tmp-$$ && mv tmp-$$ launch-$n\n"
                           << "[ -f quick ] && exit 0\n"
                           << "while [ ! -f stop ]; do sleep 0.02; done\n";
    fs::permissions(browser, fs::perms::owner_all);
    desktop = std::make_shared<FakeDesktop>();
    // The hooks read the fixture's members at each call, so a test may change hub or stored after
    // make and the next launch sees it.
    hooks.hubHasWindow = [this](const std::string& id) { return hub.contains(id); };
    hooks.storedGeometry = [this](const std::string& id) -> std::optional<StoredGeometry> {
      auto it = stored.find(id);
      if (it == stored.end()) return std::nullopt;
      return it->second;
    };
    hooks.bootstrap = [](const std::string& url, const std::string&) { return url + "?dark=0"; };
    hooks.recordLaunchedPosition = [this](const std::string& id, int x, int y) {
      recorded.push_back(id + "@" + std::to_string(x) + "," + std::to_string(y));
    };
    // Locked because an exit waiter can call this while the test thread looks at exited.
    hooks.consumerExited = [this](const std::string& id) {
      std::lock_guard l(mu);
      exited.push_back(id);
    };
  }
  // The stop file lets the stubs leave their loop, and resetting windows joins the exit waiters,
  // which call back into this fixture. Only then can the folder go.
  void TearDown() override {
    std::ofstream(dir / "stop");
    windows.reset();
    fs::remove_all(dir);
  }
  // Builds the object under test from the hooks as they are now. A second call destroys the first
  // object, so references returned earlier must not be used after it.
  ChildWindows& make(const std::string& browserPath) {
    windows = std::make_unique<ChildWindows>(hooks, desktop);
    windows->setBrowser({browserPath, {"--lead"}, 8123, (dir / "run").string()});
    return *windows;
  }
  // Waits up to 3 seconds (300 times 10 ms) for the launch file and returns one element per
  // argument. If the file never appears the list is empty, so callers check its size before
  // indexing.
  std::vector<std::string> launchArgs(int n) {
    const fs::path p = dir / ("launch-" + std::to_string(n));
    for (int i = 0; i < 300 && !fs::exists(p); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  int launches() {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().starts_with("launch-");
    return n;
  }
  // Polls f for about 3 seconds and returns false if it never held. For results that depend on a
  // process ending or on a waiter thread.
  template <class F>
  bool eventually(F f) {
    for (int i = 0; i < 300; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  fs::path dir;
  std::string browser;
  std::shared_ptr<FakeDesktop> desktop;
  ChildWindowHooks hooks;
  std::set<std::string> hub;
  std::map<std::string, StoredGeometry> stored;
  std::vector<std::string> recorded;
  std::mutex mu;
  std::vector<std::string> exited;
  // Declared last and so destroyed first, while the members its hooks and waiters use still exist.
  std::unique_ptr<ChildWindows> windows;
};

TEST_F(ChildWindowsTest, StartsOneBrowserPerWindowWithItsProfileAndSize) {
  auto& cw = make(browser);
  auto r = cw.launch("/awards.html", 900, 700, false);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, "");
  const std::string prof = (dir / "run" / "vorqlogger-awards-8123").string();
  // The whole command line is compared, order included: leading arguments come first, then the
  // address, the fixed switches, and the size and position at the end.
  EXPECT_EQ(launchArgs(0),
            std::vector<std::string>({"--lead", "--app=http://127.0.0.1:8123/awards.html?dark=0",
                                      "--disable-translate", "--no-first-run", "--no-default-browser-check",
                                      "--disable-sync", "--disable-session-crashed-bubble",
                                      "--hide-crash-restore-bubble", "--disable-component-update",
                                      "--disable-background-networking", "--test-type", "--user-data-dir=" + prof,
                                      "--disable-extensions", "--class=VORQ.Logger.v2"}) +
                withoutSandbox({"--window-size=900,700", "--window-position=48,96"}));
  EXPECT_EQ(cw.pids().size(), 1u);
  EXPECT_EQ(cw.windowIDs(), (std::vector<std::string>{"awards"}));
  EXPECT_TRUE(cw.iconRefresh().TryReceive());
  // The first time, with no main window's place known: clear of the
  // screen's corner, where the main window's menu bar may be.
  EXPECT_EQ(recorded, (std::vector<std::string>{"awards@48,96"}));

  // A second request for the open window starts nothing.
  EXPECT_EQ(*cw.launch("/awards.html", 900, 700, false), "awards");
  EXPECT_EQ(launches(), 1);
}

TEST_F(ChildWindowsTest, AlternateLayoutsAndStoredGeometry) {
  stored["logentry-compact"] = {0, 0, 500, 0};
  stored["logentry"] = {-40, 20, 1000, 800};
  auto& cw = make(browser);
  ASSERT_EQ(*cw.launch("/logentry-compact.html", 800, 600, false), "");
  auto args = launchArgs(0);
  // Checked before the index below: on an empty list size() - 2 would wrap round. Counting from
  // the end also keeps the index right when --no-sandbox is added for root.
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[args.size() - 2], "--window-size=500,600");  // stored width, given height
  EXPECT_EQ(args.back(), "--window-position=48,96");            // a stored 0,0 is no place
  EXPECT_EQ(recorded, (std::vector<std::string>{"logentry-compact@48,96"}));
  recorded.clear();

  // Without switchLayout the open compact layout answers for the full one: its id comes back and
  // no browser starts.
  EXPECT_EQ(*cw.launch("/logentry.html", 800, 600, false), "logentry-compact");
  EXPECT_EQ(launches(), 1);
  ASSERT_EQ(*cw.launch("/logentry.html", 800, 600, true), "");  // switching layouts starts it
  args = launchArgs(1);
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[args.size() - 2], "--window-size=1000,800");
  EXPECT_EQ(args.back(), "--window-position=-40,20");
  EXPECT_EQ(recorded, (std::vector<std::string>{"logentry@-40,20"}));
}

// Windows opened for the first time: near the main window's stored place,
// one step apart per window already open; a stored place wins.
TEST_F(ChildWindowsTest, FirstOpeningsNearTheMainWindowApartFromEachOther) {
  stored["main"] = {300, 200, 1200, 800};
  stored["notes"] = {700, 40, 0, 0};
  auto& cw = make(browser);
  for (const char* page : {"/awards.html", "/qsostats.html", "/notes.html", "/spcdetails.html"})
    ASSERT_EQ(*cw.launch(page, 600, 400, false), "") << page;
  // The main window's 300,200 plus 48,96 gives 348,296, and each open window adds 32 both ways.
  // notes uses its stored place but still counts as open, so spcdetails is three steps on:
  // 348+96=444, 296+96=392.
  EXPECT_EQ(recorded, (std::vector<std::string>{"awards@348,296", "qsostats@380,328", "notes@700,40",
                                                "spcdetails@444,392"}));

  struct Case {
    std::optional<StoredGeometry> main;
    int open;
    std::pair<int, int> place;
  };
  // A stored 0,0 counts as no place, so one open window gives 48+32=80 and 96+32=128. A negative x
  // is a real place, as on a screen to the left: -1900+48=-1852. Eight open windows land where
  // none would, and nine one step further.
  for (const auto& c : std::vector<Case>{{std::nullopt, 0, {48, 96}},
                                         {StoredGeometry{0, 0, 0, 0}, 1, {80, 128}},
                                         {StoredGeometry{-1900, 10, 800, 600}, 0, {-1852, 106}},
                                         {StoredGeometry{100, 100, 0, 0}, 8, {148, 196}},  // steps wrap, never off the screen
                                         {StoredGeometry{100, 100, 0, 0}, 9, {180, 228}}}) {
    EXPECT_EQ(firstWindowPlace(c.main, c.open), c.place) << c.open;
  }
}

TEST_F(ChildWindowsTest, SimultaneousRequestsStartOneBrowser) {
  auto& cw = make(browser);
  std::vector<std::thread> ts;
  std::atomic<int> started{0}, open{0};
  // Whichever thread reserves the id first starts the browser; the other five must get the id back
  // even if that start is still under way.
  for (int i = 0; i < 6; ++i) {
    ts.emplace_back([&] {
      auto r = cw.launch("/skimmer.html", 800, 600, false);
      // A fatal assertion in here leaves only this thread's lambda; the totals after the join
      // would then fall short.
      ASSERT_TRUE(r.has_value());
      (r->empty() ? started : open)++;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(open.load(), 5);
  launchArgs(0);  // the one browser has started
  // Gives a second browser, had one been started, time to write its launch file before the count.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(launches(), 1);
}

TEST_F(ChildWindowsTest, FailuresFreeTheReservation) {
  auto& none = make("");
  auto r = none.launch("/awards.html", 800, 600, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "no Chromium browser found. Install Chromium (the Debian package chromium: sudo apt install chromium)");

  auto& bad = make((dir / "missing-browser").string());
  for (int i = 0; i < 2; ++i) {  // the second try starts again rather than "already open"
    auto e = bad.launch("/awards.html", 800, 600, false);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message(),
              "failed to launch child window: start " + (dir / "missing-browser").string() +
                  ": no such file or directory");
  }
  // windowIDs lists reserved ids too, so an empty list shows that the failed starts gave theirs
  // back.
  EXPECT_TRUE(bad.windowIDs().empty());
}

TEST_F(ChildWindowsTest, AWindowStartsOnItsLaunchAddressAndAFailedOneStartsNothing) {
  std::vector<std::string> asked;
  bool refuse = false;
  // Set before make, which copies the hooks. The captures are by reference, so flipping refuse
  // later changes what the copied hook answers.
  hooks.launchAddress = [&](const std::string& root, int port, const std::string& target) -> util::Result<std::string> {
    asked.push_back(root + " " + std::to_string(port) + " " + target);
    if (refuse) return util::fail("launch page: open /run/x: permission denied");
    return "file:///run/launch-page.html";
  };
  auto& cw = make(browser);
  // Replaces the setup from make: no leading arguments, so the address comes first, and one extra
  // argument that has to follow the window's own position switch.
  windows->setBrowser({browser, {}, 8123, (dir / "run").string(), {"--test-extra"}});
  ASSERT_EQ(*cw.launch("/notes.html", 429, 300, false), "");
  EXPECT_EQ(asked, std::vector<std::string>{(dir / "run").string() + " 8123 /notes.html?dark=0"});
  const auto args = launchArgs(0);
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.front(), "--app=file:///run/launch-page.html");
  EXPECT_EQ(args.back(), "--test-extra");
  // The launch address takes the place of the server address, which may not appear in any
  // argument.
  for (const auto& a : args) EXPECT_EQ(a.find("127.0.0.1"), std::string::npos) << a;

  refuse = true;
  auto r = cw.launch("/settings.html", 700, 500, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to launch child window: launch page: open /run/x: permission denied");
  EXPECT_EQ(cw.windowIDs(), std::vector<std::string>{"notes"});
  EXPECT_EQ(launches(), 1);
}

TEST_F(ChildWindowsTest, ExitWaiterTellsDelegationFromAClosedWindow) {
  // With this file present the stub exits right after recording its arguments, well inside the
  // default window of 2 seconds, so its end is read as a handover to another browser process.
  std::ofstream(dir / "quick");
  auto& cw = make(browser);
  ASSERT_EQ(*cw.launch("/skimmer.html", 800, 600, false), "");
  EXPECT_TRUE(eventually([&] { return cw.pids().empty() && cw.windowIDs().empty(); }));
  {
    std::lock_guard l(mu);
    EXPECT_TRUE(exited.empty());  // ended within the delegation window
  }
  // The hub still has the window: it counts as open.
  hub.insert("skimmer");
  EXPECT_EQ(*cw.launch("/skimmer.html", 800, 600, false), "skimmer");
  hub.clear();

  fs::remove(dir / "quick");
  // Shortened while no child is running. The next stub lives for at least 150 ms, longer than
  // these 50 ms, so its end counts as a closed window and reaches consumerExited.
  cw.delegationWindow = 50ms;
  ASSERT_EQ(*cw.launch("/skimmer.html", 800, 600, false), "");
  std::this_thread::sleep_for(150ms);
  std::ofstream(dir / "stop");
  EXPECT_TRUE(eventually([&] {
    std::lock_guard l(mu);
    return exited == std::vector<std::string>{"skimmer"};
  }));
  EXPECT_TRUE(cw.pids().empty());
}

TEST_F(ChildWindowsTest, KillAllEndsEveryChild) {
  auto& cw = make(browser);
  ASSERT_EQ(*cw.launch("/a.html", 800, 600, false), "");
  ASSERT_EQ(*cw.launch("/b.html", 800, 600, false), "");
  auto pids = cw.pids();
  ASSERT_EQ(pids.size(), 2u);
  cw.killAll();
  // The process ids must be gone as soon as killAll returns; the window ids are polled for, as
  // they may go only when the exits are noticed.
  EXPECT_TRUE(cw.pids().empty());
  EXPECT_TRUE(eventually([&] { return cw.windowIDs().empty(); }));
}

TEST_F(ChildWindowsTest, BringToFrontRestoresAndRaises) {
  auto& cw = make(browser);
  EXPECT_FALSE(cw.bringToFront("awards"));  // nothing open
  ASSERT_EQ(*cw.launch("/awards.html", 800, 600, false), "");
  auto pid = cw.pids().at(0);
  // Both windows belong to the child's process and differ only in id and last flag. Window 8,
  // where that flag is false, is the one to be restored and activated.
  desktop->windows = {{7, pid, true, true}, {8, pid, true, false}};
  desktop->minimized = {8};
  EXPECT_TRUE(cw.bringToFront("awards"));
  EXPECT_EQ(desktop->restored, (std::vector<std::uint64_t>{8}));
  EXPECT_EQ(desktop->active, 8u);

  desktop->active = 0;
  // The result has to come from the window that is active afterwards, not from the request having
  // been made.
  desktop->refuse = true;
  EXPECT_FALSE(cw.bringToFront("awards"));
}

// The same on a real X desktop: child "browsers" that each show a window.
TEST_F(ChildWindowsTest, BringToFrontActivatesTheChildWindowOnAnXDesktop) {
  platform::testing::XSession x;
  if (!x.skipReason().empty()) GTEST_SKIP() << x.skipReason();
  ASSERT_EQ(x.error(), "");
  // The child browsers find the display where a browser would.
  const char* was = std::getenv("DISPLAY");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> savedDisplay = was ? std::optional<std::string>(was) : std::nullopt;
  ::setenv("DISPLAY", x.display().c_str(), 1);
  // Declared after the X session, so it is destroyed before it, also when an assertion leaves the
  // test early: the children end while their display still exists.
  struct Restore {
    std::unique_ptr<ChildWindows>& windows;
    std::optional<std::string> display;
    ~Restore() {  // before the X server goes
      windows.reset();
      if (display) ::setenv("DISPLAY", display->c_str(), 1);
      else ::unsetenv("DISPLAY");
    }
  } restore{windows, savedDisplay};
  auto opened = platform::openX11WindowSystem(x.display(), {});
  ASSERT_TRUE(opened) << opened.error().message();
  std::shared_ptr<platform::WindowSystem> ws = std::move(*opened);
  windows = std::make_unique<ChildWindows>(hooks, ws);
  windows->setBrowser({VORQ_X11_TEST_WINDOW, {}, 8123, (dir / "run").string()});

  std::map<std::string, std::uint64_t> win;
  for (const std::string id : {"awards", "notes"}) {
    const auto before = windows->pids();
    ASSERT_EQ(*windows->launch("/" + id + ".html", 400, 300, false), "");
    std::uint32_t pid = 0;
    // The new child's process is the one id that was not listed before the launch.
    for (auto p : windows->pids()) pid = std::ranges::find(before, p) == before.end() ? p : pid;
    ASSERT_TRUE(platform::testing::XSession::waitFor(20s, [&] {
      for (const auto& w : ws->topLevelWindows()) {
        if (w.pid == pid) win[id] = w.id;
      }
      return win[id] != 0;
    })) << id << " (pid " << pid << ") not listed\n" << x.diagnose();
  }
  // The window manager focuses the newest window by itself; that must have
  // happened before raising, or it could undo the raise.
  ASSERT_TRUE(platform::testing::XSession::waitFor(20s, [&] { return ws->activeWindow() == win["notes"]; }))
      << x.diagnose();
  // notes has the focus at the start, so each step of this order has to change the active window.
  // The root window's property is read as well, as a check apart from the answer of bringToFront.
  for (const std::string id : {"awards", "notes", "awards"}) {
    bool raised = false;
    for (int i = 0; i < 2 && !raised; ++i) raised = windows->bringToFront(id);  // a starved machine's slow answer
    EXPECT_TRUE(raised) << id;
    EXPECT_EQ(x.windowProp(x.root(), "_NET_ACTIVE_WINDOW"), win[id]) << id;
  }
}

}  // namespace
}  // namespace vorq::app
