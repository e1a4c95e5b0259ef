#include "platform/proctable.hpp"
#include "platform/spawn.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vorq::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(CmdlineUserDataDir, Cases) {
  struct Case {
    std::string cmdline, want;
  } cases[] = {
      {"chromium --app=http://x --user-data-dir=/tmp/vorqlogger-chrome-8080 --disable-extensions",
       "/tmp/vorqlogger-chrome-8080"},
      {"chromium \"--user-data-dir=/tmp/with space/p\" --x", "/tmp/with space/p"},
      {"chromium --user-data-dir=\"/tmp/with space/p\" --x", "/tmp/with space/p"},
      {"chromium --user-data-dir=/tmp/with space/p", "/tmp/with"},
      {"chromium \"--user-data-dir=/tmp/unterminated", "/tmp/unterminated"},
      {"chromium --app=x", ""},
      {"", ""},
      {"b --user-data-dir=/a --user-data-dir=/b", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(cmdlineUserDataDir(c.cmdline), c.want) << c.cmdline;
}

// A helper process named like a browser, running on a given profile folder.
class FakeBrowser {
 public:
  FakeBrowser(const fs::path& bin, const std::string& dataDir) {
    auto p = startProcess({bin.string(), "-c", "sleep 30; :", "fakebrowser", "--app=http://127.0.0.1:1/",
                           "--user-data-dir=" + dataDir, "--disable-extensions"});
    EXPECT_TRUE(p.has_value());
    if (p) proc = *p;
  }
  ~FakeBrowser() {
    if (proc) proc->terminate(200ms);
  }
  std::shared_ptr<Process> proc;
};

class ProcessTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("proc-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    bin = dir / "FakeBrowser";
    fs::copy_file("/bin/sh", bin, fs::copy_options::overwrite_existing);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Waits until the lookup sees what it should (the helper has just started).
  static std::vector<uint32_t> lookup(std::string_view exe, const std::string& dataDir, size_t want) {
    std::vector<uint32_t> got;
    for (int i = 0; i < 100; ++i) {
      got = browserPIDsForDataDir(exe, dataDir);
      if (got.size() == want) break;
      std::this_thread::sleep_for(20ms);
    }
    return got;
  }

  fs::path dir, bin;
};

TEST_F(ProcessTableTest, FindsBrowsersByExecutableAndProfile) {
  const std::string profA = (dir / "vorqlogger-chrome-8123").string();
  const std::string profB = (dir / "vorqlogger-logentry 8123").string();  // a blank in the folder
  FakeBrowser a(bin, profA), b(bin, profB);
  ASSERT_TRUE(a.proc && b.proc);

  auto gotA = lookup("fakebrowser", profA, 1);  // executable name ignores case
  ASSERT_EQ(gotA.size(), 1u);
  EXPECT_EQ(gotA[0], static_cast<uint32_t>(a.proc->pid()));
  auto gotB = lookup("FAKEBROWSER", profB, 1);
  ASSERT_EQ(gotB.size(), 1u);
  EXPECT_EQ(gotB[0], static_cast<uint32_t>(b.proc->pid()));

  // The profile folder is compared exactly.
  std::string upper = profA;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_TRUE(browserPIDsForDataDir("fakebrowser", upper).empty());
  EXPECT_TRUE(browserPIDsForDataDir("otherbrowser", profA).empty());
  EXPECT_TRUE(browserPIDsForDataDir("", profA).empty());
  EXPECT_TRUE(browserPIDsForDataDir("fakebrowser", "").empty());

  // The snapshot knows the helper's parent.
  auto snap = snapshotProcesses();
  auto it = std::find_if(snap.begin(), snap.end(), [&](const ProcInfo& p) { return p.pid == (uint32_t)a.proc->pid(); });
  ASSERT_NE(it, snap.end());
  EXPECT_EQ(it->ppid, static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(it->exe, "FakeBrowser");

  a.proc->terminate(200ms);
  EXPECT_FALSE(a.proc->running());
  EXPECT_TRUE(lookup("fakebrowser", profA, 0).empty());
}

TEST(ProcessTest, MissingProgramFailsToStart) {
  auto p = startProcess({"/nonexistent/browser"});
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message(), "start /nonexistent/browser: no such file or directory");
  EXPECT_FALSE(startProcess({}).has_value());
}

// A detached program runs on without being this process's child, so nothing
// here has to wait for it; a failed start is still an error.
TEST(ProcessTest, DetachedProgramIsNotOurChild) {
  const fs::path pidFile = fs::temp_directory_path() / ("detached-" + std::to_string(::getpid()));
  fs::remove(pidFile);
  ASSERT_TRUE(startDetached({"/bin/sh", "-c", "echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; exec sleep 60", "sh",
                             pidFile.string()})
                  .has_value());
  int st = 0;
  EXPECT_EQ(::waitpid(-1, &st, WNOHANG), -1);  // no child at all, running or ended
  EXPECT_EQ(errno, ECHILD);
  for (int i = 0; i < 1000 && !fs::exists(pidFile); ++i) std::this_thread::sleep_for(10ms);
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0);  // the program runs
  ::kill(pid, SIGKILL);
  fs::remove(pidFile);

  auto missing = startDetached({"/nonexistent/browser", "https://example.invalid/"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "start /nonexistent/browser: no such file or directory");
  EXPECT_FALSE(startDetached({}).has_value());
}

// Live (not zombie) members of a process group.
int liveMembers(pid_t group) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    if (!std::isdigit(static_cast<unsigned char>(e.path().filename().string()[0]))) continue;
    // A process may end while its file is read.
    std::string stat;
    if (FILE* f = std::fopen((e.path() / "stat").c_str(), "r")) {
      char buf[1024];
      stat.assign(buf, std::fread(buf, 1, sizeof buf, f));
      std::fclose(f);
    }
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group && state != "Z") ++n;
  }
  return n;
}

// An orphan may linger as a zombie until init reaps it; live ones must go.
int liveMembersAfterAWhile(pid_t group) {
  int left = 0;
  for (int i = 0; i < 50 && (left = liveMembers(group)) > 0; ++i) std::this_thread::sleep_for(20ms);
  return left;
}

TEST(ProcessTest, TerminateEndsTheWholeGroup) {
  // The shell starts a grandchild; ending the group ends both.
  auto p = startProcess({"/bin/sh", "-c", "sleep 30 & echo $! >/dev/null; wait"});
  ASSERT_TRUE(p.has_value());
  std::this_thread::sleep_for(100ms);
  auto leader = (*p)->pid();
  (*p)->terminate(300ms);
  EXPECT_FALSE((*p)->running());
  EXPECT_EQ(liveMembersAfterAWhile(leader), 0);

  // A leader that ended and was reaped earlier, leaving a process in its
  // group (a browser that handed its window over): what is left still goes.
  auto q = startProcess({"/bin/sh", "-c", "sleep 30 & exit 0"});
  ASSERT_TRUE(q.has_value());
  ASSERT_TRUE((*q)->waitFor(5s).has_value());
  ASSERT_EQ(liveMembers((*q)->pid()), 1);
  (*q)->terminate(300ms);
  EXPECT_EQ(liveMembersAfterAWhile((*q)->pid()), 0);
}

// Once reaped, a process's id can be given to another program, here made to
// happen on purpose: ending the old process again must not touch the new one.
TEST(ProcessTest, AnIdGivenAgainAfterTheReapIsNeverSignalled) {
  auto old = startProcess({"/bin/sh", "-c", "exit 0"});
  ASSERT_TRUE(old.has_value());
  ASSERT_TRUE((*old)->waitFor(5s).has_value());
  const pid_t id = (*old)->pid();
  std::shared_ptr<Process> other;
  // The next id the kernel gives can be set by root (for checkpoint and
  // restore); other processes starting meanwhile may take it, so try again.
  for (int attempt = 0; attempt < 20 && !other; ++attempt) {
    std::ofstream last("/proc/sys/kernel/ns_last_pid");
    if (!last) GTEST_SKIP() << "the next process id cannot be chosen here (needs root)";
    last << id - 1 << std::flush;
    if (!last) GTEST_SKIP() << "the next process id cannot be chosen here";
    auto p = startProcess({"/bin/sh", "-c", "sleep 30"});
    ASSERT_TRUE(p.has_value());
    if ((*p)->pid() == id) other = *p;
    else (*p)->terminate(300ms);
  }
  if (!other) GTEST_SKIP() << "other processes kept taking the id";
  (*old)->kill();
  (*old)->terminate(100ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(other->running());
  other->terminate(300ms);
  EXPECT_FALSE(other->running());
}

TEST(ProcessTest, AWaitEndsWithTheProcessOrItsStop) {
  auto p = startProcess({"/bin/sh", "-c", "sleep 30"});
  ASSERT_TRUE(p.has_value());
  Process& proc = **p;
  // Stopped while the process runs (or before the wait began): nothing,
  // and the process runs on.
  std::stop_source stop;
  std::optional<int> stopped = 0;
  std::jthread waiter([&] { stopped = proc.wait(stop.get_token()); });
  stop.request_stop();
  waiter.join();
  EXPECT_FALSE(stopped.has_value());
  EXPECT_FALSE(proc.waitFor(20ms).has_value());
  EXPECT_TRUE(proc.running());

  // Ended while waited for: every waiter gets the status.
  std::stop_source never;
  std::optional<int> a;
  int b = 0;
  std::jthread wa([&] { a = proc.wait(never.get_token()); });
  std::jthread wb([&] { b = proc.wait(); });
  proc.kill();
  wa.join();
  wb.join();
  EXPECT_EQ(a, 128 + SIGKILL);
  EXPECT_EQ(b, 128 + SIGKILL);
  EXPECT_EQ(proc.waitFor(0ms), 128 + SIGKILL);
  EXPECT_EQ(proc.wait(stop.get_token()), 128 + SIGKILL);  // an ended process answers even when stopped
}

TEST(ProcessTest, RunCaptureReadsOutputAndHonoursLimit) {
  auto r = runCapture({"/bin/sh", "-c", "printf 'a b'; exit 3"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->output, "a b");
  EXPECT_EQ(r->exitStatus, 3);

  auto start = std::chrono::steady_clock::now();
  auto slow = runCapture({"/bin/sh", "-c", "sleep 20"}, 200ms);
  ASSERT_TRUE(slow.has_value());
  EXPECT_NE(slow->exitStatus, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ProcessTest, RunCaptureKeepsStandardErrorApartWhenAsked) {
  // More on standard error than a pipe holds, before anything on standard
  // output: both are read as they fill.
  const std::string script =
      "head -c 200000 /dev/zero | tr '\\0' e >&2; printf out; head -c 100000 /dev/zero | tr '\\0' o; exit 1";
  auto both = runCapture({"/bin/sh", "-c", script}, std::nullopt, true);
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->exitStatus, 1);
  EXPECT_EQ(both->errorOutput, std::string(200000, 'e'));
  EXPECT_EQ(both->output, "out" + std::string(100000, 'o'));

  auto outOnly = runCapture({"/bin/sh", "-c", "echo err >&2; echo out"});
  ASSERT_TRUE(outOnly.has_value());
  EXPECT_EQ(outOnly->output, "out\n");
  EXPECT_EQ(outOnly->errorOutput, "");
}

}  // namespace
}  // namespace vorq::platform
