#include "platform/proctable.hpp"
#include "platform/spawn.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

TEST(ProcessTest, TerminateEndsTheWholeGroup) {
  // The shell starts a grandchild; ending the group ends both.
  auto p = startProcess({"/bin/sh", "-c", "sleep 30 & echo $! >/dev/null; wait"});
  ASSERT_TRUE(p.has_value());
  std::this_thread::sleep_for(100ms);
  auto leader = (*p)->pid();
  (*p)->terminate(300ms);
  EXPECT_FALSE((*p)->running());
  // No live member of the group is left (an orphan may linger as a zombie
  // until init reaps it).
  auto liveMembers = [leader] {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
      if (!std::isdigit(static_cast<unsigned char>(e.path().filename().string()[0]))) continue;
      std::ifstream in(e.path() / "stat");
      std::string stat((std::istreambuf_iterator<char>(in)), {});
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      std::string state;
      long ppid = 0, pgrp = 0;
      rest >> state >> ppid >> pgrp;
      if (pgrp == leader && state != "Z") ++n;
    }
    return n;
  };
  int left = 0;
  for (int i = 0; i < 50 && (left = liveMembers()) > 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(left, 0);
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

}  // namespace
}  // namespace vorq::platform
