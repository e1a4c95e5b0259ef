#pragma once
// The per-user private folder for the lock file and the browser profiles:
// $XDG_RUNTIME_DIR/vorqlogger, else /tmp/vorqlogger-<uid>. It is created
// with mode 0700 and refused when it is a link or belongs to another user,
// so no other local user can place or read files there. Without
// XDG_RUNTIME_DIR, a /tmp/vorqlogger-<uid> that is not this user's own
// folder (another user may create it first) is passed over for a fresh
// private folder with a random name; the process keeps the folder it chose,
// and removes it again at a clean exit (ReleaseTempRuntimeDir).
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

// At a clean exit, after the lock is released: when this process chose its
// folder under the temporary folder (no XDG_RUNTIME_DIR), removes what the
// run on `port` kept there and then the folder (RemoveRuntimeDirOfPort).
// A folder under XDG_RUNTIME_DIR stays: the desktop session owns it and
// clears it at logout.
void ReleaseTempRuntimeDir(int port);

// Removes from `dir` the browser profiles and launch pages of `port`, then
// `dir` itself unless something else is left in it (another copy of the
// program on another port shares /tmp/vorqlogger-<uid>). True when `dir`
// is gone.
bool RemoveRuntimeDirOfPort(const std::string& dir, int port);

}  // namespace vorq::platform
