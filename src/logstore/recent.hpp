#pragma once
// The list of recently opened or saved logs, "vorqlogger-recent.json" in the
// data directory: a JSON array of paths, newest first, no duplicates.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/mutex.hpp"

namespace vorq::logstore {

inline constexpr const char* kRecentFileName = "vorqlogger-recent.json";

class RecentFiles {
 public:
  // `dataDir` answers the data directory (empty: unknown); `maxEntries` the
  // setting maxRecentLogs at the moment of the call; `noRecents` whether
  // adding is switched off (the command-line flag).
  RecentFiles(std::function<std::string()> dataDir, std::function<int()> maxEntries,
              std::function<bool()> noRecents = {});

  // The list as stored; empty when unknown, unreadable or malformed.
  std::vector<std::string> LoadRaw() const;
  // The stored list without entries whose file cannot be examined.
  std::vector<std::string> Load() const;
  // The changes below read the file first: one that cannot be read is left
  // as it is and nothing is written; one that is not a list of paths (cut
  // short, say) is set aside as "<file>.unreadable" before the new list is
  // written.
  // Puts `path` at the head (nothing while noRecents is set).
  void Add(const std::string& path);
  // Takes every entry equal to `path` out; always rewrites the file.
  void Remove(const std::string& path);
  // Shortens the stored list to the current limit.
  void Trim();

 private:
  struct Stored {
    std::vector<std::string> list;
    bool undecodable = false;  // the file is there but holds no list of paths
  };
  // The file's list; an error when it is there but cannot be read.
  util::Result<Stored> Read() const;
  // The list a change starts from, without entries whose file cannot be
  // examined; nothing when the file cannot be read (logged).
  std::optional<Stored> LoadForChange() const;
  // Writes `list` over what Read answered as `before`.
  void Save(const Stored& before, const std::vector<std::string>& list) const;
  std::string FilePath() const;

  std::function<std::string()> dataDir_;
  std::function<int()> maxEntries_;
  std::function<bool()> noRecents_;
  util::Mutex mu_;  // one read-change-write of the file at a time (a leaf)
};

}  // namespace vorq::logstore
