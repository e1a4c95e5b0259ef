#include "platform/crash.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vorq::platform {

namespace {

// Everything the handlers touch is static and preallocated: a signal
// handler must not allocate, lock or call anything that might.

constexpr int kMaxFrames = 128;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGQUIT};
// How long the reporting thread waits for each other thread's stack; a
// thread that blocks signals or is stuck in the kernel is listed without.
constexpr long kThreadAnswerNs = 250'000'000;

std::atomic<int> g_fd{-1};
// The signal that asks a thread for its stack (one of the real-time ones).
std::atomic<int> g_stackSignal{0};
// Set by the first thread that starts a report; another thread failing
// meanwhile waits for the process to end.
std::atomic<bool> g_reporting{false};

// The exchange with one asked thread. `state` holds the request number
// times 4 plus the phase, so a late answer to an earlier request is ignored.
enum Phase : std::uint64_t { kAsked = 1, kFilling = 2, kDone = 3 };
struct StackSlot {
  std::atomic<std::uint64_t> state{0};
  int frames = 0;
  void* frame[kMaxFrames];
  char name[17];
};
StackSlot g_slot;

void Put(int fd, const char* s, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return;
    }
    s += w;
    n -= static_cast<size_t>(w);
  }
}
void Put(int fd, const char* s) { Put(fd, s, std::strlen(s)); }

// Async-signal-safe decimal and hexadecimal forms.
void PutNum(int fd, unsigned long long v, int base) {
  char buf[32];
  int i = sizeof buf - 1;
  buf[i] = '\0';
  if (v == 0) buf[--i] = '0';
  while (v > 0 && i > 0) {
    buf[--i] = "0123456789abcdef"[v % base];
    v /= base;
  }
  Put(fd, buf + i);
}

const char* SigName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV: segmentation violation";
    case SIGBUS: return "SIGBUS: bus error";
    case SIGFPE: return "SIGFPE: floating-point exception";
    case SIGILL: return "SIGILL: illegal instruction";
    case SIGABRT: return "SIGABRT: abort";
    case SIGTRAP: return "SIGTRAP: trace trap";
    case SIGSYS: return "SIGSYS: bad system call";
    case SIGQUIT: return "SIGQUIT: quit";
    default: return "fatal signal";
  }
}

long Tid() { return ::syscall(SYS_gettid); }

std::int64_t MonotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void NapBriefly() {
  timespec ts{0, 1'000'000};
  ::nanosleep(&ts, nullptr);
}

void ThreadName(char (&name)[17]) {
  std::memset(name, 0, sizeof name);
  ::prctl(PR_GET_NAME, name, 0, 0, 0);
}

// The name of another thread, from /proc (empty when it cannot be read).
void TaskName(long tid, char (&name)[17]) {
  std::memset(name, 0, sizeof name);
  char path[64] = "/proc/self/task/";
  char digits[24];
  int i = sizeof digits - 1;
  digits[i] = '\0';
  for (unsigned long v = static_cast<unsigned long>(tid); (v > 0 || i == sizeof digits - 1) && i > 0; v /= 10)
    digits[--i] = static_cast<char>('0' + v % 10);
  std::strcat(path, digits + i);
  std::strcat(path, "/comm");
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = ::read(fd, name, sizeof name - 1);
  ::close(fd);
  if (n <= 0) {
    name[0] = '\0';
    return;
  }
  name[n] = '\0';
  if (name[n - 1] == '\n') name[n - 1] = '\0';
}

void PutThreadHeading(int fd, long tid, const char* name, const char* note) {
  Put(fd, "thread ");
  PutNum(fd, static_cast<unsigned long long>(tid), 10);
  if (name[0]) {
    Put(fd, " [");
    Put(fd, name);
    Put(fd, "]");
  }
  Put(fd, note);
  Put(fd, ":\n");
}

// Runs on an asked thread: its stack goes into the slot when the request
// is still the current one.
void StackHandler(int, siginfo_t*, void*) {
  int saved = errno;
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  std::uint64_t now = g_slot.state.load();
  std::uint64_t asked = now;
  if ((now & 3) == kAsked && g_slot.state.compare_exchange_strong(asked, (now & ~std::uint64_t{3}) | kFilling)) {
    // Leave out this handler's own frame.
    int skip = n > 1 ? 1 : 0;
    g_slot.frames = n - skip;
    std::memcpy(g_slot.frame, frames + skip, sizeof(void*) * static_cast<size_t>(n - skip));
    ThreadName(g_slot.name);
    g_slot.state.store((now & ~std::uint64_t{3}) | kDone);
  }
  errno = saved;
}

// Asks one thread for its stack and writes it; answers whether it came.
bool ReportThread(int fd, pid_t pid, long tid, std::uint64_t request) {
  const std::uint64_t base = request << 2;
  g_slot.state.store(base | kAsked);
  if (::syscall(SYS_tgkill, pid, tid, g_stackSignal.load()) != 0) {
    g_slot.state.store(0);
    return false;  // gone meanwhile
  }
  const std::int64_t until = MonotonicNs() + kThreadAnswerNs;
  for (;;) {
    std::uint64_t s = g_slot.state.load();
    if (s == (base | kDone)) break;
    if (s == (base | kAsked) && MonotonicNs() >= until) {
      std::uint64_t expected = base | kAsked;
      if (g_slot.state.compare_exchange_strong(expected, 0)) {
        char name[17];
        TaskName(tid, name);
        PutThreadHeading(fd, tid, name, "");
        Put(fd, "(no stack: the thread did not answer)\n\n");
        return false;
      }
      continue;  // it is filling the slot right now
    }
    NapBriefly();
  }
  PutThreadHeading(fd, tid, g_slot.name, "");
  ::backtrace_symbols_fd(g_slot.frame, g_slot.frames, fd);
  Put(fd, "\n");
  g_slot.state.store(0);
  return true;
}

// Every other thread of the process, listed from /proc.
void ReportOtherThreads(int fd) {
  if (g_stackSignal.load() <= 0) return;
  int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    Put(fd, "(other threads: /proc/self/task cannot be read)\n");
    return;
  }
  const pid_t pid = ::getpid();
  const long self = Tid();
  std::uint64_t request = 0;
  alignas(8) char buf[4096];
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      // The kernel's record: inode, offset, record length, type, name.
      unsigned short reclen;
      std::memcpy(&reclen, buf + off + 16, sizeof reclen);
      const char* name = buf + off + 19;
      off += reclen;
      long tid = 0;
      bool numeric = name[0] != '\0';
      for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') {
          numeric = false;
          break;
        }
        tid = tid * 10 + (*p - '0');
      }
      if (!numeric || tid == self) continue;
      ReportThread(fd, pid, tid, ++request);
    }
  }
  ::close(dir);
}

void FatalHandler(int sig, siginfo_t* info, void*) {
  if (g_reporting.exchange(true)) {
    // Another thread is writing the report; this one answers its stack
    // request like any other and waits for the process to end.
    for (;;) ::pause();
  }
  int fd = g_fd.load();
  if (fd >= 0) {
    if (sig != SIGQUIT) Put(fd, "fatal error: ");
    Put(fd, SigName(sig));
    // The faulting address, when the fault came from the processor (a
    // signal sent by another process carries none).
    if ((sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) && info && info->si_code > 0) {
      Put(fd, " addr=0x");
      PutNum(fd, reinterpret_cast<unsigned long long>(info->si_addr), 16);
    }
    Put(fd, "\n\n");
    char name[17];
    ThreadName(name);
    PutThreadHeading(fd, Tid(), name, " (received the signal)");
    void* frames[kMaxFrames];
    int n = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, n, fd);
    Put(fd, "\n");
    ::fsync(fd);
    ReportOtherThreads(fd);
    ::fsync(fd);
  }
  // End as the signal demands: with the default action restored, the
  // signal raised again is delivered once this handler returns (and a
  // fault repeats at its instruction).
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s : kFatalSignals) ::sigaction(s, &dfl, nullptr);
  ::raise(sig);
}

}  // namespace

util::Status SetCrashOutput(int fd) {
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (dup < 0) return util::fail(std::string("dup: ") + std::strerror(errno));
  int old = g_fd.exchange(dup);
  if (old >= 0) {
    ::close(old);
    return {};
  }
  // Load the unwinder now: its first use may allocate, which a signal
  // handler must not do.
  void* warm[2];
  ::backtrace(warm, 2);
  // An alternate stack lets a stack overflow of this thread still report.
  static char* altStack = static_cast<char*>(std::malloc(256 * 1024));
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = 256 * 1024;
  ::sigaltstack(&ss, nullptr);

  // The stack request: a real-time signal high in the range, away from the
  // low ones that libraries tend to claim.
  const int stackSig = SIGRTMAX - 2;
  struct sigaction ask{};
  ask.sa_sigaction = &StackHandler;
  ask.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&ask.sa_mask);
  if (::sigaction(stackSig, &ask, nullptr) != 0) return util::fail(std::string("sigaction: ") + std::strerror(errno));
  g_stackSignal.store(stackSig);

  struct sigaction sa{};
  sa.sa_sigaction = &FatalHandler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  // Other fatal signals wait while the report is written.
  for (int sig : kFatalSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kFatalSignals) {
    if (::sigaction(sig, &sa, nullptr) != 0) return util::fail(std::string("sigaction: ") + std::strerror(errno));
  }
  return {};
}

}  // namespace vorq::platform
