/*
 * Answers who a station is, through one cache shared by the QRZ and callook paths. A lookup tries
 * the cache, then joins a request already under way for its flight key, and only then runs the
 * function that asks the service; errors are not stored. Each invalidation raises an epoch, so an
 * answer begun under older settings is dropped and asked for again. The client, the cache with its
 * flights, and the listeners have separate locks; none of the three is taken while another is
 * held, and no lookup function runs under them.
 */
#include "app/lookups/lookup_service.hpp"

#include <charconv>
#include <stop_token>

#include "config/store.hpp"
#include "credstore/credstore.hpp"
#include "dxcc/entity.hpp"
#include "logger/logger.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

using Clock = std::chrono::steady_clock;

// The whole trimmed text has to be a number: " 110 " gives 110, while "x6", "6x", an empty text
// and a value beyond 64 bits give nothing.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  const std::string t(util::TrimSpace(text));
  if (t.empty()) return std::nullopt;
  std::int64_t v = 0;
  const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

// The DXCC entity of a callook answer's state: the territories have their
// own, everything else is the United States.
int callookDXCC(std::string_view state) {
  // Keys are in the form Normalize returns, upper-case, or the find below would miss them.
  static const std::unordered_map<std::string, int> stateDXCC = {
      {"AK", 6}, {"AS", 9}, {"GU", 103}, {"HI", 110}, {"MP", 166}, {"PR", 202}, {"VI", 285}};
  const auto it = stateDXCC.find(util::Normalize(state));
  return it == stateDXCC.end() ? 291 : it->second;
}

}  // namespace

// Cancellation is tested first, so a context both cancelled and past its deadline reports the
// cancellation. Deadlines use the real clock, not env_.now.
std::optional<util::Error> contextEnded(const fetch::Context& ctx) {
  if (ctx.stop.stop_requested()) return util::Error(fetch::ErrCanceled);
  if (ctx.deadline && Clock::now() >= *ctx.deadline) return util::Error(fetch::ErrDeadlineExceeded);
  return std::nullopt;
}

// Only "United States" is ever replaced: with DXCC "110" it becomes Hawaii. Code 291, an
// unreadable code or one without an entity name leaves the country as it came.
std::string qrzCountryName(const std::string& country, const std::string& dxcc) {
  if (util::Normalize(country) != "UNITED STATES") return country;
  const auto code = wholeNumber(dxcc);
  if (!code || *code == 291) return country;
  const std::string_view name = dxcc::EntityName(*code);
  return name.empty() ? country : std::string(name);
}

std::string lookupSPC(const qrz::LookupResult& r) {
  if (const auto code = wholeNumber(r.DXCC)) {
    if (const std::string_view spc = dxcc::SPCCodeByDXCC(*code); !spc.empty()) return std::string(spc);
  }
  return r.SPC;
}

// callook_ reads env_, not the moved-from parameter, so env_ must stay declared before it.
LookupService::LookupService(LookupEnv env)
    : env_(std::move(env)), callook_(std::make_unique<callook::Client>(env_.callookUserAgent, env_.callookBaseURL)) {}

std::shared_ptr<qrz::Client> LookupService::makeClient(const std::string& username,
                                                       const std::string& password) const {
  auto* c = new qrz::Client(username, password, env_.qrzAgent, env_.qrzBaseURL);
  // A dropped client forgets its password and session at once.
  return std::shared_ptr<qrz::Client>(c, [](qrz::Client* p) {
    p->Close();
    delete p;
  });
}

// The lock is held from the check to the build, so two askers cannot build two clients. An
// existing client is returned without comparing user names; a new name takes effect only after
// invalidateQRZClient.
std::shared_ptr<qrz::Client> LookupService::getQRZClient() {
  const auto cfg = env_.settings.LoadConfig();
  util::MutexLock lock(clientMu_);
  const auto store = env_.credStore ? env_.credStore() : nullptr;
  if (!cfg->qrzEnabled || util::TrimSpace(cfg->qrzUsername).empty() || !store) {
    // Other holders may keep the pointer alive, so resetting it alone would not close the client.
    if (client_) client_->Close();
    client_.reset();
    return nullptr;
  }
  if (client_) return client_;
  auto password = store->Load();
  if (!password) return nullptr;
  client_ = makeClient(std::string(util::TrimSpace(cfg->qrzUsername)), *password);
  std::fill(password->begin(), password->end(), '\0');
  return client_;
}

void LookupService::onInvalidate(std::function<void()> fn) {
  util::MutexLock lock(listenersMu_);
  listeners_.push_back(std::move(fn));
}

void LookupService::invalidateQRZClient() {
  {
    // The client goes before the epoch moves. The other way round, a flight could start under the
    // new epoch, still pick up the old client and have its answer cached as current.
    util::MutexLock lock(clientMu_);
    if (client_) client_->Close();
    client_.reset();
  }
  {
    util::MutexLock lock(mu_);
    cache_.clear();
    lru_.clear();
    ++epoch_;
  }
  std::vector<std::function<void()>> listeners;
  {
    // Listeners run from a copy with no lock held, so one may call back into this service.
    util::MutexLock lock(listenersMu_);
    listeners = listeners_;
  }
  for (const auto& fn : listeners) fn();
}

std::size_t LookupService::cachedCount() const {
  util::MutexLock lock(mu_);
  return cache_.size();
}

void LookupService::sweepLocked(Clock::time_point now) {
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (now >= it->second.expiresAt) {
      lru_.erase(it->second.lru);
      it = cache_.erase(it);
    } else {
      ++it;
    }
  }
}

// Keeps cache_ and lru_ holding the same keys. An older entry for the key is removed first, so
// replacing it in a full cache pushes nobody else out.
void LookupService::storeLocked(const std::string& key, LookupAnswer result) {
  const auto now = env_.now();
  if (auto it = cache_.find(key); it != cache_.end()) {
    lru_.erase(it->second.lru);
    cache_.erase(it);
  }
  // With a limit of 0 the loop below would never end and would read the back of an empty list.
  if (env_.cacheLimit == 0) return;
  if (cache_.size() >= env_.cacheLimit) sweepLocked(now);
  while (cache_.size() >= env_.cacheLimit) {
    // The map entry goes first, because back() refers to the key that pop_back destroys.
    cache_.erase(lru_.back());
    lru_.pop_back();
  }
  lru_.push_front(key);
  // The lifetime counts from storing, and later hits do not extend it.
  cache_.emplace(key, Entry{std::move(result), now + env_.cacheTTL, lru_.begin()});
}

// The first asker for a flight key runs fn and the others wait for its result. fn must report
// failure through its Result: the flight is taken down and its waiters woken only after it
// returns.
util::Result<LookupAnswer> LookupService::cachedLookup(const fetch::Context& ctx, const std::string& cacheKey,
                                                       const std::string& flightKey, const LookupFn& fn) {
  for (;;) {
    std::shared_ptr<Flight> flight;
    std::uint64_t epoch = 0;
    bool mine = false;
    {
      util::MutexLock lock(mu_);
      if (auto it = cache_.find(cacheKey); it != cache_.end()) {
        if (env_.now() < it->second.expiresAt) {
          lru_.splice(lru_.begin(), lru_, it->second.lru);
          return it->second.result;
        }
        // Never served after its hour.
        lru_.erase(it->second.lru);
        cache_.erase(it);
      }
      if (auto it = inflight_.find(flightKey); it != inflight_.end()) {
        flight = it->second;
      } else {
        flight = std::make_shared<Flight>();
        inflight_.emplace(flightKey, flight);
        // Read under the same lock that registers the flight, so any later invalidation shows as a
        // difference.
        epoch = epoch_;
        mine = true;
      }
    }

    if (!mine) {
      // The wake-up is registered before the flight's lock is taken: a
      // context already ended runs it here at once, and ending the wake-up
      // waits for a running one, which needs the lock free.
      std::stop_callback wake(ctx.stop, [&flight] {
        // Without this lock a stop could fall between a waiter's check and its sleep, and the
        // wake-up would be lost.
        util::MutexLock l(flight->mu);
        flight->cv.notify_all();
      });
      util::MutexLock fl(flight->mu);
      const auto ended = [&]() REQUIRES(flight->mu) { return flight->done || ctx.stop.stop_requested(); };
      if (ctx.deadline) {
        flight->cv.wait_until(flight->mu, *ctx.deadline, ended);
      } else {
        flight->cv.wait(flight->mu, ended);
      }
      // A finished flight wins over a context that ended meanwhile.
      if (!flight->done) return util::fail(contextEnded(ctx).value_or(util::Error(fetch::ErrDeadlineExceeded)));
      // Starts over: the cache is read again, and one of the waiters may become the next owner.
      if (flight->retry) continue;
      return flight->res;
    }

    auto res = fn(ctx, cacheKey);
    bool stale = false;
    {
      util::MutexLock lock(mu_);
      // Removing the flight and storing the answer under one lock leaves no gap in which another
      // asker would find neither and send a second request.
      inflight_.erase(flightKey);
      stale = epoch != epoch_;
      if (!stale && res) storeLocked(cacheKey, *res);
    }
    {
      util::MutexLock fl(flight->mu);
      flight->res = res;
      // Waiters with live contexts never inherit this caller's cancellation.
      flight->retry = stale || (!res && contextEnded(ctx).has_value());
      flight->done = true;
      flight->cv.notify_all();
    }
    if (!stale) return res;
    if (auto e = contextEnded(ctx)) return util::fail(*e);
    // The answer was obtained under settings that no longer hold.
  }
}

// The outer optional says whether anything is cached, the inner one whether the service knew the
// call. An expired entry is left for a later lookup or sweep to remove.
std::optional<LookupAnswer> LookupService::cachedAnswer(std::string_view call) {
  const std::string key = util::Normalize(call);
  util::MutexLock lock(mu_);
  const auto it = cache_.find(key);
  if (it == cache_.end() || env_.now() >= it->second.expiresAt) return std::nullopt;
  lru_.splice(lru_.begin(), lru_, it->second.lru);
  return it->second.result;
}

util::Result<LookupAnswer> LookupService::QRZLookup(const fetch::Context& ctx, const std::string& call) {
  auto client = getQRZClient();
  if (!client) return util::fail(qrz::ErrNotConfigured);
  auto r = client->LookupCall(ctx, call);
  if (!r) {
    // An unknown call is an answer, not an error, so it gets cached too.
    if (r.error().is(qrz::ErrNotFound)) return LookupAnswer{};
    return util::fail(r.error());
  }
  return LookupAnswer{std::move(*r)};
}

util::Result<LookupAnswer> LookupService::callookLookup(const fetch::Context& ctx, const std::string& call) {
  auto r = callook_->Lookup(ctx, call);
  if (!r) {
    if (r.error().is(callook::ErrCallookNotFound)) return LookupAnswer{};
    return util::fail(r.error());
  }
  qrz::LookupResult out;
  out.Call = r->Call;
  out.Name = r->Name;
  out.QTH = util::TitleCaseIfUpper(r->City);
  out.SPC = r->State;
  out.Country = "United States";
  // State "HI" gives "110", from which qrzCountryName later shows Hawaii in place of the fixed
  // country above.
  out.DXCC = std::to_string(callookDXCC(r->State));
  out.Grid = r->Grid;
  out.Source = std::string(qrz::kSourceCallook);
  return LookupAnswer{std::move(out)};
}

util::Result<LookupAnswer> LookupService::QRZLookupCached(const fetch::Context& ctx, std::string_view call) {
  const std::string key = util::Normalize(call);
  if (key.empty()) return LookupAnswer{};
  return cachedLookup(ctx, key, key,
                      [this](const fetch::Context& c, const std::string& k) { return QRZLookup(c, k); });
}

util::Result<LookupAnswer> LookupService::LogEntryLookupCached(const fetch::Context& ctx, std::string_view call) {
  auto r = QRZLookupCached(ctx, call);
  if (r || !r.error().is(qrz::ErrNotConfigured)) return r;
  const std::string key = util::Normalize(call);
  // The cache key is shared with QRZ, but the flight key has a prefix, so a callook request never
  // joins a QRZ one for the same call.
  return cachedLookup(ctx, key, "callook:" + key,
                      [this](const fetch::Context& c, const std::string& k) { return callookLookup(c, k); });
}

}  // namespace vorq::app
