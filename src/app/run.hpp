#pragma once
// The process: start-up, the main loop and the shutdown.
#include <string>
#include <string_view>
#include <vector>

namespace vorq::app {

// Runs the program with its command line; answers the exit status.
int RunMain(int argc, char** argv);

// The message shown when the settings file cannot be parsed: what happened,
// that writes are off for the session, how to recover, and the backups
// (most recent first).
std::string SettingsErrorDialogText(std::string_view displayName, std::string_view settingsPath,
                                    std::string_view reason, const std::vector<std::string>& backups);

}  // namespace vorq::app
