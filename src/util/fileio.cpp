#include "util/fileio.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

std::error_code CreateDirectories(const std::filesystem::path& dir, mode_t mode) {
  namespace fs = std::filesystem;
  // The missing levels, deepest first; the walk stops at the first that exists.
  std::vector<fs::path> missing;
  fs::path p = dir.lexically_normal();
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  for (; !p.empty(); p = p.parent_path()) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
      break;
    }
    if (errno != ENOENT) return {errno, std::generic_category()};
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), mode) != 0) {
      // Another process may have made it meanwhile; then it is theirs.
      if (errno == EEXIST) {
        struct stat st{};
        if (::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return std::make_error_code(std::errc::not_a_directory);
      }
      return {errno, std::generic_category()};
    }
    (void)::chmod(it->c_str(), mode);
  }
  return {};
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

// The refusal of CheckReplaceableTarget for what is at `look`, naming `shown`.
Status refuseSpecialFile(const std::filesystem::path& look, const std::filesystem::path& shown) {
  struct stat st{};
  if (::stat(look.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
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

Status CheckReplaceableTarget(const std::filesystem::path& path) { return refuseSpecialFile(path, path); }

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

// Whether the link at `link` (its lstat in `st`) may be followed for a
// write of `path`: not when it lies in a sticky folder writable by everyone
// and belongs neither to this process's user nor to the folder's owner.
Status mayFollow(const std::filesystem::path& link, const struct stat& st, const std::filesystem::path& path) {
  if (st.st_uid == ::geteuid()) return {};
  const std::filesystem::path dir = link.parent_path().empty() ? std::filesystem::path(".") : link.parent_path();
  struct stat ds{};
  if (::stat(dir.c_str(), &ds) != 0) {
    const int err = errno;
    return fail(fmt::format("cannot write {}: folder {}: {}", path.string(), dir.string(), ErrnoText(err)),
                &kUnreachableTarget);
  }
  constexpr mode_t kShared = S_ISVTX | S_IWOTH;
  if ((ds.st_mode & kShared) != kShared || st.st_uid == ds.st_uid) return {};
  const std::string which = link == path ? std::string("the link") : "the link " + link.string();
  return fail(fmt::format("cannot write {}: {} belongs to another user ({}) in the shared folder {} and is not followed",
                          path.string(), which, userText(st.st_uid), dir.string()),
              &kUnreachableTarget);
}

}  // namespace

Result<std::filesystem::path> WriteTarget(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  // The kernel's own limit on links met in one lookup.
  constexpr int kMaxHops = 40;
  fs::path at = path;
  for (int hops = 0;; ++hops) {
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;  // the end: a file, or nothing
    if (hops == kMaxHops) {
      return fail(fmt::format("cannot write {}: {}", path.string(), ErrnoText(ELOOP)), &kUnreachableTarget);
    }
    if (Status ok = mayFollow(at, st, path); !ok) return std::unexpected(ok.error());
    std::error_code ec;
    const fs::path text = fs::read_symlink(at, ec);
    if (ec) return fail(SysError("readlink", at.string(), ec.value()).message(), &kUnreachableTarget);
    at = text.is_absolute() ? text : at.parent_path() / text;
  }
  const fs::path name = at.filename();
  if (name.empty() || name == "." || name == "..") {
    return fail(fmt::format("cannot write {}: its link leads to {}, a folder's name", path.string(), at.string()),
                &kUnreachableTarget);
  }
  // The real folder where it can be found: the name in messages then says
  // where the file is, and a ".." after a linked folder means what it did.
  std::error_code ec;
  const fs::path dir = fs::canonical(at.parent_path().empty() ? fs::path(".") : at.parent_path(), ec);
  return ec ? at : dir / name;
}

Error WriteError(const Error& e, const std::filesystem::path& target, const std::filesystem::path& path) {
  if (target != path) return e.wrap(fmt::format("cannot write {} through its link {}", target.string(), path.string()));
  if (e.is(kUnreachableTarget)) return e.wrap(fmt::format("cannot write {}", target.string()));
  return e;
}

Result<TempFile> CreateTempFile(const std::filesystem::path& dir, std::string_view pattern) {
  const auto star = pattern.rfind('*');
  const std::string prefix(pattern.substr(0, star == std::string_view::npos ? pattern.size() : star));
  const std::string suffix(star == std::string_view::npos ? "" : pattern.substr(star + 1));
  const std::filesystem::path base = dir.empty() ? std::filesystem::path(".") : dir;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint32_t n = 0;
    if (::getrandom(&n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) {
      return fail(SysError("getrandom", base.string(), errno).message(), &kAtomicCreateFailed);
    }
    const std::filesystem::path path = base / (prefix + std::to_string(n) + suffix);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{path.string(), fd};
    if (errno == EEXIST) continue;
    const int err = errno;
    // Told as what it is: the folder, when it is not there to take the file.
    struct stat ds{};
    const int lookErr = ::stat(base.c_str(), &ds) != 0 ? errno : S_ISDIR(ds.st_mode) ? 0 : ENOTDIR;
    if (lookErr != 0) return fail(fmt::format("folder {}: {}", base.string(), ErrnoText(lookErr)), &kUnreachableTarget);
    return fail(SysError("open", path.string(), err).message(), &kAtomicCreateFailed);
  }
  return fail(fmt::format("open {}: too many name collisions", base.string()), &kAtomicCreateFailed);
}

std::string_view AtomicWriteStep(const Error& e) {
  if (e.is(kNotRegularTarget) || e.is(kUnreachableTarget)) return "check target";
  if (e.is(kAtomicCreateFailed)) return "create tmp";
  if (e.is(kAtomicSyncFailed)) return "fsync tmp";
  if (e.is(kAtomicCloseFailed)) return "close tmp";
  if (e.is(kAtomicRenameFailed)) return "rename";
  return "write tmp";
}

Status WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode, bool sync) {
  return WriteFileAtomicFrom(path, [bytes](ByteSink& out) { return out.Write(bytes); }, mode, sync);
}

Status WriteFileAtomicFrom(const std::filesystem::path& path, const std::function<Status(ByteSink&)>& produce,
                           mode_t mode, bool sync) {
  // One writer at a time: of two writes of one file, the later wins.
  static std::mutex writeMu;
  std::lock_guard lock(writeMu);

  // A link stays: the file at its end is the one replaced, from its own
  // folder, so the rename never lands on the link. When that folder cannot
  // take the copy the write fails; replacing the link instead would leave
  // the file it names behind without a word.
  auto resolved = WriteTarget(path);
  if (!resolved) return std::unexpected(resolved.error());
  if (Status st = CheckReplaceableTarget(path); !st) return st;
  const std::filesystem::path& target = *resolved;
  auto named = [&](const Error& e) { return WriteError(e, target, path); };

  auto made = CreateTempFile(target.parent_path(), target.filename().string() + ".*.tmp");
  if (!made) return fail(named(made.error()));
  const std::filesystem::path tmp = made->path;
  const int fd = made->fd;

  auto failWith = [&](const Sentinel& step, std::string_view op, int err, bool open) {
    if (open) ::close(fd);
    ::unlink(tmp.c_str());
    return fail(named(stepError(step, op, tmp, err)));
  };
  struct stat existing{};
  const mode_t want =
      ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) ? existing.st_mode & 07777 : mode;
  FdSink sink(fd, sync);
  if (Status st = produce(sink); !st) {
    if (sink.err() != 0) return failWith(kAtomicWriteFailed, "write", sink.err(), true);
    ::close(fd);
    ::unlink(tmp.c_str());
    return st;
  }
  if (::fchmod(fd, want) != 0) return failWith(kAtomicWriteFailed, "chmod", errno, true);
  if (sync && ::fsync(fd) != 0) return failWith(kAtomicSyncFailed, "sync", errno, true);
  if (::close(fd) != 0) return failWith(kAtomicCloseFailed, "close", errno, false);
  // Once more at the last moment: the write may have taken a while.
  if (Status st = refuseSpecialFile(target, path); !st) {
    ::unlink(tmp.c_str());
    return st;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(named(Error(fmt::format("rename {} {}: {}", tmp.string(), target.string(), ErrnoText(err)),
                            &kAtomicRenameFailed)));
  }
  if (sync) {
    // The rename itself is durable only once the folder is on disk.
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return fail(named(stepError(kAtomicRenameFailed, "open", dir, errno)));
    const bool synced = ::fsync(dfd) == 0;
    const int err = errno;
    ::close(dfd);
    // A file system that cannot sync a folder (EINVAL) has nothing to flush.
    if (!synced && err != EINVAL) return fail(named(stepError(kAtomicRenameFailed, "sync", dir, err)));
  }
  return {};
}

Result<std::filesystem::path> SetAsideFile(const std::filesystem::path& path, std::string_view suffix,
                                           AsideCopies copies) {
  const int names = copies == AsideCopies::kOne ? 1 : 100;
  for (int n = 1; n <= names; ++n) {
    std::filesystem::path to = path;
    to += suffix;
    if (n > 1) to += fmt::format("-{}", n);
    if (copies == AsideCopies::kOne) {
      if (::rename(path.c_str(), to.c_str()) != 0) return std::unexpected(SysError("rename", path.string(), errno));
      return to;
    }
    // Never over an earlier copy, even one made at this name a moment ago;
    // a file system that cannot rename so gets the name checked first.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno == EINVAL) {
      struct stat st{};
      if (::lstat(to.c_str(), &st) == 0) continue;
      if (::rename(path.c_str(), to.c_str()) == 0) return to;
    }
    if (errno != EEXIST) return std::unexpected(SysError("rename", path.string(), errno));
  }
  return fail(fmt::format("rename {}: no free name left beside it", path.string()));
}

}  // namespace vorq::util
