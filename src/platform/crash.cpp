#include "platform/crash.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vorq::platform {

namespace {

std::atomic<int> g_fd{-1};

void Put(int fd, const char* s) {
  size_t n = std::strlen(s);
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

void Handler(int sig, siginfo_t* info, void*) {
  int fd = g_fd.load();
  if (fd >= 0) {
    if (sig != SIGQUIT) Put(fd, "fatal error: ");
    Put(fd, SigName(sig));
    if (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) {
      Put(fd, " addr=0x");
      PutNum(fd, reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 16);
    }
    Put(fd, "\n\nthread ");
    PutNum(fd, static_cast<unsigned long long>(::syscall(SYS_gettid)), 10);
    char name[32] = {0};
    if (::pthread_getname_np(::pthread_self(), name, sizeof name) == 0 && name[0]) {
      Put(fd, " [");
      Put(fd, name);
      Put(fd, "]");
    }
    Put(fd, ":\n");
    void* frames[128];
    int n = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, n, fd);
    ::fsync(fd);
  }
  // The handler was reset to the default action on entry: deliver the signal
  // again so the process ends as it would have without us.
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
  struct sigaction sa{};
  sa.sa_sigaction = &Handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGQUIT}) {
    if (::sigaction(sig, &sa, nullptr) != 0) return util::fail(std::string("sigaction: ") + std::strerror(errno));
  }
  return {};
}

}  // namespace vorq::platform
