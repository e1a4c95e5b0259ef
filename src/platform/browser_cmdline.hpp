#pragma once
// The command line of an app-mode browser window, shared by the main window
// and every child window.
#include <string>
#include <vector>

namespace vorq::platform {

// The switches between the app URL and the profile folder.
inline constexpr const char* kAppModeFlags[] = {
    "--disable-translate",          "--no-first-run",          "--no-default-browser-check",
    "--disable-sync",               "--disable-session-crashed-bubble", "--hide-crash-restore-bubble",
    "--disable-component-update",   "--disable-background-networking",  "--test-type",
};

// "--app=<url>", the app-mode switches, "--user-data-dir=<profile>",
// "--disable-extensions" and the program's window class. Size and position
// switches are the caller's.
std::vector<std::string> appModeArgs(const std::string& url, const std::string& profileDir);

}  // namespace vorq::platform
