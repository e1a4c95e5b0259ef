#pragma once
// The core room's service: the settings and their routes' operations, the
// data-folder move with the credential it carries, the application clock's
// anchor, the start-up notices the settings window shows once, and the last
// used frequency the windows start from. No HTTP here; the routes are thin
// handlers over these methods.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/describe.hpp>
#include <boost/json/value.hpp>

#include "app/core/api.hpp"
#include "app/kernel/kernel.hpp"
#include "app/kernel/module.hpp"
#include "config/store.hpp"
#include "util/error.hpp"
#include "util/mutex.hpp"
#include "util/timefmt.hpp"

namespace vorq::credstore {
class Store;
}

namespace vorq::app {

// The sprint scoring settings of the sprint settings routes.
struct SprintSettings {
  std::string bonusStationCallsign;
  std::int64_t additionalBonusPoints = 0;
  std::int64_t dovranePtsPerBand = 0;
  std::int64_t halvertPtsPerBand = 0;
  std::int64_t jorvathPtsPerBand = 0;
  std::int64_t bonusStationPtsPerBand = 0;
};
BOOST_DESCRIBE_STRUCT(SprintSettings, (),
                      (bonusStationCallsign, additionalBonusPoints, dovranePtsPerBand, halvertPtsPerBand,
                       jorvathPtsPerBand, bonusStationPtsPerBand))

class CoreService {
 public:
  explicit CoreService(Kernel kernel);
  CoreService(const CoreService&) = delete;
  CoreService& operator=(const CoreService&) = delete;

  // ---- settings: the snapshot is read without locks; writers serialise on
  // the store's write lock inside UpdateConfig ----
  std::shared_ptr<const config::Config> LoadConfig() const { return store_.LoadConfig(); }
  // A private deep copy of the snapshot.
  config::Config GetConfig() const { return store_.GetConfig(); }
  // The only way to change the settings: copy, change, validate, save with a
  // backup (not in a first run), publish. Answers the change's own error
  // unchanged, a save error or the failed-load error.
  util::Status UpdateConfig(const config::Store::ChangeFn& change) { return store_.UpdateConfig(change); }

  // The answer of a settings operation to its route: a JSON value (status
  // 200) or a plain-text error.
  struct SettingsAnswer {
    unsigned status = 200;
    std::string error;
    boost::json::value body;
  };
  // GET /settings: a settings copy with qrzPasswordSet and the queued
  // start-up notices (handed out once).
  boost::json::value buildSettingsResponse();
  // POST /settings (full save with the QRZ password) and PATCH /settings
  // (a few keys), with the body as received.
  SettingsAnswer SaveSettings(std::string_view body, bool bodyTooLarge);
  SettingsAnswer PatchSettings(std::string_view body, bool bodyTooLarge);
  // GET /settings/status.
  boost::json::value SettingsStatus() const;
  // POST /settings/relocate (relocation.cpp).
  struct RelocationRequest {
    std::string location;
    std::string customDir;
    bool copyExec = false;
    bool copyMembership = false;
  };
  SettingsAnswer RelocateSettings(const RelocationRequest& req);

  // GET and POST /sprint/settings: the open log's bonus station and extra
  // points with the four points-per-band settings (0 answered as default).
  SprintSettings GetSprintSettings(const LogSprintBonus& bonus);
  util::Status SaveSprintSettings(LogSprintBonus& bonus, const SprintSettings& s);

  // ---- the application clock's anchor ----
  // Sets the clock's anchor (see Clock) and announces the new skew to every
  // window ("time-anchor" {skewMs}).
  void SetTimeAnchor(util::SysTime anchor);

  // ---- start-up notices, shown once by the settings window ----
  void appendStartupNotice(std::string text);
  std::vector<std::string> drainStartupNotices();

  // ---- last used frequency and band (the log room reports them) ----
  void setLastUsed(const std::string& freq, const std::string& band);
  std::string getLastUsedFreq() const;
  std::string getLastUsedBand() const;

  // ---- member cache paths: in the data folder; for loading, a copy in the
  // home folder when the data folder has none ----
  std::string membershipDBPath() const;
  std::string membershipDBPathForLoad() const;

  // Start-up's --init: the settings window opens as in a first run.
  std::atomic<bool> forceInit{false};
  // Serialises a data-folder move; taken before qrzCredMu.
  util::Mutex relocateMu;
  // Serialises every change of the credential files; taken before the
  // store's write lock when both are held.
  util::Mutex qrzCredMu;
  // Told of credential changes and asked before a move; the wiring replaces
  // the Null before the server runs.
  std::shared_ptr<QRZCredentialUsers> qrzUsers = std::make_shared<NullQRZCredentialUsers>();
  // The shell's side of a data-folder move; the wiring replaces the Null
  // before the server runs.
  std::shared_ptr<DataFolderShell> shellOfMove = std::make_shared<NullDataFolderShell>();
  // What every room takes along when the data folder moves (the wiring
  // gathers it from the modules once, before serving).
  DataFolderFiles dataFolderFiles;

 private:
  Kernel k_;
  config::Store& store_;
  DataPaths& paths_;

  util::Mutex startupNoticesMu_;
  std::vector<std::string> startupNotices_ GUARDED_BY(startupNoticesMu_);

  mutable util::SharedMutex lastUsedMu_;
  std::string lastUsedFreq_ GUARDED_BY(lastUsedMu_);
  std::string lastUsedBand_ GUARDED_BY(lastUsedMu_);
};

// Makes the QRZ credential store for a data directory (null when absent).
std::shared_ptr<credstore::Store> NewQRZCredStore(const std::string& dataDir);

// The notes folder of the program's first edition in the home folder, when
// it is a folder; otherwise empty.
std::string v1NotesDir(const std::string& homeDir);

// Removes a data directory that a first run made by itself, only when it
// holds nothing of the user's (logs and cache files); answers whether it did
// and, when not, why.
std::pair<bool, std::string> removeAutoCreatedDefaultDir(const std::string& dir);

}  // namespace vorq::app
