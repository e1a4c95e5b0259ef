/*
 * Keeps the Icom network password through a credential store opened afresh in each call from the
 * directory that dataDir_ returns at that moment. Changes run under the shared lock, while the two
 * reading calls go without it.
 */
#include "app/radio/icomlan_password.hpp"

#include "credstore/credstore.hpp"
#include "radio/icom_net_errors.hpp"

namespace vorq::app {

namespace {

util::Result<std::shared_ptr<credstore::Store>> OpenStore(const std::string& dir) {
  return credstore::Store::New(dir, credstore::IcomLANKind());
}

}  // namespace

static bool NetworkPasswordSaved(const std::string& dir) {
  auto store = OpenStore(dir);
  // A store that cannot be opened counts as no password saved.
  return store && (*store)->Exists();
}

bool CredstoreNetworkPassword::saved() { return NetworkPasswordSaved(dataDir_()); }

// Reading for a connect takes no lock: the store reads a whole file that is
// only ever replaced atomically.
util::Result<std::string> CredstoreNetworkPassword::load() {
  auto store = OpenStore(dataDir_());
  if (!store) return util::fail(radio::kNoNetworkPassword);
  auto pw = (*store)->Load();
  // A failed load and an empty password give the same error as a store that does not open, so
  // callers meet one outcome.
  if (!pw || pw->empty()) return util::fail(radio::kNoNetworkPassword);
  return *pw;
}

util::Status CredstoreNetworkPassword::save(std::string_view password) {
  util::MutexLock lk(lock_);
  auto store = OpenStore(dataDir_());
  if (!store) return util::fail(store.error());
  return (*store)->Save(password);
}

util::Status CredstoreNetworkPassword::forget() {
  util::MutexLock lk(lock_);
  auto store = OpenStore(dataDir_());
  if (!store) return util::fail(store.error());
  return (*store)->Forget();
}

}  // namespace vorq::app
