#include "util/fileio.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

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
  // The names in `d`, sorted.
  static std::vector<std::string> names(const fs::path& d) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A name as long as a folder entry may be: the target can be made, but a
// temporary named after it cannot (not even by root).
const std::string kLongestName = std::string(NAME_MAX - 4, 'n') + ".adi";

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

// Whatever lies where a fixed temporary name would be (in a shared folder
// anyone can put it there) neither stops a write nor is touched by it: a
// file of another user, a folder, a link to a file elsewhere.
TEST_F(WriteFileAtomicTest, PlantedTemporaryNamesDoNotStopAWriteAndStayAsTheyAre) {
  const fs::path shared = dir_ / "shared";
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const fs::path outside = dir_ / "outside.txt";
  spit(outside, "not to be touched");
  const fs::path target = shared / "x.adi";
  spit(target, "old");
  const fs::path planted = shared / "x.adi.tmp";
  auto plantedFile = [&] {
    spit(planted, "planted");
    // Another user's, where this one may make it so.
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(::chmod(planted.c_str(), 0600), 0);
  };
  const std::pair<const char*, std::function<void()>> plants[] = {
      {"a file", plantedFile},
      {"a folder", [&] { spit(planted / "inside", "kept"); }},
      {"a link", [&] { fs::create_symlink(outside, planted); }},
  };
  for (const auto& [kind, plant] : plants) {
    SCOPED_TRACE(kind);
    fs::remove_all(planted);
    plant();
    struct stat before{};
    ASSERT_EQ(::lstat(planted.c_str(), &before), 0);
    auto st = WriteFileAtomic(target, kind, 0644, true);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(slurp(target), kind);
    struct stat after{};
    ASSERT_EQ(::lstat(planted.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(names(shared), (std::vector<std::string>{"x.adi", "x.adi.tmp"})) << "no temporary file left";
  }
  EXPECT_EQ(slurp(outside), "not to be touched");
}

// The temporary is made beside the target under a name nobody can foresee,
// exclusively and private.
TEST_F(WriteFileAtomicTest, TemporaryFilesAreExclusivePrivateAndPatterned) {
  auto a = CreateTempFile(dir_, "contest.adi.*.tmp");
  auto b = CreateTempFile(dir_, "contest.adi.*.tmp");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path, b->path);
  const std::string name = fs::path(a->path).filename().string();
  EXPECT_TRUE(name.starts_with("contest.adi.") && name.ends_with(".tmp")) << name;
  EXPECT_EQ(modeOf(a->path), 0600u);
  ::close(a->fd);
  ::close(b->fd);
}

TEST_F(WriteFileAtomicTest, FailureLeavesTheTargetWholeAndNoTemporary) {
  const fs::path target = dir_ / kLongestName;
  spit(target, "the old content");
  auto st = WriteFileAtomic(target, std::string(1 << 16, 'x'), 0644, true);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("open " + target.string() + ".")) << st.error().message();
  EXPECT_TRUE(st.error().message().ends_with(".tmp: file name too long")) << st.error().message();
  EXPECT_TRUE(st.error().is(kAtomicCreateFailed)) << "the failing step is named";
  EXPECT_EQ(AtomicWriteStep(st.error()), "create tmp");
  EXPECT_EQ(slurp(target), "the old content");
  EXPECT_EQ(entries(), 1u);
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
      for (const auto& name : names(dir_)) EXPECT_FALSE(name.ends_with(".tmp")) << "nothing was written: " << name;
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
// replaced instead. (The file's name leaves no room for the copy's, which
// stops root as well as anyone.)
TEST_F(WriteFileAtomicTest, ALinkWhoseFileCannotBeReplacedFailsAndStays) {
  const fs::path synced = dir_ / "synced";
  spit(synced / kLongestName, "old");
  const fs::path link = dir_ / "log.adi";
  fs::create_symlink(synced / kLongestName, link);
  auto st = WriteFileAtomic(link, "new", 0644, false);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(kAtomicCreateFailed));
  const std::string real = (fs::canonical(synced) / kLongestName).string();
  EXPECT_TRUE(st.error().message().starts_with("cannot write " + real + " through its link " + link.string() +
                                               ": open " + real + "."))
      << st.error().message();
  EXPECT_TRUE(st.error().message().ends_with(".tmp: file name too long")) << st.error().message();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), synced / kLongestName);
  EXPECT_EQ(slurp(synced / kLongestName), "old");
  EXPECT_EQ(names(synced), std::vector<std::string>{kLongestName});
}

// A write that cannot get to its file's place says why, with the path: a
// loop of links, a missing folder (also at the end of a link). Not a word
// of a temporary file, which was never the trouble.
TEST_F(WriteFileAtomicTest, AWriteThatCannotReachItsPlaceSaysWhy) {
  fs::create_symlink(dir_ / "b", dir_ / "a");
  fs::create_symlink(dir_ / "a", dir_ / "b");
  fs::create_symlink(dir_ / "gone" / "y.json", dir_ / "to-gone");
  const std::string d = dir_.string();
  const std::pair<fs::path, std::string> cases[] = {
      {dir_ / "a", "cannot write " + d + "/a: too many levels of symbolic links"},
      {dir_ / "gone" / "x.json", "cannot write " + d + "/gone/x.json: folder " + d + "/gone: no such file or directory"},
      {dir_ / "to-gone", "cannot write " + d + "/gone/y.json through its link " + d + "/to-gone: folder " + d +
                             "/gone: no such file or directory"},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path.string());
    auto st = WriteFileAtomic(path, "x", 0644, false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), want);
    EXPECT_TRUE(st.error().is(kUnreachableTarget));
    EXPECT_EQ(AtomicWriteStep(st.error()), "check target");
  }
  EXPECT_EQ(names(dir_), (std::vector<std::string>{"a", "b", "to-gone"}));
  EXPECT_EQ(fs::read_symlink(dir_ / "a"), dir_ / "b");
}

// In a folder others can write (sticky and writable by everyone as /tmp,
// or writable by all without the sticky bit) a link is followed only when
// it belongs to this user or to the folder's owner, at every step of a
// chain: another user's link would steer the write to a file of their
// choosing. Refused, nothing changes. Elsewhere any link is followed.
// Making links of another user needs root.
TEST_F(WriteFileAtomicTest, ALinkOfAnotherUserInASharedFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  constexpr uid_t kOther = 65534;
  const fs::path home = dir_ / "home";
  spit(home / "mine.txt", "the operator's own");
  auto folder = [&](const char* name, mode_t mode, uid_t owner) {
    const fs::path p = dir_ / name;
    fs::create_directories(p);
    EXPECT_EQ(::chown(p.c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    return p;
  };
  const fs::path shared = folder("shared", 01777, 0);
  const fs::path theirs = folder("theirs", 01777, kOther);  // a shared folder of the other user
  const fs::path open = folder("open", 0777, 0);            // writable by all, not sticky
  const fs::path plain = folder("plain", 0755, 0);
  auto link = [&](const fs::path& to, const fs::path& at, uid_t owner) {
    fs::create_symlink(to, at);
    EXPECT_EQ(::lchown(at.c_str(), owner, owner), 0);
  };
  link(home / "mine.txt", shared / "own.txt", 0);
  link(home / "mine.txt", shared / "report.txt", kOther);
  link(home / "new.adi", shared / "export.adi", kOther);  // dangling
  link(shared / "report.txt", shared / "via.txt", 0);
  link(shared / "report.txt", plain / "via.txt", 0);
  link(home / "mine.txt", theirs / "report.txt", kOther);
  link(home / "mine.txt", open / "report.txt", kOther);

  const std::string refused = " belongs to another user (";
  const std::string tail = "uid 65534) in the shared folder " + shared.string() + " and is not followed";
  struct Case {
    fs::path path;
    std::string refusal;  // its start; empty: followed
  };
  const Case cases[] = {
      {shared / "own.txt", ""},
      {shared / "report.txt", "cannot write " + (shared / "report.txt").string() + ": the link" + refused},
      {shared / "export.adi", "cannot write " + (shared / "export.adi").string() + ": the link" + refused},
      {shared / "via.txt",
       "cannot write " + (shared / "via.txt").string() + ": the link " + (shared / "report.txt").string() + refused},
      {plain / "via.txt",
       "cannot write " + (plain / "via.txt").string() + ": the link " + (shared / "report.txt").string() + refused},
      {theirs / "report.txt", ""},  // the folder's owner's
      {open / "report.txt", "cannot write " + (open / "report.txt").string() + ": the link" + refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    spit(home / "mine.txt", "the operator's own");
    const auto linkText = fs::read_symlink(c.path);
    auto st = WriteFileAtomic(c.path, "written", 0644, false);
    if (c.refusal.empty()) {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_EQ(slurp(home / "mine.txt"), "written");
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().message().starts_with(c.refusal)) << st.error().message();
      EXPECT_TRUE(st.error().message().ends_with(tail) || c.path.parent_path() != shared) << st.error().message();
      EXPECT_TRUE(st.error().is(kUnreachableTarget));
      EXPECT_EQ(slurp(home / "mine.txt"), "the operator's own");
      EXPECT_FALSE(WriteTarget(c.path)) << "refused where the target is asked for too";
    }
    EXPECT_TRUE(fs::is_symlink(c.path));
    EXPECT_EQ(fs::read_symlink(c.path), linkText);
  }
  EXPECT_EQ(names(home), std::vector<std::string>{"mine.txt"}) << "nothing made in the operator's folder";
  EXPECT_EQ(names(shared), (std::vector<std::string>{"export.adi", "own.txt", "report.txt", "via.txt"}));
}

// Every part of a path is judged, not only its last: another user's link to
// a folder in the middle of the path (in a folder they can write) is not
// followed, and neither is one met inside where a link of the operator's
// leads. The operator's own links to folders are followed as ever, the
// file then named where it really is.
TEST_F(WriteFileAtomicTest, ALinkInTheMiddleOfThePathIsJudgedToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  constexpr uid_t kOther = 65534;
  const fs::path home = dir_ / "home";
  spit(home / "docs" / "keep.txt", "the operator's own");
  const fs::path shared = dir_ / "shared";
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  auto link = [&](const fs::path& to, const fs::path& at, uid_t owner) {
    fs::create_symlink(to, at);
    ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0);
  };
  link(home / "docs", shared / "sub", kOther);
  link(shared, dir_ / "via", 0);  // the operator's own link to the shared folder
  link(home / "docs", shared / "mine", 0);
  const std::string refusal = " belongs to another user (";
  const std::pair<fs::path, std::string> refused[] = {
      {shared / "sub" / "x.txt", "cannot write " + (shared / "sub" / "x.txt").string() + ": the link " +
                                     (shared / "sub").string() + refusal},
      {dir_ / "via" / "sub" / "x.txt", "cannot write " + (dir_ / "via" / "sub" / "x.txt").string() + ": the link " +
                                           (fs::canonical(shared) / "sub").string() + refusal},
      {shared / "sub" / ".." / "x.txt", "cannot write " + (shared / "sub" / ".." / "x.txt").string() + ": the link " +
                                            (shared / "sub").string() + refusal},
  };
  for (const auto& [path, want] : refused) {
    SCOPED_TRACE(path.string());
    auto st = WriteFileAtomic(path, "planted", 0644, false);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with(want)) << st.error().message();
    EXPECT_TRUE(st.error().is(kUnreachableTarget));
    EXPECT_FALSE(CreateTempFile(path.parent_path(), "t.*.tmp")) << "a temporary file is refused there too";
    EXPECT_FALSE(MakeOwnFolder(path.parent_path() / "made", 0700));
  }
  EXPECT_EQ(names(home / "docs"), std::vector<std::string>{"keep.txt"}) << "nothing made in the operator's folder";

  ASSERT_TRUE(WriteFileAtomic(shared / "mine" / "x.txt", "mine", 0644, false));
  EXPECT_EQ(slurp(home / "docs" / "x.txt"), "mine");
  EXPECT_EQ(WriteTarget(dir_ / "via" / "mine" / "x.txt").value(), fs::canonical(home / "docs") / "x.txt");
  EXPECT_EQ(WriteTarget(home / "docs" / "x.txt").value(), home / "docs" / "x.txt") << "no link: the path as given";
}

// A folder the program keeps for itself must be this user's own and
// writable by nobody else: one that another user made (and so the links in
// it, which are theirs to make) or that others can write is refused,
// naming the folder and its owner, before anything in it is touched. The
// operator's own link to a folder of theirs is followed and that folder
// judged. MakeOwnFolder makes what is missing private, whatever the umask.
TEST_F(WriteFileAtomicTest, TheProgramsOwnFoldersMustBeItsUsersAlone) {
  const fs::path home = dir_ / "home";
  spit(home / "secret.txt", "the operator's own");
  const fs::path made = dir_ / "data" / "Notes";
  const mode_t oldMask = ::umask(0);
  auto st = MakeOwnFolder(made, 0700);
  ::umask(oldMask);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(modeOf(dir_ / "data"), 0700u);
  EXPECT_EQ(modeOf(made), 0700u);
  ASSERT_TRUE(MakeOwnFolder(made, 0700)) << "found again";
  ASSERT_TRUE(WriteFileAtomic(made / "QX1AA.txt", "notes", 0600, false, WritePlace::kOwn));
  fs::create_symlink(home, dir_ / "data" / "linked");
  ASSERT_TRUE(MakeOwnFolder(dir_ / "data" / "linked", 0700)) << "the operator's own link, to a folder of theirs";

  const fs::path open = dir_ / "open";
  fs::create_directories(open);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  fs::create_symlink(home / "secret.txt", open / "settings.json");
  const std::string who = fmt::format("uid {})", ::geteuid());
  for (const fs::path& bad : {open / "settings.json", open / "new.json"}) {
    SCOPED_TRACE(bad.string());
    auto w = WriteFileAtomic(bad, "planted", 0600, false, WritePlace::kOwn);
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().is(kForeignFolder));
    EXPECT_EQ(AtomicWriteStep(w.error()), "check target");
    EXPECT_TRUE(w.error().message().starts_with("cannot write " + bad.string() + ": the folder " + open.string() + " ("))
        << w.error().message();
    EXPECT_TRUE(w.error().message().ends_with(who + " can be written by other users")) << w.error().message();
  }
  auto m = MakeOwnFolder(open, 0700);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().is(kForeignFolder));
  EXPECT_EQ(modeOf(open), 0777u) << "a folder found keeps its mode";
  EXPECT_TRUE(WriteFileAtomic(open / "export.csv", "named", 0644, false)) << "a place the operator names is written";
  EXPECT_EQ(slurp(home / "secret.txt"), "the operator's own");

  if (::geteuid() != 0) return;  // a folder of another user needs root to make
  constexpr uid_t kOther = 65534;
  const fs::path theirs = dir_ / "theirs";
  fs::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0755), 0);
  fs::create_symlink(home / "secret.txt", theirs / "settings.json");
  ASSERT_EQ(::lchown((theirs / "settings.json").c_str(), kOther, kOther), 0);
  auto w = WriteFileAtomic(theirs / "settings.json", "planted", 0600, false, WritePlace::kOwn);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().message().starts_with("cannot write " + (theirs / "settings.json").string() + ": the folder " +
                                              theirs.string() + " belongs to another user ("))
      << w.error().message();
  EXPECT_TRUE(w.error().message().ends_with("uid 65534)")) << w.error().message();
  m = MakeOwnFolder(theirs, 0700);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().message().starts_with("the folder " + theirs.string() + " belongs to another user ("));
  EXPECT_EQ(slurp(home / "secret.txt"), "the operator's own");
  EXPECT_EQ(names(home), std::vector<std::string>{"secret.txt"});
}

// A folder made new, a rename and a file set aside keep to the same rule:
// in a folder of the program's own (kOwn) they are refused when others can
// write that folder, and nothing there changes; a link's name is renamed
// or set aside as a link, never followed.
TEST_F(WriteFileAtomicTest, NewFoldersRenamesAndFilesSetAsideKeepToTheProgramsOwnFolders) {
  const fs::path home = dir_ / "home";
  spit(home / "secret.txt", "the operator's own");
  const fs::path open = dir_ / "open";
  fs::create_directories(open);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  fs::create_symlink(home / "secret.txt", open / "x");
  const fs::path own = dir_ / "own";

  const mode_t oldMask = ::umask(0);
  auto made = MakeNewFolder(own, 0700, WritePlace::kOwn);
  ::umask(oldMask);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(modeOf(own), 0700u) << "exactly the mode asked";
  made = MakeNewFolder(own, 0700, WritePlace::kOwn);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().is(kNameTaken));
  EXPECT_EQ(made.error().message(), "mkdir " + own.string() + ": file exists");
  ASSERT_TRUE(OpenFileForWrite(own / "f", O_WRONLY | O_CREAT | O_EXCL, 0600, WritePlace::kOwn));
  auto again = OpenFileForWrite(own / "f", O_WRONLY | O_CREAT | O_EXCL, 0600, WritePlace::kOwn);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(kNameTaken));

  const std::string foreign = ": the folder " + open.string() + " (";
  struct Case {
    const char* what;
    std::function<Status()> write;
  };
  const Case cases[] = {
      {"a new folder", [&] { return MakeNewFolder(open / "sub", 0700, WritePlace::kOwn); }},
      {"a rename", [&] { return RenameInFolder(open, "x", "y", WritePlace::kOwn); }},
      {"a file set aside",
       [&]() -> Status {
         auto aside = SetAsideFile(open / "x", kUnreadableSuffix, AsideCopies::kOne);
         if (!aside) return std::unexpected(aside.error());
         return {};
       }},
      {"an append", [&]() -> Status {
         auto fd = OpenFileForWrite(open / "x", O_WRONLY | O_APPEND | O_CREAT, 0600, WritePlace::kOwn);
         if (!fd) return std::unexpected(fd.error());
         return {};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto st = c.write();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(kForeignFolder)) << st.error().message();
    EXPECT_NE(st.error().message().find(foreign), std::string::npos) << st.error().message();
    EXPECT_TRUE(st.error().message().ends_with("can be written by other users")) << st.error().message();
  }
  EXPECT_EQ(names(open), std::vector<std::string>{"x"});
  EXPECT_TRUE(MakeNewFolder(open / "named", 0755, WritePlace::kNamed)) << "a place the operator names is written";

  // In the operator's own folder a link is renamed as a link.
  fs::create_symlink(home / "secret.txt", own / "l");
  ASSERT_TRUE(RenameInFolder(own, "l", "m", WritePlace::kOwn));
  EXPECT_EQ(fs::read_symlink(own / "m"), home / "secret.txt");
  auto aside = SetAsideFile(own / "m", kUnreadableSuffix, AsideCopies::kEvery);
  ASSERT_TRUE(aside) << aside.error().message();
  EXPECT_TRUE(fs::is_symlink(*aside));
  EXPECT_EQ(slurp(home / "secret.txt"), "the operator's own");
  EXPECT_EQ(names(home), std::vector<std::string>{"secret.txt"});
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

}  // namespace
}  // namespace vorq::util
