/*
 * Issues single-use codes that stand for a path on this server and trades each one back once.
 * Entries sit in a map guarded by `mu_`: `issue()` adds one, `attachPage()` ties a forwarding page
 * to it, and `redeem()`, `sweep()` or `clear()` takes it out. Page removal runs after the lock is
 * released, so slow file work never holds up other callers. A background thread, started with the
 * first short-lived code, sleeps until the nearest expiry and then sweeps.
 */
#include "web/launch_codes.hpp"

#include <openssl/sha.h>

#include <vector>

#include <fmt/format.h>

#include "platform/launch_page.hpp"
#include "util/fmt_text.hpp"

namespace vorq::web {

namespace {

// Codes are looked up by their digest: the lookup's comparisons then reveal
// nothing about a valid code through their timing.
std::string digest(std::string_view code) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  ::SHA256(reinterpret_cast<const unsigned char*>(code.data()), code.size(), d);
  return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

bool isOwnTarget(std::string_view t) {
  // A browser reads "//host/" as the address of another server, so one leading slash is required
  // and a second refused.
  if (t.empty() || t[0] != '/' || t.starts_with("//")) return false;
  for (unsigned char c : t) {
    // Browsers treat a backslash like a slash, which would turn "/\host" into "//host". Refusing
    // control characters also keeps line breaks out of any header the target is put in.
    if (c <= 0x20 || c >= 0x7f || c == '\\') return false;
  }
  return true;
}

}  // namespace

LaunchCodes::LaunchCodes(Clock clock, std::chrono::steady_clock::duration lifetime, RemoveFile remove)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      lifetime_(lifetime),
      remove_(remove ? std::move(remove) : RemoveFile([](const std::string& p) { platform::RemoveLaunchPage(p); })) {}

LaunchCodes::~LaunchCodes() {
  // The sweeper uses `mu_`, `entries_` and `remove_`, so it has to end before these go. The stop
  // request also wakes it from a wait, because both waits take the stop token.
  if (sweeper_.joinable()) {
    sweeper_.request_stop();
    sweeper_.join();
  }
  clear();
}

util::Result<std::string> LaunchCodes::issue(std::string target, Lifetime lifetime) {
  if (!isOwnTarget(target)) return util::fail("launch code: not a path of this server: " + util::Quote(target));
  std::string code = platform::RandomHex(32);
  Entry e{std::move(target), std::nullopt, {}};
  if (lifetime == Lifetime::kShort) e.expires = clock_() + lifetime_;
  {
    std::lock_guard lock(mu_);
    entries_[digest(code)] = std::move(e);
    if (lifetime == Lifetime::kShort) {
      // Set under `mu_`, so the sweeper cannot miss it between testing the flag and falling
      // asleep. A thread started here first blocks on `mu_` until this block ends.
      changed_ = true;
      if (!sweeper_.joinable()) sweeper_ = std::jthread([this](std::stop_token st) { runSweeper(st); });
    }
  }
  wake_.notify_all();
  return code;
}

void LaunchCodes::attachPage(std::string_view code, std::string path) {
  {
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(digest(code)); it != entries_.end()) {
      it->second.page = std::move(path);
      return;
    }
  }
  // The code was used or dropped between its issue and this call, so no entry is left that would
  // take the page with it later.
  remove_(path);
}

std::optional<std::string> LaunchCodes::redeem(std::string_view code) {
  Entry e;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(digest(code));
    if (it == entries_.end()) return std::nullopt;
    e = std::move(it->second);
    // Erased before the expiry test, so even a late attempt uses the code up and removes its page.
    entries_.erase(it);
  }
  if (!e.page.empty()) remove_(e.page);
  // The moment of expiry already counts as expired: with 300 s, a code works at 299 s and fails at
  // 300 s. `sweep()` draws the same line.
  if (e.expires && clock_() >= *e.expires) return std::nullopt;
  return std::move(e.target);
}

void LaunchCodes::sweep() {
  std::vector<std::string> pages;
  {
    std::lock_guard lock(mu_);
    const auto now = clock_();
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.expires && now >= *it->second.expires) {
        if (!it->second.page.empty()) pages.push_back(std::move(it->second.page));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& p : pages) remove_(p);
}

void LaunchCodes::clear() {
  std::map<std::string, Entry> all;
  {
    std::lock_guard lock(mu_);
    all.swap(entries_);
  }
  for (const auto& [_, e] : all)
    if (!e.page.empty()) remove_(e.page);
}

std::size_t LaunchCodes::pending() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

// The caller must hold `mu_`. Codes without an expiry are skipped, so the answer is empty when
// only those remain.
std::optional<LaunchCodes::TimePoint> LaunchCodes::nextExpiryLocked() const {
  std::optional<TimePoint> next;
  for (const auto& [_, e] : entries_)
    if (e.expires && (!next || *e.expires < *next)) next = e.expires;
  return next;
}

void LaunchCodes::runSweeper(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    // Cleared before the expiries are read, with the lock held until the wait, so a code issued
    // later sets it again and ends that wait.
    changed_ = false;
    const auto next = nextExpiryLocked();
    if (!next) {
      wake_.wait(lock, stop, [&] { return changed_; });
      continue;
    }
    const auto left = *next - clock_();
    if (left > std::chrono::steady_clock::duration::zero()) {
      // The wait runs on real time while `left` comes from `clock_`, so the loop reads the clock
      // again afterwards instead of assuming the expiry has come.
      wake_.wait_for(lock, stop, left, [&] { return changed_; });
      continue;
    }
    // `sweep()` locks `mu_` itself, and a `std::mutex` must not be locked twice by one thread.
    lock.unlock();
    sweep();
    lock.lock();
  }
}

std::string exchangeURL(int port, std::string_view code) {
  return fmt::format("http://127.0.0.1:{}{}?code={}", port, platform::kLaunchPath, code);
}

util::Result<std::string> browserLaunchAddress(LaunchCodes& codes, const std::string& dir, int port,
                                               const std::string& target) {
  auto code = codes.issue(target, LaunchCodes::Lifetime::kShort);
  if (!code) return std::unexpected(code.error());
  auto page = platform::WriteLaunchPage(dir, port, exchangeURL(port, *code));
  if (!page) {
    (void)codes.redeem(*code);  // void the code: nothing will ever use it
    return std::unexpected(page.error());
  }
  // The page's address contains the code, so the code has to exist before the page. Should it
  // expire in between, `attachPage()` removes the page.
  codes.attachPage(*code, *page);
  return platform::FileURL(*page);
}

util::Result<std::string> manualLaunchAddress(LaunchCodes& codes, int port, const std::string& target) {
  auto code = codes.issue(target, LaunchCodes::Lifetime::kUntilUsed);
  if (!code) return std::unexpected(code.error());
  return exchangeURL(port, *code);
}

}  // namespace vorq::web
