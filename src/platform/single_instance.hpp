#pragma once
// Two copies never run on the same data folder: each holds an exclusive
// lock on a file named after the real path of its data folder in the private
// runtime folder, and one on a lock file inside the data folder itself.
// The file records the holder (process id and start time) so that a lock
// left by a process that is gone can be taken over.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "util/error.hpp"

namespace vorq::platform {

using ReleaseFn = std::function<void()>;

// "vorqlogger-<16 hex digits>.lock": the first 8 bytes of the SHA-256 of the
// data folder path's bytes as given.
std::string SingleInstanceLockName(std::string_view dataDir);

// The lock file inside the data folder.
inline constexpr std::string_view kFolderLockName = ".vorqlogger-instance.lock";

// Takes the lock for `dataDir` in `lockDir` (named after the folder's real
// path, links resolved) and in the folder itself; a missing folder is
// created. An empty data folder takes no lock. The release function closes
// and deletes both lock files. Fails with
// "another instance of <displayName> is already running against <dataDir>"
// or "single-instance lock unavailable for ... refusing to launch without
// dual-instance protection".
util::Result<ReleaseFn> AcquireSingleInstanceLock(const std::string& dataDir, std::string_view displayName,
                                                  const std::string& lockDir);

// The holder recorded in a lock file: process id and start time text.
struct LockIdentity {
  pid_t pid = 0;
  std::string startTime;
};
// The identity text of the current process: "<pid>\n<start time>\n".
std::string CurrentLockIdentity();
// Reads an identity text; nothing when it is unreadable (not a positive id).
std::optional<LockIdentity> ParseLockIdentity(std::string_view text);
// A recorded holder that is gone, or whose id now names another process.
bool IsStaleIdentity(std::string_view text);

}  // namespace vorq::platform
