// The X11 desktop: the managed top-level windows as the window manager lists
// them (EWMH), their process ids, raising and activating one, and writing the
// program's icon and class onto the windows of its browser processes.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "platform/desktop.hpp"
#include "platform/windows.hpp"
#include "util/mutex.hpp"

// Xlib defines macros (None, Status, Bool, Success...) that clash with C++
// names: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vorq::platform {

namespace {

// Errors of requests on windows that went away meanwhile are expected; they
// are counted (so a write can tell whether it took) instead of ending the
// program as Xlib's default handler does.
std::atomic<unsigned long> gXErrors{0};
int countXError(Display*, XErrorEvent*) {
  gXErrors.fetch_add(1, std::memory_order_relaxed);
  return 0;
}
// A lost connection (the X server ended) makes the desktop empty rather than
// ending the program; the exit handler below marks the connection dead.
int quietIOError(Display*) { return 0; }

constexpr long kNormalState = 1;
constexpr long kIconicState = 3;
// _NET_ACTIVE_WINDOW's source indication for a request made on the user's
// behalf by a tool (not by the window's own application), which window
// managers honour without focus-stealing prevention.
constexpr long kSourcePager = 2;

class X11Windows final : public WindowSystem {
 public:
  X11Windows(Display* d, std::vector<IconImage> icons) : d_(d), root_(DefaultRootWindow(d)) {
    XSetIOErrorExitHandler(d_, &X11Windows::connectionLost, this);
    for (const auto& img : icons) {
      if (img.argb.size() != static_cast<std::size_t>(img.width) * img.height) continue;
      icon_.push_back(static_cast<long>(img.width));
      icon_.push_back(static_cast<long>(img.height));
      for (auto px : img.argb) icon_.push_back(static_cast<long>(px));
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) host_ = host;
    const char* names[] = {"_NET_SUPPORTING_WM_CHECK",
                           "_NET_SUPPORTED",
                           "_NET_CLIENT_LIST",
                           "_NET_CLIENT_LIST_STACKING",
                           "_NET_ACTIVE_WINDOW",
                           "_NET_WM_PID",
                           "_NET_WM_ICON",
                           "_NET_WM_STATE",
                           "_NET_WM_STATE_HIDDEN",
                           "WM_STATE",
                           "UTF8_STRING",
                           "_KDE_NET_WM_DESKTOP_FILE"};
    static_assert(std::size(names) == kAtomCount);
    XInternAtoms(d_, const_cast<char**>(names), kAtomCount, False, a_);
  }
  ~X11Windows() override {
    XCloseDisplay(d_);
  }

  std::vector<TopWindow> topLevelWindows() override {
    util::MutexLock lock(mu_);
    if (dead_) return {};
    std::vector<TopWindow> out;
    std::set<Window> listed;
    for (Window w : clientsLocked()) {
      listed.insert(w);
      // What a window says of its process and owner is set before it is
      // mapped and kept for its life: read once while it is listed.
      // Kept only once the window names its process: it may not have said
      // yet.
      const auto known = fixedOf_.find(w);
      const Fixed f = known != fixedOf_.end() ? known->second : Fixed{pidLocked(w), ownedLocked(w)};
      if (known == fixedOf_.end() && f.pid != 0) fixedOf_.emplace(w, f);
      out.push_back({static_cast<std::uint64_t>(w), f.pid, visibleLocked(w), f.owned});
    }
    // A window no longer listed is read afresh should it come back (or its
    // id be given to another window).
    std::erase_if(iconKept_, [&](Window w) { return !listed.contains(w); });
    std::erase_if(fixedOf_, [&](const auto& kv) { return !listed.contains(kv.first); });
    return out;
  }

  bool isMinimized(std::uint64_t window) override {
    util::MutexLock lock(mu_);
    if (dead_) return false;
    const Window w = window;
    if (wmStateLocked(w) == kIconicState) return true;
    const auto states = longsLocked(w, a_[kNetWmState], XA_ATOM, 64);
    return states && std::ranges::find(*states, static_cast<long>(a_[kNetWmStateHidden])) != states->end();
  }

  void restore(std::uint64_t window) override {
    util::MutexLock lock(mu_);
    if (dead_) return;
    // Mapping an iconic window asks the window manager to make it normal.
    XMapWindow(d_, static_cast<Window>(window));
    XSync(d_, False);
  }

  void activate(std::uint64_t window) override {
    util::MutexLock lock(mu_);
    if (dead_) return;
    const Window w = window;
    if (ewmhLocked() && supportedLocked(a_[kNetActiveWindow])) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = a_[kNetActiveWindow];
      e.xclient.format = 32;
      e.xclient.data.l[0] = kSourcePager;
      e.xclient.data.l[1] = CurrentTime;
      e.xclient.data.l[2] = static_cast<long>(activeLocked());
      XSendEvent(d_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
      // No window manager that takes requests: raise and focus directly.
      XMapRaised(d_, w);
      XSetInputFocus(d_, w, RevertToParent, CurrentTime);
    }
    XSync(d_, False);
  }

  std::uint64_t activeWindow() override {
    util::MutexLock lock(mu_);
    if (dead_) return 0;
    return activeLocked();
  }

  void setIcons(std::uint64_t window) override {
    util::MutexLock lock(mu_);
    if (dead_ || icon_.empty()) return;
    const Window w = window;
    // A window whose icon was found to be the program's and has not changed
    // since costs nothing: the icons are large, and passes come every few
    // seconds for as long as the program runs.
    takeIconChangesLocked();
    if (iconKept_.contains(w)) return;
    // Told of every change from now on, before the read: a change after it
    // cannot go unnoticed.
    XSelectInput(d_, w, PropertyChangeMask);
    // Rewritten only when it differs: every write wakes the window manager
    // and the task bar. A write is itself a change, checked once more by the
    // next pass.
    if (auto now = longsLocked(w, a_[kNetWmIcon], XA_CARDINAL, static_cast<long>(icon_.size()) + 1);
        !now || !sameItems(*now, icon_)) {
      XChangeProperty(d_, w, a_[kNetWmIcon], XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(icon_.data()), static_cast<int>(icon_.size()));
      XFlush(d_);
    }
    iconKept_.insert(w);
  }

  bool applyIdentity(std::uint64_t window) override {
    util::MutexLock lock(mu_);
    if (dead_) return false;
    const Window w = window;
    const auto errorsBefore = gXErrors.load();
    std::string instance = "vorqlogger";
    std::string cls;
    XClassHint hint{};
    if (XGetClassHint(d_, w, &hint)) {
      if (hint.res_name && *hint.res_name) instance = hint.res_name;
      if (hint.res_class) cls = hint.res_class;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    const std::string wanted(kWindowClass);
    if (cls != wanted) {
      XClassHint set{instance.data(), const_cast<char*>(wanted.c_str())};
      XSetClassHint(d_, w, &set);
    }
    // The launcher entry the window belongs to, for desktops that look it up
    // by this property rather than by the class.
    XChangeProperty(d_, w, a_[kKdeDesktopFile], a_[kUtf8String], 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(wanted.data()), static_cast<int>(wanted.size()));
    XSync(d_, False);
    return !dead_ && gXErrors.load() == errorsBefore;
  }

 private:
  // Indexes of a_, in the order of the names interned by the constructor.
  enum AtomIndex {
    kWmCheck, kSupported, kClientList, kClientListStacking, kNetActiveWindow, kNetWmPid, kNetWmIcon, kNetWmState,
    kNetWmStateHidden, kWmState, kUtf8String, kKdeDesktopFile, kAtomCount
  };

  static void connectionLost(Display*, void* self) { static_cast<X11Windows*>(self)->dead_ = true; }

  // Reads the events that came in without waiting for more: property
  // changes of the windows whose icon is watched (the only events this
  // connection asks for). A changed or removed icon is checked again.
  void takeIconChangesLocked() REQUIRES(mu_) {
    while (!dead_ && XPending(d_) > 0) {
      XEvent e{};
      XNextEvent(d_, &e);
      if (e.type == PropertyNotify && e.xproperty.atom == a_[kNetWmIcon]) iconKept_.erase(e.xproperty.window);
    }
  }

  // A property of 32-bit items (window ids, cardinals, atoms), or nothing
  // when the window lacks it or it has another type.
  std::optional<std::vector<long>> longsLocked(Window w, Atom prop, Atom type, long maxItems) REQUIRES(mu_) {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, prop, 0, maxItems, False, type, &actual, &format, &n, &after, &data) != Success) {
      return std::nullopt;
    }
    std::optional<std::vector<long>> out;
    if (data && actual == type && format == 32) {
      const long* items = reinterpret_cast<const long*>(data);
      out.emplace(items, items + n);
    }
    if (data) XFree(data);
    return out;
  }

  std::string stringLocked(Window w, Atom prop) REQUIRES(mu_) {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, prop, 0, 256, False, AnyPropertyType, &actual, &format, &n, &after, &data) !=
        Success) {
      return {};
    }
    std::string out;
    if (data && format == 8) out.assign(reinterpret_cast<const char*>(data), n);
    if (data) XFree(data);
    return out;
  }

  std::optional<Window> windowPropLocked(Window w, Atom prop) REQUIRES(mu_) {
    auto v = longsLocked(w, prop, XA_WINDOW, 1);
    if (!v || v->empty()) return std::nullopt;
    return static_cast<Window>((*v)[0]);
  }

  // A window manager that follows EWMH is running: the check window it names
  // on the root names itself.
  bool ewmhLocked() REQUIRES(mu_) {
    auto check = windowPropLocked(root_, a_[kWmCheck]);
    if (!check || *check == 0) return false;
    auto self = windowPropLocked(*check, a_[kWmCheck]);
    return self && *self == *check;
  }

  bool supportedLocked(Atom a) REQUIRES(mu_) {
    auto list = longsLocked(root_, a_[kSupported], XA_ATOM, 4096);
    return list && std::ranges::find(*list, static_cast<long>(a)) != list->end();
  }

  // The managed top-level windows, top of the stack first.
  std::vector<Window> clientsLocked() REQUIRES(mu_) {
    if (ewmhLocked()) {
      if (auto stack = longsLocked(root_, a_[kClientListStacking], XA_WINDOW, 1 << 16)) {
        return {stack->rbegin(), stack->rend()};
      }
      if (auto list = longsLocked(root_, a_[kClientList], XA_WINDOW, 1 << 16)) return {list->begin(), list->end()};
    }
    // No window manager that lists its clients: the root's children (top
    // first), each replaced by the client window a frame holds.
    std::vector<Window> out;
    Window rootRet = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d_, root_, &rootRet, &parent, &children, &n)) return out;
    for (unsigned int i = n; i-- > 0;) {
      const Window c = children[i];
      if (wmStateLocked(c)) {
        out.push_back(c);
        continue;
      }
      if (const Window inner = clientInsideLocked(c)) {
        out.push_back(inner);
        continue;
      }
      XWindowAttributes attrs{};
      if (XGetWindowAttributes(d_, c, &attrs) && !attrs.override_redirect && attrs.c_class == InputOutput) {
        out.push_back(c);
      }
    }
    if (children) XFree(children);
    return out;
  }

  Window clientInsideLocked(Window frame) REQUIRES(mu_) {
    Window rootRet = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(d_, frame, &rootRet, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n && !found; ++i) {
        if (wmStateLocked(children[i])) found = children[i];
      }
    }
    if (children) XFree(children);
    return found;
  }

  std::optional<long> wmStateLocked(Window w) REQUIRES(mu_) {
    auto v = longsLocked(w, a_[kWmState], a_[kWmState], 2);
    if (!v || v->empty()) return std::nullopt;
    return (*v)[0];
  }

  // The window's process, when the window names one on this machine.
  std::uint32_t pidLocked(Window w) REQUIRES(mu_) {
    auto pid = longsLocked(w, a_[kNetWmPid], XA_CARDINAL, 1);
    if (!pid || pid->empty()) return 0;
    // A window of another machine (a remote client on this display) names a
    // process id that means nothing here.
    const std::string machine = stringLocked(w, XA_WM_CLIENT_MACHINE);
    if (!machine.empty() && !host_.empty() && !sameHost(machine, host_)) return 0;
    return static_cast<std::uint32_t>((*pid)[0]);
  }

  // Xlib hands 32-bit items back in longs, sign-extended on 64-bit systems
  // (an opaque pixel reads back negative): only the 32 bits count.
  static bool sameItems(const std::vector<long>& a, const std::vector<long>& b) {
    return std::ranges::equal(
        a, b, [](long x, long y) { return static_cast<std::uint32_t>(x) == static_cast<std::uint32_t>(y); });
  }

  static bool sameHost(const std::string& a, const std::string& b) {
    auto shortName = [](const std::string& h) { return h.substr(0, h.find('.')); };
    return a == b || shortName(a) == shortName(b);
  }

  // Shown or minimised (a minimised window counts as visible, as it does on
  // the task bar); a withdrawn window does not.
  bool visibleLocked(Window w) REQUIRES(mu_) {
    if (auto st = wmStateLocked(w)) return *st == kNormalState || *st == kIconicState;
    XWindowAttributes attrs{};
    return XGetWindowAttributes(d_, w, &attrs) && attrs.map_state == IsViewable;
  }

  bool ownedLocked(Window w) REQUIRES(mu_) {
    Window owner = 0;
    return XGetTransientForHint(d_, w, &owner) && owner != 0 && owner != root_;
  }

  std::uint64_t activeLocked() REQUIRES(mu_) {
    if (ewmhLocked() && supportedLocked(a_[kNetActiveWindow])) {
      auto active = windowPropLocked(root_, a_[kNetActiveWindow]);
      return active ? *active : 0;
    }
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    if (focus == None || focus == PointerRoot) return 0;
    // The focus may sit on a child of the client window: walk up to the
    // client (the window with WM_STATE) or the child of the root.
    for (Window w = focus;;) {
      if (wmStateLocked(w)) return w;
      Window rootRet = 0, parent = 0, *children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(d_, w, &rootRet, &parent, &children, &n)) return 0;
      if (children) XFree(children);
      if (parent == root_ || parent == 0) return w;
      w = parent;
    }
  }

  util::Mutex mu_;  // one request at a time on the connection
  Display* d_ PT_GUARDED_BY(mu_);
  Window root_;
  Atom a_[kAtomCount] = {};
  std::vector<long> icon_;  // _NET_WM_ICON: width, height, pixels, per image
  // Windows that carry the program's icon, unchanged since it was checked.
  std::set<Window> iconKept_ GUARDED_BY(mu_);
  struct Fixed {
    std::uint32_t pid = 0;
    bool owned = false;
  };
  std::map<Window, Fixed> fixedOf_ GUARDED_BY(mu_);  // of the listed windows that name their process
  std::string host_;
  std::atomic<bool> dead_{false};
};

}  // namespace

util::Result<std::unique_ptr<WindowSystem>> openX11WindowSystem(const std::string& display,
                                                                std::vector<IconImage> icons) {
  static std::once_flag handlersOnce;
  std::call_once(handlersOnce, [] {
    XSetErrorHandler(countXError);
    XSetIOErrorHandler(quietIOError);
  });
  Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!d) return util::fail("cannot open X display " + (display.empty() ? std::string("$DISPLAY") : display));
  return std::unique_ptr<WindowSystem>(std::make_unique<X11Windows>(d, std::move(icons)));
}

}  // namespace vorq::platform
