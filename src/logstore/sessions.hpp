#pragma once
// Session folders of the crash-recovery journal: naming, listing, age and
// size queries, deletion. A session folder is "<stamp>_<suffix>" inside the
// sessions folder, the stamp being the UTC start time 2026-03-14T09-05-07 and
// the suffix "newlog" or "<sanitised base name>~<8 hex digits of the path hash>".
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "util/error.hpp"

namespace vorq::logstore {

inline constexpr util::Sentinel kJournalNotConfigured{"journal directory not configured"};

inline constexpr const char* kSnapshotFile = "snapshot.adi";
inline constexpr const char* kJournalFile = "journal.adi";
inline constexpr const char* kMetadataFile = "metadata.json";

using WallTime = std::chrono::system_clock::time_point;

// The names of the folders directly inside `dir`, ascending; empty when the
// folder cannot be read.
std::vector<std::string> SubFolders(const std::string& dir);

std::string SanitizeBasename(const std::string& path);
// Absolute, lexically cleaned form of the path (case kept: Linux paths are
// case-sensitive); empty for an empty path.
std::string NormalizeLogPath(const std::string& path);
// First four bytes of SHA-256 of the normalised path as 8 hex digits.
std::string LogIdentityHash(const std::string& path);
// "newlog" or "<sanitised base name>~<hash>".
std::string LogSuffix(const std::string& path);

std::string FormatStamp(WallTime t);
// In whole seconds, so every four-digit year fits (the clock's nanoseconds
// reach only the years 1678 to 2262).
std::optional<std::chrono::sys_seconds> ParseStamp(std::string_view s);

struct SessionName {
  std::string stamp;    // 19 characters
  std::string display;  // 2026-03-14T09:05:07
  std::string logName;
  std::string hash;  // empty when the suffix has no "~"
};
// Recognised when longer than 20 characters with "_" at index 19.
std::optional<SessionName> ParseSessionName(std::string_view name);

// The session folder for a name from a window; refuses anything that could
// leave the sessions folder ("invalid session name: %q").
util::Result<std::string> ResolveSessionPath(const std::string& sessionsDir, const std::string& name);

// Creates a new session folder (mode 0700) for the given start time and
// suffix. When a folder of that name exists already, the stamp moves on by a
// second until the name is free, so two sessions never share a folder.
util::Result<std::string> CreateSessionFolder(const std::string& sessionsDir, WallTime start, const std::string& suffix);

// "metadata.json" {originalPath}.
util::Result<std::string> ReadSessionMetadata(const std::string& sessionFolder);
util::Status WriteSessionMetadata(const std::string& sessionFolder, const std::string& originalPath);

// Occurrences of the upper-case "<EOR>" tag in the file.
util::Result<std::int64_t> CountADIFRecords(const std::string& path);

struct SessionInfo {
  std::string dirName;
  std::string logName;
  std::string timestamp;
  std::int64_t snapshotQSOs = 0;
  bool hasJournal = false;
};
BOOST_DESCRIBE_STRUCT(SessionInfo, (), (dirName, logName, timestamp, snapshotQSOs, hasJournal))

struct SessionsStats {
  std::string path;
  std::int64_t count = 0;
  std::int64_t totalSize = 0;
};
BOOST_DESCRIBE_STRUCT(SessionsStats, (), (path, count, totalSize))

// Operations on one sessions folder; an empty folder path means the journal
// is off and every operation fails with kJournalNotConfigured.
util::Result<std::vector<SessionInfo>> ListSessions(const std::string& sessionsDir);
util::Status DeleteSession(const std::string& sessionsDir, const std::string& name);
util::Result<int> DeleteSessions(const std::string& sessionsDir, const std::vector<std::string>& names);
util::Status DeleteAllSessions(const std::string& sessionsDir);
// Sessions whose stamp lies more than `days` whole days before now. Any
// count of days is safe: one beyond every stamp's reach selects nothing.
util::Result<std::vector<std::string>> SessionsOlderThan(const std::string& sessionsDir, std::int64_t days, WallTime now);
util::Result<int> DeleteSessionsOlderThan(const std::string& sessionsDir, std::int64_t days, WallTime now);
util::Result<SessionsStats> GetSessionsStats(const std::string& sessionsDir);

}  // namespace vorq::logstore
