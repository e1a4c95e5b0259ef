#pragma once
// One-time launch codes: how a browser window the program opens gets the
// session without the session secret ever passing through a command line or
// a file another user can read.
//
// For each window the program issues a random code and remembers the window's
// address (path and query on this server) with it. The browser is started on
// a private page that forwards to the launch path with the code
// (`browserLaunchAddress`); the server trades a valid code once for the
// session cookie and sends the window on to the remembered address, and only
// there. A code for a started browser lives five minutes; a code shown to the
// user to open by hand lives until it is used. Used, expired and unknown
// codes are refused alike.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "util/error.hpp"

namespace vorq::web {

class LaunchCodes {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;
  using RemoveFile = std::function<void(const std::string& path)>;

  // How long a code for a started browser may wait for its window: a
  // browser's first start on a busy machine (a virus scan of its files, a
  // starved processor) can take well over a minute, and an expired code
  // leaves the window on an error page. The code is still used once only.
  static constexpr std::chrono::seconds kLifetime{300};

  enum class Lifetime {
    kShort,      // `lifetime` from its issue (a browser the program starts)
    kUntilUsed,  // until first used (an address the user opens by hand)
  };

  // `clock` defaults to the steady clock; `remove` (default: the platform's
  // launch-page removal) deletes the page of a code that is used, expired or
  // dropped.
  explicit LaunchCodes(Clock clock = {}, std::chrono::steady_clock::duration lifetime = kLifetime,
                       RemoveFile remove = {});
  // Drops every code and removes their pages.
  ~LaunchCodes();
  LaunchCodes(const LaunchCodes&) = delete;
  LaunchCodes& operator=(const LaunchCodes&) = delete;

  // A new code (64 hex digits) for `target`, a path of this server with its
  // query ("/logentry.html?dark=0"). Fails for anything else: a code never
  // sends a window to another server.
  util::Result<std::string> issue(std::string target, Lifetime lifetime);
  // The forwarding page written for a code; removed with the code. A code
  // already gone has its page removed at once.
  void attachPage(std::string_view code, std::string path);
  // Trades a code, once: the remembered target, or nothing for a code that
  // is unknown, used or expired.
  std::optional<std::string> redeem(std::string_view code);
  // Drops the expired codes and removes their pages. Runs by itself when a
  // short-lived code expires; public for tests with an injected clock.
  void sweep();
  // Drops every code and removes their pages (shutdown).
  void clear();
  // Codes not yet used or dropped.
  std::size_t pending() const;

 private:
  struct Entry {
    std::string target;
    std::optional<TimePoint> expires;  // none: until used
    std::string page;
  };
  void runSweeper(std::stop_token stop);
  std::optional<TimePoint> nextExpiryLocked() const;

  Clock clock_;
  std::chrono::steady_clock::duration lifetime_;
  RemoveFile remove_;

  mutable std::mutex mu_;
  std::condition_variable_any wake_;
  bool changed_ = false;                   // mu_: a new expiry for the sweeper
  std::map<std::string, Entry> entries_;  // mu_; keyed by the code's SHA-256
  std::jthread sweeper_;                   // started with the first short-lived code
};

// The launch path's address with a code: "http://127.0.0.1:<port>/launch?code=<code>".
std::string exchangeURL(int port, std::string_view code);

// For a browser the program starts: a short-lived code for `target` and its
// forwarding page in the private folder `dir`; answers the page's file:// URL.
util::Result<std::string> browserLaunchAddress(LaunchCodes& codes, const std::string& dir, int port,
                                               const std::string& target);

// For the user to open by hand: a code for `target` that lives until it is
// used; answers the launch path's address with it.
util::Result<std::string> manualLaunchAddress(LaunchCodes& codes, int port, const std::string& target);

}  // namespace vorq::web
