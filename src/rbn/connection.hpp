#pragma once
// The client of the Reverse Beacon Network's telnet spot feed. A Connection
// resolves the feed's host, logs in with the operator's call, hands every
// line to its consumer in arrival order, keeps the link alive through long
// silences, and after a loss redials until it is told to stop. It does not
// look inside the lines.
//
// Statuses (connected flag, text) come from three threads: the caller of
// Connect (the first dial), the task "rbn-supervisor" (lines, redials, the
// reconnecting and disconnected statuses) and the task "rbn-read-spots"
// (only "Connection lost: ..."). Lines reach onLine on the supervisor's
// thread only, one at a time, in order.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "util/error.hpp"
#include "util/mutex.hpp"
#include "util/task.hpp"

namespace vorq::rbn {

class Link;

// The feed's public address.
inline constexpr std::string_view kFeedHost = "telnet.reversebeacon.net";
inline constexpr int kFeedPort = 7000;
// Replaces the feed's address when set ("telnet://host:port").
inline constexpr const char* kFeedURLEnv = "VORQLOGGER_RBN_TELNET_URL";

struct FeedAddress {
  std::string host = std::string(kFeedHost);
  int port = kFeedPort;
};

// "telnet://host:port" (the port may be left out: 7000; an IPv6 host in
// square brackets).
util::Result<FeedAddress> ParseTelnetURL(std::string_view url);
// The address in force: kFeedURLEnv's when that is set, else the constant.
util::Result<FeedAddress> FeedAddressFromEnv();

using StatusFunc = std::function<void(bool connected, const std::string& message)>;
using SpotFunc = std::function<void(const std::string& line)>;
// Every address of a host, in the resolver's order.
using Resolver = std::function<util::Result<std::vector<boost::asio::ip::address>>(const std::string& host)>;

// The system's resolver (both families).
util::Result<std::vector<boost::asio::ip::address>> SystemResolve(const std::string& host);

struct Options {
  FeedAddress address;
  Resolver resolve = SystemResolve;
  std::chrono::milliseconds connectTimeout{30'000};  // per address
  std::chrono::seconds keepAlive{300};
  std::chrono::milliseconds promptTimeout{10'000};   // for the login prompt, and again for the command prompt
  std::chrono::milliseconds silenceLimit{600'000};   // then a line end is sent to keep the link
  std::chrono::milliseconds redialDelay{30'000};
  std::size_t queueLines = 100;
  std::size_t bufferBytes = 4096;
  // Where log lines go; empty: the program log.
  std::function<void(const std::string&)> log;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Nothing is dialled yet; the call is kept trimmed and upper-cased. The
  // tasks run in `tasks`, which must outlive them (stopping the set ends the
  // session as Disconnect does).
  static std::shared_ptr<Connection> NewConnection(util::TaskSet& tasks, std::string_view callsign,
                                                   StatusFunc onStatus, SpotFunc onLine, Options opts = {});
  ~Connection();

  // Dials on the caller's thread and answers the dial's error; on success
  // leaves the task "rbn-supervisor" running. "callsign is required" for an
  // empty call. One Connection serves one session.
  util::Status Connect();
  // Ends the session; at any time, any number of times.
  void Disconnect();

  const std::string& callsign() const { return callsign_; }

  // One dial: resolve, order the addresses, connect and log in. Public for
  // the tests of the dial itself; the session uses it through Connect.
  util::Result<std::shared_ptr<Link>> Dial();

 private:
  struct Pipe;
  Connection(util::TaskSet& tasks, std::string callsign, StatusFunc onStatus, SpotFunc onLine, Options opts);

  bool cancelled() const { return cancel_.stop_requested(); }
  void status(bool connected, const std::string& text) const;
  void log(const std::string& line) const;
  util::Status Login(Link& link);
  void Supervise(std::stop_token taskStop, std::shared_ptr<Link> link);
  void RunPipeline(const std::shared_ptr<Link>& link);
  void ReadSpots(std::stop_token taskStop, const std::shared_ptr<Link>& link, const std::shared_ptr<Pipe>& pipe);
  void SetActive(std::shared_ptr<Link> link);
  void ClearActive(const std::shared_ptr<Link>& link);

  util::TaskSet& tasks_;
  const std::string callsign_;
  const StatusFunc onStatus_;
  const SpotFunc onLine_;
  const Options opts_;
  std::stop_source cancel_;
  std::atomic<bool> started_{false};

  util::Mutex connMu_;  // a leaf: never held during a callback, a network operation or a close
  std::shared_ptr<Link> activeConn_ GUARDED_BY(connMu_);
};

}  // namespace vorq::rbn
