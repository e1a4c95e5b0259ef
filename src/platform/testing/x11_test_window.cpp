// Shows one plain top-level window on $DISPLAY that names its process
// (_NET_WM_PID) and machine, like a browser window does, and keeps it open
// until the process is ended. Arguments are ignored, so the program can stand
// in for a browser started with its switches.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "x11_test_window: cannot open the display\n");
    return 2;
  }
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 20, 20, 240, 120, 0, 0, 0xFFFFFF);
  const long pid = ::getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  char* hostList[] = {host};
  XTextProperty machine{};
  if (XStringListToTextProperty(hostList, 1, &machine)) {
    XSetWMClientMachine(d, w, &machine);
    XFree(machine.value);
  }
  char name[] = "x11_test_window", cls[] = "X11TestWindow";
  XClassHint hint{name, cls};
  XSetClassHint(d, w, &hint);
  XStoreName(d, w, "test window");
  XMapWindow(d, w);
  XFlush(d);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
  }
}
