#include "util/fileio.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "util/testing.hpp"

namespace vorq::util {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;

class WriteFileAtomicTest : public testing::TempDirTest {
 protected:
  static unsigned modeOf(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }
};

TEST_F(WriteFileAtomicTest, NewFileGetsTheModeAndAnExistingFileKeepsItsOwn) {
  const fs::path fresh = dir_ / "fresh.json";
  const mode_t oldMask = ::umask(0077);  // the mode given is the mode set, whatever the umask
  auto st = WriteFileAtomic(fresh, "{}", 0644, true);
  ::umask(oldMask);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(slurp(fresh), "{}");
  EXPECT_EQ(modeOf(fresh), 0644u);

  const fs::path shared = dir_ / "shared.txt";
  spit(shared, "old");
  ASSERT_EQ(::chmod(shared.c_str(), 0640), 0);
  ASSERT_TRUE(WriteFileAtomic(shared, "new, longer content", 0600, false));
  EXPECT_EQ(slurp(shared), "new, longer content");
  EXPECT_EQ(modeOf(shared), 0640u);
  EXPECT_EQ(entries(), 2u) << "no temporary file left";
}

TEST_F(WriteFileAtomicTest, LeftoverTemporaryIsReplacedWithoutFollowingALink) {
  const fs::path target = dir_ / "settings.json";
  const fs::path outside = dir_ / "outside.txt";
  spit(outside, "not to be touched");
  spit(target, "old");
  // A crashed write's leftover, and one planted as a link to another file.
  for (bool link : {false, true}) {
    fs::remove(dir_ / "settings.json.tmp");
    if (link) {
      fs::create_symlink(outside, dir_ / "settings.json.tmp");
    } else {
      spit(dir_ / "settings.json.tmp", "half a wri");
    }
    auto st = WriteFileAtomic(target, link ? "second" : "first", 0644, true);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(slurp(target), link ? "second" : "first");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "settings.json.tmp")));
  }
  EXPECT_EQ(slurp(outside), "not to be touched");
}

TEST_F(WriteFileAtomicTest, FailureLeavesTheTargetWholeAndNoTemporary) {
  // Root is refused this too: a folder where the temporary must go.
  const fs::path target = dir_ / "log.txt";
  spit(target, "the old content");
  fs::create_directory(dir_ / "log.txt.tmp");
  auto st = WriteFileAtomic(target, std::string(1 << 16, 'x'), 0644, true);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("open ")) << st.error().message();
  EXPECT_TRUE(st.error().message().ends_with(": is a directory")) << st.error().message();
  EXPECT_TRUE(st.error().is(kAtomicCreateFailed)) << "the failing step is named";
  EXPECT_EQ(slurp(target), "the old content");
  EXPECT_TRUE(fs::is_directory(dir_ / "log.txt.tmp"));
  EXPECT_EQ(entries(), 2u);
}

// What a write finds at its target. Nothing, a regular file and a link to
// one (or to nothing) are written: a link stays and the file it names is
// written (made, when it names nothing). Anything else, also at the end of a
// link, is refused
// before anything is written and stays as it was, whoever runs the write.
// The nodes are the test's own, in its folder.
TEST_F(WriteFileAtomicTest, OnlyARegularFileOrNothingIsReplaced) {
  struct Kind {
    const char* name;
    std::function<bool(const fs::path&)> make;  // false: cannot be made here
    const char* refusedAs;                       // nullptr: written
  };
  auto fifo = [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; };
  // A character device of the reserved major 0, which no driver serves.
  auto device = [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(0, 0)) == 0; };
  auto socketAt = [](const fs::path& p) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (p.native().size() >= sizeof a.sun_path) return false;
    std::copy(p.native().begin(), p.native().end(), a.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);  // the bound name stays
    return ok;
  };
  auto linkTo = [this](std::function<bool(const fs::path&)> make) {
    return [this, make](const fs::path& p) {
      const fs::path to = dir_ / (p.filename().string() + ".real");
      if (make && !make(to)) return false;
      fs::create_symlink(to, p);
      return true;
    };
  };
  auto regular = [](const fs::path& p) { spit(p, "old"); return true; };
  auto folder = [](const fs::path& p) { return fs::create_directory(p); };
  const Kind kinds[] = {
      {"missing", [](const fs::path&) { return true; }, nullptr},
      {"regular", regular, nullptr},
      {"link to regular", linkTo(regular), nullptr},
      {"dangling link", linkTo(nullptr), nullptr},
      {"fifo", fifo, "a named pipe"},
      {"device", device, "a device"},
      {"socket", socketAt, "a socket"},
      {"folder", folder, "a folder"},
      {"link to fifo", linkTo(fifo), "a named pipe"},
      {"link to device", linkTo(device), "a device"},
      {"link to folder", linkTo(folder), "a folder"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path target = dir_ / "t";
    if (!k.make(target)) {
      if (errno != EPERM) ADD_FAILURE() << "cannot make the node here: " << std::strerror(errno);
      continue;  // a device node needs root
    }
    struct stat before{};
    const bool existed = ::lstat(target.c_str(), &before) == 0;
    auto st = WriteFileAtomic(target, "new", 0644, false);
    if (!k.refusedAs) {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_EQ(slurp(target), "new");
      if (existed && S_ISLNK(before.st_mode)) {
        EXPECT_TRUE(fs::is_symlink(target)) << "the link stays";
        EXPECT_EQ(slurp(dir_ / "t.real"), "new") << "the file it names is written";
      } else {
        EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular);
      }
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().is(kNotRegularTarget));
      EXPECT_EQ(AtomicWriteStep(st.error()), "check target");
      EXPECT_EQ(st.error().message(),
                "cannot write " + target.string() + ": it is " + k.refusedAs + ", not a regular file");
      struct stat after{};
      ASSERT_TRUE(existed);
      ASSERT_EQ(::lstat(target.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino) << "left in place";
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "t.tmp"))) << "nothing was written";
    }
  }
}

// A file kept as a link (into a synced folder, say) is written where the
// link leads, through any chain of links, relative or not; the links stay,
// the file keeps its permissions, and the copy is made beside the file, not
// beside the link.
TEST_F(WriteFileAtomicTest, ALinkIsWrittenThroughAndStays) {
  const fs::path synced = dir_ / "synced";
  const fs::path mine = dir_ / "mine";
  fs::create_directories(synced);
  fs::create_directories(mine);
  spit(synced / "log.adi", "old");
  ASSERT_EQ(::chmod((synced / "log.adi").c_str(), 0640), 0);
  fs::create_symlink("../synced/log.adi", mine / "middle");   // relative to its own folder
  fs::create_symlink(mine / "middle", mine / "log.adi");       // a link to a link
  auto st = WriteFileAtomic(mine / "log.adi", "new", 0600, true);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(slurp(synced / "log.adi"), "new");
  EXPECT_EQ(modeOf(synced / "log.adi"), 0640u);
  EXPECT_TRUE(fs::is_symlink(mine / "log.adi"));
  EXPECT_TRUE(fs::is_symlink(mine / "middle"));
  EXPECT_EQ(fs::read_symlink(mine / "middle"), "../synced/log.adi");
  EXPECT_EQ(std::distance(fs::directory_iterator(synced), {}), 1) << "no temporary file left";
  EXPECT_EQ(WriteTarget(mine / "log.adi").value(), fs::canonical(synced) / "log.adi");
  EXPECT_EQ(WriteTarget(synced / "log.adi").value(), synced / "log.adi") << "no link: the path as given";

  // A link to nothing: the file it names is made, in the mode given.
  fs::create_symlink(synced / "notes.txt", mine / "notes.txt");
  ASSERT_TRUE(WriteFileAtomic(mine / "notes.txt", "made", 0600, false));
  EXPECT_EQ(slurp(synced / "notes.txt"), "made");
  EXPECT_EQ(modeOf(synced / "notes.txt"), 0600u);
  EXPECT_TRUE(fs::is_symlink(mine / "notes.txt"));
}

// When the copy cannot be made where the link leads, the write fails naming
// both paths, and neither the link nor its file changes: the link is never
// replaced instead. (The copy's name is taken by a folder here, which stops
// root as well as anyone.) A loop of links fails too.
TEST_F(WriteFileAtomicTest, ALinkWhoseFileCannotBeReplacedFailsAndStays) {
  const fs::path synced = dir_ / "synced";
  fs::create_directories(synced / "log.adi.tmp");
  spit(synced / "log.adi", "old");
  const fs::path link = dir_ / "log.adi";
  fs::create_symlink(synced / "log.adi", link);
  auto st = WriteFileAtomic(link, "new", 0644, false);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(kAtomicCreateFailed));
  EXPECT_EQ(st.error().message(), "cannot write " + (fs::canonical(synced) / "log.adi").string() +
                                      " through its link " + link.string() + ": open " +
                                      (fs::canonical(synced) / "log.adi.tmp").string() + ": is a directory");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), synced / "log.adi");
  EXPECT_EQ(slurp(synced / "log.adi"), "old");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "log.adi.tmp")));

  fs::create_symlink(dir_ / "b", dir_ / "a");
  fs::create_symlink(dir_ / "a", dir_ / "b");
  st = WriteFileAtomic(dir_ / "a", "x", 0644, false);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("too many levels of symbolic links"), std::string::npos) << st.error().message();
  EXPECT_TRUE(fs::is_symlink(dir_ / "a"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "b"));
}

TEST_F(WriteFileAtomicTest, PiecesMadeWhileWritingFormTheFileAndAFailedMakerLeavesTheOld) {
  const fs::path target = dir_ / "big.json";
  spit(target, "the old content");
  auto st = WriteFileAtomicFrom(
      target,
      [](ByteSink& out) -> Status {
        for (const char* piece : {"one ", "", "two ", "three"}) {
          if (auto w = out.Write(piece); !w) return w;
        }
        return {};
      },
      0644, true);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(slurp(target), "one two three");

  // A maker that fails half-way: its own error, the target as it was.
  st = WriteFileAtomicFrom(
      target,
      [](ByteSink& out) -> Status {
        (void)out.Write(std::string(1 << 16, 'x'));
        return fail("encoder gave up");
      },
      0644, true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "encoder gave up");
  EXPECT_FALSE(st.error().is(kAtomicWriteFailed));
  EXPECT_EQ(slurp(target), "one two three");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(WriteFileAtomicTest, MissingFolderIsAnError) {
  auto st = WriteFileAtomic(dir_ / "gone" / "x.json", "{}", 0644, false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "open " + (dir_ / "gone" / "x.json.tmp").string() + ": no such file or directory");
}

}  // namespace
}  // namespace vorq::util
