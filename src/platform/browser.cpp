/*
 * Finds a Chromium-family browser and starts the main window in it, or tells the user which
 * address to open by hand. LaunchBrowser drives the rest: it turns the requested browser into a
 * FoundBrowser by path, key or auto-detection, checks for a display, obtains the final address,
 * builds the arguments and spawns the process. An early return leaves the result without a
 * process. Nothing is kept between calls except the constant switch list.
 */
#include "platform/browser.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "logger/logger.hpp"
#include "platform/desktop.hpp"
#include "platform/launch_page.hpp"
#include "platform/message_box.hpp"

#include "util/text.hpp"

namespace vorq::platform {

namespace {

// The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
// char can hold for non-ASCII bytes.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}


// Follows symbolic links, so a dangling link counts as absent. Neither file type nor execute
// permission is tested here.
bool Exists(const std::string& p) {
  if (p.empty()) return false;
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// "/opt/a/chrome" gives "chrome"; a name without a slash comes back whole.
std::string BaseName(const std::string& p) {
  auto slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The address to open by hand: whole for the user's console, with its launch
// code hidden for the log.
struct ManualAddress {
  std::string console, log;
};
// The callback runs once, so both texts stem from the same address.
ManualAddress ManualURL(const LaunchRequest& req) {
  std::string addr = req.consoleURL ? req.consoleURL() : req.url;
  return {addr, RedactLaunchSecrets(addr)};
}

// Says where to point a browser by hand.
void OpenManually(const LaunchRequest& req, std::string_view prefix) {
  const ManualAddress a = ManualURL(req);
  logger::Printf("{}Please open {} manually.", prefix, a.log);
  // Goes straight to standard error, past the logger, so the whole address reaches the console
  // without entering the log. A failed write is ignored.
  std::string line = std::string(prefix) + "Please open " + a.console + " manually.\n";
  (void)!::write(2, line.data(), line.size());
}

}  // namespace

// Walks PATH from left to right and the first match wins. Empty entries, which a shell would take
// as the current directory, are skipped.
std::optional<std::string> LookPath(const std::string& name) {
  // The regular-file test is needed because directories usually carry the execute bit and would
  // pass access() alone.
  auto executable = [](const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  const char* path = std::getenv("PATH");
  // The fallback applies only when PATH is unset; a PATH that is set but empty finds nothing.
  std::string all = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // For "/a:/b" (size 5) the pieces start at 0 and 3, then start becomes 6 and the loop ends.
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    if (!dir.empty() && executable(dir + "/" + name)) return dir + "/" + name;
    start = end + 1;
  }
  return std::nullopt;
}

std::map<std::string, BrowserPlaces> BrowserPlaceTable() {
  return {
      {"chrome",
       {{"/opt/google/chrome/chrome", "/usr/bin/google-chrome-stable", "/usr/bin/google-chrome"},
        {"google-chrome-stable", "google-chrome", "chrome"},
        {"com.google.Chrome"}}},
      {"edge",
       {{"/opt/microsoft/msedge/msedge", "/usr/bin/microsoft-edge-stable", "/usr/bin/microsoft-edge"},
        {"microsoft-edge-stable", "microsoft-edge", "msedge"},
        {"com.microsoft.Edge"}}},
      {"chromium",
       {{"/usr/bin/chromium", "/usr/bin/chromium-browser", "/snap/bin/chromium"},
        {"chromium", "chromium-browser"},
        {"org.chromium.Chromium"}}},
  };
}

// Goes from cheap to costly: file checks, then the PATH search, then flatpak, which starts a
// process for each id.
std::optional<FoundBrowser> FindBrowserFromPlaces(const BrowserPlaces& places) {
  for (const auto& p : places.paths) {
    if (Exists(p)) return FoundBrowser{p, {}};
  }
  for (const auto& n : places.lookPaths) {
    if (auto p = LookPath(n)) return FoundBrowser{*p, {}};
  }
  if (!places.flatpakIDs.empty()) {
    if (auto flatpak = LookPath("flatpak")) {
      for (const auto& id : places.flatpakIDs) {
        // flatpak info exits with 0 only for an installed package. The result then names flatpak
        // as the executable, with "run" and the id as leading arguments.
        auto r = runCapture({*flatpak, "info", id}, std::chrono::seconds(5));
        if (r && r->exitStatus == 0) {
          return FoundBrowser{*flatpak, {"run", id}};
        }
      }
    }
  }
  return std::nullopt;
}

// The key must already be lower case, as in the table. An unknown key such as "brave" gives
// nothing; such a browser has to be given by path.
std::optional<FoundBrowser> FindBrowserByName(const std::string& key) {
  auto table = BrowserPlaceTable();
  auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  return FindBrowserFromPlaces(it->second);
}

// The simulated miss skips only the search, so it goes through the same hints and dialog as a real
// one.
std::optional<FoundBrowser> AutoDetectBrowser(bool testNoBrowser, std::string_view dialogTitle) {
  if (testNoBrowser) {
    logger::Println("--test-no-browser: simulating no Chromium browser found");
  } else {
    auto table = BrowserPlaceTable();
    for (const char* key : {"edge", "chrome", "chromium"}) {
      if (auto b = FindBrowserFromPlaces(table[key])) return b;
    }
  }
  logger::Println("ERROR: No supported browser found.");
  logger::Println("VORQLogger requires Google Chrome, Microsoft Edge, or Chromium.");
  // Debian carries Chromium itself; Google's package needs Google's own archive.
  logger::Println("  Debian/Ubuntu:  sudo apt install chromium");
  logger::Println("  Fedora/RHEL:    sudo dnf install google-chrome-stable");
  logger::Println("  Arch:           sudo pacman -S chromium");
  logger::Println("  Flatpak:        flatpak install flathub org.chromium.Chromium");
  ShowErrorDialog(dialogTitle,
                  "VORQLogger requires Google Chrome, Microsoft Edge, or Chromium.\n"
                  "\n"
                  "Install one of these browsers and restart VORQLogger.\n"
                  "\n"
                  "Debian/Ubuntu: sudo apt install chromium\n"
                  "Fedora/RHEL: sudo dnf install google-chrome-stable\n"
                  "Arch: sudo pacman -S chromium\n"
                  "Flatpak: flatpak install flathub org.chromium.Chromium");
  return std::nullopt;
}

std::string NoBrowserMessage() {
  return "no Chromium browser found. Install Chromium (the Debian package chromium: sudo apt install chromium)";
}

// No result from the run, or a non-zero exit status, counts as not Chromium.
bool IsChromiumBrowser(const std::string& path) {
  auto out = runCapture({path, "--version"}, std::chrono::seconds(5));
  if (!out || out->exitStatus != 0) return false;
  std::string v = Lower(out->output);
  // "chrom" matches both Chrome and Chromium; the output was lowered first, so these must stay
  // lower case.
  for (const char* k : {"chrom", "brave", "edge", "opera", "vivaldi"}) {
    if (v.find(k) != std::string::npos) return true;
  }
  return false;
}

// The port keeps the profiles of instances running side by side apart: "/run/v" and 8080 give
// "/run/v/vorqlogger-chrome-8080".
std::string ChromeProfileDir(const std::string& runtimeDir, int port) {
  return runtimeDir + "/vorqlogger-chrome-" + std::to_string(port);
}

std::string ChildDataDir(const std::string& runtimeDir, const std::string& windowId, int port) {
  return runtimeDir + "/vorqlogger-" + windowId + "-" + std::to_string(port);
}

const std::vector<std::string>& AppModeFlags() {
  static const std::vector<std::string> flags = {
      "--disable-translate",        "--no-first-run",
      "--no-default-browser-check", "--disable-sync",
      "--disable-session-crashed-bubble", "--hide-crash-restore-bubble",
      "--disable-component-update", "--disable-background-networking",
      "--test-type",
  };
  return flags;
}

// Startup notification reads the launch time from the digits after "_TIME" in the id, so that
// suffix must keep its form.
std::vector<std::string> KeyboardKeepingLaunchEnv() {
  // The launch time (X server time 1) is older than any key the user typed.
  return {"DESKTOP_STARTUP_ID=vorqlogger-keep-keyboard_TIME1"};
}

std::vector<std::string> AppModeArgs(const std::string& url, const std::string& profileDir, bool withSize,
                                     int width, int height, int x, int y) {
  std::vector<std::string> args{"--app=" + url};
  const auto& flags = AppModeFlags();
  args.insert(args.end(), flags.begin(), flags.end());
  // With a profile already in use, Chromium hands the address to the running browser and the new
  // process exits; a separate folder keeps the window in the process started here.
  args.push_back("--user-data-dir=" + profileDir);
  args.push_back("--disable-extensions");
  // The program's own window class, so the desktop groups its windows.
  args.push_back(windowClassArg());
  // Chromium refuses to start as root with its sandbox on.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  if (withSize) args.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
  // 0,0 means no position was asked for. With x = 0 and y = 50 the switch is still passed, as
  // "0,50".
  if (x != 0 || y != 0) args.push_back("--window-position=" + std::to_string(x) + "," + std::to_string(y));
  return args;
}

LaunchResult LaunchBrowser(const LaunchRequest& req) {
  LaunchResult res;
  // This lowered copy serves only for comparing and for the key lookup.
  const std::string choice = Lower(std::string(util::TrimSpace(req.browser)));
  if (choice == "none" || choice == "manual") {
    OpenManually(req, "Browser launch disabled. ");
    return res;
  }
  const bool tab = Lower(std::string(util::TrimSpace(req.mode))) == "tab";
  if (tab) logger::Println("Opening in browser tab mode (--mode=tab)");

  std::optional<FoundBrowser> found;
  // A slash, a backslash or an .exe ending marks the value as a path; anything else that is not
  // empty is a table key.
  if (choice.find('/') != std::string::npos || choice.find('\\') != std::string::npos ||
      (choice.size() >= 4 && choice.ends_with(".exe"))) {
    // Paths are case-sensitive, so the lowered copy could miss an existing file.
    const std::string& path = req.browser;  // the value as given
    std::string given(util::TrimSpace(path));
    if (!Exists(given)) {
      logger::Printf("Specified browser not found: {}", given);
      OpenManually(req, "");
      return res;
    }
    // Applies to tab mode too, since the mode is not looked at here.
    if (!IsChromiumBrowser(given)) {
      logger::Printf("WARNING: {} does not appear to be a Chromium-based browser.", given);
      logger::Println("VORQLogger requires a Chromium-based browser (Chrome, Edge, Brave, Chromium).");
      logger::Println("Non-Chromium browsers (Firefox, Safari) do not support --app mode.");
      logger::Printf("Please open {} manually or use a Chromium-based browser.", req.url);
      ShowErrorDialog(req.dialogTitle,
                      BaseName(given) + " does not appear to be a Chromium-based browser.\n\n"
                          "VORQLogger requires a Chromium-based browser (Chrome, Edge, Brave, Chromium).\n"
                          "Non-Chromium browsers (Firefox, Safari) do not support --app mode.\n\n"
                          "Please use a Chromium-based browser or start with --browser=none and open " +
                          req.url + " manually.");
      return res;
    }
    found = FoundBrowser{given, {}};
  } else if (!choice.empty()) {
    found = FindBrowserByName(choice);
    if (!found) {
      logger::Printf("Specified browser '{}' not found.", choice);
      OpenManually(req, "");
      return res;
    }
  } else {
    found = AutoDetectBrowser(req.testNoBrowser, req.dialogTitle);
    if (!found) {
      OpenManually(req, "No suitable browser found. ");
      return res;
    }
  }

  // Comes after the browser search, so a missing browser is reported first, and before the
  // callbacks below, so neither runs when no window can appear.
  if (!displayAvailable()) {
    // One clear line on the console whatever the log settings: the user
    // must learn where to point a browser. The program keeps serving.
    const ManualAddress a = ManualURL(req);
    std::string line = "No display to open a window on: open " + a.console + " in a browser.\n";
    (void)!::write(2, line.data(), line.size());
    logger::Printf("No display to open a window on: open {} in a browser.", a.log);
    res.noDisplay = true;
    return res;
  }

  // For a flatpak browser this path is flatpak itself.
  if (!tab && req.beforeStart) req.beforeStart(found->path);
  // The launch page is written last, so its short-lived code does not wait
  // out the warm-up.
  std::string url = req.url;
  if (req.browserURL) {
    auto u = req.browserURL();
    if (!u) {
      logger::Printf("Failed to launch browser: {}", u.error().message());
      OpenManually(req, "");
      return res;
    }
    url = std::move(*u);
  }
  std::vector<std::string> args;
  // A tab gets no profile folder, size or position: it opens in the user's own profile, possibly
  // in a browser already running.
  if (tab) {
    args = {"--test-type", url};
    if (::geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
    // Only the test mode's DevTools port: tests attach to the tab as to the
    // app windows.
    args.insert(args.end(), req.extraArgs.begin(), req.extraArgs.end());
  } else {
    // The size counts only when both sides are positive; 1280 by 0 leaves it out.
    args = AppModeArgs(url, ChromeProfileDir(req.runtimeDir, req.port), req.width > 0 && req.height > 0, req.width,
                       req.height, req.x, req.y);
    args.insert(args.end(), req.extraArgs.begin(), req.extraArgs.end());
  }

  // The leading arguments must come first: in "flatpak run <id> --app=..." a switch placed before
  // the id would be read by flatpak instead of the browser.
  std::vector<std::string> argv{found->path};
  argv.insert(argv.end(), found->leadingArgs.begin(), found->leadingArgs.end());
  argv.insert(argv.end(), args.begin(), args.end());
  // This joined text is for the log only; the process gets the separate arguments, so spaces in
  // them need no quoting.
  std::string cmd;
  for (const auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
  logger::Printf("Launching browser: {}", cmd);
  // In a process group of its own, the browser is not hit by a Ctrl+C typed at the program's
  // terminal.
  auto child = startProcess(argv, SpawnOptions{.newProcessGroup = true, .discardOutput = true});
  if (!child) {
    logger::Printf("Failed to launch browser: {}", child.error().message());
    OpenManually(req, "");
    return res;
  }
  res.process = *child;
  // Starting the same browser again takes both values, since for a flatpak the path alone does not
  // name the browser.
  res.browserPath = found->path;
  res.leadingArgs = found->leadingArgs;
  return res;
}

}  // namespace vorq::platform
