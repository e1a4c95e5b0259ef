#include "platform/desktop.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "platform/file_browser.hpp"
#include "util/fileio.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"

namespace vorq::platform {

namespace fs = std::filesystem;

std::string windowClassArg() { return "--class=" + std::string(kWindowClass); }

// ---- launcher entry -------------------------------------------------------

util::Result<std::string> desktopApplicationsDir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && fs::path(x).is_absolute())
    return (fs::path(x) / "applications").string();
  const std::string home = HomeDir();
  if (home.empty()) return util::fail("neither $XDG_DATA_HOME nor $HOME is defined");
  return (fs::path(home) / ".local" / "share" / "applications").string();
}

namespace {

// One Exec argument: quoted, with the characters the entry format reserves
// escaped, then escaped again as the value of a string key; '%' doubled.
std::string execArg(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
    if (c == '%') q += '%';
    q += c;
  }
  q += '"';
  std::string out;
  for (char c : q) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A string value: line breaks and backslashes escaped.
std::string stringValue(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string desktopEntryText(const std::string& exePath, const std::string& icon) {
  std::string t = "[Desktop Entry]\n";
  t += "Type=Application\n";
  t += "Version=1.0\n";
  t += "Name=" + std::string(kDesktopEntryName) + "\n";
  t += "Comment=Log Manager for VORQ\n";
  t += "Exec=" + execArg(exePath) + "\n";
  t += "Path=" + stringValue(fs::path(exePath).parent_path().string()) + "\n";
  if (!icon.empty()) t += "Icon=" + stringValue(icon) + "\n";
  t += "Terminal=false\n";
  t += "Categories=Network;HamRadio;\n";
  t += "StartupWMClass=" + std::string(kWindowClass) + "\n";
  return t;
}

util::Result<bool> writeFileIfChanged(const std::string& path, const std::string& content, unsigned mode) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::regular) {
    if (auto old = util::ReadFileBytes(path); old && *old == content) return false;
  }
  if (auto st = util::WriteFileAtomic(path, content, mode, /*sync=*/true, util::WritePlace::kOwn); !st) {
    return util::fail(st.error());
  }
  return true;
}

util::Result<std::string> installDesktopEntryIn(const std::string& dir, const std::string& exePath,
                                                const std::string& icon) {
  if (exePath.empty()) return util::fail("cannot determine the program's executable path");
  if (auto made = util::MakeOwnFolder(dir, 0755); !made) return util::fail(made.error());
  const std::string path = (fs::path(dir) / kDesktopFileName).string();
  if (auto w = writeFileIfChanged(path, desktopEntryText(exePath, icon)); !w) return util::fail(w.error());
  return path;
}

// ---- dialogs ---------------------------------------------------------------

bool displayAvailable() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (const char* d = std::getenv(v); d && *d) return true;
  }
  return false;
}

std::vector<std::string> Dialogs::fileDialogArgs(std::string_view mode, std::string_view filter,
                                                 std::string_view title, std::string_view initialDir) const {
  const FileFilter ff = parseFilter(filter);
  std::string patterns, globs;
  for (const auto& p : ff.patterns) {
    if (!patterns.empty()) {
      patterns += ", ";
      globs += ' ';
    }
    patterns += p;
    globs += p;
  }
  std::vector<std::string> args = {zenity_, "--file-selection", "--title=" + std::string(title)};
  if (mode == "save") {
    args.push_back("--save");
    args.push_back("--confirm-overwrite");
  }
  if (!initialDir.empty()) args.push_back("--filename=" + (fs::path(initialDir) / "").string());
  args.push_back("--file-filter=" + ff.displayName + " (" + patterns + ") | " + globs);
  if (ff.displayName != "All files") args.push_back("--file-filter=All files (*.*) | *");
  return args;
}

namespace {

// Runs the dialog program and reads its answer: the chosen path, an empty
// path when the user cancelled, or an error when no dialog could be shown,
// so that the pages can offer their own file picker instead. zenity ends
// with status 1 both for a cancel and when GTK cannot open the display;
// only the latter says so on standard error.
util::Result<std::string> runDialog(const std::vector<std::string>& args, std::string_view what) {
  auto run = runCapture(args, std::nullopt, true);
  if (!run) return util::fail("the " + std::string(what) + " could not be shown: " + run.error().message());
  if (run->exitStatus == 1 && run->errorOutput.find("cannot open display") != std::string::npos)
    return util::fail("the " + std::string(what) + " could not be shown: cannot open the display");
  if (run->exitStatus == 1) return std::string();
  if (run->exitStatus != 0)
    return util::fail("the " + std::string(what) + " failed (" + args.front() + " ended with status " +
                      std::to_string(run->exitStatus) + ")");
  std::string path = run->output;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return path;
}

}  // namespace

util::Result<std::string> Dialogs::openFile(std::string_view mode, std::string_view filter, std::string_view title,
                                            std::string_view initialDir) const {
  if (!displayAvailable()) return util::fail("no display to show the file dialog on");
  auto chosen = runDialog(fileDialogArgs(mode, filter, title, initialDir), "file dialog");
  if (!chosen) return chosen;
  std::string path = std::move(*chosen);
  if (path.empty()) return path;
  // A save name typed without an extension gets the filter's first one.
  if (mode == "save") {
    const FileFilter ff = parseFilter(filter);
    const std::string& first = ff.patterns.front();
    if (first.starts_with("*.") && first.size() > 2 && fs::path(path).extension().empty())
      path += first.substr(1);
  }
  return path;
}

util::Result<std::string> Dialogs::openDirectory(std::string_view title) const {
  if (!displayAvailable()) return util::fail("no display to show the folder dialog on");
  std::vector<std::string> args = {zenity_, "--file-selection", "--directory"};
  if (!title.empty()) args.push_back("--title=" + std::string(title));
  return runDialog(args, "folder dialog");
}

// ---- opening with the desktop ---------------------------------------------

namespace {

// Starts the opener (or browser) and watches it for a moment: a program that
// ends with a failure status in that time did not open anything (a browser
// refusing to run as root, an opener with no application for the kind of
// file), and the user is told so. One still running after the watch is
// taken as showing what it was given; the desktop's opener often waits for
// the application it started.
util::Status startAndWatch(const std::vector<std::string>& argv, const std::string& target,
                           std::chrono::milliseconds watch) {
  auto ran = startDetachedWatched(argv, watch, SpawnOptions{.newProcessGroup = true, .discardOutput = true});
  if (!ran) return util::fail(ran.error());
  if (ran->has_value() && **ran != 0)
    return util::fail(fmt::format("could not open {}: {} failed with exit status {}", target,
                                  fs::path(argv[0]).filename().string(), **ran));
  return {};
}

}  // namespace

util::Status SystemOpener::open(const std::string& target) const {
  if (target.empty()) return util::fail("nothing to open");
  std::string arg = target;
  std::error_code ec;
  if (fs::exists(target, ec)) arg = fs::absolute(target, ec).string();
  // xdg-open takes one operand; an absolute path or a URL never reads as an
  // option of it.
  if (arg.front() == '-') return util::fail("refusing to open " + target + ": not a path or URL");
  return startAndWatch({xdgOpen_, arg}, target, watch_);
}

util::Status openURLInBrowser(const std::string& browserPath, const std::vector<std::string>& leadingArgs,
                              const std::string& url, std::chrono::milliseconds watch) {
  if (url.empty() || url.front() == '-') return util::fail("refusing to open " + url + ": not a URL");
  std::vector<std::string> argv = {browserPath};
  argv.insert(argv.end(), leadingArgs.begin(), leadingArgs.end());
  argv.push_back(url);
  return startAndWatch(argv, url, watch);
}

}  // namespace vorq::platform
