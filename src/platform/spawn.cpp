#include "platform/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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

// Spawns argv; when outFd >= 0 it becomes the child's standard output.
util::Result<pid_t> spawn(const std::vector<std::string>& argv, SpawnOptions options, int outFd) {
  if (argv.empty() || argv[0].empty()) return util::fail("start process: no program given");
  SpawnSetup s;
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&s.actions, outFd, 1);
    posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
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

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &s.actions, &s.attr, args.data(), environ);
  if (rc != 0) return util::fail("start " + argv[0] + ": " + errnoText(rc));
  return pid;
}

}  // namespace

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

std::optional<int> Process::waitFor(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = 2ms;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (auto st = tryReapLocked()) return st;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

int Process::wait() {
  for (;;) {
    if (auto st = waitFor(std::chrono::hours(1))) return *st;
  }
}

void Process::terminate(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(mu_);
    // Still unreaped, the id cannot belong to anyone else yet.
    if (tryReapLocked()) {
      if (groupLeader_) ::kill(-pid_, SIGKILL);  // stragglers of the group
      return;
    }
    ::kill(groupLeader_ ? -pid_ : pid_, SIGTERM);
  }
  if (waitFor(grace)) {
    if (groupLeader_) ::kill(-pid_, SIGKILL);
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (!tryReapLocked()) ::kill(groupLeader_ ? -pid_ : pid_, SIGKILL);
  }
  waitFor(2s);
}

util::Result<std::shared_ptr<Process>> startProcess(const std::vector<std::string>& argv,
                                                    SpawnOptions options) {
  auto pid = spawn(argv, options, -1);
  if (!pid) return util::fail(pid.error());
  return std::make_shared<Process>(*pid, options.newProcessGroup);
}

util::Status startDetached(const std::vector<std::string>& argv, SpawnOptions options) {
  auto proc = startProcess(argv, options);
  if (!proc) return util::fail(proc.error());
  std::thread([p = *proc] { p->wait(); }).detach();
  return {};
}

util::Result<CaptureResult> runCapture(const std::vector<std::string>& argv,
                                       std::optional<std::chrono::milliseconds> limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return util::fail("pipe: " + errnoText(errno));
  auto pid = spawn(argv, SpawnOptions{.newProcessGroup = true}, fds[1]);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return util::fail(pid.error());
  }
  Process proc(*pid, true);
  std::string out;
  std::thread killer;
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  if (limit) {
    killer = std::thread([&] {
      std::unique_lock lock(m);
      if (!cv.wait_for(lock, *limit, [&] { return finished; })) ::kill(-*pid, SIGKILL);
    });
  }
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fds[0]);
  int status = proc.wait();
  if (killer.joinable()) {
    {
      std::lock_guard lock(m);
      finished = true;
    }
    cv.notify_all();
    killer.join();
  }
  return CaptureResult{status, std::move(out)};
}

void killProcessTree(uint32_t pid) {
  if (pid == 0) return;
  auto p = static_cast<pid_t>(pid);
  if (::kill(-p, SIGKILL) != 0) ::kill(p, SIGKILL);
}

}  // namespace vorq::platform
