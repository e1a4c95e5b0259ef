/*
 * Plays scripted telnet sessions to TCP clients, and loads such scripts from JSON. One accept
 * thread owns the listener and starts a thread per connection, which runs login, lines, raw bytes
 * and burst in order and then holds or closes. These threads and the calling test share the state
 * in Impl under one mutex; each recorded step is followed by an event that runs the callback and
 * wakes waiters. Two pipes break threads out of poll: one makes the accept loop look at its flags
 * again, the other ends the session threads at destruction.
 */
#include "telnet_feed.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/json.hpp>
#include <fmt/format.h>

namespace vorq::testing {

// Widths are minimums, and the colon counts towards the spotter's nine: "QX2AA-#:" takes 8 and
// gets one blank, then 7038.0 is right-aligned in 10, which makes the five blanks between them. A
// longer value is not cut but shifts the columns after it.
std::string SpotLine(std::string_view spotter, double kHz, std::string_view call, int db, int wpm,
                     std::string_view time) {
  return fmt::format("DX de {:<9}{:>10.1f}  {:<13}  CW  {:>4} dB  {:>2} WPM  CQ      {}", std::string(spotter) + ":",
                     kHz, call, db, wpm, time);
}

// Every field follows from i, so a test can rebuild the line it expects. For i = 1234: 7023.4 kHz,
// call QX1234B, 34 dB, 24 WPM, 1234Z. Only the call keeps growing with i; the other values wrap
// around.
std::string BurstLine(std::size_t i) {
  return SpotLine("QX2AA-#", 7000.0 + static_cast<double>(i % 1000) / 10, fmt::format("QX{}B", i),
                  static_cast<int>(i % 40), 20 + static_cast<int>(i % 15), fmt::format("{:04}Z", i % 2400));
}

namespace {

// What is known of one connection, changed under Impl::mu once its thread runs. Entries are never
// removed from `conns`, so a connection's number stays valid after it has ended; fd is then -1.
// `blocked` is never cleared once set.
struct Conn {
  int fd = -1;
  std::string call;
  std::string received;
  std::size_t sent = 0;
  std::size_t burstSent = 0;
  bool burstDone = false;
  bool blocked = false;
  bool closed = false;
};

}  // namespace

struct TelnetFeed::Impl {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<FeedSession> sessions;
  std::size_t nextSession = 0;
  std::vector<std::shared_ptr<Conn>> conns;
  std::string bindAddress;
  std::uint16_t port = 0;
  bool wantListen = true;
  bool listening = false;
  bool stopping = false;
  bool writeBlocked = false;
  std::function<void(std::string_view, std::size_t, std::string_view)> eventFn;
  int wake[2] = {-1, -1};  // wakes the accept loop
  int stop[2] = {-1, -1};  // readable once the feed is stopping
  int listenFd = -1;       // the accept loop's own
  std::thread acceptThread;
  std::vector<std::thread> sessionThreads;

  // Must be called without mu held. The callback is copied under the lock but run outside it, so
  // it may itself call accessors such as received(), which take mu.
  void event(std::string_view kind, std::size_t conn, std::string_view data) {
    std::function<void(std::string_view, std::size_t, std::string_view)> fn;
    {
      std::lock_guard lk(mu);
      fn = eventFn;
    }
    if (fn) fn(kind, conn, data);
    cv.notify_all();
  }

  int openListener() {
    sockaddr_storage ss{};
    socklen_t len = 0;
    int family = AF_INET;
    // A colon occurs only in IPv6 addresses, so it decides the family. Host names are not
    // resolved: inet_pton takes numeric addresses only.
    if (bindAddress.find(':') != std::string::npos) {
      family = AF_INET6;
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(port);
      if (::inet_pton(AF_INET6, bindAddress.c_str(), &a->sin6_addr) != 1) throw std::runtime_error("bad address " + bindAddress);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(port);
      if (::inet_pton(AF_INET, bindAddress.c_str(), &a->sin_addr) != 1) throw std::runtime_error("bad address " + bindAddress);
      len = sizeof *a;
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets listen() bind the same port again while earlier connections from it still linger in the
    // system.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 64) != 0) {
      // Kept before close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      throw std::runtime_error(fmt::format("listen on {}:{}: errno {}", bindAddress, port, err));
    }
    // With port 0 the system chooses one. Storing it makes url() usable and makes a later
    // reopening bind that same port.
    if (port == 0) {
      sockaddr_storage got{};
      socklen_t gl = sizeof got;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&got), &gl);
      port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&got)->sin6_port
                                      : reinterpret_cast<sockaddr_in*>(&got)->sin_port);
    }
    return fd;
  }

  // Only this thread opens or closes the listener once it runs; others set wantListen or stopping
  // and write to the wake pipe. Each round first brings the listener in line with the flags, then
  // sleeps in poll.
  void acceptLoop() {
    for (;;) {
      {
        std::lock_guard lk(mu);
        if (stopping) break;
        if (wantListen && listenFd < 0) listenFd = openListener();
        if (!wantListen && listenFd >= 0) {
          ::close(listenFd);
          listenFd = -1;
        }
        listening = listenFd >= 0;
      }
      cv.notify_all();
      // While not listening, listenFd is -1, which poll skips, so only the wake pipe can end the
      // wait.
      pollfd p[2] = {{listenFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents) {
        // The bytes carry no meaning beyond "look at the flags again", so several wake-ups may be
        // taken in one read.
        char buf[64];
        (void)!::read(wake[0], buf, sizeof buf);
        continue;
      }
      if (p[0].revents & POLLIN) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        auto c = std::make_shared<Conn>();
        c->fd = fd;
        std::size_t n = 0;
        FeedSession s;
        {
          std::lock_guard lk(mu);
          n = conns.size();
          conns.push_back(c);
          // With two sessions, successive connections play 0, 1, 1, and so on; an empty list plays
          // a default FeedSession. The copy lets setSessions replace the list while this session
          // runs.
          s = sessions.empty() ? FeedSession{} : sessions[std::min(nextSession, sessions.size() - 1)];
          ++nextSession;
          sessionThreads.emplace_back([this, c, n, s = std::move(s)] { play(*c, n, s); });
        }
        event("connection", n, {});
      }
    }
    if (listenFd >= 0) ::close(listenFd);
  }

  // Waits until the connection can be written (or read, with `in`); false
  // when the feed is stopping.
  bool waitFor(int fd, short what) {
    // The byte in the stop pipe is never read, so it stays readable and ends the wait of every
    // session thread, not just the first to wake.
    pollfd p[2] = {{fd, what, 0}, {stop[0], POLLIN, 0}};
    while (::poll(p, 2, -1) < 0) {
      if (errno != EINTR) return false;
    }
    return p[1].revents == 0;
  }

  // Returns true once the socket has taken all the data, which does not mean the client has read
  // it. Takes mu itself, so callers must not hold it. MSG_NOSIGNAL turns a write to a gone client
  // into an error instead of a SIGPIPE that would end the process.
  bool send(Conn& c, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(c.fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        std::lock_guard lk(mu);
        c.sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        {
          std::lock_guard lk(mu);
          writeBlocked = true;
          c.blocked = true;
        }
        cv.notify_all();
        if (!waitFor(c.fd, POLLOUT)) return false;
        continue;
      }
      return false;
    }
    return true;
  }

  // One receive into `into`; false at the end of the connection.
  bool recvSome(Conn& c, std::string& into) {
    for (;;) {
      if (!waitFor(c.fd, POLLIN)) return false;
      char buf[4096];
      ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
        return true;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return false;
    }
  }

  // Reading on is also how the end of the connection is noticed: a client's close or drop() makes
  // recvSome return false, and play then closes the socket.
  void hold(Conn& c, std::size_t n) {
    for (;;) {
      std::string got;
      if (!recvSome(c, got)) return;
      {
        std::lock_guard lk(mu);
        c.received += got;
      }
      event("received", n, got);
    }
  }

  // Every way out of run leads here, so the session's socket is closed in one place. Closing and
  // setting fd to -1 under one lock keeps drop() from shutting down a descriptor number already
  // reused for something else.
  void play(Conn& c, std::size_t n, const FeedSession& s) {
    run(c, n, s);
    {
      std::lock_guard lk(mu);
      ::close(c.fd);
      c.fd = -1;
      c.closed = true;
    }
    event("closed", n, {});
  }

  void run(Conn& c, std::size_t n, const FeedSession& s) {
    // Without a prompt there is no login: what the client sends counts as received, and call stays
    // empty.
    if (s.prompt.empty()) return hold(c, n);
    if (!send(c, s.prompt)) return;
    if (s.readCall) {
      std::string in;
      std::size_t at = std::string::npos;
      while ((at = in.find('\n')) == std::string::npos) {
        if (!recvSome(c, in)) return;
      }
      // One receive may bring more than the call. From "QX1ABC\r\nSET" the call is "QX1ABC\r\n"
      // and "SET" becomes the start of received.
      std::string call = in.substr(0, at + 1);
      {
        std::lock_guard lk(mu);
        c.call = call;
        c.received = in.substr(at + 1);
      }
      event("call", n, call);
      if (at + 1 < in.size()) event("received", n, std::string_view(in).substr(at + 1));
      // A call ended by a bare "\n" closes the connection, but only after it was recorded, so a
      // test can still see what came. expectCall is written without its line end.
      const bool crlf = call.size() >= 2 && call[call.size() - 2] == '\r';
      if (!crlf || (!s.expectCall.empty() && call != s.expectCall + "\r\n")) return;
    }
    // Holding here skips the lines, raw bytes, burst and `end` of the session.
    if (s.commandPrompt.empty()) return hold(c, n);
    if (!send(c, s.commandPrompt)) return;
    for (const auto& l : s.lines) {
      if (!send(c, l + "\r\n")) return;
    }
    if (!s.raw.empty() && !send(c, s.raw)) return;
    std::string chunk;
    for (std::size_t i = 0; i < s.burst; ++i) {
      chunk += BurstLine(i);
      chunk += "\r\n";
      // Lines go out in chunks of at least 64 KiB, so burstSent moves in steps. A burst line is 78
      // bytes with its line end, so 1000 lines go as 841 and then 159.
      if (chunk.size() >= 65536 || i + 1 == s.burst) {
        if (!send(c, chunk)) return;
        chunk.clear();
        std::lock_guard lk(mu);
        c.burstSent = i + 1;
        // Checked after the chunk went through, so burstSent counts whole lines. A block met
        // earlier, during the prompt or the lines, also ends the burst after its first chunk.
        if (s.burstUntilBlocked && c.blocked) break;
      }
    }
    {
      std::lock_guard lk(mu);
      // Also set for a burst of 0 or one ended early, but not when a send failed, since run has
      // then returned.
      c.burstDone = true;
    }
    event("burst-done", n, {});
    switch (s.end) {
      case FeedSession::End::Hold: return hold(c, n);
      // setListening returns only once the listener is closed, so a client that sees this
      // connection close and redials at once is already refused.
      case FeedSession::End::CloseAndRefuse: setListening(false); return;
      case FeedSession::End::Close: return;
    }
  }

  // The wait releases mu, which the accept loop needs to act on the flag and report through
  // `listening`. `stopping` ends the wait too, as the loop then no longer answers.
  void setListening(bool on) {
    std::unique_lock lk(mu);
    wantListen = on;
    (void)!::write(wake[1], "x", 1);
    cv.wait(lk, [&] { return stopping || listening == on; });
  }
};

TelnetFeed::TelnetFeed(std::vector<FeedSession> sessions, std::string bindAddress, std::uint16_t port)
    : impl_(std::make_unique<Impl>()) {
  impl_->sessions = std::move(sessions);
  impl_->bindAddress = std::move(bindAddress);
  impl_->port = port;
  if (::pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(impl_->stop, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  // Opened here rather than in the thread, so that a failed bind throws to the caller and port()
  // is right as soon as the constructor returns. The thread starts last because it uses all the
  // fields above.
  impl_->listenFd = impl_->openListener();
  impl_->listening = true;
  impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

TelnetFeed::~TelnetFeed() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->stopping = true;
  }
  (void)!::write(impl_->wake[1], "x", 1);
  (void)!::write(impl_->stop[1], "x", 1);
  impl_->cv.notify_all();
  // The accept thread goes first, so that no session thread can be added after the swap below.
  // Sessions are joined without mu, which they need to finish, and the pipes are closed last
  // because the threads poll them. Sessions still report "closed" meanwhile, so whatever the
  // callback uses must outlive the feed.
  impl_->acceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(impl_->mu);
    threads.swap(impl_->sessionThreads);
  }
  for (auto& t : threads) t.join();
  for (int fd : {impl_->wake[0], impl_->wake[1], impl_->stop[0], impl_->stop[1]}) ::close(fd);
}

std::uint16_t TelnetFeed::port() const {
  std::lock_guard lk(impl_->mu);
  return impl_->port;
}

std::string TelnetFeed::url() const {
  const std::string& h = impl_->bindAddress;
  return h.find(':') != std::string::npos ? fmt::format("telnet://[{}]:{}", h, port())
                                          : fmt::format("telnet://{}:{}", h, port());
}

// Connections already open keep their old session. Connection numbers run on, so after this call
// connection i need not play sessions[i].
void TelnetFeed::setSessions(std::vector<FeedSession> sessions) {
  std::lock_guard lk(impl_->mu);
  impl_->sessions = std::move(sessions);
  impl_->nextSession = 0;
}

void TelnetFeed::stopListening() { impl_->setListening(false); }
void TelnetFeed::listen() { impl_->setListening(true); }

// Shuts the sockets down but leaves closing to each session's thread, so closed(i) may turn true
// only a little later; wait for it with waitUntil.
void TelnetFeed::drop() {
  std::lock_guard lk(impl_->mu);
  for (auto& c : impl_->conns) {
    if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
  }
}

std::size_t TelnetFeed::sendLines(const std::vector<std::string>& lines) {
  // The list is copied because send takes mu itself and may wait long for a slow client; the
  // shared pointers keep the entries alive.
  std::vector<std::shared_ptr<Conn>> open;
  {
    std::lock_guard lk(impl_->mu);
    for (auto& c : impl_->conns)
      if (c->fd >= 0 && !c->closed) open.push_back(c);
  }
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  std::size_t n = 0;
  for (auto& c : open) n += impl_->send(*c, text) ? 1 : 0;
  return n;
}

std::size_t TelnetFeed::sendLongLine(std::uint64_t bytes) {
  std::vector<std::shared_ptr<Conn>> open;
  {
    std::lock_guard lk(impl_->mu);
    for (auto& c : impl_->conns)
      if (c->fd >= 0 && !c->closed) open.push_back(c);
  }
  const std::string piece(65536, 'x');
  std::size_t n = 0;
  for (auto& c : open) {
    bool ok = true;
    // 100000 bytes go as 65536 and then 34464; 0 bytes send just the line end. Connections are
    // served one after another, so a client that does not read holds up those after it.
    for (std::uint64_t left = bytes; ok && left > 0;) {
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
      ok = impl_->send(*c, std::string_view(piece).substr(0, k));
      left -= k;
    }
    if (ok && impl_->send(*c, "\r\n")) ++n;
  }
  return n;
}

std::size_t TelnetFeed::connections() const {
  std::lock_guard lk(impl_->mu);
  return impl_->conns.size();
}

// Like the other accessors by number, gives an empty value for a connection not yet accepted, so a
// waitUntil predicate can ask before the client has dialed.
std::string TelnetFeed::call(std::size_t i) const {
  std::lock_guard lk(impl_->mu);
  return i < impl_->conns.size() ? impl_->conns[i]->call : std::string();
}

std::string TelnetFeed::received(std::size_t i) const {
  std::lock_guard lk(impl_->mu);
  return i < impl_->conns.size() ? impl_->conns[i]->received : std::string();
}

bool TelnetFeed::closed(std::size_t i) const {
  std::lock_guard lk(impl_->mu);
  return i < impl_->conns.size() && impl_->conns[i]->closed;
}

bool TelnetFeed::writeBlocked() const {
  std::lock_guard lk(impl_->mu);
  return impl_->writeBlocked;
}

// Counts what the socket accepted, partial writes included, and also the bytes of sendLines and
// sendLongLine.
std::size_t TelnetFeed::sent(std::size_t i) const {
  std::lock_guard lk(impl_->mu);
  return i < impl_->conns.size() ? impl_->conns[i]->sent : 0;
}

std::size_t TelnetFeed::burstSent(std::size_t i) const {
  std::lock_guard lk(impl_->mu);
  return i < impl_->conns.size() ? impl_->conns[i]->burstSent : 0;
}

bool TelnetFeed::burstDone(std::size_t i) const {
  std::lock_guard lk(impl_->mu);
  return i < impl_->conns.size() && impl_->conns[i]->burstDone;
}

bool TelnetFeed::waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lk(impl_->mu);
  for (;;) {
    // The predicate runs unlocked because it usually calls accessors that take mu. It may run many
    // times, at least about every 50 ms, and once more at the deadline.
    lk.unlock();
    if (pred()) return true;
    lk.lock();
    // Events notify under no lock; a short wait keeps a missed one from
    // costing more than a moment.
    if (impl_->cv.wait_until(lk, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lk.unlock();
      return pred();
    }
  }
}

// Earlier events are not repeated, and an event already under way may still call the previous
// function after this returns.
void TelnetFeed::onEvent(std::function<void(std::string_view, std::size_t, std::string_view)> fn) {
  std::lock_guard lk(impl_->mu);
  impl_->eventFn = std::move(fn);
}

util::Result<std::vector<FeedSession>> loadFeedScript(std::string_view text) {
  namespace json = boost::json;
  boost::system::error_code ec;
  json::value doc = json::parse(text, ec);
  if (ec) return util::fail("feed script: " + ec.message());
  if (!doc.is_object()) return util::fail("feed script: not an object");
  std::vector<FeedSession> out;
  for (const auto& [k, v] : doc.get_object()) {
    if (k != "sessions") return util::fail("feed script: unknown key " + std::string(k));
  }
  const json::value* list = doc.get_object().if_contains("sessions");
  // The empty list is valid: the feed then plays a default session on every connection.
  if (list == nullptr) return out;
  if (!list->is_array()) return util::fail("feed script: sessions is not a list");
  for (const json::value& item : list->get_array()) {
    if (!item.is_object()) return util::fail("feed script: a session is not an object");
    FeedSession s;
    for (const auto& [k, v] : item.get_object()) {
      auto text = [&](std::string& into) -> bool {
        if (!v.is_string()) return false;
        into = std::string(v.get_string());
        return true;
      };
      // In the branches below, the comma expression stores the value and yields true, so a `false`
      // in the script is not taken for a bad value. A burst must be a whole number: 1000.0 parses
      // as a double and is refused.
      bool ok = true;
      if (k == "prompt") ok = text(s.prompt);
      else if (k == "expectCall") ok = text(s.expectCall);
      else if (k == "commandPrompt") ok = text(s.commandPrompt);
      else if (k == "raw") ok = text(s.raw);
      else if (k == "burstUntilBlocked") ok = v.is_bool() && ((s.burstUntilBlocked = v.get_bool()), true);
      else if (k == "readCall") ok = v.is_bool() && ((s.readCall = v.get_bool()), true);
      else if (k == "burst") ok = v.is_int64() && v.get_int64() >= 0 && ((s.burst = static_cast<std::size_t>(v.get_int64())), true);
      else if (k == "lines") {
        ok = v.is_array();
        if (ok) {
          for (const auto& l : v.get_array()) {
            if (!l.is_string()) ok = false;
            else s.lines.emplace_back(l.get_string());
          }
        }
      } else if (k == "end") {
        std::string e;
        ok = text(e);
        if (e == "hold") s.end = FeedSession::End::Hold;
        else if (e == "close") s.end = FeedSession::End::Close;
        else if (e == "close-and-refuse") s.end = FeedSession::End::CloseAndRefuse;
        else ok = false;
      } else {
        return util::fail("feed script: unknown key " + std::string(k));
      }
      if (!ok) return util::fail("feed script: bad value for " + std::string(k));
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace vorq::testing
