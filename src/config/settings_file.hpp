#pragma once
// The settings file: reading it over the defaults with the migrations of
// older keys, writing it safely (synced temporary file, rename), and the
// timestamped backups every write leaves in "settings-backups".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "util/error.hpp"

namespace vorq::config {

inline constexpr std::string_view kSettingsFileName = "vorqlogger-settings.json";
inline constexpr std::string_view kBackupDirName = "settings-backups";

using Clock = std::chrono::system_clock;
// Receives a line for the program log.
using LogFn = std::function<void(const std::string&)>;

// Reads the settings at path. A missing file gives DefaultConfig() and no
// error; a file that cannot be read or parsed gives the error.
util::Result<Config> Load(const std::filesystem::path& path);

// The refusal of Save to clear a stored callsign (its text goes on with the
// callsign and the file).
inline constexpr util::Sentinel kRefuseClearCallsign{"refusing to save: would clear callsign"};

// Writes cfg to path: refuses to clear a stored callsign, backs up the current
// file (a failed backup is logged, not fatal), then writes a synced temporary
// file and renames it into place. On failure the old file stays as it was.
util::Status Save(const std::filesystem::path& path, const Config& cfg, const LogFn& log = {},
                  Clock::time_point now = Clock::now());

// The bytes Save writes for cfg.
std::string Encode(const Config& cfg);

// One found backup.
struct BackupFile {
  std::filesystem::path path;
  Clock::time_point ts;  // the stamp read as local time
  int suffix = 0;        // the collision number, 0 when absent
};

// The backup file name of a settings file name at a local time with a
// collision number (0 or 1: none): "<name>.20261214-090503[-2].bak".
std::string BackupName(std::string_view settingsName, Clock::time_point t, int collision = 0);

// Copies the current file at path into "settings-backups" under a stamp of
// now (local time), then thins the backups.
util::Status RotateBackups(const std::filesystem::path& path, Clock::time_point now = Clock::now());
// Past the 20 newest, keeps one backup per hour of the last two days, per
// day of the last 30 days and per ISO week up to 84 days; deletes the rest.
void PruneBackups(const std::filesystem::path& path, Clock::time_point now);
// Backups of path in "settings-backups" and beside the file, newest first.
std::vector<BackupFile> FindBackups(const std::filesystem::path& path);
// The paths of FindBackups, in the same order.
std::vector<std::string> ListTimestampedBackups(const std::filesystem::path& path);

}  // namespace vorq::config
