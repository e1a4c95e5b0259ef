#include "util/fileio.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <cstdio>
#include <cstdint>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "util/syserr.hpp"

namespace vorq::util {

namespace {

// Reads `fd` to its end (closing it), failing with EFBIG past `maxBytes`.
std::expected<std::string, int> readAll(int fd, std::uint64_t maxBytes) {
  std::string out;
  // A regular file is read into a buffer of its size at once; the loop then
  // meets the end, or whatever was added meanwhile.
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<std::uint64_t>(st.st_size) <= maxBytes) {
    out.resize_and_overwrite(static_cast<std::size_t>(st.st_size), [fd](char* p, std::size_t n) {
      AdviseHugePages(p, n);
      std::size_t got = 0;
      while (got < n) {
        const ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;  // an error is met again, and reported, by the loop below
        got += static_cast<std::size_t>(r);
      }
      return got;
    });
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > maxBytes) {
      ::close(fd);
      return std::unexpected(EFBIG);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

std::expected<std::string, int> ReadFileBytes(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return readAll(fd, UINT64_MAX);
}

std::expected<int, int> OpenRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes) {
  // Non-blocking, so a named pipe or a device cannot hold the caller at the
  // open itself; regular files do not care once it is cleared again.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno);
  struct stat st{};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    err = kNotRegularFile;
  } else if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    err = EFBIG;
  } else if (const int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    err = errno;
  }
  if (err != 0) {
    ::close(fd);
    return std::unexpected(err);
  }
  return fd;
}

std::expected<std::string, int> ReadRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes) {
  auto fd = OpenRegularFile(path, maxBytes);
  if (!fd) return std::unexpected(fd.error());
  return readAll(*fd, maxBytes);
}

std::string RegularFileErrorText(int err) {
  return err == kNotRegularFile ? "not a regular file" : ErrnoText(err);
}

void AdviseHugePages(void* p, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + size) & ~(kHuge - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)p, (void)size;
#endif
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

Error stepError(const Sentinel& step, std::string_view op, const std::filesystem::path& p, int err) {
  return Error(SysError(op, p.string(), err).message(), &step);
}

}  // namespace

namespace {

// Hands every piece to the file at once; remembers the first failure's errno.
// A file to be synced has each piece sent on to the disk at once, without
// waiting for it: the disk writes while the rest is made, and the sync at
// the end waits only for what is still on its way.
class FdSink : public ByteSink {
 public:
  FdSink(int fd, bool sync) : fd_(fd), sync_(sync) {}
  Status Write(std::string_view bytes) override {
    if (err_ != 0) return fail(ErrnoText(err_));
    if (!WriteAll(fd_, bytes.data(), bytes.size())) {
      err_ = errno;
      return fail(ErrnoText(err_));
    }
    written_ += static_cast<off_t>(bytes.size());
#ifdef SYNC_FILE_RANGE_WRITE
    // Sent on in large pieces, so writers of many small pieces make no call
    // more each. Only a start: a file system that cannot do it is synced at
    // the end all the same.
    if (sync_ && written_ - sent_ >= kSendEvery) {
      (void)::sync_file_range(fd_, sent_, written_ - sent_, SYNC_FILE_RANGE_WRITE);
      sent_ = written_;
    }
#endif
    return {};
  }
  int err() const { return err_; }

 private:
  static constexpr off_t kSendEvery = off_t{1} << 20;

  int fd_;
  bool sync_;
  off_t written_ = 0;
  off_t sent_ = 0;  // the bytes before this are on their way to the disk
  int err_ = 0;
};

}  // namespace

namespace {

// The refusal of CheckReplaceableTarget for what is at `name` in the folder
// open at `dirFd` (AT_FDCWD: the working folder), naming `shown`.
Status refuseSpecialFile(int dirFd, const std::filesystem::path& name, const std::filesystem::path& shown) {
  struct stat st{};
  if (::fstatat(dirFd, name.c_str(), &st, 0) != 0 || S_ISREG(st.st_mode)) return {};
  std::string_view kind = "not a regular file";
  if (S_ISDIR(st.st_mode)) kind = "a folder";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) kind = "a device";
  if (S_ISFIFO(st.st_mode)) kind = "a named pipe";
  if (S_ISSOCK(st.st_mode)) kind = "a socket";
  return fail(fmt::format("cannot write {}: it is {}{}", shown.string(), kind,
                          kind.starts_with("a ") ? ", not a regular file" : ""),
              &kNotRegularTarget);
}

}  // namespace

Status CheckReplaceableTarget(const std::filesystem::path& path) { return refuseSpecialFile(AT_FDCWD, path, path); }

namespace {

// "<name>, uid <n>", or "uid <n>" for an id without an account.
std::string userText(uid_t uid) {
  struct passwd pw{};
  struct passwd* found = nullptr;
  std::vector<char> buf(4096);
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_name[0] != '\0')
    return fmt::format("{}, uid {}", found->pw_name, uid);
  return fmt::format("uid {}", uid);
}

// Whether others than its owner can write in the folder (its stat in `ds`).
bool othersMayWrite(const struct stat& ds) { return (ds.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Whether the link `link` (its stat in `ls`), found in the folder whose
// stat is `ds`, may be followed for a write of `path`: when it is this
// user's, or the folder's owner's, or nobody else could have put it there.
Status mayFollow(const std::filesystem::path& link, const struct stat& ls, const struct stat& ds) {
  if (ls.st_uid == ::geteuid() || ls.st_uid == ds.st_uid || !othersMayWrite(ds)) return {};
  return fail(fmt::format("the link {} belongs to another user ({}) in the shared folder {} and is not followed",
                          link.string(), userText(ls.st_uid), link.parent_path().string()),
              &kUnreachableTarget);
}

// Whether the folder (its stat in `ds`, its path `dir`) is this user's own
// and nobody else's to write.
Status ownFolder(const std::filesystem::path& dir, const struct stat& ds) {
  if (ds.st_uid != ::geteuid()) {
    return fail(fmt::format("the folder {} belongs to another user ({})", dir.string(), userText(ds.st_uid)),
                &kForeignFolder);
  }
  if (othersMayWrite(ds)) {
    return fail(fmt::format("the folder {} ({}) can be written by other users", dir.string(), userText(ds.st_uid)),
                &kForeignFolder);
  }
  return {};
}

// The parts of a path in order, the root left out; "" and "." parts dropped
// (a trailing "/" as well).
std::deque<std::string> partsOf(const std::filesystem::path& p) {
  std::deque<std::string> out;
  for (const auto& part : p.relative_path()) {
    std::string s = part.string();
    if (s.empty() || s == ".") continue;
    out.push_back(std::move(s));
  }
  return out;
}

OwnedFd openStart(const std::filesystem::path& p, std::filesystem::path& shown) {
  if (p.is_absolute()) {
    shown = "/";
    return OwnedFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  std::error_code ec;
  shown = std::filesystem::current_path(ec);
  if (ec) shown = ".";
  return OwnedFd(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// The text of the link open (O_PATH) at `fd`.
Result<std::string> linkText(int fd, const std::filesystem::path& link) {
  std::string text(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(fd, "", text.data(), text.size());
  if (n < 0) return fail(SysError("readlink", link.string(), errno).message(), &kUnreachableTarget);
  if (static_cast<std::size_t>(n) >= text.size()) {
    return fail(SysError("readlink", link.string(), ENAMETOOLONG).message(), &kUnreachableTarget);
  }
  text.resize(static_cast<std::size_t>(n));
  return text;
}

}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Why a walk stopped, told without the path asked for ("folder <dir>: <why>",
// "the link <link> belongs to ..."), and the target as far as it was known
// when a link had been followed.
struct WalkFailure {
  Error why;
  std::filesystem::path rest;
  bool viaLink = false;
};

std::expected<WriteSpot, WalkFailure> walk(const std::filesystem::path& path, WritePlace place) {
  namespace fs = std::filesystem;
  fs::path shown;  // the real path of the folder open in `dir`
  OwnedFd dir = openStart(path, shown);
  if (dir.get() < 0) return std::unexpected(WalkFailure{SysError("open", shown.string(), errno)});
  std::deque<std::string> todo = partsOf(path);
  bool viaLink = false;
  bool judged = place != WritePlace::kOwn;  // the named folder's owner, once looked at
  // The kernel's own limit on links met in one lookup.
  constexpr int kMaxHops = 40;
  int hops = 0;
  auto stop = [&](Error why, const std::string& pending = {}) {
    fs::path rest = shown;
    if (!pending.empty()) rest /= pending;
    for (const auto& p : todo) rest /= p;
    return std::unexpected(WalkFailure{std::move(why), std::move(rest), viaLink});
  };
  auto unreachable = [&](std::string why, const std::string& pending = {}) {
    return stop(Error(std::move(why), &kUnreachableTarget), pending);
  };
  // Nothing but a folder ("/", "."): the write meets it as what it is.
  if (todo.empty()) return WriteSpot{std::move(dir), path, ".", false};
  while (true) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    const bool last = todo.empty();
    struct stat ds{};
    if (::fstat(dir.get(), &ds) != 0) return unreachable(fmt::format("folder {}: {}", shown.string(), ErrnoText(errno)));
    if (last && !judged) {
      judged = true;
      if (Status ok = ownFolder(shown, ds); !ok) return stop(ok.error(), part);
    }
    if (part == "..") {
      if (last) return unreachable("its name is a folder's", part);
      OwnedFd up(::openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (up.get() < 0) return unreachable(fmt::format("folder {}: {}", shown.parent_path().string(), ErrnoText(errno)));
      dir = std::move(up);
      shown = shown.parent_path();
      continue;
    }
    const fs::path at = shown / part;
    OwnedFd node(::openat(dir.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (node.get() < 0) {
      const int err = errno;
      // Nothing there yet is the usual new file; another fault is met, and
      // told, by the write itself.
      if (last) return WriteSpot{std::move(dir), viaLink ? at : path, part, viaLink};
      return unreachable(fmt::format("folder {}: {}", at.string(), ErrnoText(err)), part);
    }
    struct stat ns{};
    if (::fstat(node.get(), &ns) != 0) return unreachable(fmt::format("{}: {}", at.string(), ErrnoText(errno)), part);
    if (S_ISLNK(ns.st_mode)) {
      if (++hops > kMaxHops) return unreachable(ErrnoText(ELOOP), part);
      if (Status ok = mayFollow(at, ns, ds); !ok) return stop(ok.error(), part);
      auto text = linkText(node.get(), at);
      if (!text) return stop(text.error(), part);
      const fs::path to(*text);
      if (last) {
        const fs::path name = to.filename();
        if (name.empty() || name == "." || name == "..") {
          return unreachable(
              fmt::format("its link leads to {}, a folder's name", (to.is_absolute() ? to : shown / to).string()), part);
        }
      }
      viaLink = true;
      auto more = partsOf(to);
      todo.insert(todo.begin(), more.begin(), more.end());
      if (to.is_absolute()) {
        dir = openStart(to, shown);
        if (dir.get() < 0) return unreachable(fmt::format("folder /: {}", ErrnoText(errno)));
      }
      continue;
    }
    if (last) return WriteSpot{std::move(dir), viaLink ? at : path, part, viaLink};
    if (!S_ISDIR(ns.st_mode)) return unreachable(fmt::format("folder {}: {}", at.string(), ErrnoText(ENOTDIR)), part);
    dir = std::move(node);
    shown = at;
  }
}

}  // namespace

Result<WriteSpot> OpenWriteSpot(const std::filesystem::path& path, WritePlace place) {
  auto spot = walk(path, place);
  if (spot) return std::move(*spot);
  const WalkFailure& f = spot.error();
  std::string why = f.why.message();
  // A refused link that is the path itself is "the link".
  if (const std::string self = "the link " + path.string() + " "; why.starts_with(self)) {
    why = "the link " + why.substr(self.size());
  }
  // A folder missing on the way names the target it was to hold.
  if (f.viaLink && why.starts_with("folder ")) {
    return fail(fmt::format("cannot write {} through its link {}: {}", f.rest.string(), path.string(), why),
                f.why.kind());
  }
  return fail(fmt::format("cannot write {}: {}", path.string(), why), f.why.kind());
}

Result<std::filesystem::path> WriteTarget(const std::filesystem::path& path) {
  auto spot = OpenWriteSpot(path);
  if (!spot) return std::unexpected(spot.error());
  return spot->target;
}

Error WriteError(const Error& e, const std::filesystem::path& target, const std::filesystem::path& path) {
  if (target != path) return e.wrap(fmt::format("cannot write {} through its link {}", target.string(), path.string()));
  if (e.is(kUnreachableTarget)) return e.wrap(fmt::format("cannot write {}", target.string()));
  return e;
}

namespace {

// The folder `dir` open (O_PATH), reached as OpenWriteSpot reaches a path;
// a failure tells why alone ("folder <dir>: <why>", "the link ...").
Result<OwnedFd> openFolder(const std::filesystem::path& dir) {
  auto spot = walk(dir, WritePlace::kNamed);
  if (!spot) return std::unexpected(spot.error().why);
  if (spot->name == ".") {
    OwnedFd fd(::openat(spot->dir.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return fail(fmt::format("folder {}: {}", dir.string(), ErrnoText(errno)), &kUnreachableTarget);
    return fd;
  }
  OwnedFd fd(::openat(spot->dir.get(), spot->name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno == ELOOP ? ENOTDIR : errno;
    return fail(fmt::format("folder {}: {}", dir.string(), ErrnoText(err)), &kUnreachableTarget);
  }
  return fd;
}

}  // namespace

Result<TempFile> CreateTempFile(const std::filesystem::path& dir, std::string_view pattern) {
  const std::filesystem::path base = dir.empty() ? std::filesystem::path(".") : dir;
  auto fd = openFolder(base);
  if (!fd) return std::unexpected(fd.error());
  return CreateTempFileAt(fd->get(), base, pattern);
}

Result<TempFile> CreateTempFileAt(int dirFd, const std::filesystem::path& dir, std::string_view pattern) {
  const auto star = pattern.rfind('*');
  const std::string prefix(pattern.substr(0, star == std::string_view::npos ? pattern.size() : star));
  const std::string suffix(star == std::string_view::npos ? "" : pattern.substr(star + 1));
  const std::filesystem::path base = dir.empty() ? std::filesystem::path(".") : dir;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint32_t n = 0;
    if (::getrandom(&n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) {
      return fail(SysError("getrandom", base.string(), errno).message(), &kAtomicCreateFailed);
    }
    const std::string name = prefix + std::to_string(n) + suffix;
    const std::filesystem::path path = base / name;
    const int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{path.string(), fd};
    if (errno == EEXIST) continue;
    const int err = errno;
    // Told as what it is: the folder, when it is not there to take the file.
    struct stat ds{};
    const int lookErr = ::fstat(dirFd, &ds) != 0 ? errno : S_ISDIR(ds.st_mode) ? 0 : ENOTDIR;
    if (lookErr != 0) return fail(fmt::format("folder {}: {}", base.string(), ErrnoText(lookErr)), &kUnreachableTarget);
    return fail(SysError("open", path.string(), err).message(), &kAtomicCreateFailed);
  }
  return fail(fmt::format("open {}: too many name collisions", base.string()), &kAtomicCreateFailed);
}

std::string_view AtomicWriteStep(const Error& e) {
  if (e.is(kNotRegularTarget) || e.is(kUnreachableTarget) || e.is(kForeignFolder)) return "check target";
  if (e.is(kAtomicCreateFailed)) return "create tmp";
  if (e.is(kAtomicSyncFailed)) return "fsync tmp";
  if (e.is(kAtomicCloseFailed)) return "close tmp";
  if (e.is(kAtomicRenameFailed)) return "rename";
  return "write tmp";
}

std::string_view AtomicWriteVerb(const Error& e) {
  const std::string_view step = AtomicWriteStep(e);
  return step == "check target" || step == "create tmp" ? "create" : "write";
}

Status WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode, bool sync,
                       WritePlace place) {
  return WriteFileAtomicFrom(path, [bytes](ByteSink& out) { return out.Write(bytes); }, mode, sync, place);
}

Status WriteFileAtomicFrom(const std::filesystem::path& path, const std::function<Status(ByteSink&)>& produce,
                           mode_t mode, bool sync, WritePlace place) {
  // One writer at a time: of two writes of one file, the later wins.
  static std::mutex writeMu;
  std::lock_guard lock(writeMu);

  // A link stays: the file at its end is the one replaced, in its own
  // folder, so the rename never lands on the link. When that folder cannot
  // take the copy the write fails; replacing the link instead would leave
  // the file it names behind without a word. Every step below works in the
  // folder held open, whatever becomes of the path meanwhile.
  auto spot = OpenWriteSpot(path, place);
  if (!spot) return std::unexpected(spot.error());
  const int dirFd = spot->dir.get();
  const std::string& name = spot->name;
  if (Status st = refuseSpecialFile(dirFd, name, path); !st) return st;
  const std::filesystem::path& target = spot->target;
  auto named = [&](const Error& e) { return WriteError(e, target, path); };

  const std::filesystem::path folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  auto made = CreateTempFileAt(dirFd, folder, name + ".*.tmp");
  if (!made) return fail(named(made.error()));
  const std::filesystem::path tmp = made->path;
  const std::string tmpName = tmp.filename().string();
  const int fd = made->fd;

  auto failWith = [&](const Sentinel& step, std::string_view op, int err, bool open) {
    if (open) ::close(fd);
    ::unlinkat(dirFd, tmpName.c_str(), 0);
    return fail(named(stepError(step, op, tmp, err)));
  };
  struct stat existing{};
  const mode_t want = ::fstatat(dirFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode)
                          ? existing.st_mode & 07777
                          : mode;
  FdSink sink(fd, sync);
  if (Status st = produce(sink); !st) {
    if (sink.err() != 0) return failWith(kAtomicWriteFailed, "write", sink.err(), true);
    ::close(fd);
    ::unlinkat(dirFd, tmpName.c_str(), 0);
    return st;
  }
  if (::fchmod(fd, want) != 0) return failWith(kAtomicWriteFailed, "chmod", errno, true);
  if (sync && ::fsync(fd) != 0) return failWith(kAtomicSyncFailed, "sync", errno, true);
  if (::close(fd) != 0) return failWith(kAtomicCloseFailed, "close", errno, false);
  // Once more at the last moment: the write may have taken a while.
  if (Status st = refuseSpecialFile(dirFd, name, path); !st) {
    ::unlinkat(dirFd, tmpName.c_str(), 0);
    return st;
  }
  if (::renameat(dirFd, tmpName.c_str(), dirFd, name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dirFd, tmpName.c_str(), 0);
    return fail(named(Error(fmt::format("rename {} {}: {}", tmp.string(), target.string(), ErrnoText(err)),
                            &kAtomicRenameFailed)));
  }
  if (sync) {
    // The rename itself is durable only once the folder is on disk.
    const int dfd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return fail(named(stepError(kAtomicRenameFailed, "open", folder, errno)));
    const bool synced = ::fsync(dfd) == 0;
    const int err = errno;
    ::close(dfd);
    // A file system that cannot sync a folder (EINVAL) has nothing to flush.
    if (!synced && err != EINVAL) return fail(named(stepError(kAtomicRenameFailed, "sync", folder, err)));
  }
  return {};
}

Result<OwnedFd> OpenFileForWrite(const std::filesystem::path& path, int flags, mode_t mode, WritePlace place) {
  auto spot = OpenWriteSpot(path, place);
  if (!spot) return std::unexpected(spot.error());
  // Not blocked by a named pipe at the open itself; cleared once it is
  // known to be a regular file.
  OwnedFd fd(::openat(spot->dir.get(), spot->name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode));
  if (fd.get() < 0) {
    const int err = errno;
    if (Status st = refuseSpecialFile(spot->dir.get(), spot->name, path); !st && err != EEXIST) {
      return std::unexpected(st.error());
    }
    return fail(SysError("open", spot->target.string(), err).message(), err == EEXIST ? &kNameTaken : nullptr);
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(SysError("open", spot->target.string(), errno).message());
  if (!S_ISREG(st.st_mode)) {
    if (Status ok = refuseSpecialFile(spot->dir.get(), spot->name, path); !ok) return std::unexpected(ok.error());
    return fail(fmt::format("cannot write {}: it is not a regular file", path.string()), &kNotRegularTarget);
  }
  if (const int fl = ::fcntl(fd.get(), F_GETFL); fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) {
    return fail(SysError("open", spot->target.string(), errno).message());
  }
  return fd;
}

Status MakeNewFolder(const std::filesystem::path& dir, mode_t mode, WritePlace place) {
  auto spot = OpenWriteSpot(dir, place);
  if (!spot) return std::unexpected(spot.error());
  if (spot->name == "." || spot->name == "..") return fail(SysError("mkdir", dir.string(), EEXIST).message(), &kNameTaken);
  if (::mkdirat(spot->dir.get(), spot->name.c_str(), mode) != 0) {
    const int err = errno;
    return fail(SysError("mkdir", spot->target.string(), err).message(), err == EEXIST ? &kNameTaken : nullptr);
  }
  // Exactly the mode asked, whatever the umask (on the folder made, never
  // on what a link put in its place meanwhile would lead to).
  OwnedFd made(::openat(spot->dir.get(), spot->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (made.get() >= 0) (void)::fchmod(made.get(), mode);
  return {};
}

Status MakeOwnFolder(const std::filesystem::path& dir, mode_t mode) {
  namespace fs = std::filesystem;
  // The missing levels, deepest first; the walk stops at the first that is there.
  std::vector<fs::path> missing;
  fs::path p = dir;
  while (!p.empty() && !p.has_filename() && p != p.root_path()) p = p.parent_path();
  for (; !p.empty(); p = p.parent_path()) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) break;
    if (errno != ENOENT) break;  // met, and told, below
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Made meanwhile by someone else: judged below as any folder found.
    if (Status made = MakeNewFolder(*it, mode, WritePlace::kNamed); !made && !made.error().is(kNameTaken)) return made;
  }
  auto spot = OpenWriteSpot(dir);
  if (!spot) return std::unexpected(spot.error());
  OwnedFd fd(::openat(spot->dir.get(), spot->name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return fail(SysError("mkdir", dir.string(), errno == ELOOP ? ENOTDIR : errno).message());
  struct stat ds{};
  if (::fstat(fd.get(), &ds) != 0) return fail(fmt::format("folder {}: {}", dir.string(), ErrnoText(errno)));
  const fs::path shown = spot->viaLink ? spot->target : dir;
  return ownFolder(shown, ds);
}

namespace {

// The folder `dir` open (O_PATH), reached as OpenWriteSpot reaches it and,
// with kOwn, judged this user's own; a failure names `dir`.
Result<OwnedFd> openFolderAs(const std::filesystem::path& dir, WritePlace place) {
  auto fd = openFolder(dir.empty() ? std::filesystem::path(".") : dir);
  if (!fd) return fail(fmt::format("cannot write in {}: {}", dir.string(), fd.error().message()), fd.error().kind());
  if (place == WritePlace::kOwn) {
    struct stat ds{};
    if (::fstat(fd->get(), &ds) != 0) return fail(fmt::format("folder {}: {}", dir.string(), ErrnoText(errno)));
    if (Status ok = ownFolder(dir, ds); !ok) {
      return fail(fmt::format("cannot write in {}: {}", dir.string(), ok.error().message()), ok.error().kind());
    }
  }
  return fd;
}

}  // namespace

Status RenameInFolder(const std::filesystem::path& dir, std::string_view from, std::string_view to, WritePlace place) {
  auto fd = openFolderAs(dir, place);
  if (!fd) return std::unexpected(fd.error());
  const std::string f(from), t(to);
  if (::renameat(fd->get(), f.c_str(), fd->get(), t.c_str()) != 0) {
    return fail(fmt::format("rename {} {}: {}", (dir / f).string(), (dir / t).string(), ErrnoText(errno)));
  }
  return {};
}

Result<std::filesystem::path> SetAsideFile(const std::filesystem::path& path, std::string_view suffix,
                                           AsideCopies copies) {
  // The files set aside are the program's own: only in a folder of this
  // user's alone, held open, both names taken as they are (never through a link).
  auto dir = openFolderAs(path.parent_path(), WritePlace::kOwn);
  if (!dir) return std::unexpected(dir.error());
  const int dirFd = dir->get();
  const std::string name = path.filename().string();
  const int names = copies == AsideCopies::kOne ? 1 : 100;
  for (int n = 1; n <= names; ++n) {
    std::filesystem::path to = path;
    to += suffix;
    if (n > 1) to += fmt::format("-{}", n);
    const std::string toName = to.filename().string();
    if (copies == AsideCopies::kOne) {
      if (::renameat(dirFd, name.c_str(), dirFd, toName.c_str()) != 0) {
        return std::unexpected(SysError("rename", path.string(), errno));
      }
      return to;
    }
    // Never over an earlier copy, even one made at this name a moment ago;
    // a file system that cannot rename so gets the name checked first.
    if (::renameat2(dirFd, name.c_str(), dirFd, toName.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno == EINVAL) {
      struct stat st{};
      if (::fstatat(dirFd, toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
      if (::renameat(dirFd, name.c_str(), dirFd, toName.c_str()) == 0) return to;
    }
    if (errno != EEXIST) return std::unexpected(SysError("rename", path.string(), errno));
  }
  return fail(fmt::format("rename {}: no free name left beside it", path.string()));
}

}  // namespace vorq::util
