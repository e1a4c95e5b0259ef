#pragma once
// Test support: a private X server (Xvfb) with a window manager that follows
// EWMH (openbox), windows of spawned processes on it, and a connection of its
// own to read what other clients wrote. Include it after every other header:
// Xlib's macros (None, Status, Bool) clash with C++ names.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/spawn.hpp"
#include "util/fileio.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vorq::platform::testing {

class XSession {
 public:
  XSession() {
    using namespace std::chrono_literals;
    for (const char* prog : {"Xvfb", "openbox"}) {
      if (!onPath(prog)) {
        skip_ = std::string(prog) + " is not installed (scripts/install-deps installs it); X11 desktop test skipped";
        return;
      }
    }
    dir_ = std::filesystem::temp_directory_path() / ("xsession-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
    const std::string numberFile = (dir_ / "display").string();
    // Xvfb picks a free display number and writes it to descriptor 3 once it
    // accepts connections.
    auto x = startProcess({"sh", "-c", "exec Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>\"$1\"", "sh",
                           numberFile},
                          {.newProcessGroup = true, .discardOutput = true});
    if (!x) {
      error_ = "Xvfb did not start: " + x.error().message();
      return;
    }
    xvfb_ = *x;
    std::string number;
    if (!waitFor(20s, [&] {
          std::ifstream in(numberFile);
          std::string line;
          if (std::getline(in, line) && !in.eof()) number = line;
          return !number.empty() || !xvfb_->running();
        }) ||
        number.empty()) {
      error_ = "Xvfb did not report its display";
      return;
    }
    display_ = ":" + number;
    // Reading a window that went away meanwhile is expected on this
    // connection; Xlib's default handler would end the test program.
    if (auto previous = XSetErrorHandler(&XSession::onError); previous != &XSession::onError) nextHandler() = previous;
    probe_ = XOpenDisplay(display_.c_str());
    probeDisplay() = probe_;
    if (!probe_) {
      error_ = "cannot connect to Xvfb at " + display_;
      return;
    }
    auto wm = startLogged("openbox", {"env", "DISPLAY=" + display_, "HOME=" + dir_.string(), "openbox",
                                      "--sm-disable"});
    if (!wm) {
      error_ = "openbox did not start: " + wm.error().message();
      return;
    }
    wm_ = *wm;
    startNudging();
    if (!waitFor(60s, [&] { return windowProp(root(), "_NET_SUPPORTING_WM_CHECK") != 0 || !wm_->running(); }) ||
        !wm_->running()) {
      error_ = "openbox did not take over the display\n" + diagnose();
      return;
    }
    // The window manager names itself before it has read its configuration
    // and theme; a window of ours that it lists, and that is gone again,
    // shows it is handling requests, so no test's own wait includes the
    // window manager's start.
    auto probe = openWindow();
    if (!probe) {
      error_ = "the test window program did not start";
      return;
    }
    const auto probePid = static_cast<long>(probe->pid());
    if (!waitFor(60s, [&] { return clientWithPid(probePid) != 0; })) {
      error_ = "openbox did not manage a window within 60 s\n" + diagnose();
      return;
    }
    probe->terminate(std::chrono::milliseconds(500));
    windows_.pop_back();
    if (!waitFor(60s, [&] { return clientWithPid(probePid) == 0; })) {
      error_ = "openbox did not drop a closed window within 60 s\n" + diagnose();
    }
  }
  ~XSession() {
    stopServer();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // Why the session was not started on purpose (programs absent), or "".
  const std::string& skipReason() const { return skip_; }
  // Why it failed to start although the programs are there, or "".
  const std::string& error() const { return error_; }
  const std::string& display() const { return display_; }

  // Starts a process that shows one window on this display.
  std::shared_ptr<Process> openWindow() {
    auto p = startLogged("window-" + std::to_string(windowsStarted_++),
                         {"env", "DISPLAY=" + display_, VORQ_X11_TEST_WINDOW});
    if (!p) return nullptr;
    windows_.push_back(*p);
    return *p;
  }

  // The managed window that names the process, or 0.
  Window clientWithPid(long pid) {
    for (long w : longs(root(), "_NET_CLIENT_LIST")) {
      auto p = longs(static_cast<Window>(w), "_NET_WM_PID");
      if (!p.empty() && p[0] == pid) return static_cast<Window>(w);
    }
    return 0;
  }

  // What a failed wait on this desktop needs for its diagnosis: the
  // processes, what they printed, the windows the window manager lists and
  // every window on the root.
  std::string diagnose() {
    std::string out = "X session " + display_ + ":";
    auto state = [](const std::shared_ptr<Process>& p) -> std::string {
      if (!p) return "not started";
      auto st = p->waitFor(std::chrono::milliseconds(0));
      return "pid " + std::to_string(p->pid()) + (st ? " ended with " + std::to_string(*st) : " running");
    };
    out += "\n  Xvfb: " + state(xvfb_) + "\n  openbox: " + state(wm_);
    for (std::size_t i = 0; i < windows_.size(); ++i) out += "\n  window " + std::to_string(i) + ": " + state(windows_[i]);
    if (probe_ && xvfb_ && xvfb_->running()) {
      out += "\n  _NET_SUPPORTING_WM_CHECK " + std::to_string(windowProp(root(), "_NET_SUPPORTING_WM_CHECK"));
      out += "\n  _NET_CLIENT_LIST:";
      for (long w : longs(root(), "_NET_CLIENT_LIST")) out += " " + describeWindow(static_cast<Window>(w));
      out += "\n  root children (frames and unmanaged windows):";
      Window rootRet = 0, parent = 0, *children = nullptr;
      unsigned int n = 0;
      if (XQueryTree(probe_, root(), &rootRet, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; ++i) out += " " + describeWindow(children[i]);
        if (children) XFree(children);
      }
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
      if (entry.path().extension() != ".log") continue;
      std::string text = util::ReadFileBytes(entry.path()).value_or("");
      if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
      if (!text.empty()) out += "\n  " + entry.path().filename().string() + ":\n" + text;
    }
    return out;
  }

  // Ends the X server (and the session's own clients) now.
  void stopServer() {
    stopNudging();  // its connection must close before the server goes
    for (auto& p : windows_) p->terminate(std::chrono::milliseconds(500));
    if (wm_) wm_->terminate(std::chrono::milliseconds(500));
    if (probe_) XCloseDisplay(probe_);
    if (probeDisplay() == probe_) probeDisplay() = nullptr;
    probe_ = nullptr;
    if (xvfb_) xvfb_->terminate(std::chrono::milliseconds(2000));
  }

  Window root() const { return DefaultRootWindow(probe_); }

  // A property of 32-bit items as another client sees it (empty when absent).
  std::vector<long> longs(Window w, const char* prop) {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(probe_, w, XInternAtom(probe_, prop, False), 0, 1 << 20, False, AnyPropertyType,
                           &actual, &format, &n, &after, &data) == Success &&
        data && format == 32) {
      out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
    }
    if (data) XFree(data);
    return out;
  }
  // Replaces a property of cardinals, as another client would.
  void setCardinals(Window w, const char* prop, const std::vector<long>& items) {
    XChangeProperty(probe_, w, XInternAtom(probe_, prop, False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
    XSync(probe_, False);
  }
  // Counts the changes of a window's properties from now on.
  void watchProperties(Window w) {
    XSelectInput(probe_, w, PropertyChangeMask);
    XSync(probe_, False);
  }
  // The changes of `prop` on a watched window since the last call: those
  // of every request the server took before this call.
  int propertyChanges(Window w, const char* prop) {
    XSync(probe_, False);
    const Atom a = XInternAtom(probe_, prop, False);
    int n = 0;
    XEvent e{};
    while (XCheckTypedWindowEvent(probe_, w, PropertyNotify, &e)) n += e.xproperty.atom == a ? 1 : 0;
    return n;
  }
  Window windowProp(Window w, const char* prop) {
    auto v = longs(w, prop);
    return v.empty() ? 0 : static_cast<Window>(v[0]);
  }
  std::string windowClass(Window w) {
    XClassHint h{};
    std::string out;
    if (XGetClassHint(probe_, w, &h)) {
      if (h.res_class) out = h.res_class;
      XFree(h.res_name);
      XFree(h.res_class);
    }
    return out;
  }
  // Minimises a window the way a user's click on its button does.
  void iconify(Window w) {
    XIconifyWindow(probe_, w, DefaultScreen(probe_));
    XSync(probe_, False);
  }

  template <class F>
  static bool waitFor(std::chrono::milliseconds limit, F done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  }

 private:
  static Display*& probeDisplay() {
    static Display* d = nullptr;
    return d;
  }
  static XErrorHandler& nextHandler() {
    static XErrorHandler h = nullptr;
    return h;
  }
  // The error handler is process-wide: errors of other connections go on to
  // the handler that was there before.
  static int onError(Display* d, XErrorEvent* e) {
    if (d == probeDisplay()) return 0;
    return nextHandler() ? nextHandler()(d, e) : 0;
  }

  static bool onPath(const std::string& prog) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
      const auto end = dirs.find(':', start);
      const std::string d = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!d.empty() && ::access((d + "/" + prog).c_str(), X_OK) == 0) return true;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return false;
  }

  // openbox waits for its X connection's socket to become readable, and an
  // event Xlib has already read into its queue during one of openbox's own
  // round trips (a window's map request, say) then waits for the next event
  // to arrive: the window stays unmanaged, for ever on an idle display. A
  // property change on the root window every 50 ms is such a next event.
  // Its own connection, opened and closed on this thread: Xlib's shared state
  // is not locked (no XInitThreads), only each connection's use is.
  void startNudging() {
    nudgeDisplay_ = XOpenDisplay(display_.c_str());
    if (!nudgeDisplay_) return;
    const Atom nudge = XInternAtom(nudgeDisplay_, "_VORQ_TEST_NUDGE", False);
    nudger_ = std::thread([this, d = nudgeDisplay_, nudge] {
      std::unique_lock lock(nudgeMu_);
      for (long n = 0; !stopNudge_; ++n) {
        XChangeProperty(d, DefaultRootWindow(d), nudge, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&n), 1);
        XFlush(d);
        nudgeCv_.wait_for(lock, std::chrono::milliseconds(50), [&] { return stopNudge_; });
      }
    });
  }
  void stopNudging() {
    {
      std::lock_guard lock(nudgeMu_);
      stopNudge_ = true;
    }
    nudgeCv_.notify_all();
    if (nudger_.joinable()) nudger_.join();
    if (nudgeDisplay_) XCloseDisplay(nudgeDisplay_);
    nudgeDisplay_ = nullptr;
  }

  // Starts a process whose output goes to <name>.log in the session folder.
  util::Result<std::shared_ptr<Process>> startLogged(const std::string& name, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"sh", "-c", "f=$1; shift; exec \"$@\" >\"$f\" 2>&1", "sh",
                               (dir_ / (name + ".log")).string()});
    return startProcess(argv, {.newProcessGroup = true});
  }

  std::string describeWindow(Window w) {
    XWindowAttributes attrs{};
    const bool ok = XGetWindowAttributes(probe_, w, &attrs);
    auto pid = longs(w, "_NET_WM_PID");
    auto st = longs(w, "WM_STATE");
    char buf[160];
    std::snprintf(buf, sizeof buf, "[0x%lx pid %ld wm_state %ld map %d%s]", static_cast<unsigned long>(w),
                  pid.empty() ? 0L : pid[0], st.empty() ? -1L : st[0], ok ? attrs.map_state : -1,
                  ok && attrs.override_redirect ? " override" : "");
    return buf;
  }

  std::string skip_, error_, display_;
  std::filesystem::path dir_;
  std::shared_ptr<Process> xvfb_, wm_;
  std::vector<std::shared_ptr<Process>> windows_;
  int windowsStarted_ = 0;
  Display* nudgeDisplay_ = nullptr;
  std::thread nudger_;
  std::mutex nudgeMu_;
  std::condition_variable nudgeCv_;
  bool stopNudge_ = false;
  Display* probe_ = nullptr;
};

}  // namespace vorq::platform::testing
