#include "logstore/recent.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/json.hpp>

#include "util/fileio.hpp"

namespace vorq::logstore {

RecentFiles::RecentFiles(std::function<std::string()> dataDir, std::function<int()> maxEntries,
                         std::function<bool()> noRecents)
    : dataDir_(std::move(dataDir)), maxEntries_(std::move(maxEntries)), noRecents_(noRecents) {}

std::string RecentFiles::FilePath() const {
  std::string dir = dataDir_ ? dataDir_() : std::string();
  if (dir.empty()) return {};
  return (std::filesystem::path(dir) / kRecentFileName).string();
}

std::vector<std::string> RecentFiles::LoadRaw() const {
  std::vector<std::string> out;
  std::string path = FilePath();
  if (path.empty()) return out;
  std::ifstream in(path, std::ios::binary);
  if (!in) return out;
  std::stringstream ss;
  ss << in.rdbuf();
  boost::system::error_code ec;
  auto v = boost::json::parse(ss.str(), ec);
  if (ec || !v.is_array()) return out;
  for (const auto& e : v.as_array()) {
    if (!e.is_string()) return {};
    out.emplace_back(e.as_string());
  }
  return out;
}

std::vector<std::string> RecentFiles::Load() const {
  auto list = LoadRaw();
  std::erase_if(list, [](const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) != 0;
  });
  return list;
}

void RecentFiles::Save(const std::vector<std::string>& list) const {
  std::string path = FilePath();
  if (path.empty()) return;
  boost::json::array arr;
  for (const auto& p : list) arr.emplace_back(p);
  // The list is a convenience: opening and saving logs work the same without
  // it, and a write that fails leaves the previous list whole.
  (void)util::WriteFileAtomic(path, boost::json::serialize(arr), 0644, /*sync=*/false);
}

void RecentFiles::Add(const std::string& path) {
  if (noRecents_ && noRecents_()) return;
  util::MutexLock lock(mu_);
  auto list = Load();
  std::erase(list, path);
  list.insert(list.begin(), path);
  auto limit = static_cast<std::size_t>(std::max(1, maxEntries_ ? maxEntries_() : 10));
  if (list.size() > limit) list.resize(limit);
  Save(list);
}

void RecentFiles::Remove(const std::string& path) {
  util::MutexLock lock(mu_);
  auto list = Load();
  std::erase(list, path);
  Save(list);
}

void RecentFiles::Trim() {
  util::MutexLock lock(mu_);
  auto list = Load();
  auto limit = static_cast<std::size_t>(std::max(1, maxEntries_ ? maxEntries_() : 10));
  if (list.size() > limit) {
    list.resize(limit);
    Save(list);
  }
}

}  // namespace vorq::logstore
