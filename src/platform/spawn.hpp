#pragma once
// Starting, watching and ending helper processes (browsers, xdg-open, zenity).
//
// Every program is started from an argument list, never through a shell, so
// no part of a path, URL or title can change what runs.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/mutex.hpp"
#include "util/syserr.hpp"

namespace vorq::platform {

struct SpawnOptions {
  // Start the process as the leader of a new process group, so that the
  // whole tree it starts can be ended at once.
  bool newProcessGroup = true;
  // Send standard output and error to /dev/null (else they are inherited).
  bool discardOutput = false;
  // "NAME=value" entries set in the process's environment, over the
  // inherited ones of the same name.
  std::vector<std::string> env;
};

// A started process. Thread-safe; the process is reaped by whoever first
// sees it end (wait, waitFor or running()).
//
// Every wait sleeps in the kernel until the process ends (on a process file
// descriptor), so a waiter costs no processor time while the process runs.
// Where the system has no such descriptors (before Linux 5.3, or out of
// descriptors) the waits ask with growing pauses instead.
class Process {
 public:
  Process(pid_t pid, bool groupLeader);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Blocks until the process ends; answers its exit status (128+signal when
  // killed by a signal).
  int wait();
  // Blocks until the process ends or `stop` is asked to stop: the exit
  // status, or nothing when stopped first.
  std::optional<int> wait(std::stop_token stop);
  // Waits up to the timeout; the exit status, or nothing while it runs.
  std::optional<int> waitFor(std::chrono::milliseconds timeout);
  bool running() { return !waitFor(std::chrono::milliseconds(0)).has_value(); }

  // Ends the process, and its whole process group when it leads one
  // (SIGTERM, then SIGKILL after the grace period when still running).
  // Waits up to the grace period for the end without reaping, so that the
  // group can still be reached. Once the process has been reaped its id may
  // belong to another program, which is never signalled.
  void terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));
  // SIGKILL to the process, or its whole group when it leads one.
  void kill();

 private:
  std::optional<int> tryReapLocked() REQUIRES(mu_);
  bool endedLocked() REQUIRES(mu_);
  // Waits until `doneLocked` (asked under the lock) answers true, the time
  // is up or `stop` is asked to stop; answers the last answer. Sleeps on the
  // process descriptor when there is one, else asks with growing pauses.
  bool waitUntil(std::optional<std::chrono::steady_clock::time_point> deadline, std::stop_token stop,
                 const std::function<bool()>& doneLocked);
  void signalLocked(int sig) REQUIRES(mu_);

  const pid_t pid_;
  const bool groupLeader_;
  // Readable once the process has ended; -1 without one. Opened at the
  // start, while the id can only be this process's.
  const int pidfd_;
  util::Mutex mu_;  // a leaf
  std::optional<int> status_ GUARDED_BY(mu_);
};

// Starts argv[0] (looked up on PATH when it has no slash) with the rest of
// argv as its arguments. The child gets no descriptors of this process other
// than standard input (/dev/null), output and error.
util::Result<std::shared_ptr<Process>> startProcess(const std::vector<std::string>& argv,
                                                    SpawnOptions options = {});

// Starts a process that is not this process's child (the system reaps it),
// for programs whose outcome nobody waits for (xdg-open, a browser opening a
// link). A failed start is an error, as with startProcess.
util::Status startDetached(const std::vector<std::string>& argv, SpawnOptions options = {});
// The same, watching the program for up to `watch`: answers its exit status
// (128+signal when killed) when it ended within that time, nothing when it
// still runs (it is then left to the system as with startDetached).
util::Result<std::optional<int>> startDetachedWatched(const std::vector<std::string>& argv,
                                                     std::chrono::milliseconds watch, SpawnOptions options = {});

struct CaptureResult {
  int exitStatus = 0;
  std::string output;       // standard output
  std::string errorOutput;  // standard error, when asked for
};
// Runs a program to its end and captures its standard output; standard error
// is captured too with `captureErrors`, else discarded. An optional limit
// ends its process group when it runs longer.
util::Result<CaptureResult> runCapture(const std::vector<std::string>& argv,
                                       std::optional<std::chrono::milliseconds> limit = std::nullopt,
                                       bool captureErrors = false);

// Ends a process group by its leader's id (SIGKILL to the group, and to the
// process itself when it leads no group).
void killProcessTree(uint32_t pid);

// The lower-case text of a system error number ("no such file or directory").
inline std::string errnoText(int err) { return util::ErrnoText(err); }

}  // namespace vorq::platform
