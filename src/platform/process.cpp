#include "platform/process.hpp"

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

std::string errnoText(int err) {
  std::string s = std::strerror(err);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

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

// ---- process table ------------------------------------------------------

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The executable's file name: the image /proc/<pid>/exe points at, else the
// kernel's (possibly shortened) command name.
std::string exeName(const std::string& dir) {
  std::error_code ec;
  auto target = fs::read_symlink(dir + "/exe", ec);
  if (!ec) {
    std::string name = target.filename().string();
    constexpr std::string_view deleted = " (deleted)";
    if (name.ends_with(deleted)) name.resize(name.size() - deleted.size());
    return name;
  }
  std::string comm = readFile(dir + "/comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
  return comm;
}

}  // namespace

std::vector<ProcInfo> snapshotProcesses() {
  std::vector<ProcInfo> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
      continue;
    const std::string dir = "/proc/" + name;
    // stat: "pid (comm) state ppid ..."; the command name may hold blanks
    // and parentheses, so the fields are read after the last ')'.
    std::string stat = readFile(dir + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;  // ended meanwhile
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (!(rest >> state >> ppid)) continue;
    ProcInfo info;
    info.pid = static_cast<uint32_t>(std::stoul(name));
    info.ppid = static_cast<uint32_t>(ppid);
    info.exe = exeName(dir);
    out.push_back(std::move(info));
  }
  return out;
}

std::string processCommandLine(uint32_t pid) {
  std::string raw = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  if (raw.empty()) return {};
  if (raw.back() == '\0') raw.pop_back();
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = raw.find('\0', start);
    std::string_view arg(raw.data() + start, (end == std::string::npos ? raw.size() : end) - start);
    if (!out.empty()) out += ' ';
    if (arg.find_first_of(" \t\"") != std::string_view::npos) {
      out += '"';
      out += arg;
      out += '"';
    } else {
      out += arg;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string cmdlineUserDataDir(std::string_view cmdline) {
  constexpr std::string_view sw = "--user-data-dir=";
  auto at = cmdline.find(sw);
  if (at == std::string_view::npos) return {};
  std::string_view value = cmdline.substr(at + sw.size());
  if (at > 0 && cmdline[at - 1] == '"') {
    return std::string(value.substr(0, value.find('"')));
  }
  if (!value.empty() && value.front() == '"') {
    value.remove_prefix(1);
    return std::string(value.substr(0, value.find('"')));
  }
  return std::string(value.substr(0, value.find(' ')));
}

std::vector<uint32_t> browserPIDsForDataDir(std::string_view exe, std::string_view dataDir) {
  std::vector<uint32_t> out;
  if (exe.empty() || dataDir.empty()) return out;
  for (const auto& p : snapshotProcesses()) {
    if (!equalFold(p.exe, exe)) continue;
    if (cmdlineUserDataDir(processCommandLine(p.pid)) == dataDir) out.push_back(p.pid);
  }
  return out;
}

}  // namespace vorq::platform
