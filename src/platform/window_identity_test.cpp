#include "platform/window_identity.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace vorq::platform {
namespace {

using namespace std::chrono_literals;

// A desktop whose windows the test lists; it counts what is written to them.
class FakeDesktop : public WindowSystem {
 public:
  std::vector<TopWindow> topLevelWindows() override {
    std::lock_guard l(mu);
    return windows;
  }
  bool isMinimized(std::uint64_t w) override { return minimized.contains(w); }
  void restore(std::uint64_t w) override { minimized.erase(w); }
  void activate(std::uint64_t w) override { active = refuseFocus ? active : w; }
  std::uint64_t activeWindow() override { return active; }
  void setIcons(std::uint64_t w) override {
    std::lock_guard l(mu);
    ++icons[w];
  }
  bool applyIdentity(std::uint64_t w) override {
    std::lock_guard l(mu);
    ++identity[w];
    return !refuseIdentity;
  }
  int iconCount(std::uint64_t w) {
    std::lock_guard l(mu);
    return icons[w];
  }
  std::mutex mu;
  std::vector<TopWindow> windows;
  std::map<std::uint64_t, int> icons, identity;
  std::set<std::uint64_t> minimized;
  std::uint64_t active = 0;
  bool refuseIdentity = false, refuseFocus = false;
};

const std::vector<ProcInfo> kSnapshot = {
    {1, 0, "init"},
    {100, 1, "chromium"},   // the main browser
    {101, 100, "chromium"}, // its renderer
    {102, 101, "chromium"}, // a grandchild
    {200, 1, "chromium"},   // a browser we did not start, on our profile
    {300, 1, "chromium"},   // the user's own browser
    {400, 1, "Chromium"},   // on another instance's port
};

std::string commandLineOf(std::uint32_t pid) {
  switch (pid) {
    case 200: return "chromium --user-data-dir=/run/vorq/vorqlogger-logentry-8080";
    case 300: return "chromium --user-data-dir=/home/op/.config/chromium";
    case 400: return "chromium --user-data-dir=/run/vorq/vorqlogger-chrome-8081";
    default: return "";
  }
}

TEST(WindowIdentity, ProcessSetTakesDescendantsAndProfileMatches) {
  auto set = expandDescendants(kSnapshot, {100});
  EXPECT_EQ(set, (std::set<std::uint32_t>{100, 101, 102}));
  addCmdlineMatches(set, kSnapshot, "CHROMIUM", "/run/vorq/vorqlogger-", "-8080", commandLineOf);
  EXPECT_EQ(set, (std::set<std::uint32_t>{100, 101, 102, 200}));
  auto none = expandDescendants(kSnapshot, {});
  addCmdlineMatches(none, kSnapshot, "", "/run/vorq/vorqlogger-", "-8080", commandLineOf);
  EXPECT_TRUE(none.empty());  // no browser: nothing to stamp
}

TEST(WindowIdentity, StampsIdentityThreeTimesAndIconsEveryPass) {
  FakeDesktop d;
  d.windows = {{1, 101, true, false}, {2, 200, true, false}, {3, 300, true, false}, {4, 102, false, false}};
  std::vector<std::uint32_t> listed = {100};
  WindowIdentity wi(d, {.processList = [&] { return listed; },
                        .browserExe = "chromium",
                        .profilePrefix = "/run/vorq/vorqlogger-",
                        .portSuffix = "-8080",
                        .snapshot = [] { return kSnapshot; },
                        .commandLine = commandLineOf});
  for (int i = 0; i < 5; ++i) wi.applyPass();
  EXPECT_EQ(d.icons[1], 5);
  EXPECT_EQ(d.icons[2], 5);
  EXPECT_EQ(d.icons[3], 0);  // the user's own browser is left alone
  EXPECT_EQ(d.icons[4], 0);  // hidden windows too
  EXPECT_EQ(d.identity[1], 3);
  EXPECT_EQ(wi.stampCount(1), 3);

  // A window that leaves the desktop is forgotten; when the handle comes
  // back it starts again at 0.
  d.windows = {{2, 200, true, false}};
  wi.applyPass();
  EXPECT_EQ(wi.stampCount(1), 0);
  d.windows.push_back({1, 101, true, false});
  wi.applyPass();
  EXPECT_EQ(wi.stampCount(1), 1);

  // A refused write is retried on later passes.
  d.refuseIdentity = true;
  d.windows.push_back({9, 102, true, false});
  wi.applyPass();
  EXPECT_EQ(wi.stampCount(9), 0);
  d.refuseIdentity = false;
  wi.applyPass();
  EXPECT_EQ(wi.stampCount(9), 1);
}

TEST(WindowIdentity, ForgetsAllWhenNoProgramProcessIsLeft) {
  FakeDesktop d;
  d.windows = {{1, 100, true, false}};
  std::vector<std::uint32_t> listed = {100};
  WindowIdentity wi(d, {.processList = [&] { return listed; }, .snapshot = [] { return kSnapshot; },
                        .commandLine = commandLineOf});
  wi.applyPass();
  EXPECT_EQ(wi.trackedWindows(), 1u);
  listed.clear();
  // The next burst places the processes afresh: none is the program's.
  util::OneSlotSignal refresh;
  wi.burst({}, refresh, {.gap = 1ms, .quietPasses = 1, .maxPasses = 5});
  EXPECT_EQ(wi.trackedWindows(), 0u);
}

TEST(WindowIdentity, ABurstEndsWhenNothingNewComesAndReadsTheProcessTableOnlyForNewWindows) {
  FakeDesktop d;
  d.windows = {{1, 101, true, false}, {3, 300, true, false}};
  int reads = 0;
  WindowIdentity wi(d, {.processList = [] { return std::vector<std::uint32_t>{100}; },
                        .browserExe = "chromium",
                        .profilePrefix = "/run/vorq/vorqlogger-",
                        .portSuffix = "-8080",
                        .snapshot = [&] { ++reads; return kSnapshot; },
                        .commandLine = commandLineOf});
  util::OneSlotSignal refresh;
  const WindowIdentity::Timing t{.gap = 1ms, .quietPasses = 4, .maxPasses = 50};
  // Three passes write the identity of window 1, then four quiet ones end
  // the burst; the process table is read once, when both windows are new.
  wi.burst({}, refresh, t);
  EXPECT_EQ(wi.passes(), 7u);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(d.identity[1], 3);
  EXPECT_EQ(d.icons[1], 7);
  EXPECT_EQ(d.icons[3], 0);  // the user's own browser is left alone

  // A window of a process not placed yet is looked up, and is news.
  d.windows.push_back({2, 200, true, false});
  EXPECT_TRUE(wi.applyPass());
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(wi.stampCount(2), 1);
  // A further window of a process already placed costs no look-up.
  d.windows.push_back({4, 101, true, false});
  EXPECT_TRUE(wi.applyPass());
  EXPECT_EQ(reads, 2);
  // A process that stopped showing windows is placed afresh when it shows
  // one again (its id may belong to another program by then).
  const auto all = d.windows;
  d.windows = {{1, 101, true, false}};
  wi.applyPass();
  EXPECT_EQ(reads, 2);
  d.windows = all;
  wi.applyPass();
  EXPECT_EQ(reads, 3);

  // A signal during a burst starts it over, with the processes placed afresh.
  refresh.Send();
  wi.burst({}, refresh, t);
  EXPECT_EQ(reads, 5);
  EXPECT_EQ(wi.stampCount(2), 3);

  // Windows that keep coming cannot keep a burst going for ever.
  std::uint64_t next = 100;
  WindowIdentity busy(d, {.processList = [] { return std::vector<std::uint32_t>{100}; },
                          .snapshot = [] { return kSnapshot; }, .commandLine = commandLineOf});
  FakeDesktop* desk = &d;
  WindowIdentity::Timing bounded{.gap = 1ms, .quietPasses = 4, .maxPasses = 10};
  std::jthread churn([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      {
        std::lock_guard l(desk->mu);
        desk->windows = {{next++, 101, true, false}};
      }
      std::this_thread::sleep_for(100us);
    }
  });
  busy.burst({}, refresh, bounded);
  EXPECT_LE(busy.passes(), 10u);
  churn.request_stop();
  churn.join();

  // At start the passes run their full count even when nothing is new, so
  // a window that registers from a browser the program did not start is
  // met within them; a desktop with no window of the program costs only
  // the listing.
  d.windows = {{3, 300, true, false}};
  WindowIdentity start(d, {.processList = [] { return std::vector<std::uint32_t>{}; },
                           .snapshot = [] { return kSnapshot; }, .commandLine = commandLineOf});
  start.burst({}, refresh, t, 12);
  EXPECT_EQ(start.passes(), 12u);
  EXPECT_EQ(start.trackedWindows(), 0u);
}

TEST(WindowIdentity, AfterABurstPassesSparselyWithoutReadingTheProcessTableAgain) {
  FakeDesktop d;
  d.windows = {{1, 100, true, false}, {3, 300, true, false}};
  std::atomic<int> reads = 0;
  WindowIdentity wi(d, {.processList = [] { return std::vector<std::uint32_t>{100}; },
                        .snapshot = [&] { ++reads; return kSnapshot; },
                        .commandLine = commandLineOf});
  util::OneSlotSignal refresh;
  const WindowIdentity::Timing t{.gap = 5ms, .quietPasses = 2, .maxPasses = 50, .startPasses = 6, .idle = 20ms};
  // The start burst (six passes at least, though the last three meet
  // nothing new), then sparse passes that keep the icon on the window for
  // as long as the task runs.
  std::jthread task([&](std::stop_token stop) { wi.run(stop, refresh, t); });
  for (int i = 0; i < 2000 && d.iconCount(1) < 12; ++i) std::this_thread::sleep_for(5ms);
  task.request_stop();  // ends the wait at once
  task.join();
  EXPECT_GE(d.iconCount(1), 12);
  EXPECT_EQ(d.identity[1], 3);
  // Only the burst's first pass met windows it did not know.
  EXPECT_EQ(reads, 1);
}

TEST(FindVisibleTopWindow, FirstVisibleUnownedWindowOfTheProcess) {
  FakeDesktop d;
  d.windows = {{1, 5, false, false}, {2, 5, true, true}, {3, 6, true, false}, {4, 5, true, false},
               {5, 5, true, false}};
  EXPECT_EQ(findVisibleTopWindow(d, 5), 4u);
  EXPECT_EQ(findVisibleTopWindow(d, 7), 0u);
}

}  // namespace
}  // namespace vorq::platform
