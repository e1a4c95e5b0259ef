/*
 * Plays a team relay for tests: a TLS WebSocket server on the loopback address that keeps teams,
 * members and numbered records, and that can be told to misbehave. One I/O thread runs the accept
 * loop and, for each WebSocket connection, a reader (serve) and a writer. The reader gives each
 * frame to handle, which changes the shared state under mu and queues replies for the writer.
 * Public methods that change something go through run, which does the work on that thread and
 * waits; getters of changing state take the lock themselves. Teams are also kept in a JSON file,
 * which a restart reads back.
 */
#include "relay_standin.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "test_ca.hpp"
#include "util/fileio.hpp"
#include "util/timefmt.hpp"

namespace vorq::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;

namespace {

using WS = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// A seat in a team, held whether or not its owner is connected. The token is made when the seat is
// given and must be shown to join again under the same call.
struct Member {
  std::string call;
  int64_t nr = 0;
  std::string name;
  std::string token;
};

// What the state file holds for a team. seq and records start afresh with each epoch, while epochs
// keeps counting. load fills code, name and station by position, so their order matters.
struct Team {
  std::string code, name, station;
  std::map<std::string, Member> members;
  json::value session;  // null when none runs
  int64_t epochs = 0;   // epochs started so far
  int64_t seq = 0;      // the running epoch's last record number
  std::vector<std::string> records;  // the running epoch's records, in order
};

// "VORQLogger 1.2.0" < "1.3": compares the dotted numbers after the last blank.
bool olderThan(std::string_view app, std::string_view min) {
  auto version = app.substr(app.rfind(' ') == std::string_view::npos ? 0 : app.rfind(' ') + 1);
  // Reads numbers up to the first character that is neither digit nor dot: "1.2.0-rc" gives 1, 2,
  // 0. Text without a digit or a dot at its start gives an empty list, which is older than any
  // version with numbers.
  auto parts = [](std::string_view v) {
    std::vector<long> out;
    long n = 0;
    bool any = false;
    for (char c : v) {
      if (c >= '0' && c <= '9') {
        n = n * 10 + (c - '0');
        any = true;
      } else if (c == '.') {
        out.push_back(n);
        n = 0;
      } else {
        break;
      }
    }
    if (any) out.push_back(n);
    return out;
  };
  // Vectors compare element by element: {1, 2, 0} is less than {1, 3} at the second number, and
  // {1, 2} is less than {1, 2, 0} because it is shorter.
  return parts(version) < parts(min);
}

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, so the character goes through
  // unsigned char.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A missing key and a value of another type both give an empty string, so the frame handlers need
// no type checks of their own.
std::string text(const json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// A missing key, a string or a number with a fraction gives 0.
int64_t integer(const json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  return v && v->is_int64() ? v->as_int64() : 0;
}

}  // namespace

struct RelayStandIn::Impl {
  // These fields are touched on the I/O thread alone, so the reader and the writer use them
  // without the lock. Both coroutines hold a shared pointer, which keeps the stream alive until
  // the last of them ends.
  struct Conn : std::enable_shared_from_this<Conn> {
    Conn(tcp::socket s, asio::ssl::context& tls) : ws(std::move(s), tls), signal(ws.get_executor()) {}
    WS ws;
    asio::steady_timer signal;  // wakes the writer, or a paused reader
    std::deque<std::pair<std::string, bool>> out;
    bool closing = false;  // send what is queued, then close
    bool dead = false;
    bool paused = false;
    bool ignored = false;  // frames read and dropped unprocessed
    // A one-way fault: frames read and dropped unprocessed, or nothing
    // written, until then.
    std::chrono::steady_clock::time_point deafUntil{}, muteUntil{};
    bool hello = false;
    std::string app, call, name, code;  // code once in a team
    int64_t nr = 0;

    // Only queues the message, since a WebSocket stream takes one write at a time and the writer
    // does them all. A mute drops messages here, so those queued before it still go out.
    void send(std::string msg, bool binary = false) {
      if (dead || std::chrono::steady_clock::now() < muteUntil) return;
      out.emplace_back(std::move(msg), binary);
      signal.cancel();
    }
    // The writer empties the queue before it closes, so an error queued just before still reaches
    // the client.
    void closeAfterSend() {
      closing = true;
      signal.cancel();
    }
    // Cuts the line with neither a close frame nor a TLS shutdown, as a lost network would.
    // Pending reads and writes end with an error. Calling it twice does no harm, as socket errors
    // are ignored.
    void breakOff() {
      dead = true;
      beast::error_code ec;
      beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(ws).socket().close(ec);
      signal.cancel();
    }
  };
  using ConnPtr = std::shared_ptr<Conn>;

  Options opts;
  TestCA ca;
  std::filesystem::path caPath, statePath;
  asio::io_context ioc;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  unsigned short port = 0;
  std::thread thread;

  // Records arrive many a second and the state file holds the whole history:
  // after a record it is written within kSaveDelay, so that writing it never
  // holds up the records' delivery. Every other change writes it at once.
  static constexpr auto kSaveDelay = std::chrono::milliseconds(50);
  asio::steady_timer saveTimer{ioc};
  bool savePending = false;

  mutable std::mutex mu;  // the state below; handlers run on the one I/O thread
  mutable std::condition_variable changed;
  std::map<std::string, Team> teams;
  std::map<std::pair<std::string, std::string>, ConnPtr> online;  // (code, call)
  // Every upgraded connection whose reader still runs, also those not yet in a team or already
  // displaced; online holds just the one that speaks for each member.
  std::set<ConnPtr> conns;
  std::set<std::string> keptOut;
  // Frames answered "rate-limited", by call.
  struct RateLimit {
    std::string type;  // empty for any
    std::size_t left = 1;  // refusals still to make (unless `until` is set)
    std::size_t every = 1;
    std::size_t seen = 0;  // frames of the type since armed
    std::optional<std::chrono::steady_clock::time_point> until;
  };
  std::map<std::string, RateLimit> rateLimited;
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::map<std::string, std::vector<int64_t>> hellos;  // by call: ms since started
  // One-way faults by call: until when each direction is cut.
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>>
      oneWay;
  struct Fault {
    std::string type;
    bool stall = false;
  };
  std::map<std::string, std::deque<Fault>> faults;  // by call, in the order armed
  std::size_t dropped = 0;
  std::map<std::string, std::vector<std::string>> received;
  std::size_t accepted = 0;
  std::string lastCode;
  bool healthy = true;
  std::mt19937_64 rng{std::random_device{}()};

  // Certificate, saved state and port are all ready before the thread starts, so nothing here
  // needs the lock and a client may connect as soon as the constructor returns.
  explicit Impl(Options o) : opts(std::move(o)) {
    auto tmp = std::filesystem::temp_directory_path();
    auto tag = fmt::format("{}-{}", ::getpid(), reinterpret_cast<uintptr_t>(this));
    statePath = opts.stateFile.empty() ? tmp / fmt::format("relay-standin-{}.json", tag) : opts.stateFile;
    caPath = tmp / fmt::format("relay-standin-ca-{}.pem", tag);
    (void)util::WriteFileAtomic(caPath, ca.certPEM(), 0644, false);
    // The names cover the address in wsURL and healthURL, which a client compares with the
    // certificate.
    auto [cert, key] = ca.leaf("IP:127.0.0.1,DNS:localhost");
    tls.use_certificate_chain(asio::buffer(cert));
    tls.use_private_key(asio::buffer(key), asio::ssl::context::pem);
    load();
    acceptor.open(tcp::v4());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind({asio::ip::make_address("127.0.0.1"), opts.port});
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    asio::co_spawn(ioc, acceptLoop(), asio::detached);
    thread = std::thread([this] { ioc.run(); });
  }

  ~Impl() {
    run([this] {
      // Records still waiting for the save timer are written now, because the timer will not fire
      // again.
      if (savePending) save();
      saveTimer.cancel();
      beast::error_code ec;
      acceptor.close(ec);
      for (auto& c : conns) c->breakOff();
    });
    ioc.stop();
    // The thread must be over before the files are removed, or a late save could put the state
    // file back.
    thread.join();
    std::error_code ec;
    std::filesystem::remove(caPath, ec);
    if (opts.stateFile.empty()) std::filesystem::remove(statePath, ec);
  }

  // Runs `f` on the I/O thread and waits for it.
  template <class F>
  void run(F f) {
    std::promise<void> done;
    // Capturing by reference works because the caller stays in this function until done is set. A
    // call from the I/O thread itself would wait for ever, as the posted handler could not start.
    asio::post(ioc, [&] {
      {
        std::lock_guard lock(mu);
        f();
      }
      // Done after the lock is released, so a woken waiter can take it at once.
      changed.notify_all();
      done.set_value();
    });
    done.get_future().wait();
  }

  std::string token() {
    // Two 64-bit numbers with 16 hex digits each, so a token has 32 characters.
    return fmt::format("{:016x}{:016x}", rng(), rng());
  }
  std::string newCode() {
    // The 32 characters leave out I, O, 0 and 1. sizeof counts the closing zero byte, hence the -
    // 1 below.
    static constexpr char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    for (;;) {
      std::string c;
      for (int i = 0; i < 6; ++i) c.push_back(kChars[rng() % (sizeof kChars - 1)]);
      if (!teams.contains(c)) return c;
    }
  }

  // The first record of a burst starts the timer and later ones share it: records at 0, 10 and 40
  // ms lead to one write at about 50 ms. The time is not pushed back, so a steady stream cannot
  // put the save off.
  void saveSoon() {
    if (savePending) return;
    savePending = true;
    saveTimer.expires_after(kSaveDelay);
    saveTimer.async_wait([this](beast::error_code ec) {
      if (ec) return;
      std::lock_guard lock(mu);
      // Another change may have saved everything in the meantime and cleared the flag; then there
      // is nothing left to write.
      if (savePending) save();
    });
  }

  // Writes all teams each time. The caller holds mu. Clearing the flag also settles a delayed save
  // that is still due.
  void save() {
    savePending = false;
    json::array ts;
    for (const auto& [code, t] : teams) {
      json::array ms, rs;
      for (const auto& [call, m] : t.members) {
        ms.push_back(json::object{{"call", m.call}, {"nr", m.nr}, {"name", m.name}, {"token", m.token}});
      }
      // Records are stored as strings of their JSON text, not as objects, so they keep their exact
      // bytes through a restart.
      for (const auto& r : t.records) rs.push_back(json::string(r));
      ts.push_back(json::object{{"code", t.code}, {"name", t.name}, {"station", t.station}, {"members", ms},
                                {"session", t.session}, {"epochs", t.epochs}, {"seq", t.seq}, {"records", rs}});
    }
    (void)util::WriteFileAtomic(statePath, json::serialize(json::object{{"teams", ts}}), 0600, false);
  }

  void load() {
    // Starts from nothing, so teams missing from the file are forgotten. Without a file, or with
    // one that is not a JSON object, there are no teams.
    teams.clear();
    auto bytes = util::ReadFileBytes(statePath);
    if (!bytes) return;
    boost::system::error_code ec;
    auto v = json::parse(*bytes, ec);
    if (ec || !v.is_object()) return;
    for (const auto& tv : v.as_object().at("teams").as_array()) {
      const auto& o = tv.as_object();
      Team t{text(o, "code"), text(o, "name"), text(o, "station")};
      for (const auto& mv : o.at("members").as_array()) {
        const auto& m = mv.as_object();
        t.members[text(m, "call")] = Member{text(m, "call"), integer(m, "nr"), text(m, "name"), text(m, "token")};
      }
      t.session = o.at("session");
      t.epochs = integer(o, "epochs");
      t.seq = integer(o, "seq");
      for (const auto& r : o.at("records").as_array()) t.records.emplace_back(r.as_string());
      // std::move is only a cast here: the key is read from t before the assignment takes its
      // contents.
      teams[t.code] = std::move(t);
    }
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      // Any accept error ends the loop; closing the acceptor in the destructor is the way it
      // normally stops.
      if (ec) co_return;
      // Frames are small and each is due at once: no waiting to fill a segment.
      s.set_option(tcp::no_delay(true), ec);
      auto c = std::make_shared<Conn>(std::move(s), tls);
      asio::co_spawn(ioc, serve(c), asio::detached);
    }
  }

  // Carries one connection from the TLS handshake to its end. A plain HTTP request gets a single
  // answer and is closed; an upgrade turns into the frame loop, which leaves through gone.
  asio::awaitable<void> serve(ConnPtr c) {
    beast::error_code ec;
    co_await c->ws.next_layer().async_handshake(asio::ssl::stream_base::server,
                                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;  // the client refused the certificate, or went away
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    // The request is read here and handed to async_accept later, so that one port can serve both
    // the health check and the WebSocket.
    co_await http::async_read(c->ws.next_layer(), buf, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    if (!websocket::is_upgrade(req)) {
      // The flag is copied out so that the lock is not held across the co_await below.
      bool ok;
      {
        std::lock_guard lock(mu);
        ok = healthy;
      }
      http::response<http::string_body> res{ok ? http::status::ok : http::status::service_unavailable, 11};
      if (req.target() != "/v1/health") res.result(http::status::not_found);
      res.set(http::field::content_type, "application/json");
      res.body() = res.result() == http::status::ok ? R"({"ok":true})" : R"({"ok":false})";
      res.prepare_payload();
      res.keep_alive(false);
      co_await http::async_write(c->ws.next_layer(), res, asio::redirect_error(asio::use_awaitable, ec));
      co_await c->ws.next_layer().async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    // A message above 1 << 20 = 1,048,576 bytes fails the read, which ends the connection.
    c->ws.read_message_max(1 << 20);
    co_await c->ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    {
      std::lock_guard lock(mu);
      conns.insert(c);
      // Counted after the upgrade, so refused handshakes and health checks do not show in
      // connections().
      ++accepted;
    }
    changed.notify_all();
    // A coroutine of its own, so that messages from other members go out while this one waits for
    // a frame.
    asio::co_spawn(ioc, writer(c), asio::detached);
    for (;;) {
      // A wake-up may be meant for the writer, so the conditions are tested again after each one.
      // A stop that comes during a read takes effect after that read's frame has been handled.
      while (c->paused && !c->dead) {
        c->signal.expires_at(asio::steady_timer::time_point::max());
        co_await c->signal.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      beast::flat_buffer msg;
      co_await c->ws.async_read(msg, asio::redirect_error(asio::use_awaitable, ec));
      // A frame that completes after breakOff is dropped, not handled.
      if (ec || c->dead) break;
      {
        std::lock_guard lock(mu);
        handle(c, beast::buffers_to_string(msg.data()));
      }
      changed.notify_all();
    }
    {
      std::lock_guard lock(mu);
      gone(c);
    }
    changed.notify_all();
  }

  asio::awaitable<void> writer(ConnPtr c) {
    beast::error_code ec;
    for (;;) {
      // The timer is set never to expire; send, closeAfterSend and breakOff wake the writer by
      // cancelling it. All of them run on this thread, so no wake-up slips in between the test and
      // the wait.
      while (c->out.empty() && !c->closing && !c->dead) {
        c->signal.expires_at(asio::steady_timer::time_point::max());
        co_await c->signal.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      if (c->dead) co_return;
      if (c->out.empty()) {  // closing, all sent
        co_await c->ws.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
        // Closes the socket, so that the reader's pending read ends too and gone takes the
        // connection off the books.
        c->breakOff();
        co_return;
      }
      // Moved into the coroutine's frame, because the write only borrows the bytes and send may
      // change the queue meanwhile.
      auto [m, binary] = std::move(c->out.front());
      c->out.pop_front();
      c->ws.binary(binary);
      co_await c->ws.async_write(asio::buffer(m), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        c->breakOff();
        co_return;
      }
    }
  }

  // --- the protocol; all under mu, on the I/O thread ---

  static std::string error(std::string_view code, std::string_view msg, std::string_view to = {}) {
    json::object o{{"t", "error"}, {"code", code}, {"msg", msg}};
    if (!to.empty()) o["to"] = to;
    return json::serialize(o);
  }
  void refuse(const ConnPtr& c, std::string_view code, std::string_view msg) {
    c->send(error(code, msg));
    c->closeAfterSend();
  }

  // Running depends on the event's end time, and an end that cannot be parsed counts as not
  // running. The session value stays after the end, so sync and new records still work while
  // activate is allowed again.
  bool running(const Team& t) const {
    if (!t.session.is_object()) return false;
    auto end = util::ParseRFC3339(text(t.session.as_object().at("event").as_object(), "end"));
    return end && std::chrono::system_clock::now() < *end;
  }

  // Lists offline members as well; a connection must already be in online to be shown as such.
  json::array roster(const Team& t) const {
    json::array ms;
    for (const auto& [call, m] : t.members) {
      ms.push_back(json::object{{"call", m.call}, {"nr", m.nr}, {"name", m.name},
                                {"online", online.contains({t.code, call})}});
    }
    return ms;
  }
  // The sender is not left out: it gets its own message back like the rest of the team.
  void toTeam(const Team& t, const std::string& msg) {
    for (const auto& [key, conn] : online) {
      if (key.first == t.code) conn->send(msg);
    }
  }
  void sendTo(const Team& t, const std::string& call, const std::string& msg) {
    if (auto it = online.find({t.code, call}); it != online.end()) it->second->send(msg);
  }
  void broadcastRoster(const Team& t) {
    toTeam(t, json::serialize(json::object{{"t", "roster"}, {"station", t.station}, {"members", roster(t)}}));
  }

  // A record of the running epoch; empty when the history is full.
  std::optional<std::string> record(Team& t, json::object o, const Member& from) {
    // Checked before a number is taken, so a refused record leaves no gap in seq. The caller makes
    // sure that a session exists, as its epoch is read below.
    if (t.records.size() >= opts.historyLimit) return std::nullopt;
    o["seq"] = ++t.seq;
    o["epoch"] = t.session.as_object().at("epoch");
    o["from"] = json::object{{"call", from.call}, {"nr", from.nr}};
    o["ts"] = util::FormatRFC3339(std::chrono::time_point_cast<util::SysTime::duration>(std::chrono::system_clock::now()));
    // The same text goes out live and into the history, so a later sync repeats it byte for byte.
    auto s = json::serialize(o);
    t.records.push_back(s);
    return s;
  }

  // Takes a frame through fixed stages: the log, the deaf states, hello, the armed rate limits and
  // faults, then enter for a connection without a team, and the team's frames last. A return at
  // any stage ends the frame.
  void handle(const ConnPtr& c, std::string msg) {
    // Logged before any fault applies, so received() also shows frames that were then ignored. The
    // hello is logged further down, once the call is known.
    if (!c->call.empty()) received[c->call].push_back(msg);
    if (c->ignored || std::chrono::steady_clock::now() < c->deafUntil) return;
    boost::system::error_code ec;
    auto v = json::parse(msg, ec);
    if (ec || !v.is_object()) return c->send(error("bad-payload", "not a JSON object"));
    const auto& f = v.as_object();
    const auto t = text(f, "t");
    if (!c->hello) {
      if (t != "hello") return refuse(c, "bad-payload", "hello first");
      c->hello = true;
      c->app = text(f, "app");
      // Calls are in upper case from here on. The control methods compare them as given, so tests
      // must pass them in upper case.
      c->call = upper(text(f, "call"));
      c->nr = integer(f, "nr");
      c->name = text(f, "name");
      received[c->call].push_back(msg);
      hellos[c->call].push_back(clockMs());
      // The hello has been logged and timed by now, so a test can still count the attempts of a
      // member that is kept out.
      if (keptOut.contains(c->call)) return c->breakOff();
      if (!opts.minVersion.empty() && olderThan(c->app, opts.minVersion)) {
        return refuse(c, "version-unsupported", "please update the program");
      }
      return;
    }
    if (auto rl = rateLimited.find(c->call); rl != rateLimited.end() && (rl->second.type.empty() || rl->second.type == t)) {
      auto& r = rl->second;
      // With a time limit, each matching frame is refused until then and the counts play no part.
      // The first matching frame after it removes the limit and goes through.
      if (r.until && std::chrono::steady_clock::now() >= *r.until) {
        rateLimited.erase(rl);
      } else if (r.until) {
        return c->send(error("rate-limited", "slow down"));
      } else if (++r.seen % r.every == 0) {
        // r refers to the erased entry and must not be used after this.
        if (--r.left == 0) rateLimited.erase(rl);
        return c->send(error("rate-limited", "slow down"));
      }
    }
    // Only the first armed fault is compared, so they strike in order: with "chat" and then "ping"
    // armed, pings pass until a chat has been dropped. The frame is lost without an answer.
    if (auto fl = faults.find(c->call); fl != faults.end() && !fl->second.empty() && fl->second.front().type == t) {
      const bool stall = fl->second.front().stall;
      fl->second.pop_front();
      ++dropped;
      if (stall) {
        c->paused = true;  // the reader stops before the next frame
      } else {
        c->breakOff();
      }
      return;
    }
    if (c->code.empty()) return enter(c, f, t);
    auto& team = teams.at(c->code);
    auto mit = team.members.find(c->call);
    if (mit == team.members.end()) return refuse(c, "evicted", "removed from the team");
    // A copy, because leave erases the entry and still needs it for the record.
    const Member me = mit->second;
    if (t == "ping") return c->send(R"({"t":"pong"})");
    if (t == "leave") {
      team.members.erase(c->call);
      // Taken out of online before anything is sent, so the leaver does not get the news of its
      // own departure. With its code cleared, gone has nothing more to announce.
      online.erase({team.code, c->call});
      c->code.clear();
      if (running(team)) {
        // A full history yields no record, but the member leaves all the same and the roster tells
        // the team.
        if (auto r = record(team, {{"t", "left"}}, me)) toTeam(team, *r);
      }
      broadcastRoster(team);
      save();
      return c->closeAfterSend();
    }
    if (t == "activate") {
      if (running(team)) return c->send(error("session-active", "an event session is running"));
      auto* ev = f.if_contains("event");
      if (!ev || !ev->is_object()) return c->send(error("bad-payload", "activate needs an event"));
      // The count goes up even though the records start again, so together with the random part
      // each epoch gets a name of its own.
      ++team.epochs;
      team.session = json::object{{"event", *ev},
                                  {"epoch", fmt::format("{}-{}-{:08x}", team.code, team.epochs, rng() & 0xffffffff)},
                                  {"seq", 0},
                                  {"expires", text(ev->as_object(), "end")}};
      team.seq = 0;
      team.records.clear();
      // There is no separate reply: the sender learns of its success from this broadcast.
      toTeam(team, json::serialize(json::object{{"t", "session"}, {"session", team.session}}));
      save();
      return;
    }
    if (t == "sync") {
      if (!team.session.is_object()) return;
      // Records are numbered from 1 in each epoch: number n is records[n - 1].
      const auto after = integer(f, "after");
      // A negative or missing "after" sends everything, and one past the end sends nothing. With 5
      // records, after = 2 sends records[2] to records[4], which are numbers 3 to 5.
      const std::size_t from = after > 0 ? std::min<std::size_t>(static_cast<std::size_t>(after), team.records.size()) : 0;
      for (std::size_t i = from; i < team.records.size(); ++i) c->send(team.records[i]);
      // Marks the end of the replay and gives the last number, so the client knows that it has
      // caught up.
      return c->send(json::serialize(
          json::object{{"t", "synced"}, {"epoch", team.session.as_object().at("epoch")}, {"seq", team.seq}}));
    }
    if (t == "evict") {
      const auto call = upper(text(f, "call"));
      if (!team.members.contains(call)) return c->send(error("bad-payload", "not a member"));
      const Member gone = team.members.at(call);
      team.members.erase(call);
      if (auto it = online.find({team.code, call}); it != online.end()) {
        // Holds the connection while its entry in online is erased.
        auto victim = it->second;
        online.erase(it);
        // Cleared before the refusal, so that gone later leaves the team alone. The error is
        // queued first and the writer closes after it.
        victim->code.clear();
        refuse(victim, "evicted", fmt::format("removed by {}", c->call));
      }
      if (running(team)) {
        if (auto r = record(team, {{"t", "left"}}, gone)) toTeam(team, *r);
      }
      broadcastRoster(team);
      save();
      return;
    }
    if (t == "chat" || t == "dm" || t == "status" || t == "qso-add" || t == "qso-edit" || t == "qso-delete") {
      json::object o{{"t", t}};
      // Copies the listed keys and drops the rest of the frame; from is set here or in record, and
      // seq, epoch and ts in record alone.
      for (const auto* key : {"to", "text", "band", "freq", "op", "qsos", "rate30", "score", "id", "adif"}) {
        if (auto* kv = f.if_contains(key)) o[key] = *kv;
      }
      std::string to = upper(text(f, "to"));
      if (t == "dm") {
        o["to"] = to;
        // Checked before record is called, so a message that cannot be delivered takes no number
        // and stays out of the history.
        if (!online.contains({team.code, to})) return c->send(error("not-delivered", to + " is not online", to));
      }
      if (!team.session.is_object()) {
        if (t == "chat" || t == "dm") {  // live, outside the numbering
          o["from"] = json::object{{"call", me.call}, {"nr", me.nr}};
          auto s = json::serialize(o);
          if (t == "chat") return toTeam(team, s);
          sendTo(team, to, s);
          // The sender gets a copy too, except when it wrote to itself: then sendTo has delivered
          // it already.
          if (to != c->call) c->send(s);
          return;
        }
        // A status without a session is dropped silently, while the qso frames get an error.
        if (t == "status") return;
        return c->send(error("bad-payload", "no event session"));
      }
      auto r = record(team, std::move(o), me);
      if (!r) return c->send(error("session-full", "the event's shared history is full"));
      if (t == "dm") {
        sendTo(team, to, *r);
        if (to != c->call) c->send(*r);
      } else {
        toTeam(team, *r);
      }
      saveSoon();
      return;
    }
    c->send(error("bad-payload", "unknown frame " + t));
  }

  // "create" or "join", before the connection belongs to a team.
  void enter(const ConnPtr& c, const json::object& f, const std::string& t) {
    // Stays valid while other teams are added, since a map does not move its elements.
    Team* team = nullptr;
    if (t == "create") {
      auto name = text(f, "team");
      auto station = upper(text(f, "station"));
      // Sizes are in bytes: a name of 1 to 32 and a station of 3 to 12. The check comes before
      // newCode, so a refused request leaves no team behind.
      if (name.empty() || name.size() > 32 || station.size() < 3 || station.size() > 12) {
        return refuse(c, "bad-payload", "team name or station out of range");
      }
      auto code = newCode();
      team = &teams[code];
      team->code = code;
      team->name = name;
      team->station = station;
      team->members[c->call] = Member{c->call, c->nr, c->name, token()};
      lastCode = code;
    } else if (t == "join") {
      auto code = upper(text(f, "code"));
      auto it = teams.find(code);
      if (it == teams.end()) return refuse(c, "bad-code", "no team has this code");
      team = &it->second;
      const auto tok = text(f, "token");
      auto m = team->members.find(c->call);
      if (m != team->members.end()) {
        // The call has a seat already. Without a token the client is taken for a newcomer with the
        // same call; with one it must match the seat's.
        if (tok.empty()) return refuse(c, "call-taken", "this callsign is already in the team");
        if (tok != m->second.token) return refuse(c, "bad-token", "the membership token is not valid");
        // The newer connection wins. The old one leaves online and loses its code first, so its
        // closing later does not show the member as offline.
        if (auto old = online.find({code, c->call}); old != online.end()) {
          auto displaced = old->second;
          online.erase(old);
          displaced->code.clear();
          refuse(displaced, "superseded", "connected from another computer");
        }
        m->second.nr = c->nr;
        m->second.name = c->name;
      } else {
        // A token for a seat that is gone, for instance after an eviction, is refused and not
        // traded for a new seat.
        if (!tok.empty()) return refuse(c, "bad-token", "the membership token is not valid");
        // Offline members count as well, since their seats stay taken.
        if (team->members.size() >= opts.seats) return refuse(c, "team-full", "the team has no free seat");
        team->members[c->call] = Member{c->call, c->nr, c->name, token()};
        // The newcomer is not in online yet, so this goes to the others alone; the newcomer can
        // fetch it with sync.
        if (running(*team)) {
          if (auto r = record(*team, {{"t", "joined"}}, team->members[c->call])) toTeam(*team, *r);
        }
      }
    } else {
      return refuse(c, "bad-payload", "create or join first");
    }
    c->code = team->code;
    // Entered before the roster is built, so that the welcome shows the newcomer as online.
    online[{team->code, c->call}] = c;
    json::object w{{"t", "welcome"}, {"team", team->name}, {"station", team->station}, {"code", team->code},
                   {"token", team->members[c->call].token}, {"members", roster(*team)}};
    if (team->session.is_object()) w["session"] = team->session;
    c->send(json::serialize(w));
    // Comes after the welcome is queued, so a muted member still gets that but misses the roster
    // that follows.
    cutOneWay(c);
    broadcastRoster(*team);
    save();
  }

  // Applies the member's one-way fault, if one lasts, to `c`.
  void cutOneWay(const ConnPtr& c) {
    // A time that has passed is copied too and does nothing, since it is compared with the
    // present.
    auto it = oneWay.find(c->call);
    if (it == oneWay.end()) return;
    c->deafUntil = it->second.first;
    c->muteUntil = it->second.second;
  }

  // Reads just a constant start time, so it needs no lock.
  int64_t clockMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  }

  void gone(const ConnPtr& c) {
    conns.erase(c);
    c->dead = true;
    if (c->code.empty()) return;
    auto it = online.find({c->code, c->call});
    // A newer connection of the same member may have taken the place; then the member is still
    // online and there is nothing to announce.
    if (it == online.end() || it->second != c) return;
    online.erase(it);
    if (auto t = teams.find(c->code); t != teams.end()) broadcastRoster(t->second);
  }

  // Prefers a connection that is in a team and falls back to one that has said hello but not
  // joined. The caller holds mu.
  ConnPtr connOf(const std::string& call) const {
    for (const auto& [key, conn] : online) {
      if (key.second == call) return conn;
    }
    for (const auto& conn : conns) {
      if (conn->call == call) return conn;
    }
    return nullptr;
  }
};

RelayStandIn::RelayStandIn(Options opts) : impl_(std::make_unique<Impl>(std::move(opts))) {}
RelayStandIn::~RelayStandIn() = default;

std::string RelayStandIn::wsURL() const { return fmt::format("wss://127.0.0.1:{}/v1/ws", impl_->port); }
std::string RelayStandIn::healthURL() const { return fmt::format("https://127.0.0.1:{}/v1/health", impl_->port); }
std::filesystem::path RelayStandIn::caFile() const { return impl_->caPath; }
unsigned short RelayStandIn::port() const { return impl_->port; }

void RelayStandIn::drop(const std::string& call) {
  impl_->run([&] {
    if (auto c = impl_->connOf(call)) c->breakOff();
  });
}

// Acts on the next hello. A connection that is already up stays until drop cuts it.
void RelayStandIn::keepOut(const std::string& call, bool out) {
  impl_->run([&] {
    if (out) {
      impl_->keptOut.insert(call);
    } else {
      impl_->keptOut.erase(call);
    }
  });
}

void RelayStandIn::stopReading(const std::string& call, bool stop) {
  impl_->run([&] {
    if (auto c = impl_->connOf(call)) {
      c->paused = stop;
      // Wakes a paused reader so that it sees the new value; without this it would go on sleeping
      // after stop = false.
      c->signal.cancel();
    }
  });
}

// Marks the present connection alone: after a reconnect the member is heard again.
void RelayStandIn::ignore(const std::string& call, bool on) {
  impl_->run([&] {
    if (auto c = impl_->connOf(call)) c->ignored = on;
  });
}

void RelayStandIn::oneWay(const std::string& call, OneWay direction, std::chrono::milliseconds length) {
  impl_->run([&] {
    // Kept by call, so that enter applies it to later connections too. Setting one direction
    // leaves the other's time as it was.
    auto& [deaf, mute] = impl_->oneWay[call];
    (direction == OneWay::kFromMember ? deaf : mute) = std::chrono::steady_clock::now() + length;
    for (const auto& [key, conn] : impl_->online) {
      if (key.second == call) impl_->cutOneWay(conn);
    }
  });
}

void RelayStandIn::endSession(const std::string& code) {
  impl_->run([&] {
    auto it = impl_->teams.find(code);
    if (it == impl_->teams.end()) return;
    // epochs is not reset, so the next activate still gets a new count.
    it->second.session = nullptr;
    it->second.records.clear();
    it->second.seq = 0;
    impl_->toTeam(it->second, R"({"t":"session","session":null})");
    impl_->save();
  });
}

void RelayStandIn::restart() { restartForgetting(0); }

void RelayStandIn::restartForgetting(std::size_t forget) {
  impl_->run([&] {
    // Writes waiting records first, so that a restart loses no more than forget asks for.
    if (impl_->savePending) impl_->save();
    for (const auto& c : impl_->conns) c->breakOff();
    // Emptied at once, so the readers that end later find no entry of theirs and send no roster.
    // They take themselves out of conns.
    impl_->online.clear();
    impl_->load();
    if (forget == 0) return;
    for (auto& [code, t] : impl_->teams) {
      // With 5 records and forget = 2, three remain and seq falls to 3, so the next record takes
      // number 4 a second time. Forgetting more than there are leaves none.
      const std::size_t n = std::min(forget, t.records.size());
      t.records.resize(t.records.size() - n);
      t.seq -= static_cast<int64_t>(n);
    }
    impl_->save();
  });
}

// The bytes go out as they are, not checked as JSON, but through send, so a muted or dead
// connection drops them.
void RelayStandIn::sendRaw(const std::string& call, const std::string& bytes, bool binary) {
  impl_->run([&] {
    if (auto c = impl_->connOf(call)) c->send(bytes, binary);
  });
}

void RelayStandIn::rateLimitNext(const std::string& call, const std::string& type) {
  // A length of 0 sets no time limit, so one matching frame is refused and the limit is used up.
  rateLimit(call, type, 1, 1, std::chrono::milliseconds(0));
}

void RelayStandIn::rateLimit(const std::string& call, const std::string& type, std::size_t count, std::size_t every,
                             std::chrono::milliseconds length) {
  impl_->run([&] {
    // Both are at least 1: every = 0 would be a division by zero in handle, and left = 0 would
    // wrap round when it is counted down.
    Impl::RateLimit r{.type = type, .left = std::max<std::size_t>(count, 1), .every = std::max<std::size_t>(every, 1)};
    if (length.count() > 0) r.until = std::chrono::steady_clock::now() + length;
    // Replaces a limit already set for this call, including its count of frames seen.
    impl_->rateLimited[call] = r;
  });
}

std::vector<int64_t> RelayStandIn::hellos(const std::string& call) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->hellos.find(call);
  return it == impl_->hellos.end() ? std::vector<int64_t>{} : it->second;
}

int64_t RelayStandIn::clockMs() const { return impl_->clockMs(); }

void RelayStandIn::dropNext(const std::string& call, const std::string& type, bool stall) {
  impl_->run([&] { impl_->faults[call].push_back({type, stall}); });
}

std::size_t RelayStandIn::dropped() const {
  std::lock_guard lock(impl_->mu);
  return impl_->dropped;
}

// Changes the answer of the health check alone; WebSocket connections are accepted as before.
void RelayStandIn::setHealthy(bool healthy) {
  impl_->run([&] { impl_->healthy = healthy; });
}

bool RelayStandIn::online(const std::string& call) const {
  std::lock_guard lock(impl_->mu);
  for (const auto& [key, conn] : impl_->online) {
    if (key.second == call) return true;
  }
  return false;
}

std::size_t RelayStandIn::connections() const {
  std::lock_guard lock(impl_->mu);
  // All upgrades since the start, not the number open now, so a test can see reconnects.
  return impl_->accepted;
}

std::string RelayStandIn::lastCode() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lastCode;
}

std::size_t RelayStandIn::records(const std::string& code) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->teams.find(code);
  return it == impl_->teams.end() ? 0 : it->second.records.size();
}

std::vector<std::string> RelayStandIn::history(const std::string& code) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->teams.find(code);
  return it == impl_->teams.end() ? std::vector<std::string>{} : it->second.records;
}

std::string RelayStandIn::epoch(const std::string& code) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->teams.find(code);
  // A session past its end time still gives its epoch; endSession is what empties it.
  if (it == impl_->teams.end() || !it->second.session.is_object()) return "";
  return std::string(it->second.session.as_object().at("epoch").as_string());
}

std::vector<std::string> RelayStandIn::received(const std::string& call) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->received.find(call);
  return it == impl_->received.end() ? std::vector<std::string>{} : it->second;
}

bool RelayStandIn::waitUntil(const std::function<bool()>& pred, std::chrono::seconds cap) const {
  // The predicate reads through the public getters, which take the lock
  // themselves: check it outside the lock, woken by each change.
  auto deadline = std::chrono::steady_clock::now() + cap;
  while (!pred()) {
    std::unique_lock lock(impl_->mu);
    // Sleeps 20 ms at most: a change between pred() and this wait would go unnoticed, as the
    // predicate is checked without the lock.
    if (impl_->changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                               std::chrono::milliseconds(20))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      // One last check, in case the change came just as the time ran out.
      return pred();
    }
  }
  return true;
}

}  // namespace vorq::testing
