/*
 * Keeps a list of paths in a JSON file and goes back to that file on every call, holding no copy
 * in memory. Each change runs under one mutex: read the file, drop entries whose file cannot be
 * examined, edit a copy, write it. What the read learned about the file travels along to the
 * write, which uses it to decide whether the old content must be moved aside first.
 */
#include "logstore/recent.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <boost/json.hpp>

#include "logger/logger.hpp"
#include "util/fileio.hpp"
#include "util/syserr.hpp"

namespace vorq::logstore {

// The callbacks are kept and asked again at each use, so a changed directory or limit takes effect
// without a new object.
RecentFiles::RecentFiles(std::function<std::string()> dataDir, std::function<int()> maxEntries,
                         std::function<bool()> noRecents)
    : dataDir_(std::move(dataDir)), maxEntries_(std::move(maxEntries)), noRecents_(noRecents) {}

// An empty answer means no directory is known: Read then gives an empty list and Save writes
// nothing.
std::string RecentFiles::FilePath() const {
  std::string dir = dataDir_ ? dataDir_() : std::string();
  if (dir.empty()) return {};
  return (std::filesystem::path(dir) / kRecentFileName).string();
}

util::Result<RecentFiles::Stored> RecentFiles::Read() const {
  Stored out;
  std::string path = FilePath();
  if (path.empty()) return out;
  auto bytes = util::ReadFileBytes(path);
  if (!bytes) {
    // Treated as an error, a missing file would make LoadForChange give up, and the first Add
    // could never create it.
    if (bytes.error() == ENOENT) return out;
    return std::unexpected(util::SysError("open", path, bytes.error()));
  }
  boost::system::error_code ec;
  auto v = boost::json::parse(*bytes, ec);
  out.undecodable = ec || !v.is_array();
  if (out.undecodable) return out;
  for (const auto& e : v.as_array()) {
    if (!e.is_string()) {
      // One element that is no string discredits the whole file: ["/a",1] reads as empty, not as
      // "/a", and the flag makes Save keep the original.
      out.list.clear();
      out.undecodable = true;
      return out;
    }
    out.list.emplace_back(e.as_string());
  }
  return out;
}

std::vector<std::string> RecentFiles::LoadRaw() const {
  auto stored = Read();
  return stored ? std::move(stored->list) : std::vector<std::string>{};
}

namespace {

// Any failure of stat drops the entry, a dangling link or a forbidden directory as much as a
// deleted file.
void dropMissing(std::vector<std::string>& list) {
  std::erase_if(list, [](const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) != 0;
  });
}

}  // namespace

std::vector<std::string> RecentFiles::Load() const {
  auto list = LoadRaw();
  dropMissing(list);
  return list;
}

std::optional<RecentFiles::Stored> RecentFiles::LoadForChange() const {
  auto stored = Read();
  if (!stored) {
    logger::Printf("recent logs: {}; the list is left as it is", stored.error().message());
    return std::nullopt;
  }
  dropMissing(stored->list);
  return std::move(*stored);
}

void RecentFiles::Save(const Stored& before, const std::vector<std::string>& list) const {
  std::string path = FilePath();
  if (path.empty()) return;
  // What a file that could not be decoded held is kept beside the new list,
  // never written over.
  if (before.undecodable) {
    auto aside = util::SetAsideFile(path, util::kUnreadableSuffix, util::AsideCopies::kOne);
    if (!aside) {
      logger::Printf("recent logs: {} is not a list of logs and could not be set aside, so it is left as it is: {}",
                     path, aside.error().message());
      // Gives up the new list rather than lose the old content.
      return;
    }
    logger::Printf("recent logs: {} is not a list of logs; it is kept as {} and the list starts afresh", path,
                   aside->string());
  }
  boost::json::array arr;
  for (const auto& p : list) arr.emplace_back(p);
  // The list is a convenience: opening and saving logs work the same without
  // it, and a write that fails leaves the previous list whole.
  (void)util::WriteFileAtomic(path, boost::json::serialize(arr), 0600, /*sync=*/false, util::WritePlace::kOwn);
}

void RecentFiles::Add(const std::string& path) {
  if (noRecents_ && noRecents_()) return;
  util::MutexLock lock(mu_);
  auto stored = LoadForChange();
  if (!stored) return;
  auto list = stored->list;
  // Erasing before inserting moves a known path to the head: [b, a] with a added becomes [a, b].
  std::erase(list, path);
  list.insert(list.begin(), path);
  // At least 1, so the path just added survives a setting of 0; a negative one would otherwise
  // turn into a huge size and lift the limit.
  auto limit = static_cast<std::size_t>(std::max(1, maxEntries_ ? maxEntries_() : 10));
  if (list.size() > limit) list.resize(limit);
  Save(*stored, list);
}

void RecentFiles::Remove(const std::string& path) {
  util::MutexLock lock(mu_);
  auto stored = LoadForChange();
  if (!stored) return;
  auto list = stored->list;
  std::erase(list, path);
  Save(*stored, list);
}

void RecentFiles::Trim() {
  util::MutexLock lock(mu_);
  auto stored = LoadForChange();
  if (!stored) return;
  auto list = stored->list;
  auto limit = static_cast<std::size_t>(std::max(1, maxEntries_ ? maxEntries_() : 10));
  // Counted after missing files are dropped: five stored, three of them missing, limit 3 leaves
  // two, and the file is not rewritten.
  if (list.size() > limit) {
    list.resize(limit);
    Save(*stored, list);
  }
}

}  // namespace vorq::logstore
