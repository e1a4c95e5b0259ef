#pragma once
// The Icom network password kept encrypted by the credential store in its own
// file of the data directory. The store is built anew for every use, so a
// moved data directory is followed at once.
#include <functional>
#include <string>

#include "app/radio/radio_service.hpp"
#include "util/mutex.hpp"

namespace vorq::app {

class CredstoreNetworkPassword final : public NetworkPasswordStore {
 public:
  // `dataDir` names the current data directory (empty while there is none);
  // `lock` serialises changes of credential files.
  CredstoreNetworkPassword(std::function<std::string()> dataDir, util::Mutex& lock)
      : dataDir_(std::move(dataDir)), lock_(lock) {}

  bool saved() override;
  util::Result<std::string> load() override;
  util::Status save(std::string_view password) override;
  util::Status forget() override;

 private:
  std::function<std::string()> dataDir_;
  util::Mutex& lock_;
};

}  // namespace vorq::app
