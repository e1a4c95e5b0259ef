#pragma once
// The per-user private folder for the lock file and the browser profiles:
// $XDG_RUNTIME_DIR/vorqlogger, else /tmp/vorqlogger-<uid>. It is created
// with mode 0700 and refused when it is a link or belongs to another user,
// so no other local user can place or read files there. Without
// XDG_RUNTIME_DIR, a /tmp/vorqlogger-<uid> that is not this user's own
// folder (another user may create it first) is passed over for a fresh
// private folder with a random name; the process keeps the folder it chose.
#include <string>

#include "util/error.hpp"

namespace vorq::platform {

util::Result<std::string> PrivateRuntimeDir();

// The choice under a temporary folder `tmp`: `tmp`/vorqlogger-<uid> when it
// is (or can be made) this user's private folder, else a new
// `tmp`/vorqlogger-<uid>-XXXXXX made by mkdtemp.
util::Result<std::string> PrivateTempRuntimeDir(const std::string& tmp);

// Makes sure `dir` is a real folder owned by this user with mode 0700,
// creating it when missing.
util::Status EnsurePrivateDir(const std::string& dir);

}  // namespace vorq::platform
