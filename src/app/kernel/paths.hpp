#pragma once
// Where the program keeps its files: the data folder with the settings file,
// the executable's and the home folder, and the names the search for the
// data folder looks for.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace vorq::credstore {
class Store;
}

namespace vorq::app {

// File and folder names of the data directory search.
inline constexpr std::string_view kSettingsFileName = "vorqlogger-settings.json";
inline constexpr std::string_view kDataFolderName = "vorqlogger-data";
inline constexpr std::string_view kHomeStateFolderName = ".vorqlogger";
inline constexpr std::string_view kRedirectFileName = ".vorqlogger-redirect.json";
inline constexpr std::string_view kDataDirEnv = "VORQLOGGER_DATA_DIR";
// The member list cache in the data directory.
inline constexpr std::string_view kMemberCacheFileName = "membership.cache";

// The values that move together when the data directory moves; published
// whole and never changed in place.
struct PathState {
  std::string configPath;                       // full path of the settings file
  std::string dataDir;                          // the folder that holds it
  std::shared_ptr<credstore::Store> qrzCred;    // QRZ credential store; null when unavailable
};

class DataPaths {
 public:
  // The current folders (null before start-up found them).
  std::shared_ptr<const PathState> load() const { return current_.load(); }
  // Start-up and the data-folder move publish a new set.
  void store(std::shared_ptr<const PathState> p) { current_.store(std::move(p)); }
  std::string dataDir() const {
    auto p = load();
    return p ? p->dataDir : std::string();
  }
  std::string configPath() const {
    auto p = load();
    return p ? p->configPath : std::string();
  }
  // A folder of the data directory, absolute; empty while there is none.
  // Not created here: those who write into it do.
  std::string dataSubdir(std::string_view name) const;

  // Set once by start-up, before any other thread reads them.
  std::string execDir;
  std::string homeDir;

 private:
  std::atomic<std::shared_ptr<const PathState>> current_;
};

}  // namespace vorq::app
