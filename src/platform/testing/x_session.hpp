#pragma once
// Test support: a private X server (Xvfb) with a window manager that follows
// EWMH (openbox), windows of spawned processes on it, and a connection of its
// own to read what other clients wrote. Include it after every other header:
// Xlib's macros (None, Status, Bool) clash with C++ names.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/spawn.hpp"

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
    probe_ = XOpenDisplay(display_.c_str());
    if (!probe_) {
      error_ = "cannot connect to Xvfb at " + display_;
      return;
    }
    auto wm = startProcess({"env", "DISPLAY=" + display_, "HOME=" + dir_.string(), "openbox", "--sm-disable"},
                           {.newProcessGroup = true, .discardOutput = true});
    if (!wm) {
      error_ = "openbox did not start: " + wm.error().message();
      return;
    }
    wm_ = *wm;
    if (!waitFor(20s, [&] { return windowProp(root(), "_NET_SUPPORTING_WM_CHECK") != 0 || !wm_->running(); }) ||
        !wm_->running()) {
      error_ = "openbox did not take over the display";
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
    auto p = startProcess({"env", "DISPLAY=" + display_, VORQ_X11_TEST_WINDOW},
                          {.newProcessGroup = true, .discardOutput = true});
    if (!p) return nullptr;
    windows_.push_back(*p);
    return *p;
  }

  // Ends the X server (and the session's own clients) now.
  void stopServer() {
    for (auto& p : windows_) p->terminate(std::chrono::milliseconds(500));
    if (wm_) wm_->terminate(std::chrono::milliseconds(500));
    if (probe_) XCloseDisplay(probe_);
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

  std::string skip_, error_, display_;
  std::filesystem::path dir_;
  std::shared_ptr<Process> xvfb_, wm_;
  std::vector<std::shared_ptr<Process>> windows_;
  Display* probe_ = nullptr;
};

}  // namespace vorq::platform::testing
