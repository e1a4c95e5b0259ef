#pragma once
// Who a station is: one QRZ client built from the settings and the stored
// password, one answer cache shared by every asker (an hour per answer,
// bounded in size), one request per call at a time, and the callook service
// when QRZ is not configured.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include "util/mutex.hpp"
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "callook/callook.hpp"
#include "fetch/fetch.hpp"
#include "qrz/qrz.hpp"
#include "util/error.hpp"

namespace vorq::config {
class Store;
}
namespace vorq::credstore {
class Store;
}

namespace vorq::app {

// An answer: a station, or nothing when the service does not know the call.
using LookupAnswer = std::optional<qrz::LookupResult>;

struct LookupEnv {
  // qrzEnabled and qrzUsername are read from here at each client build.
  config::Store& settings;
  // The QRZ credential store of the current data folder (null when absent).
  std::function<std::shared_ptr<credstore::Store>()> credStore;
  std::string qrzAgent;          // "VORQLogger-<version>"
  std::string callookUserAgent;  // "VORQLogger/<version>"
  std::string qrzBaseURL = std::string(qrz::kBaseURL);
  std::string callookBaseURL = std::string(callook::kBaseURL);
  std::size_t cacheLimit = 10'000;
  std::chrono::steady_clock::duration cacheTTL = std::chrono::hours(1);
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

class LookupService {
 public:
  using LookupFn = std::function<util::Result<LookupAnswer>(const fetch::Context&, const std::string& key)>;

  explicit LookupService(LookupEnv env);
  LookupService(const LookupService&) = delete;
  LookupService& operator=(const LookupService&) = delete;

  // The shared client, built on first use; null when QRZ is disabled, has no
  // user name, or no password can be loaded (the next call tries again).
  std::shared_ptr<qrz::Client> getQRZClient();
  // Forgets the client, every cached answer and (through the listeners) the
  // grid cache. Flights under way finish, but their answers are dropped and
  // their askers start again.
  void invalidateQRZClient();
  // Run after every invalidation (the grid cache empties itself).
  void onInvalidate(std::function<void()> fn);

  // The cached QRZ lookup: an empty call gives nothing; qrz::ErrNotConfigured
  // when QRZ cannot be used now. The answer may come from callook when the
  // log-entry lookup cached one for the same call.
  util::Result<LookupAnswer> QRZLookupCached(const fetch::Context& ctx, std::string_view call);
  // QRZ, and callook only when QRZ is not configured.
  util::Result<LookupAnswer> LogEntryLookupCached(const fetch::Context& ctx, std::string_view call);
  // A live cached answer for the call (trimmed, upper-cased), without asking
  // anybody; nothing when none is cached.
  std::optional<LookupAnswer> cachedAnswer(std::string_view call);
  // The uncached lookups behind the cache.
  util::Result<LookupAnswer> QRZLookup(const fetch::Context& ctx, const std::string& call);
  util::Result<LookupAnswer> callookLookup(const fetch::Context& ctx, const std::string& call);

  // The shared cache: an answer younger than the TTL under cacheKey, or the
  // answer of the one flight under flightKey, or a new flight running fn.
  util::Result<LookupAnswer> cachedLookup(const fetch::Context& ctx, const std::string& cacheKey,
                                          const std::string& flightKey, const LookupFn& fn);

  // A temporary client with the given user name and password (the settings
  // window's test); closed when the caller drops it.
  std::shared_ptr<qrz::Client> makeClient(const std::string& username, const std::string& password) const;

  std::size_t cachedCount() const;
  const LookupEnv& env() const { return env_; }

 private:
  struct Flight {
    util::Mutex mu;
    std::condition_variable_any cv;
    bool done GUARDED_BY(mu) = false;
    util::Result<LookupAnswer> res GUARDED_BY(mu) = LookupAnswer{};
    bool retry GUARDED_BY(mu) = false;
  };
  struct Entry {
    LookupAnswer result;
    std::chrono::steady_clock::time_point expiresAt;
    std::list<std::string>::iterator lru;
  };
  // Under mu_.
  void storeLocked(const std::string& key, LookupAnswer result) REQUIRES(mu_);
  void sweepLocked(std::chrono::steady_clock::time_point now) REQUIRES(mu_);

  LookupEnv env_;
  util::Mutex clientMu_;  // the client alone
  std::shared_ptr<qrz::Client> client_ GUARDED_BY(clientMu_);
  std::unique_ptr<callook::Client> callook_;

  mutable util::Mutex mu_;  // cache, flights, epoch
  std::unordered_map<std::string, Entry> cache_ GUARDED_BY(mu_);
  std::list<std::string> lru_ GUARDED_BY(mu_);  // most recently used first
  std::unordered_map<std::string, std::shared_ptr<Flight>> inflight_ GUARDED_BY(mu_);
  std::uint64_t epoch_ GUARDED_BY(mu_) = 0;

  util::Mutex listenersMu_;
  std::vector<std::function<void()>> listeners_ GUARDED_BY(listenersMu_);
};

// The country shown for an answer: the entity's name in place of "United
// States" for Alaska, Hawaii and the territories.
std::string qrzCountryName(const std::string& country, const std::string& dxcc);
// The club's SPC of the answer's entity, else the answer's own state.
std::string lookupSPC(const qrz::LookupResult& r);

// Whether a fetch context has ended, and the error that says so.
std::optional<util::Error> contextEnded(const fetch::Context& ctx);

}  // namespace vorq::app
