#pragma once
// The per-user private folder for the lock file and the browser profiles:
// $XDG_RUNTIME_DIR/vorqlogger, else /tmp/vorqlogger-<uid>. It is created
// with mode 0700 and refused when it is a link or belongs to another user,
// so no other local user can place or read files there. Without
// XDG_RUNTIME_DIR, a /tmp/vorqlogger-<uid> that is not this user's own
// folder (another user may create it first) is passed over for a fresh
// private folder with a random name; the process keeps the folder it chose,
// holds it while it runs, and removes it again at a clean exit
// (ReleaseTempRuntimeDir) when no other copy holds it. What a run that never
// got there (killed, crashed) left is removed by a later run
// (SweepLeftoverRuntimeDirs): a folder with a random name whole, and the
// contents of /tmp/vorqlogger-<uid> while no live copy holds it.
#include <string>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace vorq::platform {

util::Result<std::string> PrivateRuntimeDir();

// A folder of this user under a temporary folder, held for as long as the
// object lives: a shared lock on the open folder, which tells the sweep of
// any later run that a live process uses it.
class HeldDir {
 public:
  HeldDir() = default;
  HeldDir(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  HeldDir(HeldDir&& o) noexcept;
  HeldDir& operator=(HeldDir&& o) noexcept;
  HeldDir(const HeldDir&) = delete;
  HeldDir& operator=(const HeldDir&) = delete;
  ~HeldDir();

  const std::string& path() const { return path_; }
  // The path still names the folder held, not a link or another folder put
  // in its place.
  bool stillAtPath() const;
  // Removes what the run on `port` kept in the folder, and when no other
  // live copy holds it what runs that were killed left there too; then the
  // folder unless something else is left in it, and lets go of it. When the path no longer names the folder held, nothing is
  // done through it: a link put there is never followed. True when the
  // folder is gone.
  bool removeForPort(int port);

 private:
  std::string path_;
  int fd_ = -1;
};

// Opens and holds `dir`, a real folder of this user; fails when it is not
// (or, having waited for a sweep, is there no more).
util::Result<HeldDir> HoldDir(const std::string& dir);

// The choice under a temporary folder `tmp`: `tmp`/vorqlogger-<uid> when it
// is (or can be made) this user's private folder, else a new
// `tmp`/vorqlogger-<uid>-XXXXXX made by mkdtemp; held from the start.
util::Result<HeldDir> PrivateTempRuntimeDir(const std::string& tmp);

// Clears what runs that are gone left under `tmp`: the folders
// `tmp`/vorqlogger-<uid>-XXXXXX of this user that no live process uses are
// removed with all they hold, and `tmp`/vorqlogger-<uid> is emptied (kept
// for the run that sweeps) when no live process uses it. A live process
// uses a folder when it holds it (HeldDir) or a lock file in it (as copies
// of earlier versions, which hold only their lock, do). Links and folders
// of other users are passed over; nothing is followed through a link.
// Answers the folders removed or emptied.
std::vector<std::string> SweepLeftoverRuntimeDirs(const std::string& tmp);

// Makes sure `dir` is a real folder owned by this user with mode 0700,
// creating it when missing.
util::Status EnsurePrivateDir(const std::string& dir);

// At a clean exit, after the lock is released: when this process chose its
// folder under the temporary folder (no XDG_RUNTIME_DIR), removes what the
// run on `port` kept there and then, unless another copy holds it, what
// killed runs left and the folder (HeldDir::removeForPort).
// A folder under XDG_RUNTIME_DIR stays: the desktop session owns it and
// clears it at logout.
void ReleaseTempRuntimeDir(int port);

// Removes from `dir` the browser profiles and launch pages of `port`, then
// `dir` itself unless something else is left in it (another copy of the
// program on another port shares /tmp/vorqlogger-<uid>). True when `dir`
// is gone.
bool RemoveRuntimeDirOfPort(const std::string& dir, int port);

}  // namespace vorq::platform
