#pragma once
// File primitives of the open log: modification times, the temporary
// copies of saves, and a rename that rides out a briefly locked target.
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/syserr.hpp"

namespace vorq::logstore {

// A file's modification time; empty means "nothing recorded" or "could not
// be read" (the same type as LogFile::FileModTime).
using FileTime = std::optional<std::chrono::system_clock::time_point>;

// The system's error text for errno, lower case ("no such file or directory").
using util::ErrnoText;

// The file's modification time, or nothing when it cannot be examined.
FileTime StatModTime(const std::string& path);

struct FileState {
  FileTime modTime;  // empty when missing or unreadable
  bool exists = false;
};
// A missing file gives (nothing, false); any other failure (nothing, true).
FileState StatFileState(const std::string& path);

// The permission bits a file written over `target` should carry: those of
// the file there now, or 0666 less the process's umask for a new file.
unsigned ModeForReplacing(const std::string& target);

// The moment this process started (taken while the program loads).
std::chrono::system_clock::time_point ProcessStart();

// Removes the temporary files that saves of the log at `logPath` left beside
// it when they were cut off: regular files of this user named as the save
// names them ("<log name>.<number>.tmp") and last written before `olderThan`,
// so that the saves of a running program are never touched. Answers the
// names removed.
std::vector<std::string> RemoveStaleSaveTempFiles(const std::string& logPath,
                                                  std::chrono::system_clock::time_point olderThan);

// Renames `from` over `to`, up to six attempts, waiting 20, 40, 60, 80 and
// 100 ms between them. `sleep` is injectable for tests. A `to` that is not
// a regular file (util::CheckReplaceableTarget) is refused without an
// attempt; `from` is then left for the caller to remove.
util::Status RenameWithRetry(const std::string& from, const std::string& to,
                             const std::function<void(std::chrono::milliseconds)>& sleep = {});

// The folder part of a path ("." when it has none).
std::string DirOf(const std::string& path);
// The last path element.
std::string BaseOf(const std::string& path);

}  // namespace vorq::logstore
