#include "platform/crash.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace vorq::platform {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void SleepForever() {
  for (;;) ::pause();
}

// The child's body: three named threads (one of them blocks every signal),
// then a fault in the thread named "crasher".
[[noreturn]] void CrashWithThreads(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || !SetCrashOutput(fd)) ::_exit(90);
  ::close(fd);
  static std::atomic<int> ready{0};
  auto start = [](const char* name, bool deaf) {
    std::thread([name, deaf] {
      ::pthread_setname_np(::pthread_self(), name);
      if (deaf) {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
      }
      ++ready;
      SleepForever();
    }).detach();
  };
  start("worker-a", false);
  start("worker-b", false);
  start("deaf", true);
  while (ready.load() < 3) std::this_thread::yield();
  std::thread([] {
    ::pthread_setname_np(::pthread_self(), "crasher");
    ::raise(SIGSEGV);
    ::_exit(91);
  }).join();
  ::_exit(92);
}

// The lines of the report that follow a thread heading ending in `tail`.
std::string SectionAfter(const std::string& report, const std::string& tail) {
  auto at = report.find(tail);
  if (at == std::string::npos) return {};
  at += tail.size();
  return report.substr(at, report.find("\n\n", at) - at);
}

TEST(CrashReport, HoldsTheStackOfEveryThread) {
  fs::path file = fs::path(::testing::TempDir()) / ("crash-" + std::to_string(::getpid()) + ".log");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) CrashWithThreads(file.string());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The process still ends by the signal, after the report.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  std::stringstream ss;
  ss << std::ifstream(file).rdbuf();
  const std::string report = ss.str();
  fs::remove(file);
  EXPECT_EQ(report.rfind("fatal error: SIGSEGV: segmentation violation", 0), 0u) << report;
  // The thread that received the signal comes first.
  auto crasher = report.find(" [crasher] (received the signal):\n");
  ASSERT_NE(crasher, std::string::npos) << report;
  EXPECT_EQ(report.find("\nthread "), report.find("\n\nthread ") + 1);
  EXPECT_LT(crasher, report.find("[worker-a]"));
  // Every other thread follows with its own stack: the main thread, both
  // workers; the one that blocks every signal is named without one.
  for (const char* name : {"[worker-a]:\n", "[worker-b]:\n"}) {
    std::string frames = SectionAfter(report, name);
    EXPECT_FALSE(frames.empty()) << name << "\n" << report;
    EXPECT_EQ(frames.find("(no stack"), std::string::npos) << name << "\n" << report;
  }
  EXPECT_EQ(SectionAfter(report, "[deaf]:\n"), "(no stack: the thread did not answer)") << report;
  std::size_t threads = 0;
  for (auto at = report.find("\nthread "); at != std::string::npos; at = report.find("\nthread ", at + 1)) ++threads;
  EXPECT_EQ(threads, 5u) << report;  // main, crasher, two workers, deaf
}

}  // namespace
}  // namespace vorq::platform
