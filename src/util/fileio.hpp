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

// Creates the folder and its missing parents, each new one with exactly
// `mode` (whatever the umask). Folders that exist already keep their mode and
// owner: a shared folder named by the user is never made private or public.
// Fails with ENOTDIR when the path exists but is not a folder.
std::error_code CreateDirectories(const std::filesystem::path& dir, mode_t mode);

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

// Where a write of `path` lands. A symbolic link is written through, so
// that it stays a link and the file it names (in a synced folder, say) gets
// the new content: the answer is the end of its chain of links, in its real
// folder. A chain that ends at nothing (a dangling link) answers the name it
// ends at, which the write creates, as writing to a missing file does.
// `path` itself when it is no link. Fails (kUnreachableTarget) on a loop of
// links or one that cannot be read, and on a link whose text ends in a
// folder name ("dir/").
//
// A link in a shared folder (sticky and writable by everyone, as /tmp) is
// followed only when it belongs to this process's user or to the folder's
// owner, at every step of the chain: anyone can put a link there, and one
// of another user's would steer the write to a file of theirs choosing
// (the operator's own, say). The kernel applies the same rule to links it
// follows itself, but these are followed here. The refusal names the link
// and its owner: "cannot write <path>: the link <link> belongs to another
// user (<name>, uid <n>) in the shared folder <folder> and is not followed".
Result<std::filesystem::path> WriteTarget(const std::filesystem::path& path);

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
// file. A folder that is missing or cannot be searched fails with
// kUnreachableTarget, "folder <dir>: <why>"; any other failure with
// kAtomicCreateFailed, "open <path>: <why>".
Result<TempFile> CreateTempFile(const std::filesystem::path& dir, std::string_view pattern);

// Replaces the file with `bytes` as a whole: a reader (or a crash) sees the old
// content or the new, never a part. A link is written through (WriteTarget):
// everything below happens at the file it leads to, and a failure there
// names both (WriteError), with the step's sentinel kept; the link is never
// replaced. A target CheckReplaceableTarget refuses fails the write before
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
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode, bool sync);
// The short name of the failed step of an atomic write, as the stores' own
// messages name it: "check target" (refused or not reached), "create tmp", "write tmp", "fsync tmp",
// "close tmp" or "rename" (a failure of the caller's own, in
// WriteFileAtomicFrom, is "write tmp").
std::string_view AtomicWriteStep(const Error& e);
// The same, with the bytes handed to the sink by `produce` piece by piece as
// it makes them, so a large file is never held in memory whole. A failed
// write of the sink is the "write" step; a failure `produce` answers of its
// own is returned as it stands. Either way the target stays untouched.
// Other atomic writes of the process wait while `produce` runs; it must not
// start one itself.
Status WriteFileAtomicFrom(const std::filesystem::path& path, const std::function<Status(ByteSink&)>& produce,
                           mode_t mode, bool sync);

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

// Writes every byte (retrying short writes); false with errno set on failure.
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace vorq::util
