#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/runtime_dir.hpp"

#include <sys/stat.h>

namespace vorq::platform {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("si-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A data folder of this test (created by the lock when missing).
  std::string data(const std::string& name) const { return (dir_ / "data" / name).string(); }
  fs::path dir_;
};

TEST_F(SingleInstanceTest, SecondCopyOnSameFolderRefusedOtherFolderRuns) {
  auto a = AcquireSingleInstanceLock(data("one"), "VORQLogger v2", dir_);
  ASSERT_TRUE(a) << a.error().message();
  auto b = AcquireSingleInstanceLock(data("one"), "VORQLogger v2", dir_);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "another instance of VORQLogger v2 is already running against " + data("one"));
  auto c = AcquireSingleInstanceLock(data("two"), "VORQLogger v2", dir_);
  ASSERT_TRUE(c);
  // The file records this process; the guard is gone.
  fs::path lock = dir_ / SingleInstanceLockName(data("one"));
  std::ifstream in(lock);
  std::string pid;
  std::getline(in, pid);
  EXPECT_EQ(pid, std::to_string(::getpid()));
  EXPECT_FALSE(fs::exists(lock.string() + ".guard"));
  EXPECT_EQ(fs::status(lock).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  (*a)();
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_FALSE(fs::exists(fs::path(data("one")) / kFolderLockName));
  auto again = AcquireSingleInstanceLock(data("one"), "VORQLogger v2", dir_);
  EXPECT_TRUE(again);
  (*again)();
  (*c)();
}

TEST_F(SingleInstanceTest, LockNamesFollowThePathBytes) {
  std::string n1 = SingleInstanceLockName("/home/op/vorqlogger-data");
  EXPECT_EQ(n1.size(), std::string("vorqlogger-").size() + 16 + std::string(".lock").size());
  EXPECT_NE(n1, SingleInstanceLockName("/home/op/VORQlogger-data"));
  EXPECT_NE(n1, SingleInstanceLockName("/home/op/vorqlogger-data/"));
  // SHA-256("") starts e3b0c44298fc1c14.
  EXPECT_EQ(SingleInstanceLockName(""), "vorqlogger-e3b0c44298fc1c14.lock");
}

TEST_F(SingleInstanceTest, EmptyFolderTakesNoLock) {
  auto r = AcquireSingleInstanceLock("", "VORQLogger v2", dir_);
  ASSERT_TRUE(r);
  (*r)();
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SingleInstanceTest, LockOfAnotherProcessHeldThenFreedWhenItDies) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    auto r = AcquireSingleInstanceLock(data("x"), "VORQLogger v2", dir_);
    char c = r ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_FALSE(AcquireSingleInstanceLock(data("x"), "VORQLogger v2", dir_));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The system dropped the lock with the process; its file is still there.
  EXPECT_TRUE(fs::exists(dir_ / SingleInstanceLockName(data("x"))));
  auto r = AcquireSingleInstanceLock(data("x"), "VORQLogger v2", dir_);
  ASSERT_TRUE(r);
  (*r)();
}

TEST_F(SingleInstanceTest, OneFolderIsOneLockHoweverItIsReached) {
  fs::create_directories(data("real"));
  fs::create_directory_symlink(data("real"), data("link"));
  fs::create_directories(dir_ / "run-a");
  auto a = AcquireSingleInstanceLock(data("real"), "VORQLogger v2", dir_ / "run-a");
  ASSERT_TRUE(a) << a.error().message();
  struct Case {
    const char* name;
    std::string dataDir;
    fs::path lockDir;
  } cases[] = {
      {"through a link", data("link"), dir_ / "run-a"},
      {"written with extra separators", data("real") + "//", dir_ / "run-a"},
      {"with another runtime folder", data("real"), dir_ / "run-b"},
      {"through a link with another runtime folder", data("link"), dir_ / "run-b"},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.lockDir);
    auto b = AcquireSingleInstanceLock(c.dataDir, "VORQLogger v2", c.lockDir);
    ASSERT_FALSE(b) << c.name;
    // The refusal names the folder as that copy was given it.
    EXPECT_EQ(b.error().message(), "another instance of VORQLogger v2 is already running against " + c.dataDir)
        << c.name;
    // A refused copy leaves no lock of its own behind.
    EXPECT_TRUE(c.lockDir == dir_ / "run-a" || fs::is_empty(c.lockDir)) << c.name;
  }
  EXPECT_TRUE(fs::exists(fs::path(data("real")) / kFolderLockName));
  (*a)();
  auto b = AcquireSingleInstanceLock(data("link"), "VORQLogger v2", dir_ / "run-b");
  ASSERT_TRUE(b) << b.error().message();
  (*b)();
}

TEST(LockIdentityTest, StaleRules) {
  EXPECT_EQ(ParseLockIdentity(CurrentLockIdentity())->pid, ::getpid());
  for (std::string unreadable : {"", "0\n", "-5\n", "abc\n", "\n12\n"}) {
    EXPECT_FALSE(ParseLockIdentity(unreadable)) << unreadable;
    EXPECT_FALSE(IsStaleIdentity(unreadable)) << unreadable;  // never stale
  }
  EXPECT_FALSE(IsStaleIdentity(CurrentLockIdentity()));  // a live holder
  auto id = ParseLockIdentity(" 42 \n 1-2 \n");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->pid, 42);
  EXPECT_EQ(id->startTime, "1-2");
  // This process's id with another start time names a different process.
  EXPECT_TRUE(IsStaleIdentity(std::to_string(::getpid()) + "\n0-1\n"));
  EXPECT_FALSE(IsStaleIdentity(std::to_string(::getpid()) + "\n\n"));
  // A process that has gone.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(IsStaleIdentity(std::to_string(child) + "\n"));
}

TEST(RuntimeDirTest, PrivateFolderCreatedAndForeignOrLinkedRefused) {
  fs::path base = fs::path(::testing::TempDir()) / ("rt-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  fs::path d = base / "vorqlogger";
  ASSERT_TRUE(EnsurePrivateDir(d));
  EXPECT_EQ(fs::status(d).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::permissions(d, fs::perms::owner_all | fs::perms::others_read);
  ASSERT_TRUE(EnsurePrivateDir(d));  // tightened again
  EXPECT_EQ(fs::status(d).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::create_directory_symlink(d, base / "link");
  EXPECT_FALSE(EnsurePrivateDir(base / "link"));
  std::ofstream(base / "file") << "x";
  EXPECT_FALSE(EnsurePrivateDir(base / "file"));
  if (::geteuid() == 0) {
    fs::create_directory(base / "foreign");
    ASSERT_EQ(::chown((base / "foreign").c_str(), 65534, 65534), 0);
    auto st = EnsurePrivateDir(base / "foreign");
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("belongs to another user"), std::string::npos);
  }
  ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
  auto rt = PrivateRuntimeDir();
  ASSERT_TRUE(rt);
  EXPECT_EQ(*rt, d.string());
  fs::remove_all(base);
}

TEST(RuntimeDirTest, ATakenTempNameGivesAFreshPrivateFolder) {
  fs::path base = fs::path(::testing::TempDir()) / ("rtt-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  const std::string name = "vorqlogger-" + std::to_string(::geteuid());
  {
    auto own = PrivateTempRuntimeDir(base.string());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->path(), (base / name).string());
  }
  fs::remove_all(base / name);

  // Another user's folder (as root), a link to a folder elsewhere, a file.
  std::vector<std::string> cases{"link", "file"};
  if (::geteuid() == 0) cases.push_back("foreign");
  for (const auto& kind : cases) {
    SCOPED_TRACE(kind);
    fs::path taken = base / name;
    if (kind == "link") {
      fs::create_directory(base / "elsewhere");
      fs::create_directory_symlink(base / "elsewhere", taken);
    } else if (kind == "file") {
      std::ofstream(taken) << "x";
    } else {
      fs::create_directory(taken);
      ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
    }
    auto dir = PrivateTempRuntimeDir(base.string());
    ASSERT_TRUE(dir) << dir.error().message();
    const std::string made = dir->path();
    EXPECT_TRUE(made.starts_with(taken.string() + "-")) << made;
    struct stat st{};
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    *dir = HeldDir();
    fs::remove_all(made);
    fs::remove_all(taken);
    fs::remove_all(base / "elsewhere");
  }
  fs::remove_all(base);
}

// At exit the run takes away what it kept for its port, then the folder,
// unless another copy still keeps something there; nothing is followed
// through a link.
TEST(RuntimeDirTest, TheFolderGoesAtExitUnlessAnotherCopyUsesIt) {
  fs::path base = fs::path(::testing::TempDir()) / ("rtx-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::path dir = base / "vorqlogger-0";
  fs::create_directories(dir / "vorqlogger-chrome-8080" / "Default");
  fs::create_directories(dir / "vorqlogger-logentry-8080" / "Default");
  std::ofstream(dir / "vorqlogger-chrome-8080" / "Default" / "Preferences") << "{}";
  std::ofstream(dir / "launch-8080-abc.html") << "x";
  fs::create_directories(base / "outside");
  std::ofstream(base / "outside" / "keep") << "x";
  fs::create_directory_symlink(base / "outside", dir / "vorqlogger-linked-8080");
  // Another copy on port 8081: its profile and its lock.
  fs::create_directories(dir / "vorqlogger-chrome-8081");
  std::ofstream(dir / "vorqlogger-1234.lock") << "x";

  EXPECT_FALSE(RemoveRuntimeDirOfPort(dir.string(), 8080));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"vorqlogger-1234.lock", "vorqlogger-chrome-8081", "vorqlogger-linked-8080"}));
  EXPECT_TRUE(fs::exists(base / "outside" / "keep"));

  // The other copy ended (its lock and profile went); the link is not ours
  // to follow, and the folder holds it: removed, the folder goes too.
  fs::remove(dir / "vorqlogger-1234.lock");
  fs::remove_all(dir / "vorqlogger-chrome-8081");
  EXPECT_FALSE(RemoveRuntimeDirOfPort(dir.string(), 8081));
  fs::remove(dir / "vorqlogger-linked-8080");
  EXPECT_TRUE(RemoveRuntimeDirOfPort(dir.string(), 8081));
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(RemoveRuntimeDirOfPort(dir.string(), 8081)) << "already gone";
  EXPECT_TRUE(fs::exists(base / "outside" / "keep"));
  fs::remove_all(base);
}

// A later run removes the random-named folders that runs which never got
// to their clean exit left behind, and only those: nothing a live run
// holds (the folder, or a lock in it, as earlier versions hold only that),
// no link, no folder of another user, no other name.
TEST(RuntimeDirTest, ALaterRunSweepsTheFoldersOfKilledRuns) {
  fs::path base = fs::path(::testing::TempDir()) / ("rts-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "outside");
  std::ofstream(base / "outside" / "keep") << "x";
  const std::string uid = std::to_string(::geteuid());
  auto folder = [&](const std::string& suffix) {
    fs::path d = base / ("vorqlogger-" + uid + suffix);
    fs::create_directory(d);
    ::chmod(d.c_str(), 0700);
    return d;
  };
  // Killed runs: a stale lock, a profile, a launch page, a link out.
  const fs::path killed = folder("-Ab3xYz");
  std::ofstream(killed / "vorqlogger-0123456789abcdef.lock") << "999999\n";
  fs::create_directories(killed / "vorqlogger-chrome-8080" / "Default");
  std::ofstream(killed / "vorqlogger-chrome-8080" / "Default" / "Preferences") << "{}";
  std::ofstream(killed / "launch-8080-abc.html") << "x";
  fs::create_directory_symlink(base / "outside", killed / "vorqlogger-linked-8080");
  const fs::path empty = folder("-000000");
  // Live runs: one holds its folder, one (an earlier version) only its lock.
  const fs::path held = folder("-HeLd01");
  auto holder = HoldDir(held.string());
  ASSERT_TRUE(holder) << holder.error().message();
  const fs::path locked = folder("-LoCk01");
  const int lockFd = ::open((locked / "vorqlogger-fedcba9876543210.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lockFd, 0);
  ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
  // Not a leftover of this user's runs.
  const fs::path otherName = folder("-toolongname");
  fs::create_directory_symlink(base / "outside", base / ("vorqlogger-" + uid + "-LiNk01"));
  fs::path foreign;
  if (::geteuid() == 0) {
    foreign = folder("-FoReiG");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }

  auto removed = SweepLeftoverRuntimeDirs(base.string());
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{empty.string(), killed.string()}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(killed)));
  EXPECT_TRUE(fs::exists(base / "outside" / "keep"));
  for (const auto& kept : {held, locked, otherName}) EXPECT_TRUE(fs::is_directory(kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(base / ("vorqlogger-" + uid + "-LiNk01")));
  if (!foreign.empty()) {
    EXPECT_TRUE(fs::is_directory(foreign));
  }

  // Once their runs end, they go as well.
  ::close(lockFd);
  *holder = HeldDir();
  removed = SweepLeftoverRuntimeDirs(base.string());
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{held.string(), locked.string()}));
  fs::remove_all(base);
}

// The folder of the usual name, shared by the copies that run without
// XDG_RUNTIME_DIR: what a killed run left there (its lock, its profiles and
// pages) is cleared by the next run once no live copy holds the folder, and
// by the last live copy's clean exit, which takes the folder away. A live
// copy's files are never touched.
TEST(RuntimeDirTest, TheSharedFolderLosesWhatKilledRunsLeftOnceNoLiveCopyHoldsIt) {
  fs::path base = fs::path(::testing::TempDir()) / ("rtsh-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  const fs::path shared = base / ("vorqlogger-" + std::to_string(::geteuid()));
  auto leaveKilledRun = [&] {
    std::ofstream(shared / "vorqlogger-0123456789abcdef.lock") << "999999\n";
    fs::create_directories(shared / "vorqlogger-chrome-8090" / "Default");
    std::ofstream(shared / "launch-8090-abc.html") << "x";
  };
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(shared)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };

  auto live = PrivateTempRuntimeDir(base.string());
  ASSERT_TRUE(live) << live.error().message();
  ASSERT_EQ(live->path(), shared.string());
  leaveKilledRun();
  EXPECT_EQ(SweepLeftoverRuntimeDirs(base.string()), std::vector<std::string>{}) << "a live copy holds it";
  EXPECT_EQ(names().size(), 3u);

  // The live copy, the last one, ends: it takes all that and the folder.
  EXPECT_TRUE(live->removeForPort(8080));
  EXPECT_FALSE(fs::exists(shared));

  // Left by a killed run, the folder is emptied (and kept) by the next
  // run's sweep.
  ASSERT_TRUE(EnsurePrivateDir(shared.string()));
  leaveKilledRun();
  // An earlier version holds only its lock: the folder is left alone.
  const int lockFd = ::open((shared / "vorqlogger-fedcba9876543210.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lockFd, 0);
  ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(SweepLeftoverRuntimeDirs(base.string()), std::vector<std::string>{});
  ::close(lockFd);
  EXPECT_EQ(SweepLeftoverRuntimeDirs(base.string()), std::vector<std::string>{shared.string()});
  EXPECT_TRUE(fs::is_directory(shared));
  EXPECT_EQ(names(), std::vector<std::string>{});

  // Two copies share it; a third was killed. The first to leave takes only
  // its own files; the last takes the rest and the folder.
  auto a = PrivateTempRuntimeDir(base.string());
  auto b = PrivateTempRuntimeDir(base.string());
  ASSERT_TRUE(a && b);
  fs::create_directories(shared / "vorqlogger-chrome-8080");
  fs::create_directories(shared / "vorqlogger-chrome-8081");
  leaveKilledRun();
  EXPECT_FALSE(a->removeForPort(8080));
  EXPECT_EQ(names(), (std::vector<std::string>{"launch-8090-abc.html", "vorqlogger-0123456789abcdef.lock",
                                               "vorqlogger-chrome-8081", "vorqlogger-chrome-8090"}));
  EXPECT_TRUE(b->removeForPort(8081));
  EXPECT_FALSE(fs::exists(shared));
  fs::remove_all(base);
}

// The exit's clean-up goes through the folder the run holds: a link, or
// another folder, put in its place is never followed or emptied.
TEST(RuntimeDirTest, TheExitNeverFollowsALinkPutInPlaceOfTheFolder) {
  fs::path base = fs::path(::testing::TempDir()) / ("rtl-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  auto seed = [](const fs::path& d) {
    fs::create_directories(d / "vorqlogger-chrome-8080" / "Default");
    std::ofstream(d / "launch-8080-abc.html") << "x";
  };
  for (bool replacedByLink : {false, true}) {
    SCOPED_TRACE(replacedByLink ? "a link in its place" : "the folder itself");
    auto dir = PrivateTempRuntimeDir(base.string());
    ASSERT_TRUE(dir) << dir.error().message();
    const fs::path path = dir->path();
    seed(path);
    const fs::path elsewhere = base / "elsewhere";
    if (replacedByLink) {
      fs::rename(path, base / "moved");
      fs::create_directories(elsewhere);
      seed(elsewhere);
      fs::create_directory_symlink(elsewhere, path);
      EXPECT_FALSE(dir->stillAtPath());
    }
    EXPECT_EQ(dir->removeForPort(8080), !replacedByLink);
    if (replacedByLink) {
      EXPECT_TRUE(fs::is_symlink(path));
      EXPECT_TRUE(fs::exists(elsewhere / "vorqlogger-chrome-8080" / "Default"));
      EXPECT_TRUE(fs::exists(elsewhere / "launch-8080-abc.html"));
      fs::remove(path);
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace vorq::platform
