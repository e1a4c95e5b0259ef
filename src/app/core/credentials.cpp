// Credential stores of the data directory.
#include "app/app.hpp"
#include "credstore/credstore.hpp"
#include "logger/logger.hpp"

namespace vorq::app {

// Opens the QRZ credential store for a data directory; a failure is logged and yields a null
// pointer, which callers have to check.
std::shared_ptr<credstore::Store> App::newQRZCredStore(const std::string& dataDir) {
  auto store = credstore::Store::New(dataDir, credstore::QRZKind());
  if (!store) {
    logger::Printf("QRZ credential store unavailable: {}", store.error().message());
    return nullptr;
  }
  return *store;
}

}  // namespace vorq::app
