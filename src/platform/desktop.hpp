#pragma once
// The desktop around the browser windows: the program's window class and
// launcher entry, native file dialogs (zenity) and handing files and links to
// the desktop's default applications (xdg-open).
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace vorq::platform {

// The identity every program window carries (the browser's --class) and the
// desktop entry's StartupWMClass, so the desktop groups the windows under the
// program's own name and icon.
inline constexpr std::string_view kWindowClass = "VORQ.Logger.v2";
inline constexpr std::string_view kDesktopEntryName = "VORQ Logger";
inline constexpr std::string_view kDesktopFileName = "VORQ.Logger.v2.desktop";

// The browser switch that gives a window the program's class.
std::string windowClassArg();

// ---- launcher entry -------------------------------------------------------

// $XDG_DATA_HOME/applications, else ~/.local/share/applications.
util::Result<std::string> desktopApplicationsDir();

// The entry's text for the executable and icon (a path or icon name).
std::string desktopEntryText(const std::string& exePath, const std::string& icon);

// Writes "VORQ.Logger.v2.desktop" into `dir` (created with its parents) for
// the executable; a file that already holds exactly this text is left
// untouched. Answers the file's path.
util::Result<std::string> installDesktopEntryIn(const std::string& dir, const std::string& exePath,
                                                const std::string& icon);

// Writes a file only when its content differs (util::WriteFileAtomic: an
// existing file keeps its permissions, a new one gets `mode`); answers
// whether it wrote.
util::Result<bool> writeFileIfChanged(const std::string& path, const std::string& content, unsigned mode = 0644);

// ---- dialogs ---------------------------------------------------------------

// True when a graphical session is there to show a dialog on.
bool displayAvailable();

class Dialogs {
 public:
  explicit Dialogs(std::string zenity = "zenity") : zenity_(std::move(zenity)) {}

  // The open ("open") or save ("save") dialog. An empty path without error
  // means the user cancelled; an error means no dialog could be shown (no
  // display, no dialog program, or the program failed).
  util::Result<std::string> openFile(std::string_view mode, std::string_view filter, std::string_view title,
                                     std::string_view initialDir) const;
  // The folder picker, answering as the file dialog does.
  util::Result<std::string> openDirectory(std::string_view title) const;

  // The argument list of the file dialog (exposed for tests).
  std::vector<std::string> fileDialogArgs(std::string_view mode, std::string_view filter, std::string_view title,
                                          std::string_view initialDir) const;

 private:
  std::string zenity_;
};

// ---- opening with the desktop ---------------------------------------------

// How long an opener or browser is watched for a failure before it counts
// as showing what it was given.
inline constexpr std::chrono::milliseconds kOpenWatch{3000};

class SystemOpener {
 public:
  explicit SystemOpener(std::string xdgOpen = "xdg-open", std::chrono::milliseconds watch = kOpenWatch)
      : xdgOpen_(std::move(xdgOpen)), watch_(watch) {}
  // Opens a file, folder or URL with the desktop's default application. An
  // existing path is passed absolute. A failure to start, and an exit with a
  // failure status within the watch, are reported; an opener still running
  // then is left to run.
  util::Status open(const std::string& target) const;

 private:
  std::string xdgOpen_;
  std::chrono::milliseconds watch_;
};

// Opens a URL in the user's normal browser profile: the browser with its
// leading arguments and the URL. Refuses text that would read as a switch.
// Reports failures as SystemOpener::open does.
util::Status openURLInBrowser(const std::string& browserPath, const std::vector<std::string>& leadingArgs,
                              const std::string& url, std::chrono::milliseconds watch = kOpenWatch);

}  // namespace vorq::platform
