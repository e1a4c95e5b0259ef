#pragma once
// The main window's address and launch.
#include <string>

namespace vorq::app {

// The start-up query parameters of a window, so its page paints in the right
// theme, zoom and font before the first frame.
struct BootstrapValues {
  bool dark = false;
  double zoom = 0;        // the window's stored CSS zoom; 0 when none
  long long fontSize = 0;
  bool fontBold = false;
  bool diag = false;      // diagnostic logging is on
};

// Adds dark, zoom (above 0 and not 1), fontSize (above 0 and not 14),
// fontBold and diag to the URL, keys in alphabetical order, before any
// fragment.
std::string AppendBootstrapParams(const std::string& url, const BootstrapValues& v);

}  // namespace vorq::app
