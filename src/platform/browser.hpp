#pragma once
// Finding a Chromium-family browser and starting program windows in it.
// Each window gets its own throw-away profile folder in the private runtime
// folder, named "vorqlogger-chrome-<port>" (main) or
// "vorqlogger-<window id>-<port>" (child windows).
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/spawn.hpp"
#include "util/error.hpp"

namespace vorq::platform {

struct BrowserPlaces {
  std::vector<std::string> paths;       // absolute candidates, in order
  std::vector<std::string> lookPaths;   // names searched on PATH, in order
  std::vector<std::string> flatpakIDs;  // sandboxed packages, started through flatpak
};

// The known browsers by key: "chrome", "edge", "chromium".
std::map<std::string, BrowserPlaces> BrowserPlaceTable();

// A browser ready to start: its executable and the arguments that must come
// before the window's own (e.g. "run <id>" for a flatpak).
struct FoundBrowser {
  std::string path;
  std::vector<std::string> leadingArgs;
};
std::optional<FoundBrowser> FindBrowserFromPlaces(const BrowserPlaces& places);
std::optional<FoundBrowser> FindBrowserByName(const std::string& key);
// Tries edge, chrome, chromium. With `testNoBrowser` set it finds nothing.
// When nothing is found it logs the install hints and shows the message box.
std::optional<FoundBrowser> AutoDetectBrowser(bool testNoBrowser, std::string_view dialogTitle);

// What a window that could not be opened for want of a browser tells the
// operator to install: the Chromium of this system's own packages.
std::string NoBrowserMessage();

// Finds a program on PATH; nothing when not found.
std::optional<std::string> LookPath(const std::string& name);

// Runs "<path> --version" (5 s limit) and looks for a Chromium family name.
bool IsChromiumBrowser(const std::string& path);

std::string ChromeProfileDir(const std::string& runtimeDir, int port);
std::string ChildDataDir(const std::string& runtimeDir, const std::string& windowId, int port);

// The switches every app-mode window gets after --app and before the profile.
const std::vector<std::string>& AppModeFlags();
// The app-mode argument list of a window: --app=URL, the switch list, the
// profile, --disable-extensions, --no-sandbox when running as root, then the
// size (when `withSize`) and the position (when x or y is not 0).
std::vector<std::string> AppModeArgs(const std::string& url, const std::string& profileDir, bool withSize,
                                     int width, int height, int x, int y);

// Environment entries (for SpawnOptions::env) that start a browser window
// without taking the keyboard from the window the user is typing in: its
// startup notification says it was launched before any input, so the
// desktop's focus-stealing prevention leaves the keyboard where it is until
// the window asks to be brought forward.
std::vector<std::string> KeyboardKeepingLaunchEnv();

struct LaunchRequest {
  // The window's address, without any secret: for log lines and messages.
  std::string url;
  // The address the browser is started on (a private launch page); called
  // once, just before the start. Empty: `url`.
  std::function<util::Result<std::string>()> browserURL;
  // The address the user is told to open by hand; it goes whole to the
  // console only (log lines get its launch code hidden). Empty: `url`.
  std::function<std::string()> consoleURL;
  // Arguments added to a window's, app mode or tab (the test mode's DevTools
  // port).
  std::vector<std::string> extraArgs;
  std::string browser;  // the --browser value as given
  std::string mode;     // the --mode value as given
  int port = 0;
  int width = 0, height = 0, x = 0, y = 0;
  bool testNoBrowser = false;
  std::string runtimeDir;  // where profile folders go
  std::string dialogTitle;
  std::function<void(const std::string& browserPath)> beforeStart;  // app mode only
};

struct LaunchResult {
  std::shared_ptr<Process> process;  // null when nothing was started
  std::string browserPath;
  std::vector<std::string> leadingArgs;
  // Nothing started only because there is no display to show a window on;
  // the program keeps serving.
  bool noDisplay = false;
};

// Starts the main window. Never fails: every problem is logged with the URL
// to open by hand, and the result then holds no process.
LaunchResult LaunchBrowser(const LaunchRequest& req);

}  // namespace vorq::platform
