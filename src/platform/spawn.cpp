#include "platform/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "util/task.hpp"

extern char** environ;

namespace vorq::platform {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

int decodeStatus(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// Everything posix_spawnp needs for argv, made before the call (so that a
// forked child only has to make the call). When outFd >= 0 it becomes the
// child's standard output, and errFd (when >= 0) its standard error, which
// is otherwise discarded.
struct PreparedSpawn {
  SpawnSetup s;
  std::vector<char*> args;
  // The environment when the options set entries of it (else the inherited one).
  std::vector<std::string> envText;
  std::vector<char*> envp;

  PreparedSpawn(const std::vector<std::string>& argv, SpawnOptions options, int outFd, int errFd);
  // posix_spawnp's answer: 0, or the error number of a failed start.
  int run(pid_t* pid) {
    return posix_spawnp(pid, args[0], &s.actions, &s.attr, args.data(), envp.empty() ? environ : envp.data());
  }
};

PreparedSpawn::PreparedSpawn(const std::vector<std::string>& argv, SpawnOptions options, int outFd, int errFd) {
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&s.actions, outFd, 1);
    if (errFd >= 0) posix_spawn_file_actions_adddup2(&s.actions, errFd, 2);
    else posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
  } else if (options.discardOutput) {
    posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // The server's sockets and the log files stay ours.
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.newProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&s.attr, 0);
  }
  posix_spawnattr_setflags(&s.attr, flags);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&s.attr, &none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&s.attr, &defaults);

  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  if (!options.env.empty()) {
    const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; e && *e; ++e) {
      const std::string_view inherited(*e);
      const bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                        [&](const std::string& set) { return nameOf(set) == nameOf(inherited); });
      if (!replaced) envText.emplace_back(inherited);
    }
    envText.insert(envText.end(), options.env.begin(), options.env.end());
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
}

util::Result<pid_t> spawn(const std::vector<std::string>& argv, SpawnOptions options, int outFd, int errFd = -1) {
  if (argv.empty() || argv[0].empty()) return util::fail("start process: no program given");
  PreparedSpawn prepared(argv, options, outFd, errFd);
  pid_t pid = 0;
  if (int rc = prepared.run(&pid); rc != 0) return util::fail("start " + argv[0] + ": " + errnoText(rc));
  return pid;
}

// A descriptor that becomes readable when the process ends, or -1 where the
// system has none.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // close-on-exec by itself
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

Process::Process(pid_t pid, bool groupLeader) : pid_(pid), groupLeader_(groupLeader), pidfd_(openPidfd(pid)) {}

Process::~Process() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

std::optional<int> Process::tryReapLocked() {
  if (status_) return status_;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = decodeStatus(st);
  } else if (r < 0 && errno == ECHILD) {
    status_ = -1;  // reaped elsewhere; it has ended
  }
  return status_;
}

bool Process::waitUntil(std::optional<std::chrono::steady_clock::time_point> deadline, std::stop_token stop,
                        const std::function<bool()>& doneLocked) {
  // A stop wakes the poll through this descriptor.
  int stopFd = -1;
  if (pidfd_ >= 0 && stop.stop_possible()) stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto wake = [stopFd] {
    const std::uint64_t one = 1;
    (void)!::write(stopFd, &one, sizeof one);
  };
  std::optional<std::stop_callback<decltype(wake)>> onStop;
  if (stopFd >= 0) onStop.emplace(stop, wake);

  auto pause = 2ms;
  bool done = false;
  for (;;) {
    {
      util::MutexLock lock(mu_);
      done = doneLocked();
    }
    if (done || stop.stop_requested()) break;
    const auto now = std::chrono::steady_clock::now();
    if (deadline && now >= *deadline) break;
    // The longest sleep: up to the deadline, and without a descriptor to
    // wake it (none for the process, or none for a stop) a short pause.
    std::chrono::steady_clock::duration sleep = std::chrono::hours(1);
    if (deadline) sleep = *deadline - now;
    const bool polling = pidfd_ < 0 || (stop.stop_possible() && stopFd < 0);
    if (polling) {
      sleep = std::min<std::chrono::steady_clock::duration>(sleep, pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    if (pidfd_ < 0) {
      util::SleepUnlessStopped(stop, sleep);
      continue;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(sleep).count();
    pollfd fds[2] = {{pidfd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(fds, stopFd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(ms, INT_MAX))) < 0 && errno != EINTR) {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(sleep, 50ms));
    }
  }
  onStop.reset();  // no callback writes to the descriptor once it is closed
  if (stopFd >= 0) ::close(stopFd);
  return done;
}

std::optional<int> Process::waitFor(std::chrono::milliseconds timeout) {
  std::optional<int> st;
  waitUntil(std::chrono::steady_clock::now() + timeout, {},
            [&]() REQUIRES(mu_) { return (st = tryReapLocked()).has_value(); });
  return st;
}

std::optional<int> Process::wait(std::stop_token stop) {
  std::optional<int> st;
  waitUntil(std::nullopt, stop, [&]() REQUIRES(mu_) { return (st = tryReapLocked()).has_value(); });
  return st;
}

int Process::wait() { return *wait(std::stop_token{}); }

bool Process::endedLocked() {
  if (status_) return true;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid_;
}

void Process::signalLocked(int sig) {
  if (!status_) {
    // Running or not yet reaped: the id is still this process's.
    ::kill(groupLeader_ ? -pid_ : pid_, sig);
    return;
  }
  // Reaped, the id is free for the system to give again. A live process
  // with it is another program's (maybe leading a group of that id); with
  // none, a group of this id can only be what is left of ours (a group's id
  // stays taken while it has members).
  if (groupLeader_ && ::kill(pid_, 0) != 0 && errno == ESRCH) ::kill(-pid_, sig);
}

void Process::kill() {
  util::MutexLock lock(mu_);
  signalLocked(SIGKILL);
}

void Process::terminate(std::chrono::milliseconds grace) {
  {
    util::MutexLock lock(mu_);
    signalLocked(SIGTERM);
  }
  // Waits without reaping: the ended leader keeps its id, so the group's
  // stragglers can still be reached below.
  waitUntil(std::chrono::steady_clock::now() + grace, {}, [&]() REQUIRES(mu_) { return endedLocked(); });
  {
    util::MutexLock lock(mu_);
    signalLocked(SIGKILL);  // the leader if still running, else what is left of its group
  }
  waitFor(2s);
}

util::Result<std::shared_ptr<Process>> startProcess(const std::vector<std::string>& argv,
                                                    SpawnOptions options) {
  auto pid = spawn(argv, options, -1);
  if (!pid) return util::fail(pid.error());
  return std::make_shared<Process>(*pid, options.newProcessGroup);
}

util::Result<std::optional<int>> startDetachedWatched(const std::vector<std::string>& argv,
                                                     std::chrono::milliseconds watch, SpawnOptions options) {
  if (argv.empty() || argv[0].empty()) return util::fail("start process: no program given");
  // A short-lived child starts the program, watches it for at most `watch`
  // and ends, reporting through a pipe whether the start failed, the program
  // ended (with its status) or still runs. A program still running is then
  // an orphan that the system reaps, and nothing of ours has to wait for it,
  // however long it runs. The child makes only async-signal-safe calls.
  enum : int { kStartFailed = 0, kEnded = 1, kRunning = 2 };
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return util::fail("start " + argv[0] + ": pipe: " + errnoText(errno));
  PreparedSpawn prepared(argv, options, -1, -1);
  const pid_t starter = ::fork();
  if (starter < 0) {
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return util::fail("start " + argv[0] + ": " + errnoText(err));
  }
  if (starter == 0) {
    ::close(fds[0]);
    int report[2] = {kStartFailed, 0};
    pid_t pid = 0;
    if (const int rc = prepared.run(&pid); rc != 0) {
      report[1] = rc;
    } else {
      report[0] = kRunning;
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      const long long end = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + watch.count();
      for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) {
          report[0] = kEnded;
          report[1] = decodeStatus(st);
          break;
        }
        if (r < 0 && errno != EINTR) break;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec * 1000LL + now.tv_nsec / 1000000 >= end) break;
        const timespec pause{0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
      }
    }
    (void)!::write(fds[1], report, sizeof report);
    ::_exit(0);
  }
  ::close(fds[1]);
  int st = 0;
  while (::waitpid(starter, &st, 0) < 0) {
    if (errno != EINTR) {
      const int err = errno;
      ::close(fds[0]);
      return util::fail("start " + argv[0] + ": " + errnoText(err));
    }
  }
  int report[2] = {-1, 0};
  ssize_t n;
  while ((n = ::read(fds[0], report, sizeof report)) < 0 && errno == EINTR) {
  }
  ::close(fds[0]);
  if (n != static_cast<ssize_t>(sizeof report)) return util::fail("start " + argv[0] + ": the starter ended early");
  if (report[0] == kStartFailed) return util::fail("start " + argv[0] + ": " + errnoText(report[1]));
  if (report[0] == kEnded) return std::optional<int>(report[1]);
  return std::optional<int>();
}

util::Status startDetached(const std::vector<std::string>& argv, SpawnOptions options) {
  auto started = startDetachedWatched(argv, std::chrono::milliseconds(0), options);
  if (!started) return util::fail(started.error());
  return {};
}

util::Result<CaptureResult> runCapture(const std::vector<std::string>& argv,
                                       std::optional<std::chrono::milliseconds> limit, bool captureErrors) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return util::fail("pipe: " + errnoText(errno));
  int errFds[2] = {-1, -1};
  if (captureErrors && ::pipe2(errFds, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return util::fail("pipe: " + errnoText(err));
  }
  auto pid = spawn(argv, SpawnOptions{.newProcessGroup = true}, fds[1], errFds[1]);
  ::close(fds[1]);
  if (errFds[1] >= 0) ::close(errFds[1]);
  if (!pid) {
    ::close(fds[0]);
    if (errFds[0] >= 0) ::close(errFds[0]);
    return util::fail(pid.error());
  }
  Process proc(*pid, true);
  std::string out;
  std::string errOut;
  // Kills the program when the limit passes first; stopped once it ended.
  std::jthread killer;
  if (limit) {
    killer = std::jthread([&proc, limit = *limit](std::stop_token stop) {
      if (!util::SleepUnlessStopped(stop, limit)) proc.kill();
    });
  }
  // Both pipes are read as they fill, so that a child writing much to one
  // never blocks while the other is read.
  char buf[4096];
  pollfd polls[2] = {{fds[0], POLLIN, 0}, {errFds[0], POLLIN, 0}};
  std::string* sinks[2] = {&out, &errOut};
  int open = errFds[0] >= 0 ? 2 : 1;
  while (open > 0) {
    if (::poll(polls, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      ssize_t n = ::read(polls[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (!(n < 0 && (errno == EINTR || errno == EAGAIN))) {
        ::close(polls[i].fd);
        polls[i].fd = -1;  // poll skips negative descriptors
        --open;
      }
    }
  }
  for (const auto& p : polls) {
    if (p.fd >= 0) ::close(p.fd);
  }
  int status = proc.wait();
  if (killer.joinable()) {
    killer.request_stop();
    killer.join();
  }
  return CaptureResult{status, std::move(out), std::move(errOut)};
}

void killProcessTree(uint32_t pid) {
  if (pid == 0) return;
  auto p = static_cast<pid_t>(pid);
  if (::kill(-p, SIGKILL) != 0) ::kill(p, SIGKILL);
}

}  // namespace vorq::platform
