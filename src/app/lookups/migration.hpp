#pragma once
// Moves a QRZ password kept the legacy way, in a plain-text file the
// settings name, into the encrypted credential store; proves it with a QRZ
// login when QRZ is enabled; then removes the file and clears the setting.
// Until every step succeeded the file and the setting stay and the next
// start tries again.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "config/store.hpp"
#include "fetch/fetch.hpp"
#include "util/error.hpp"

namespace vorq::credstore {
class Store;
}

namespace vorq::app {

struct MigrationEnv {
  std::shared_ptr<const config::Config> settings;
  std::shared_ptr<credstore::Store> store;  // null when unavailable
  std::function<util::Status(const config::Store::ChangeFn&)> updateConfig;
  std::function<void(std::string)> appendStartupNotice;
  // A QRZ login with the user name and password (TestAuth of a temporary
  // client), within the context.
  std::function<util::Status(const fetch::Context&, const std::string& user, const std::string& password)> login;
  std::chrono::steady_clock::duration loginTimeout = std::chrono::seconds(15);
};

void MigrateLegacyQRZPasswordFile(const MigrationEnv& env);

}  // namespace vorq::app
