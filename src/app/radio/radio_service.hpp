#pragma once
// The radio room's service: the one radio manager of the process, the radio
// profiles kept in the settings, the factory that turns a profile into a
// backend, the connect and disconnect with their limits, and the start-up
// connect. No HTTP here; the routes are thin handlers over these methods.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/radio/api.hpp"
#include "app/radio/radio_draft.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include "radio/backend.hpp"
#include "radio/icom_net_transport.hpp"
#include "radio/manager.hpp"
#include "util/error.hpp"
#include "util/task.hpp"

namespace vorq::app {

// The stored network password of the Icom network radio: saved and removed
// through the radio routes, read at every open of the network transport,
// forgotten when its profile is deleted.
class NetworkPasswordStore {
 public:
  virtual ~NetworkPasswordStore() = default;
  // True when a password file exists (its content is not examined).
  virtual bool saved() = 0;
  // The password; any failure to get one is the transport's
  // "no network password" error.
  virtual util::Result<std::string> load() = 0;
  virtual util::Status save(std::string_view password) = 0;
  virtual util::Status forget() = 0;
};
class NullNetworkPasswordStore final : public NetworkPasswordStore {
 public:
  bool saved() override { return false; }
  util::Result<std::string> load() override;
  util::Status save(std::string_view) override;
  util::Status forget() override { return {}; }
};

// Answers of the profile and connect operations: an HTTP status (0 for
// success) and the text the user reads.
struct RadioOutcome {
  int status = 0;
  std::string message;
  explicit operator bool() const { return status == 0; }
};

// What the user asked to connect: a stored profile by id, or an unsaved
// serial profile given field by field.
struct ConnectRequest {
  std::string configId;
  std::string model;
  std::string port;
  std::int64_t baud = 0;
  std::string civAddr;
  std::int64_t pollMs = 0;
  bool dtr = false;
  bool rts = false;
};

using BackendFactory = std::function<util::Result<std::shared_ptr<radio::Backend>>(const config::RadioConfig&)>;

struct RadioEnv {
  config::Store& settings;
  util::TaskSet& tasks;
  radio::StatusCallback onStatus;
  radio::LogCallback onLog;
  // The stored network password; nothing to forget without one.
  std::shared_ptr<NetworkPasswordStore> password;
  // The program log line writer (the diagnostic log).
  std::function<void(std::string_view)> logLine = [](std::string_view) {};
  // The current data folder, where Radio Setup's unsaved edits are kept
  // (empty: none is kept).
  std::function<std::string()> dataDir = [] { return std::string(); };
  // Test seams: the backend factory and the limits of connect and
  // disconnect. The real factory is BuildBackend.
  BackendFactory makeBackend;
  std::chrono::milliseconds connectLimit{10000};
  // Longer than the manager's close limit plus its wait for the poll task,
  // so the manager's own time-out answer reaches the user.
  std::chrono::milliseconds disconnectLimit{7000};
  std::chrono::milliseconds closeLimit{5000};
  // The start-up connect's sleep between attempts; answers true when stopped.
  std::function<bool(std::stop_token, std::chrono::milliseconds)> sleep = [](std::stop_token s,
                                                                             std::chrono::milliseconds d) {
    return util::SleepUnlessStopped(s, d);
  };
};

// Told of the address a FlexRadio discovery found, with the profile's id.
using FlexAddressFn = std::function<void(const std::string& id, const std::string& ip)>;

// The backend a profile describes ("unsupported transport type: %s" for a
// transport whose backend this build does not have).
// The Icom network password comes from `password`, asked at every open (none:
// no password is saved).
util::Result<std::shared_ptr<radio::Backend>> BuildBackend(const config::RadioConfig& profile,
                                                           const FlexAddressFn& flexFound = {},
                                                           radio::PasswordFn password = {});

// The one-line description of a profile's target.
std::string ConnectTarget(const config::RadioConfig& profile);

// The user's text for a failed connect of `profile`.
std::string FriendlyRadioError(std::string_view error, const config::RadioConfig& profile);
// The same, telling the network radio's own failures apart by identity.
std::string FriendlyRadioError(const util::Error& error, const config::RadioConfig& profile);

// The profile to connect after the main window opened: outside the test mode
// with a profile set to auto-connect, the active profile when it names a
// model, or else the first auto-connect profile; otherwise the profile last
// connected, when it still exists and can be connected (a serial profile
// without a model cannot; every other kind can).
std::optional<config::RadioConfig> ChooseStartupProfile(const config::Config& cfg, bool e2e);

class RadioService : public RadioStatusSource {
 public:
  explicit RadioService(RadioEnv env);
  ~RadioService() override;

  radio::Manager& manager() { return *manager_; }
  radio::RadioStatus status() const override { return manager_->Status(); }

  // Profiles.
  // The profile list as the settings hold it: absent while there never was
  // a profile, which the answer keeps apart from a list emptied by deletes.
  struct Configs {
    std::optional<std::vector<config::RadioConfig>> configs;
    std::string activeId;
  };
  Configs configs() const;
  util::Result<config::RadioConfig> createConfig(config::RadioConfig c, RadioOutcome& outcome);
  util::Result<config::RadioConfig> updateConfig(const std::string& id, config::RadioConfig c, RadioOutcome& outcome);
  RadioOutcome deleteConfig(const std::string& id);
  RadioOutcome reorderConfigs(const std::vector<std::string>& ids);
  RadioOutcome setActiveConfig(const std::string& id);

  // Radio Setup's unsaved edits.
  RadioDraftStore& draft() { return draft_; }

  // Connect, disconnect, tune. A connect answers 409 when a later connect or
  // disconnect overtook it, and is then not remembered for the next start.
  void noteUserRequest() { ++userGen_; }
  RadioOutcome connect(const ConnectRequest& req);
  RadioOutcome disconnect();
  util::Status setFrequency(std::int64_t hz) { return manager_->SetFrequency(hz); }

  // The stored Icom network password (never handed out).
  bool networkPasswordSaved();
  util::Status saveNetworkPassword(std::string_view password);
  util::Status forgetNetworkPassword();

  // Builds the backend and hands it to the manager.
  util::Status connectFromConfig(const config::RadioConfig& profile);
  // The start-up connect of one profile, with its retries; runs on a task.
  void autoConnect(const config::RadioConfig& profile, std::stop_token stop);
  // Starts the start-up connect, when a profile calls for one.
  void startAutoConnect(bool e2e);

  void shutdown();

 private:
  NetworkPasswordStore& password() { return env_.password ? *env_.password : nullPassword_; }

  RadioEnv env_;
  NullNetworkPasswordStore nullPassword_;
  RadioDraftStore draft_;
  std::unique_ptr<radio::Manager> manager_;
  std::atomic<std::uint64_t> userGen_{0};
};

}  // namespace vorq::app
