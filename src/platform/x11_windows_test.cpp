#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "platform/proctable.hpp"
#include "platform/window_identity.hpp"
#include "platform/windows.hpp"
// Last: Xlib's macros.
#include "platform/testing/x_session.hpp"

namespace vorq::platform {
namespace {

using namespace std::chrono_literals;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DecodePNG, GivesARGBPixelsOrAClearError) {
  auto icon = decodePNG(readFile(std::string(VORQ_SOURCE_DIR) + "/frontend/favicon-48.png"));
  ASSERT_TRUE(icon) << icon.error().message();
  EXPECT_EQ(icon->width, 48u);
  EXPECT_EQ(icon->height, 48u);
  ASSERT_EQ(icon->argb.size(), 48u * 48u);
  EXPECT_EQ(icon->argb[0] >> 24, 0xFFu);  // no alpha channel: opaque

  for (std::string bad : {std::string("not a png"), std::string(), readFile(std::string(VORQ_SOURCE_DIR) +
                                                                            "/frontend/favicon-48.png").substr(0, 60)}) {
    auto r = decodePNG(bad);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("not a readable PNG image") ||
                r.error().message().starts_with("PNG image could not be decoded"))
        << r.error().message();
  }
}

// Restores an environment variable when the test ends.
struct EnvGuard {
  explicit EnvGuard(const char* name) : name(name) {
    if (const char* v = std::getenv(name)) saved = v;
  }
  ~EnvGuard() {
    if (saved) ::setenv(name, saved->c_str(), 1);
    else ::unsetenv(name);
  }
  const char* name;
  std::optional<std::string> saved;
};

TEST(WindowSystem, WithoutAnXDisplayThereIsNoWindowSystem) {
  EnvGuard d("DISPLAY"), w("WAYLAND_DISPLAY");
  ::unsetenv("DISPLAY");
  ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);  // a Wayland-only session
  auto ws = openWindowSystem();
  EXPECT_FALSE(ws->available());
  EXPECT_TRUE(ws->topLevelWindows().empty());
  EXPECT_FALSE(raiseWindow(*ws, 42));
  EXPECT_FALSE(openX11WindowSystem("127.0.0.1:59999", {}));  // nothing listens there
}

TEST(X11Desktop, FindsStampsAndActivatesTheWindowsOfProgramProcesses) {
  testing::XSession x;
  if (!x.skipReason().empty()) GTEST_SKIP() << x.skipReason();
  ASSERT_EQ(x.error(), "");
  auto icon = decodePNG(readFile(std::string(VORQ_SOURCE_DIR) + "/frontend/favicon-48.png"));
  ASSERT_TRUE(icon);
  auto opened = openX11WindowSystem(x.display(), {*icon});
  ASSERT_TRUE(opened) << opened.error().message();
  WindowSystem& ws = **opened;
  EXPECT_TRUE(ws.available());

  auto ours = x.openWindow();
  auto other = x.openWindow();  // not one of the program's processes
  ASSERT_TRUE(ours && other);
  std::uint64_t win = 0, otherWin = 0;
  ASSERT_TRUE(testing::XSession::waitFor(20s, [&] {
    win = findVisibleTopWindow(ws, static_cast<std::uint32_t>(ours->pid()));
    otherWin = findVisibleTopWindow(ws, static_cast<std::uint32_t>(other->pid()));
    return win != 0 && otherWin != 0;
  })) << x.diagnose();

  WindowIdentity identity(ws, {.processList = [&] { return std::vector<std::uint32_t>{
                                                      static_cast<std::uint32_t>(ours->pid())}; }});
  identity.applyPass();
  const auto iconProp = x.longs(win, "_NET_WM_ICON");
  ASSERT_EQ(iconProp.size(), 2u + 48 * 48);
  EXPECT_EQ(iconProp[0], 48);
  EXPECT_EQ(iconProp[1], 48);
  EXPECT_EQ(static_cast<std::uint32_t>(iconProp[2]), icon->argb[0]);
  EXPECT_EQ(x.windowClass(win), "VORQ.Logger.v2");
  EXPECT_EQ(identity.stampCount(win), 1);
  EXPECT_NE(x.longs(otherWin, "_NET_WM_ICON"), iconProp);  // the window manager may give it a default one
  EXPECT_EQ(x.windowClass(otherWin), "X11TestWindow");

  // The icon in place is left alone: a pass writes nothing (every write
  // wakes the window manager and the task bar). The identity write syncs
  // the program's connection, so the server has taken every pass's requests.
  x.watchProperties(win);
  identity.applyPass();
  identity.applyPass();
  ws.applyIdentity(win);
  EXPECT_EQ(x.propertyChanges(win, "_NET_WM_ICON"), 0);

  // An icon that something else put on the window is replaced by a later
  // pass (the change reaches the program as an event, which may come a
  // moment after the write).
  x.setCardinals(win, "_NET_WM_ICON", {1, 1, 0xFF00FF00});
  EXPECT_TRUE(testing::XSession::waitFor(10s, [&] {
    identity.applyPass();
    return x.longs(win, "_NET_WM_ICON") == iconProp;
  }));
  x.setCardinals(win, "_NET_WM_ICON", {});
  EXPECT_TRUE(testing::XSession::waitFor(10s, [&] {
    identity.applyPass();
    return x.longs(win, "_NET_WM_ICON") == iconProp;
  }));

  // Minimised behind another window: raising restores and activates it.
  ASSERT_TRUE(testing::XSession::waitFor(10s, [&] {
    ws.activate(otherWin);
    return ws.activeWindow() == otherWin;
  })) << x.diagnose();
  x.iconify(win);
  ASSERT_TRUE(testing::XSession::waitFor(10s, [&] { return ws.isMinimized(win); })) << x.diagnose();
  bool raised = false;
  // The window manager answers within the raise's own wait on any machine
  // but a starved one; a second try covers that.
  for (int i = 0; i < 2 && !raised; ++i) raised = raiseWindow(ws, win);
  EXPECT_TRUE(raised);
  EXPECT_EQ(x.windowProp(x.root(), "_NET_ACTIVE_WINDOW"), win);
  EXPECT_FALSE(ws.isMinimized(win));
  EXPECT_EQ(findVisibleTopWindow(ws, static_cast<std::uint32_t>(ours->pid())), win);

  // A window that is gone is dropped by the next pass; nothing fails.
  ours->terminate();
  ASSERT_TRUE(testing::XSession::waitFor(10s, [&] {
    return findVisibleTopWindow(ws, static_cast<std::uint32_t>(ours->pid())) == 0;
  }));
  identity.applyPass();
  EXPECT_EQ(identity.trackedWindows(), 0u);
}

TEST(X11Desktop, AnXServerThatEndsLeavesAnEmptyDesktopNotAnEndedProgram) {
  testing::XSession x;
  if (!x.skipReason().empty()) GTEST_SKIP() << x.skipReason();
  ASSERT_EQ(x.error(), "");
  auto opened = openX11WindowSystem(x.display(), {});
  ASSERT_TRUE(opened);
  WindowSystem& ws = **opened;
  auto p = x.openWindow();
  ASSERT_TRUE(testing::XSession::waitFor(20s, [&] {
    return findVisibleTopWindow(ws, static_cast<std::uint32_t>(p->pid())) != 0;
  })) << x.diagnose();
  x.stopServer();
  EXPECT_TRUE(ws.topLevelWindows().empty());
  EXPECT_FALSE(ws.applyIdentity(1));
  EXPECT_EQ(ws.activeWindow(), 0u);
  opened->reset();  // closing the lost connection is safe too
}

}  // namespace
}  // namespace vorq::platform
