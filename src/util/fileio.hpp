#pragma once
// Whole-file reads and complete writes at the file-descriptor level, keeping
// the error number so callers can tell "does not exist" from other faults.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <sys/types.h>

#include "util/byte_sink.hpp"
#include "util/error.hpp"

namespace vorq::util {

// The whole file, or the errno of the failure (ENOENT when it is missing).
std::expected<std::string, int> ReadFileBytes(const std::filesystem::path& path);

// Reads of files a request names: only a regular file of at most
// `maxBytes` bytes is opened for good (a named pipe, a device or a folder is
// refused without blocking and without reading). Errors are errno values,
// EISDIR for a folder, EFBIG for a file over the limit (or one that grew
// past it while read), or `kNotRegularFile` for anything else; `RegularFileErrorText` words them.
inline constexpr int kNotRegularFile = -1;
std::expected<int, int> OpenRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes);
std::expected<std::string, int> ReadRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes);
std::string RegularFileErrorText(int err);

// Asks the kernel to back the whole 2 MiB pages inside [p, p + size) with
// huge pages when they are first touched. Large buffers filled once (a log
// read from disk, its contacts) then take one page fault per 2 MiB instead
// of one per 4 KiB, which on virtual machines costs more than filling them.
// Only a hint: nothing changes when the kernel declines.
void AdviseHugePages(void* p, std::size_t size);

// A write that replaces the file at `path` by another (a temporary renamed
// over it) may go ahead: nothing is there, or a regular file, or a link
// that leads to one or to nothing (the write then goes through the link, see
// WriteTarget). Anything else found there, also at the end of links, is
// refused and stays as it is: a device, a named pipe, a socket or a folder
// would otherwise be swapped for a plain file. The refusal carries
// kNotRegularTarget, its text "cannot write <path>: it is a named pipe, not a
// regular file" (or a device, a socket, a folder). Other faults of looking (a
// folder that cannot be searched) are left to the write itself, which meets
// and reports them.
inline constexpr Sentinel kNotRegularTarget{"not a regular file"};
Status CheckReplaceableTarget(const std::filesystem::path& path);

// A write that cannot get to the place of its file: a loop of links, a link
// that cannot be read or that names a folder ("dir/"), a link that is not
// followed (see WriteTarget), or a folder that is missing or cannot be
// searched. The text says which, with the path.
inline constexpr Sentinel kUnreachableTarget{"target cannot be reached"};

// Whose folder a write lands in.
enum class WritePlace {
  // A place the operator named (an export, a log saved where they chose):
  // any folder this user can write, its links judged as below.
  kNamed,
  // A folder the program keeps for itself (its data folder and what it
  // holds, the Sprints folder beside the log): it must belong to this
  // process's user and be writable by nobody else, or the write is refused
  // (kForeignFolder) naming the folder and its owner: "cannot write <path>:
  // the folder <folder> belongs to another user (<name>, uid <n>)", or "...:
  // the folder <folder> (<name>, uid <n>) can be written by other users".
  // Someone who made or can change that folder would otherwise choose what
  // the program's own names there lead to, and read what it keeps there.
  kOwn,
};
inline constexpr Sentinel kForeignFolder{"folder of another user"};

// A file descriptor closed with its owner.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();
  int get() const { return fd_; }
  // Hands the descriptor over: the caller closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// The place a write of a path lands: its folder, held open, so that
// whatever happens to the path meanwhile the write goes where it was
// judged to go, and the file's name in it.
struct WriteSpot {
  OwnedFd dir;
  // The file as it is named in messages: the path as given when no link
  // was followed, else the end of the links in its real folder.
  std::filesystem::path target;
  std::string name;
  bool viaLink = false;
};

// Walks `path` one part at a time, from the root (or the working folder),
// each folder opened without following a link of its own accord, so that
// no part can be swapped for a link between a look and the use. A link, at
// any part of the path (a folder's name as well as the file's), is written
// through, so that it stays a link and the file it names (in a synced folder,
// say) gets the new content. A chain that ends at nothing (a dangling link)
// lands on the name it ends at, which the write creates, as writing to a
// missing file does.
//
// A link is followed only when it belongs to this process's user or to the
// folder it lies in, or when that folder can be written by its owner alone:
// in a folder others can write (a shared one such as /tmp, a folder of
// another user) anyone could have put it there, and one of another user's
// would steer the write to a file of their choosing (the operator's own,
// say). The refusal names the link and its owner: "cannot write <path>: the
// link <link> belongs to another user (<name>, uid <n>) in the shared folder
// <folder> and is not followed" ("the link" alone when it is `path` itself).
//
// Fails (kUnreachableTarget) on a loop of links or one that cannot be read,
// on a link whose text ends in a folder name ("dir/"), and on a folder of
// the path that is missing or cannot be searched ("folder <dir>: <why>");
// with kOwn, on a folder that is not this user's own (kForeignFolder).
Result<WriteSpot> OpenWriteSpot(const std::filesystem::path& path, WritePlace place = WritePlace::kNamed);

// Where a write of `path` lands (OpenWriteSpot's target).
Result<std::filesystem::path> WriteTarget(const std::filesystem::path& path);

// A name that is taken: a file asked to be new (O_EXCL) or a folder to be
// made is there already.
inline constexpr Sentinel kNameTaken{"name taken"};

// Opens the file at `path` to write it in place (a log appended to, say),
// the path judged and reached as OpenWriteSpot does; `flags` is O_WRONLY or
// O_RDWR with what the caller needs (O_APPEND, O_CREAT, O_TRUNC). Only a
// regular file is opened for good: anything else there is refused without
// blocking and without a write (kNotRegularTarget, "cannot write <path>: it
// is a named pipe, not a regular file"). Other failures: "open <path>: <why>",
// with kNameTaken when O_EXCL met something there.
Result<OwnedFd> OpenFileForWrite(const std::filesystem::path& path, int flags, mode_t mode,
                                 WritePlace place = WritePlace::kNamed);

// Makes the folder `dir` ready for the program's own files: missing levels
// are made with exactly `mode` (whatever the umask), each through a path
// judged as OpenWriteSpot judges it; the folder itself, made now or found,
// must be this user's own and writable by nobody else (kOwn), else the
// refusal names it and its owner (kForeignFolder, "the folder <dir> belongs
// to another user (<name>, uid <n>)"). A link to a folder is followed as
// OpenWriteSpot follows one, and the folder it leads to is judged. A file in
// the folder's place fails with "mkdir <dir>: not a directory".
Status MakeOwnFolder(const std::filesystem::path& dir, mode_t mode);

// Makes the one new folder `dir` (its parent must be there) with exactly
// `mode`, whatever the umask, through the path judged as OpenWriteSpot
// judges it for `place` (with kOwn the parent must be this user's own).
// Something already at `dir` fails with kNameTaken, "mkdir <dir>: file
// exists", and stays as it is; other failures "mkdir <dir>: <why>".
Status MakeNewFolder(const std::filesystem::path& dir, mode_t mode, WritePlace place);

// How a failure of writing `path` at `target` (WriteTarget's answer) is
// told: "cannot write <target> through its link <path>: ..." when they
// differ; a target that could not be reached is named all the same,
// "cannot write <target>: ...". The sentinel is kept.
Error WriteError(const Error& e, const std::filesystem::path& target, const std::filesystem::path& path);

// The error of a failed step of an atomic write carries the step as its
// sentinel, for callers whose messages name it; the text stays the system's.
inline constexpr Sentinel kAtomicCreateFailed{"create temporary file"};
inline constexpr Sentinel kAtomicWriteFailed{"write temporary file"};  // write or mode
inline constexpr Sentinel kAtomicSyncFailed{"sync temporary file"};
inline constexpr Sentinel kAtomicCloseFailed{"close temporary file"};
inline constexpr Sentinel kAtomicRenameFailed{"rename temporary file"};  // or making the rename durable

// An open temporary file, created exclusively and private (mode 0600) until
// its owner gives it the mode of the file it replaces.
struct TempFile {
  std::string path;
  int fd = -1;
};
// Creates a file in `dir` named `pattern` with its one '*' replaced by a
// number from the kernel's random source, so that nobody can foresee the
// name; a name that is taken (by anything: a file of another user, a
// folder, a link, never followed) is drawn again. Never opens an existing
// file. The way to `dir` is judged as OpenWriteSpot judges a path. A folder
// that is missing or cannot be searched fails with kUnreachableTarget,
// "folder <dir>: <why>"; any other failure with kAtomicCreateFailed,
// "open <path>: <why>".
Result<TempFile> CreateTempFile(const std::filesystem::path& dir, std::string_view pattern);
// The same in the folder open at `dirFd`, named `dir` in messages.
Result<TempFile> CreateTempFileAt(int dirFd, const std::filesystem::path& dir, std::string_view pattern);

// Replaces the file with `bytes` as a whole: a reader (or a crash) sees the old
// content or the new, never a part. The path is judged and its folder held
// open by OpenWriteSpot; a link is written through: everything below happens
// at the file it leads to, in that folder, and a failure there names both
// (WriteError), with the step's sentinel kept; the link is never replaced. A target CheckReplaceableTarget refuses fails the write before
// anything is written, and is looked at once more just before the rename.
// The bytes go to a temporary "<target name>.<random>.tmp" beside the target
// (CreateTempFile), which is then given the target's current permissions
// (`mode` for a new file) and renamed over it. Whatever else lies beside the
// target, a planted "<target>.tmp" too, is left alone and does not stop the
// write. With `sync` the data and then the folder entry reach the disk before
// success is answered. On any failure the temporary file is gone and the
// target untouched.
// Writes through this helper are serialized within the process: of two
// writes of one file, the one that takes its turn last is the one left.
// With WritePlace::kOwn the folder the file is named in must be this user's
// own (see WritePlace).
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode, bool sync,
                       WritePlace place = WritePlace::kNamed);
// The short name of the failed step of an atomic write, as the stores' own
// messages name it: "check target" (refused or not reached), "create tmp", "write tmp", "fsync tmp",
// "close tmp" or "rename" (a failure of the caller's own, in
// WriteFileAtomicFrom, is "write tmp").
std::string_view AtomicWriteStep(const Error& e);
// Whether a failed atomic write stopped before its file was made ("create":
// the target refused or not reached, the temporary not made) or later
// ("write"), as messages that say "failed to create ..." word it.
std::string_view AtomicWriteVerb(const Error& e);
// The same, with the bytes handed to the sink by `produce` piece by piece as
// it makes them, so a large file is never held in memory whole. A failed
// write of the sink is the "write" step; a failure `produce` answers of its
// own is returned as it stands. Either way the target stays untouched.
// Other atomic writes of the process wait while `produce` runs; it must not
// start one itself.
Status WriteFileAtomicFrom(const std::filesystem::path& path, const std::function<Status(ByteSink&)>& produce,
                           mode_t mode, bool sync, WritePlace place = WritePlace::kNamed);

// A file its store could not decode (cut short by a writer that was not
// done, not JSON, not of its form) is moved out of the way of the new one
// the store then writes, so that what it held is never written over and
// stays for the operator to look at, under "<path><suffix>".
inline constexpr std::string_view kUnreadableSuffix = ".unreadable";
enum class AsideCopies {
  // One copy: an earlier one of that name is replaced, so that a file that
  // keeps breaking never fills its folder.
  kOne,
  // Every copy: the first free name of "<path><suffix>",
  // "<path><suffix>-2", ... "<path><suffix>-100" is taken.
  kEvery,
};
// Renames the file at `path` as told; the answer is its new path. On
// failure ("rename <path>: <why>", or no free name left) the file stays
// where it was.
Result<std::filesystem::path> SetAsideFile(const std::filesystem::path& path, std::string_view suffix,
                                           AsideCopies copies);

// Renames `from` to `to`, both names in the folder `dir`, reached as
// OpenWriteSpot reaches a path (with kOwn the folder must be this user's
// own). Neither name is followed if it is a link: the entry itself is
// renamed, and one at `to` replaced. Failure: "rename <dir>/<from>
// <dir>/<to>: <why>", or the refusal of the folder.
Status RenameInFolder(const std::filesystem::path& dir, std::string_view from, std::string_view to, WritePlace place);

// Writes every byte (retrying short writes); false with errno set on failure.
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace vorq::util
