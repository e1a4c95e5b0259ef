#include "web/server.hpp"

#include "web/api.hpp"
#include "web/middleware.hpp"
#include "web/static_files.hpp"
#include "platform/launch_page.hpp"
#include "util/text.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace vorq::web {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// A body must keep up this rate once its first seconds are past; a client
// that trickles slower holds a thread and two descriptors for nothing.
constexpr std::uint64_t kMinBodyBytesPerSecond = 32 * 1024;
constexpr auto kBodyGrace = std::chrono::seconds(2);
// A refused body is read and thrown away (see drain) up to this much.
constexpr std::uint64_t kDrainBytes = 256ull << 20;

// Reads and discards what the peer still sends of a request that was
// answered without reading it all: closing with unread bytes resets the
// connection, and a client still sending then loses the answer (a window
// sees a failed request instead of the refusal's text). It goes on while
// the client keeps up the minimum body rate, up to `expected` bytes (what
// is left of a declared body, or kDrainBytes) and for at most `bound`, and
// ends at the client's close or a two-second pause.
void drain(tcp::socket& sock, std::uint64_t expected = kDrainBytes,
           std::chrono::steady_clock::duration bound = std::chrono::seconds(60)) {
  timeval tv{2, 0};
  ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char scratch[65536];
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t got = 0;
  const std::uint64_t want = std::min(expected, kDrainBytes);
  while (got < want) {
    ssize_t n = ::recv(sock.native_handle(), scratch, sizeof scratch, 0);
    if (n <= 0) return;
    got += static_cast<std::uint64_t>(n);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed > bound) return;
    if (elapsed > kBodyGrace &&
        got < kMinBodyBytesPerSecond * std::chrono::duration_cast<std::chrono::seconds>(elapsed).count())
      return;
  }
}

// What is still to come of a body of which `buffered` bytes were read
// with the header: all of a declared length, or drain's bound.
std::uint64_t unreadBody(const boost::optional<std::uint64_t>& declared, std::size_t buffered) {
  if (!declared) return kDrainBytes;
  return *declared > buffered ? *declared - buffered : 0;
}

// The connection's socket with a deadline on every read and write: a peer
// that stops sending (or stops taking in an answer) cannot hold its thread
// and descriptors for longer than the deadline. Meets Beast's synchronous
// stream requirements.
class DeadlineStream {
 public:
  explicit DeadlineStream(tcp::socket& sock) : sock_(sock) {}
  void expiresAfter(std::chrono::milliseconds d) { deadline_ = std::chrono::steady_clock::now() + d; }

  template <class Buffers>
  std::size_t read_some(const Buffers& b, boost::system::error_code& ec) {
    if (!await(POLLIN, ec)) return 0;
    return sock_.read_some(b, ec);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& b) {
    boost::system::error_code ec;
    std::size_t n = read_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& b, boost::system::error_code& ec) {
    if (!await(POLLOUT, ec)) return 0;
    return sock_.write_some(b, ec);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& b) {
    boost::system::error_code ec;
    std::size_t n = write_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  // Waits until the socket is ready (or failed: the following call reports
  // it) or the deadline passed.
  bool await(short events, boost::system::error_code& ec) {
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ec = boost::beast::error::timeout;
        return false;
      }
      pollfd p{sock_.native_handle(), events, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) {
        ec.assign(errno, boost::system::system_category());
        return false;
      }
    }
  }

  tcp::socket& sock_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now();
};

// Accept failures that pass: the peer gave up, or the process ran out of
// descriptors or buffers for a moment (those wait a little first, so the
// loop does not spin while the pending connection cannot be taken).
enum class AcceptFailure { kRetry, kBackOff, kFatal };
AcceptFailure classifyAcceptError(const boost::system::error_code& ec) {
  // Accept reports the system's error numbers; they are compared as numbers,
  // which needs nothing (not even a descriptor) while descriptors run out.
  switch (ec.value()) {
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:
    case ECONNRESET:
    case EPROTO:
      return AcceptFailure::kRetry;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptFailure::kBackOff;
    default:
      return AcceptFailure::kFatal;
  }
}

// The text of a body over its route's limit.
std::string bodyTooLargeText(std::optional<std::uint64_t> declared, std::uint64_t limit) {
  if (declared)
    return fmt::format("request body too large: it is {} bytes and the limit for this request is {} bytes", *declared,
                       limit);
  return fmt::format("request body too large: it is over the limit for this request of {} bytes", limit);
}

// Descriptors kept out of the connections' reach: the log and its backup,
// the journal, the settings, the radio, outside services, the browsers'
// pipes and the listener.
constexpr std::uint64_t kReservedDescriptors = 64;
// How long a connection accepted without a descriptor to spare waits for
// one that an ended connection gives back.
constexpr auto kDescriptorWait = std::chrono::seconds(1);

// How many of the oldest connections without the session are looked at for
// one whose client is gone, when one of them must make room.
constexpr std::size_t kGoneLookups = 16;

// Whether the client of a connection has closed it with nothing left unread
// (or the connection failed): a look at the socket that takes nothing.
bool clientGone(int fd) {
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

// The answer written directly by the connection loop (before any handler).
void writePlain(DeadlineStream& stream, unsigned version, http::status status, std::string_view text,
                std::chrono::milliseconds timeout) {
  http::response<http::string_body> res{status, version};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.set(http::field::cache_control, "no-store");
  res.body() = std::string(text) + "\n";
  res.keep_alive(false);
  res.prepare_payload();
  boost::system::error_code ec;
  stream.expiresAfter(timeout);
  http::write(stream, res, ec);
}

}  // namespace

std::size_t connectionCap(std::size_t wanted, std::uint64_t descriptorLimit) {
  wanted = std::max<std::size_t>(wanted, 1);
  if (descriptorLimit == RLIM_INFINITY) return wanted;
  std::uint64_t spare = descriptorLimit > kReservedDescriptors + 2 ? descriptorLimit - kReservedDescriptors : 2;
  return std::clamp<std::size_t>(static_cast<std::size_t>(spare / 2), 1, wanted);
}

// ---- The server -----------------------------------------------------------

struct Server::Impl {
  ServerOptions opts;
  std::string token;
  std::string pageKey;
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  Handler root;

  enum class ConnState { kIdle, kBusy, kUpgraded };
  struct Conn {
    int fd = -1;  // a duplicate of the socket, kept for shutdown()
    ConnState state = ConnState::kIdle;
    // When it last began to wait for a request.
    std::chrono::steady_clock::time_point idleSince = std::chrono::steady_clock::now();
    // Shut down to make room; its thread is on its way out.
    bool evicted = false;
    // A request of it carried the session: a window's connection.
    bool trusted = false;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::uint64_t, Conn> conns;
  std::size_t evictedConns = 0;
  std::uint64_t nextConn = 0;
  std::atomic<bool> stopping{false};
  std::size_t threads = 0;
  // The cap in force (the option lowered to the descriptor limit, at run()).
  std::size_t cap = 1;
  // The API guards without the router, run on a request's header.
  Handler apiGuards;
  // The bytes of large bodies (over the small limit) being read, decoded
  // and answered at once, held to the upload limit: decoding a body costs
  // many times its size, so a large body waits its turn instead of adding
  // to the others'.
  std::mutex largeMu;
  std::condition_variable largeCv;
  std::uint64_t largeBytes = 0;
  std::size_t largeWaiting = 0;

  // Takes `bytes` (at most `capacity`) of the large-body budget; answers
  // false when no turn came by the deadline or the server stops. Whether
  // the turn was taken is decided under the lock: the server may begin to
  // stop right after, and a turn taken must still be given back.
  bool takeLargeTurn(std::uint64_t bytes, std::uint64_t capacity) {
    std::unique_lock lock(largeMu);
    bool taken = false;
    ++largeWaiting;
    largeCv.wait_for(lock, opts.largeBodyWait, [&] {
      if (stopping) return true;
      if (largeBytes != 0 && largeBytes + bytes > capacity) return false;
      largeBytes += bytes;
      taken = true;
      return true;
    });
    --largeWaiting;
    return taken;
  }
  void giveLargeTurnBack(std::uint64_t bytes) {
    {
      std::lock_guard lock(largeMu);
      largeBytes -= bytes;
    }
    largeCv.notify_all();
  }

  void setState(std::uint64_t id, ConnState s) {
    std::lock_guard lock(mu);
    auto it = conns.find(id);
    if (it == conns.end()) return;
    it->second.state = s;
    if (s == ConnState::kIdle) it->second.idleSince = std::chrono::steady_clock::now();
    // A connection that became idle while the server stops ends now.
    if (stopping && s != ConnState::kBusy && it->second.fd >= 0) ::shutdown(it->second.fd, SHUT_RDWR);
  }

  void markTrusted(std::uint64_t id) {
    std::lock_guard lock(mu);
    if (auto it = conns.find(id); it != conns.end()) it->second.trusted = true;
  }

  void evictLocked(Conn& c) {
    c.evicted = true;
    ++evictedConns;
    ::shutdown(c.fd, SHUT_RDWR);
  }

  // Makes room for one more connection. Connections that have not shown the
  // session hold at most half the cap: beyond it the oldest of them goes,
  // idle or not, so clients without the session cannot hold the windows
  // out however slowly they send. At the cap, the connection that has waited
  // longest without a request under way goes, one without the session
  // first. Answers false when every connection is busy.
  //
  // Of the oldest connections without the session, one whose client is
  // already gone goes before one still there: clients that come and go
  // faster than the threads run would otherwise make a window's connection,
  // still waiting for its first request to be read, the oldest.
  bool makeRoomLocked() {
    const std::size_t share = std::max<std::size_t>(cap / 2, 1);
    std::size_t live = 0, untrusted = 0;
    std::array<Conn*, kGoneLookups> oldest{};
    std::size_t seen = 0;
    // The map's order is the order of acceptance, oldest first.
    for (auto& [_, c] : conns) {
      if (c.evicted || c.fd < 0) continue;
      ++live;
      if (c.state == ConnState::kUpgraded || c.trusted) continue;
      if (untrusted++ < oldest.size()) oldest[seen++] = &c;
    }
    if (untrusted >= share && seen > 0) {
      Conn* victim = oldest[0];
      for (std::size_t i = 0; i < seen; ++i) {
        if (clientGone(oldest[i]->fd)) {
          victim = oldest[i];
          break;
        }
      }
      evictLocked(*victim);
      return true;
    }
    if (live < cap) return true;
    Conn* victim = idleVictimLocked();
    if (!victim) return false;
    evictLocked(*victim);
    return true;
  }

  // The connection that has waited longest without a request under way, one
  // without the session first; null when every connection is busy.
  Conn* idleVictimLocked() {
    Conn* idleUntrusted = nullptr;
    Conn* idleTrusted = nullptr;
    for (auto& [_, c] : conns) {
      if (c.evicted || c.fd < 0 || c.state != ConnState::kIdle) continue;
      Conn*& slot = c.trusted ? idleTrusted : idleUntrusted;
      if (!slot || c.idleSince < slot->idleSince) slot = &c;
    }
    return idleUntrusted ? idleUntrusted : idleTrusted;
  }

  // The duplicate of a connection just accepted when the process is out of
  // descriptors. Ended connections give theirs back only as their threads
  // end, so one that is idle is ended too (when none is on its way out)
  // and the duplicate is tried again as each thread ends, for a moment:
  // the new connection (a window's, as like as not) is dropped only if no
  // descriptor comes back.
  int dupWhenFreedLocked(std::unique_lock<std::mutex>& lock, int fd) {
    int dupFd = -1;
    cv.wait_for(lock, kDescriptorWait, [&] {
      if (stopping) return true;
      dupFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (dupFd >= 0) return true;
      if (evictedConns == 0) {
        Conn* victim = idleVictimLocked();
        if (!victim) return true;
        evictLocked(*victim);
      }
      return false;
    });
    return dupFd;
  }

  // Runs the API guards on a request's header; answers true when they pass,
  // else `w` holds the refusal. (The guards' last step marks the answer with
  // status 0, which no refusal uses.)
  bool guardsPass(Request& head, Response& w) {
    apiGuards(head, w);
    return w.status == 0;
  }

  void serveConnection(std::uint64_t id, tcp::socket sock);
  void buildRoot();
  void exchangeLaunchCode(Request& r, Response& w);
};

Server::Server(ServerOptions opts) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(opts);
  impl_->token = impl_->opts.sessionToken.empty() ? platform::RandomHex(32) : impl_->opts.sessionToken;
  impl_->pageKey = impl_->opts.pageKey.empty() ? platform::RandomHex(32) : impl_->opts.pageKey;
  if (!impl_->opts.launchCodes) impl_->opts.launchCodes = std::make_shared<LaunchCodes>();
  if (!impl_->opts.api) impl_->opts.api = std::make_shared<Router>();
  if (!impl_->opts.files) impl_->opts.files = embeddedFiles();
  impl_->buildRoot();
}

Server::~Server() {
  (void)stop(std::chrono::milliseconds(0));
  // Connection threads hold on to this object: wait for every one.
  std::unique_lock lock(impl_->mu);
  for (auto& [_, c] : impl_->conns)
    if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
  impl_->cv.wait(lock, [&] { return impl_->threads == 0; });
}

void Server::Impl::buildRoot() {
  std::vector<Middleware> guards{noStore(), crossSiteCheck(), hostOriginCheck(),
                                 sessionCheck([this] { return fmt::format("vorq_session_{}", port); }, token, pageKey)};
  apiGuards = chain(guards, [](Request&, Response& w) { w.status = 0; });
  Handler api = chain(guards, [this](Request& r, Response& w) {
    opts.api->serve(r, w, std::string_view(r.path).substr(4));
  });
  Handler files = chain({crossSiteCheck()}, [this](Request& r, Response& w) { opts.files(r, w); });
  Handler dispatch = [this, api = std::move(api), files = std::move(files)](Request& r, Response& w) {
    if (r.path == "/api" || r.path.starts_with("/api/"))
      api(r, w);
    else if (r.path == platform::kLaunchPath)
      exchangeLaunchCode(r, w);
    else
      files(r, w);
  };
  std::vector<Middleware> mws;
  if (opts.logRequests) mws.push_back(requestLogger());
  mws.push_back(recoverer());
  root = chain(mws, std::move(dispatch));
}

// The launch path. It is reached by a top-level navigation from the private
// launch page, a file: the browser marks that request cross-site, so it is
// not behind the cross-site refusal: the one-time code is what admits it.
void Server::Impl::exchangeLaunchCode(Request& r, Response& w) {
  w.set("Cache-Control", "no-store");
  w.set("Referrer-Policy", "no-referrer");
  if (!isLoopbackHost(r.header("Host"))) return textError(w, 403, "invalid host");
  if (r.method() != "GET") {
    w.set("Allow", "GET");
    return textError(w, 405, "Method Not Allowed");
  }
  std::string code;
  for (auto& [k, v] : queryPairs(r.query)) {
    if (k == "code") {
      code = std::move(v);
      break;
    }
  }
  auto target = code.empty() ? std::nullopt : opts.launchCodes->redeem(code);
  if (!target) {
    return textError(w, 403,
                     "This launch address is unknown, already used or expired. Open the window from VORQLogger "
                     "again (with --browser none, restart VORQLogger for a new address).");
  }
  w.headers.insert(http::field::set_cookie,
                   fmt::format("vorq_session_{}={}; Path=/; HttpOnly; SameSite=Strict", port, token));
  // A page of this origin that keeps the page key where only this origin's
  // pages read it, then moves on by itself (a redirect could hand over no
  // key, and would carry the cross-site mark of a forward from a launch
  // page on to the window's page, which refuses it).
  w.status = 200;
  w.set("Content-Type", "text/html; charset=utf-8");
  w.body = platform::ForwardPageHTML(*target, kPageKeyStorage, pageKey);
}

util::Status Server::bind() {
  auto& im = *impl_;
  std::uint16_t first = im.opts.port, last = first == 0 ? 0 : std::max(im.opts.lastPort, first);
  auto addr = net::ip::make_address(im.opts.address);
  for (unsigned p = first; p <= last; ++p) {
    boost::system::error_code ec;
    tcp::acceptor a(im.ioc);
    a.open(addr.is_v6() ? tcp::v6() : tcp::v4(), ec);
    if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(tcp::endpoint(addr, static_cast<std::uint16_t>(p)), ec);
    if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
    if (ec) continue;
    im.port = a.local_endpoint().port();
    im.acceptor = std::move(a);
    return {};
  }
  return util::fail(fmt::format("No available ports in range {}-{}", first, last));
}

std::uint16_t Server::port() const { return impl_->port; }
std::string Server::url() const { return fmt::format("http://{}:{}", impl_->opts.address, impl_->port); }
const std::string& Server::sessionToken() const { return impl_->token; }
const std::string& Server::pageKey() const { return impl_->pageKey; }
std::string Server::sessionCookieName() const { return fmt::format("vorq_session_{}", impl_->port); }
LaunchCodes& Server::launchCodes() { return *impl_->opts.launchCodes; }

void Server::serve(Request& req, Response& w) { impl_->root(req, w); }

std::size_t Server::largeBodiesWaiting() const {
  std::lock_guard lock(impl_->largeMu);
  return impl_->largeWaiting;
}

util::Status Server::run() {
  auto& im = *impl_;
  {
    rlimit lim{};
    std::uint64_t limit = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 ? lim.rlim_cur : RLIM_INFINITY;
    std::lock_guard lock(im.mu);
    im.cap = connectionCap(im.opts.maxConnections, limit);
  }
  while (!im.stopping) {
    boost::system::error_code ec;
    tcp::socket sock(im.ioc);
    im.acceptor.accept(sock, ec);
    if (im.stopping) break;
    if (ec) {
      switch (classifyAcceptError(ec)) {
        case AcceptFailure::kRetry: continue;
        case AcceptFailure::kBackOff: {
          // The connection stays queued until descriptors are free again:
          // an idle connection is ended to give one back (unless one is on
          // its way out already); trying at once would only spin.
          {
            std::lock_guard lock(im.mu);
            if (im.evictedConns == 0) {
              if (auto* victim = im.idleVictimLocked()) im.evictLocked(*victim);
            }
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        case AcceptFailure::kFatal: return util::fail("accept: " + ec.message());
      }
    }
    sock.set_option(tcp::no_delay(true), ec);
    std::uint64_t id;
    {
      std::unique_lock lock(im.mu);
      // Without its duplicate a connection could not be ended by stop().
      int dupFd = ::fcntl(sock.native_handle(), F_DUPFD_CLOEXEC, 0);
      if (dupFd < 0 && (errno == EMFILE || errno == ENFILE)) dupFd = im.dupWhenFreedLocked(lock, sock.native_handle());
      if (dupFd < 0 || !im.makeRoomLocked()) {
        if (dupFd >= 0) ::close(dupFd);
        sock.close(ec);
        continue;
      }
      id = ++im.nextConn;
      im.conns[id] = Impl::Conn{dupFd, Impl::ConnState::kIdle};
      ++im.threads;
    }
    std::thread([&im, id, s = std::move(sock)]() mutable {
      try {
        im.serveConnection(id, std::move(s));
      } catch (const std::exception& e) {
        httpLogf("http: connection error: {}", e.what());
      }
      std::lock_guard lock(im.mu);
      if (auto it = im.conns.find(id); it != im.conns.end()) {
        if (it->second.fd >= 0) ::close(it->second.fd);
        if (it->second.evicted) --im.evictedConns;
        im.conns.erase(it);
      }
      --im.threads;
      im.cv.notify_all();
    }).detach();
  }
  // Closed under the lock stop() reads it under: a stop that found it open
  // would otherwise shut down whatever descriptor took its number since.
  std::lock_guard lock(im.mu);
  boost::system::error_code ec;
  im.acceptor.close(ec);
  return {};
}

util::Status Server::stop(std::chrono::milliseconds timeout) {
  auto& im = *impl_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  {
    std::lock_guard lock(im.mu);
    im.stopping = true;
    {
      std::lock_guard large(im.largeMu);
    }
    im.largeCv.notify_all();
    if (im.acceptor.is_open()) ::shutdown(im.acceptor.native_handle(), SHUT_RDWR);
    for (auto& [_, c] : im.conns)
      if (c.state == Impl::ConnState::kIdle && c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
  }
  std::unique_lock lock(im.mu);
  // WebSocket connections get a moment to write what is queued for them
  // (the windows' "main-closing" notice) before they are ended.
  auto grace = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
  im.cv.wait_until(lock, grace, [&] { return im.threads == 0; });
  for (auto& [_, c] : im.conns)
    if (c.state == Impl::ConnState::kUpgraded && c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
  bool done = im.cv.wait_until(lock, deadline, [&] { return im.threads == 0; });
  lock.unlock();
  if (!done) return util::fail("context deadline exceeded");
  return {};
}

void Server::Impl::serveConnection(std::uint64_t id, tcp::socket sock) {
  namespace beast = boost::beast;
  beast::flat_buffer buf;
  boost::system::error_code ec;
  auto remote = sock.remote_endpoint(ec);
  std::string remoteAddr = ec ? std::string() : fmt::format("{}:{}", remote.address().to_string(), remote.port());
  bool socketTaken = false;
  bool trusted = false;
  DeadlineStream stream(sock);
  const std::string cookieName = fmt::format("vorq_session_{}", port);

  while (!stopping) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(64 * 1024);
    // The limit is applied below, once the header is in: a declared length
    // must not fail the header read itself.
    parser.body_limit(boost::none);
    // Waiting for the next request and reading its header share one
    // deadline: an idle or trickling connection is let go.
    stream.expiresAfter(opts.ioTimeout);
    http::read_header(stream, buf, parser, ec);
    if (ec == http::error::header_limit) {
      writePlain(stream, 11, http::status::request_header_fields_too_large, "Request Header Fields Too Large",
                 opts.ioTimeout);
      sock.shutdown(tcp::socket::shutdown_send, ec);
      // The rest of the header may still be on its way: a close with unread
      // bytes would reset the connection before the client reads the answer.
      drain(sock);
      return;
    }
    if (ec) return;
    setState(id, ConnState::kBusy);

    Request req;
    req.msg.base() = parser.get().base();
    std::string_view target = req.msg.target();
    auto q = target.find('?');
    req.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
    req.remoteAddr = remoteAddr;
    if (!trusted && hasSession(req, cookieName, token, pageKey)) {
      trusted = true;
      markTrusted(id);
    }
    // An API request the guards refuse is answered on its header: its body
    // is never read, so a client without the session cannot keep the
    // connection busy by sending it slowly.
    if (req.path == "/api" || req.path.starts_with("/api/")) {
      Response refusal;
      if (!guardsPass(req, refusal)) {
        http::response<http::string_body> res{static_cast<http::status>(refusal.status), req.msg.version()};
        for (const auto& f : refusal.headers) res.insert(f.name_string(), f.value());
        res.body() = std::move(refusal.body);
        res.keep_alive(false);
        res.prepare_payload();
        stream.expiresAfter(opts.ioTimeout);
        http::write(stream, res, ec);
        sock.shutdown(tcp::socket::shutdown_send, ec);
        // Unread body bytes would reset the connection and could destroy
        // the answer before the client reads it (the drain is bounded, and
        // the connection is the first to go when room is needed).
        // A client without the session is given two seconds at most: no
        // window waits on its answer, and it must not hold a thread long.
        if (!ec && !parser.is_done())
          drain(sock, unreadBody(parser.content_length(), buf.size()),
                trusted ? std::chrono::seconds(60) : std::chrono::seconds(2));
        return;
      }
    }

    // The route's own limit, known from the header: a body far larger than
    // its route reads is refused before it is read. Only routes that take
    // whole files read up to the upload limit; the others' limits are what
    // they carry at most, which the upload setting neither lowers nor lifts.
    std::int64_t upload = opts.maxBodyBytes ? opts.maxBodyBytes() : 0;
    if (upload < 0) upload = 0;
    std::int64_t limit = std::min(upload, kSmallBodyBytes);
    // Whether the limit is the upload setting's: then its refusal says how
    // to lift it.
    bool uploadBound = false;
    if (req.path == "/api" || req.path.starts_with("/api/")) {
      const std::int64_t declared = opts.api->bodyLimit(req.method(), std::string_view(req.path).substr(4));
      limit = declared == kWholeFileBody ? upload : declared;
      uploadBound = declared == kWholeFileBody;
    }
    parser.body_limit(static_cast<std::uint64_t>(limit));
    const auto declaredLength = parser.content_length();
    // A body that may be large waits its turn of the large-body budget
    // before it is read, and holds it until its answer is written.
    struct LargeTurn {
      Impl* im = nullptr;
      std::uint64_t bytes = 0;
      ~LargeTurn() {
        if (im) im->giveLargeTurnBack(bytes);
      }
    } largeTurn;
    if (limit > kSmallBodyBytes && !parser.is_done() &&
        (!declaredLength || *declaredLength > static_cast<std::uint64_t>(kSmallBodyBytes)) &&
        !(declaredLength && *declaredLength > static_cast<std::uint64_t>(limit))) {
      const std::uint64_t bytes = declaredLength ? *declaredLength : static_cast<std::uint64_t>(limit);
      const std::uint64_t taken = std::min(bytes, static_cast<std::uint64_t>(upload));
      if (!takeLargeTurn(taken, static_cast<std::uint64_t>(upload))) {
        // A server that stops serves no new body: the connection ends at
        // once, as an idle one does, rather than be told to wait and then
        // hold up the stop while what its client still sends is drained.
        if (stopping) return;
        writePlain(stream, req.msg.version(), http::status::too_many_requests,
                   fmt::format("Too many large requests at once: this one ({} bytes) found no turn within {:g} seconds; "
                               "send it again when the others are done",
                               bytes, static_cast<double>(opts.largeBodyWait.count()) / 1000),
                   opts.ioTimeout);
        sock.shutdown(tcp::socket::shutdown_send, ec);
        drain(sock, unreadBody(declaredLength, buf.size()));
        return;
      }
      largeTurn.im = this;
      largeTurn.bytes = taken;
    }
    if (util::EqualFoldASCII(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> cont{http::status::continue_, parser.get().version()};
      stream.expiresAfter(opts.ioTimeout);
      http::write(stream, cont, ec);
      if (ec) return;
    }
    // A declared length over the limit is refused without reading the body;
    // a chunked body is cut by the parser's own limit.
    bool bodyOver = parser.content_length() && *parser.content_length() > static_cast<std::uint64_t>(limit);
    if (!bodyOver && !parser.is_done()) {
      // Each read has the time-out; the body as a whole must keep up a
      // minimum rate once its first seconds are past.
      const auto bodyStart = std::chrono::steady_clock::now();
      std::uint64_t got = 0;
      while (!parser.is_done()) {
        stream.expiresAfter(opts.ioTimeout);
        got += http::read_some(stream, buf, parser, ec);
        if (ec) break;
        auto elapsed = std::chrono::steady_clock::now() - bodyStart;
        if (elapsed > kBodyGrace &&
            got < kMinBodyBytesPerSecond * std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()) {
          httpLogf("http: body from {} arrives too slowly ({} bytes in {} s); connection closed", remoteAddr, got,
                   std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
          return;
        }
      }
      bodyOver = ec == http::error::body_limit;
      if (ec && !bodyOver) return;
    }
    req.msg = parser.release();
    if (bodyOver) {
      const auto size = declaredLength ? std::optional<std::uint64_t>(*declaredLength) : std::nullopt;
      req.bodyError = bodyTooLargeText(size, static_cast<std::uint64_t>(limit));
      if (uploadBound && opts.maxBodyAdvice) *req.bodyError += opts.maxBodyAdvice(size);
    }
    req.takeSocket = [&]() -> std::optional<tcp::socket> {
      if (socketTaken) return std::nullopt;
      socketTaken = true;
      setState(id, ConnState::kUpgraded);
      return std::move(sock);
    };

    Response w;
    root(req, w);
    if (socketTaken) return;  // the WebSocket endpoint owned the connection
    if (w.hijacked) return;    // no answer (a failed upgrade)

    bool keepAlive = req.msg.keep_alive() && !w.close && !bodyOver && !stopping;
    http::response<http::string_body> res{static_cast<http::status>(w.status), req.msg.version()};
    for (const auto& f : w.headers) res.insert(f.name_string(), f.value());
    if (!res.count(http::field::content_type) && !w.body.empty())
      res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::move(w.body);
    res.keep_alive(keepAlive);
    if (req.msg.method() == http::verb::head) {
      res.content_length(res.body().size());
      res.body().clear();
    } else {
      res.prepare_payload();
    }
    stream.expiresAfter(opts.ioTimeout);
    http::write(stream, res, ec);
    if (ec || !keepAlive) {
      sock.shutdown(tcp::socket::shutdown_send, ec);
      // Closing with unread request bytes would reset the connection and
      // could destroy the answer before the client reads it: drain a while.
      if (!ec && bodyOver) drain(sock, unreadBody(declaredLength, buf.size()));
      return;
    }
    setState(id, ConnState::kIdle);
  }
}

}  // namespace vorq::web
