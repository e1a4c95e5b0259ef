/*
 * Keeps one session with the spot feed going: resolve, dial, log in, read lines, and start over
 * after a loss. Connect makes the first dial itself, then leaves a supervisor task that calls
 * RunPipeline for each link. There a second task, ReadSpots, fills a bounded Pipe from the socket
 * while the supervisor empties it into onLine_, so a slow consumer holds the reader back. cancel_
 * is the session's stop signal: Disconnect raises it and closes the active link. The flags in Pipe
 * settle how the two tasks part before the next dial.
 */
#include "rbn/connection.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <optional>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "logger/logger.hpp"
#include "rbn/link.hpp"
#include "util/fmt_text.hpp"
#include "util/text.hpp"

namespace vorq::rbn {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// ---- addresses ----

util::Result<FeedAddress> ParseTelnetURL(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return util::fail(fmt::format("rbn: feed address {}: {}", util::Quote(text), why));
  };
  auto u = boost::urls::parse_uri(text);
  if (!u) return bad(u.error().message());
  if (u->scheme() != "telnet") return bad("the scheme must be telnet");
  if (!u->path().empty() && u->path() != "/") return bad("a path is not allowed");
  if (u->has_query() || u->has_fragment() || u->has_userinfo()) return bad("only a host and a port are allowed");
  // Starts from the built-in host and port; the host is replaced below, while the port stays 7000
  // when the address names none.
  FeedAddress out;
  switch (u->host_type()) {
    case boost::urls::host_type::ipv6: out.host = u->host_ipv6_address().to_string(); break;
    case boost::urls::host_type::ipv4: out.host = u->host_ipv4_address().to_string(); break;
    case boost::urls::host_type::name: out.host = u->host_name(); break;
    default: return bad("the host must be a name or an IP address");
  }
  if (out.host.empty()) return bad("the host is missing");
  if (u->has_port()) {
    if (u->port_number() == 0) return bad("the port must be a number from 1 to 65535");
    out.port = u->port_number();
  }
  return out;
}

util::Result<FeedAddress> FeedAddressFromEnv() {
  const char* v = std::getenv(kFeedURLEnv);
  // A variable that is set but empty counts as unset; a malformed one is an error and does not
  // fall back to the public feed.
  if (v == nullptr || *v == '\0') return FeedAddress{};
  return ParseTelnetURL(v);
}

util::Result<std::vector<asio::ip::address>> SystemResolve(const std::string& host) {
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  boost::system::error_code ec;
  // No flags: both families whatever the machine's own addresses are.
  auto found = resolver.resolve(host, "", asio::ip::tcp::resolver::flags(), ec);
  if (ec) {
    std::string m = ec.message();
    if (!m.empty()) m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
    return util::fail(fmt::format("lookup {}: {}", host, m));
  }
  std::vector<asio::ip::address> out;
  for (const auto& e : found) {
    auto a = e.endpoint().address();
    // An address that comes twice keeps its first place only; Dial would otherwise try it again
    // and could wait out a second connect timeout.
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  return out;
}

// ---- the line queue between the reader and the consumer ----

struct Connection::Pipe {
  explicit Pipe(std::size_t capacity) : cap(capacity) {}

  // Puts the lines in order, waiting for room; false when the queue closed
  // or the session was cancelled first.
  bool PushAll(std::vector<std::string>& batch, std::stop_token cancel) {
    // The index outlives each round, so a batch may exceed the room. With a capacity of 100, a
    // batch of 250 puts 100 lines into an empty queue, then sleeps until Pop has brought it down
    // to 50 and tops it up again.
    std::size_t i = 0;
    while (i < batch.size()) {
      bool wake = false;
      {
        util::MutexLock lk(mu);
        // Both waiting flags are set and read under mu. A side that sees the other's flag down can
        // skip the notify: the other is not asleep and will test the queue itself before it
        // sleeps.
        producerWaiting = true;
        notFull.wait(mu, cancel, [&]() NO_THREAD_SAFETY_ANALYSIS { return closed || lines.size() < cap; });
        producerWaiting = false;
        if (closed || cancel.stop_requested()) return false;
        while (i < batch.size() && lines.size() < cap) lines.push_back(std::move(batch[i++]));
        wake = consumerWaiting;
      }
      if (wake) notEmpty.notify_one();
    }
    return true;
  }

  // The next line; none once the queue is closed and empty.
  std::optional<std::string> Pop() {
    std::optional<std::string> out;
    bool wake = false;
    {
      util::MutexLock lk(mu);
      if (lines.empty()) {
        consumerWaiting = true;
        notEmpty.wait(mu, [&]() NO_THREAD_SAFETY_ANALYSIS { return closed || !lines.empty(); });
        consumerWaiting = false;
      }
      // Being closed does not end the queue by itself: lines put in before the close are still
      // handed out, and only then does the consumer get none.
      if (lines.empty()) return out;
      out = std::move(lines.front());
      lines.pop_front();
      // The reader is woken when half the room is free, not for every line.
      wake = producerWaiting && lines.size() <= cap / 2;
    }
    if (wake) notFull.notify_one();
    return out;
  }

  void Close() {
    {
      util::MutexLock lk(mu);
      closed = true;
    }
    notEmpty.notify_all();
    notFull.notify_all();
  }

  // Separate from Close, because the reader still has its link to close after the queue has ended.
  void MarkReaderDone() {
    {
      util::MutexLock lk(mu);
      readerDone = true;
    }
    done.notify_all();
  }

  void WaitReaderDone() {
    util::MutexLock lk(mu);
    done.wait(mu, [&]() NO_THREAD_SAFETY_ANALYSIS { return readerDone; });
  }

  const std::size_t cap;
  util::Mutex mu;  // a leaf
  // The _any variant is needed to wait on a util::Mutex directly and, in PushAll, to let a stop
  // token end the wait.
  std::condition_variable_any notEmpty, notFull, done;
  std::deque<std::string> lines GUARDED_BY(mu);
  bool closed GUARDED_BY(mu) = false;
  bool readerDone GUARDED_BY(mu) = false;
  bool consumerWaiting GUARDED_BY(mu) = false;
  bool producerWaiting GUARDED_BY(mu) = false;
  // Set by whichever ends this connection first with "Connection lost": the
  // reader on a read error, or the supervisor when a line's handling failed.
  std::atomic<bool> lost{false};
};

// ---- the connection ----

std::shared_ptr<Connection> Connection::NewConnection(util::TaskSet& tasks, std::string_view callsign,
                                                      StatusFunc onStatus, SpotFunc onLine, Options opts) {
  // Plain new, since make_shared cannot reach the private constructor.
  return std::shared_ptr<Connection>(new Connection(tasks, util::Normalize(callsign), std::move(onStatus),
                                                    std::move(onLine), std::move(opts)));
}

Connection::Connection(util::TaskSet& tasks, std::string callsign, StatusFunc onStatus, SpotFunc onLine,
                       Options opts)
    : tasks_(tasks),
      callsign_(std::move(callsign)),
      onStatus_(std::move(onStatus)),
      onLine_(std::move(onLine)),
      opts_(std::move(opts)) {}

Connection::~Connection() { Disconnect(); }

void Connection::status(bool connected, const std::string& text) const {
  if (onStatus_) onStatus_(connected, text);
}

void Connection::log(const std::string& line) const {
  if (opts_.log) {
    opts_.log(line);
  } else {
    logger::Line(line);
  }
}

util::Status Connection::Connect() {
  if (callsign_.empty()) return util::fail("callsign is required");
  // The exchange lets just one of two simultaneous callers through. A failed dial uses the object
  // up as well, but an empty callsign, refused above, does not.
  if (started_.exchange(true)) return util::fail("rbn: this connection was already used; make a new one");
  if (cancelled()) return util::fail("rbn: disconnected");
  auto link = Dial();
  if (!link) return util::fail(link.error());
  auto self = shared_from_this();
  // The task owns a shared pointer, so the Connection lives on while supervised even if its
  // creator lets go of it.
  auto task = tasks_.start("rbn-supervisor", [self, l = *link](std::stop_token st) { self->Supervise(st, l); });
  if (!task) {
    (*link)->Close();
    return util::fail("rbn: shutting down");
  }
  return {};
}

// Raising the stop runs Dial's callback on this thread, which closes a link still being dialled. A
// link already in use is taken out under the lock and closed after it is released; a repeated call
// finds none and does nothing.
void Connection::Disconnect() {
  cancel_.request_stop();
  std::shared_ptr<Link> link;
  {
    util::MutexLock lk(connMu_);
    link = std::move(activeConn_);
  }
  if (link) link->Close();
}

void Connection::SetActive(std::shared_ptr<Link> link) {
  std::shared_ptr<Link> prev;
  {
    util::MutexLock lk(connMu_);
    prev = std::exchange(activeConn_, link);
  }
  if (prev && prev != link) prev->Close();
}

void Connection::ClearActive(const std::shared_ptr<Link>& link) {
  util::MutexLock lk(connMu_);
  // Compared first, so that a link set in the meantime is not forgotten in place of the one that
  // ended.
  if (activeConn_ == link) activeConn_.reset();
}

util::Result<std::shared_ptr<Link>> Connection::Dial() {
  const std::string& host = opts_.address.host;
  const int port = opts_.address.port;
  status(false, "Resolving " + host + "...");
  auto found = opts_.resolve(host);
  if (!found) return util::fail(found.error().wrap("DNS resolution failed"));
  if (found->empty()) return util::fail("no IP addresses found for " + host);

  // IPv6 first, each family in the resolver's order; an IPv4-mapped address
  // is dialled as the IPv4 address it carries.
  std::vector<asio::ip::address> order;
  for (const auto& a : *found) {
    if (a.is_v6() && !a.to_v6().is_v4_mapped()) order.push_back(a);
  }
  for (const auto& a : *found) {
    if (a.is_v4()) order.push_back(a);
    if (a.is_v6() && a.to_v6().is_v4_mapped()) order.push_back(asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()));
  }

  status(false, "Connecting...");
  // Stays ErrClosed only when a cancel stops the loop before the first address; otherwise the
  // error of the last failed connect is reported.
  util::Error last(ErrClosed);
  for (const auto& a : order) {
    if (cancelled()) break;
    auto link = std::make_shared<Link>();
    // Disconnect during the dial ends the connect or login under way.
    std::stop_callback onCancel(cancel_.get_token(), [&link] { link->Close(); });
    if (auto st = link->Connect(a, port, opts_.connectTimeout); !st) {
      log(fmt::format("RBN: dial {} failed: {}", JoinHostPort(a.to_string(), port), st.error().message()));
      last = st.error();
      continue;
    }
    if (auto st = link->SetKeepAlive(opts_.keepAlive); !st) {
      log(fmt::format("RBN: keep-alive for {}: {}", link->addr(), st.error().message()));
    }
    status(false, "Authenticating...");
    // Only a failed connect moves on to the next address. Once a server has accepted, a failed
    // login ends the whole dial.
    if (auto st = Login(*link); !st) {
      link->Close();
      return util::fail(st.error().wrap("authentication failed"));
    }
    status(true, "Connected to RBN");
    return link;
  }
  return util::fail(last.wrap("failed to connect to " + host));
}

util::Status Connection::Login(Link& link) {
  LineReader reader(link, opts_.bufferBytes);
  if (auto p = reader.ReadThrough(':', Clock::now() + opts_.promptTimeout); !p) {
    return util::fail(p.error().wrap("login prompt timeout"));
  }
  if (auto st = link.WriteAll(callsign_ + "\r\n"); !st) return util::fail(st.error().wrap("failed to send callsign"));
  // One deadline covers all lines up to the prompt, so a server that keeps sending other text
  // cannot stretch the login.
  const auto deadline = Clock::now() + opts_.promptTimeout;
  for (;;) {
    auto line = reader.ReadThrough('\n', deadline);
    if (!line) return util::fail(line.error().wrap("waiting for prompt"));
    if (line->find('>') != std::string::npos) break;
  }
  // Spots sent right behind the prompt arrived in the login's buffer; the
  // reader starts with them so none is lost.
  link.carry = reader.Rest();
  return {};
}

void Connection::Supervise(std::stop_token taskStop, std::shared_ptr<Link> link) {
  // The process quitting ends the session as Disconnect does.
  std::stop_callback quit(taskStop, [this] { Disconnect(); });
  // Rounded up for the status text: a delay of 1500 ms is announced as 2 seconds, and no positive
  // delay as 0.
  const auto waitSeconds = std::chrono::ceil<std::chrono::seconds>(opts_.redialDelay).count();
  // A Disconnect that came before this call found no link to close. The reader then sees the stop
  // before its first read and closes the link itself.
  SetActive(link);
  for (;;) {
    RunPipeline(link);
    if (cancelled()) break;
    // Waits before each dial, the first one after a loss included, and repeats without limit until
    // a dial succeeds or the session is cancelled.
    for (;;) {
      status(false, fmt::format("Reconnecting in {} seconds...", waitSeconds));
      if (util::SleepUnlessStopped(cancel_.get_token(), opts_.redialDelay)) break;
      auto next = Dial();
      if (next) {
        link = std::move(*next);
        SetActive(link);
        break;
      }
      if (cancelled()) break;
      status(false, "Reconnect failed: " + next.error().message());
    }
    if (cancelled()) break;
  }
  status(false, "Disconnected from RBN");
}

void Connection::RunPipeline(const std::shared_ptr<Link>& link) {
  // A new Pipe for each connection, so the closed, readerDone and lost flags start afresh and no
  // lines carry over from a failed one.
  auto pipe = std::make_shared<Pipe>(opts_.queueLines);
  auto self = shared_from_this();
  auto reader = tasks_.start("rbn-read-spots", [self, link, pipe](std::stop_token st) { self->ReadSpots(st, link, pipe); });
  if (!reader) {
    // The task set is stopping: the session ends with the process.
    Disconnect();
    link->Close();
    ClearActive(link);
    return;
  }
  // Holds copies of the texts, because what() is gone once its handler ends and the clean-up below
  // runs outside the handlers.
  std::optional<std::pair<std::string, std::string>> failure;  // what, stack
  try {
    while (auto line = pipe->Pop()) onLine_(*line);
  } catch (const std::exception& e) {
    failure.emplace(e.what(), std::string(util::ThrowStack(e)));
  } catch (...) {
    failure.emplace("unknown exception", std::string());
  }
  if (failure) {
    // A line whose handling failed ends this connection as a loss would:
    // logged as a failed task is, then the wait and the redial follow.
    log(util::TaskFailureLine("rbn-supervisor", failure->first, failure->second));
    // Claimed before the closes below: they make the reader's own read fail, and it would
    // otherwise report a second loss. The reader may be waiting for room or inside a read, so both
    // queue and link are closed before waiting for it. Lines still queued are dropped.
    const bool first = !pipe->lost.exchange(true);
    pipe->Close();
    link->Close();
    pipe->WaitReaderDone();
    ClearActive(link);
    if (first && !cancelled()) status(false, "Connection lost: " + failure->first);
    return;
  }
  // Reached when the queue is closed and drained. Waiting here keeps the next dial from starting
  // while the old reader is still closing its link.
  pipe->WaitReaderDone();
  ClearActive(link);
}

void Connection::ReadSpots(std::stop_token taskStop, const std::shared_ptr<Link>& link,
                           const std::shared_ptr<Pipe>& pipe) {
  std::stop_callback quit(taskStop, [this] { Disconnect(); });
  const std::stop_token cancel = cancel_.get_token();
  // Login filled carry before this task was started, and its bytes come ahead of anything read
  // from the socket now.
  LineReader reader(*link, opts_.bufferBytes, std::move(link->carry));
  std::vector<std::string> batch;
  while (!cancel.stop_requested()) {
    auto line = reader.ReadThrough('\n', Clock::now() + opts_.silenceLimit);
    if (!line) {
      // Tested before the error is looked at, because Disconnect closes the link under the read
      // and that must not show as a lost connection.
      if (cancel.stop_requested()) break;
      if (line.error().is(ErrTimeout)) {
        // Silence is no failure: a line end keeps the link (and the
        // server's idea of it) alive; a broken link shows on the next read.
        (void)link->WriteAll("\r\n");
        continue;
      }
      // Sent before the queue is closed below, so it comes ahead of the supervisor's "Reconnecting
      // in ..." status.
      if (!pipe->lost.exchange(true)) status(false, "Connection lost: " + line.error().message());
      break;
    }
    batch.clear();
    batch.push_back(std::move(*line));
    reader.TakeBuffered(batch);
    // Packs the non-blank lines to the front in order. For a spot, a blank line and a spot, the
    // third entry moves into the second place, kept ends at 2 and the resize cuts the rest.
    std::size_t kept = 0;
    for (auto& l : batch) {
      std::string_view t = util::TrimSpace(l);
      if (t.empty()) continue;
      // t points into l's own storage, so the trimmed text is built as a separate string before it
      // replaces l.
      if (t.size() != l.size()) l = std::string(t);
      // Until a blank line has been skipped both are the same element, and moving a string onto
      // itself could lose its text.
      if (&batch[kept] != &l) batch[kept] = std::move(l);
      ++kept;
    }
    batch.resize(kept);
    // False means that the session was cancelled or the supervisor closed the queue after a failed
    // line; what is left of the batch is dropped.
    if (!pipe->PushAll(batch, cancel)) break;
  }
  if (reader.droppedBytes() > 0) {
    // Once per connection, however many lines were cut.
    const std::size_t n = reader.cutLines();
    log(fmt::format("RBN: {} feed line{} from {} longer than {} bytes cut to that length ({} bytes skipped)", n,
                    n == 1 ? "" : "s", link->addr(), kMaxLineBytes, reader.droppedBytes()));
  }
  // The order matters: closing the queue lets the supervisor drain it and stop, and the done mark
  // comes last because the supervisor goes on to redial as soon as it sees it.
  pipe->Close();
  link->Close();
  pipe->MarkReaderDone();
}

}  // namespace vorq::rbn
