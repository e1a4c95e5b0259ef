#pragma once
// The per-user private folder for the lock file and the browser profiles:
// $XDG_RUNTIME_DIR/vorqlogger, else /tmp/vorqlogger-<uid>. It is created
// with mode 0700 and refused when it is a link or belongs to another user,
// so no other local user can place or read files there.
#include <string>

#include "util/error.hpp"

namespace vorq::platform {

util::Result<std::string> PrivateRuntimeDir();

// Makes sure `dir` is a real folder owned by this user with mode 0700,
// creating it when missing.
util::Status EnsurePrivateDir(const std::string& dir);

}  // namespace vorq::platform
