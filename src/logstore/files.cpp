/*
 * Helpers for replacing a log file on disk: the mode for the new file, the rename with its
 * retries, the time and presence of a file, and the removal of temporary copies left behind. The
 * process start and a fallback umask are set while the program loads and only read afterwards. The
 * path helpers at the end also serve the cleanup, which needs a folder to list and a base name to
 * match.
 */
#include "logstore/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "util/fileio.hpp"

namespace vorq::logstore {

namespace {
const std::chrono::system_clock::time_point kProcessStart = std::chrono::system_clock::now();

// The umask as the kernel reports it; reading it through umask() would
// change it for a moment under every other thread.
std::optional<mode_t> ProcessUmask() {
  // The line holds an octal number, such as 0022. If the file cannot be opened or has no such
  // line, the loop ends without a result and the caller falls back.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("Umask:")) continue;
    std::istringstream fields(line.substr(6));
    unsigned mask = 0;
    if (fields >> std::oct >> mask) return static_cast<mode_t>(mask & 0777);
  }
  return std::nullopt;
}

// Taken once while the program loads, before any thread runs: the fallback
// when the kernel does not report it.
const mode_t kUmaskAtStart = [] {
  // umask() can only tell the old value by setting a new one, so the old one is put back at once.
  const mode_t m = ::umask(022);
  ::umask(m);
  return m;
}();

FileTime ModTimeOf(const struct stat& st) {
  auto ns = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(ns));
}

// "<base>.<digits>.tmp": the name util::CreateTempFile gives a save's copy
// (and the copy of any atomic write).
bool IsSaveTempName(std::string_view name, std::string_view base) {
  if (!name.starts_with(base) || !name.ends_with(".tmp")) return false;
  // For "a.adi.123.tmp" and base "a.adi" the middle is ".123". If the base and ".tmp" overlap in
  // the name, the length wraps and substr yields the short rest, which never starts with a dot and
  // so is refused below.
  std::string_view middle = name.substr(base.size(), name.size() - base.size() - 4);
  if (middle.size() < 2 || middle[0] != '.') return false;
  middle.remove_prefix(1);
  // One to ten digits, and nothing else, may follow the dot.
  return middle.size() <= 10 && middle.find_first_not_of("0123456789") == std::string_view::npos;
}
}  // namespace

std::chrono::system_clock::time_point ProcessStart() { return kProcessStart; }

// An existing regular file hands on its own permission bits. Otherwise the mode is that of a new
// file: with a umask of 022, 0666 becomes 0644.
unsigned ModeForReplacing(const std::string& target) {
  struct stat st{};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return 0666 & ~ProcessUmask().value_or(kUmaskAtStart);
}

std::vector<std::string> RemoveStaleSaveTempFiles(const std::string& logPath,
                                                  std::chrono::system_clock::time_point olderThan) {
  std::vector<std::string> removed;
  const std::string base = BaseOf(logPath);
  // An empty base would match the temporary copies of names that begin with a dot and digits, so
  // nothing is searched.
  if (base.empty()) return removed;
  const std::string dir = DirOf(logPath);
  std::error_code ec;
  // A folder that cannot be opened sets ec, the loop does not run and the answer is an empty list.
  std::filesystem::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsSaveTempName(name, base)) continue;
    const std::string path = it->path().string();
    struct stat st{};
    // lstat looks at a link itself and not at its target, so a link with a matching name is passed
    // over, as is a file owned by another user.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // A file dated exactly olderThan stays.
    if (!(ModTimeOf(st) < olderThan)) continue;
    if (::unlink(path.c_str()) == 0) removed.push_back(name);
  }
  return removed;
}

FileTime StatModTime(const std::string& path) { return StatFileState(path).modTime; }

FileState StatFileState(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    // Only "no such file" and "a part of the path is no folder" count as absent. After another
    // failure, such as a denied access, the file may well be there, so it is reported as present
    // without a time.
    return FileState{std::nullopt, errno != ENOENT && errno != ENOTDIR};
  }
  return FileState{ModTimeOf(st), true};
}

util::Status RenameWithRetry(const std::string& from, const std::string& to,
                             const std::function<void(std::chrono::milliseconds)>& sleep) {
  // A target that fails this check is refused at once, without a rename or a wait.
  if (auto st = util::CheckReplaceableTarget(to); !st) return st;
  int err = 0;
  // Six attempts with waits of 20, 40, 60, 80 and 100 ms between them, 300 ms in all; none follows
  // the last attempt.
  for (int k = 1; k <= 6; ++k) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    // Saved at once, because the sleep may change errno before the message is built.
    err = errno;
    if (k < 6) {
      auto wait = std::chrono::milliseconds(20 * k);
      if (sleep) sleep(wait); else std::this_thread::sleep_for(wait);
    }
  }
  return util::fail(fmt::format("rename {} {}: {}", from, to, ErrnoText(err)));
}

std::string DirOf(const std::string& path) {
  auto p = std::filesystem::path(path).parent_path().string();
  // A bare file name has no parent, and "." lets the caller open the current folder.
  return p.empty() ? std::string(".") : p;
}

std::string BaseOf(const std::string& path) {
  auto p = std::filesystem::path(path);
  auto name = p.filename().string();
  // A path that ends in a slash has an empty file name, so "/logs/x/" gives "x". For "/" the
  // result stays empty.
  if (name.empty() && p.has_parent_path()) name = p.parent_path().filename().string();
  return name;
}

}  // namespace vorq::logstore
