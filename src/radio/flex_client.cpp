/*
 * Talks to a radio over a line-based TCP connection and finds radios by listening for UDP
 * announcements. Run reads the connection, cuts it into lines and passes each to HandleLine, which
 * hands replies to the waiting SendAndWait call and status changes to subscribers' queues.
 * Commands carry a sequence number, and the reply repeats it. The mutex mu_ guards the waiters,
 * the subscriptions and the ended flag, which Run's thread shares with callers. Run must be
 * running for SendAndWait to get an answer. Discover is separate: it needs no Client and yields an
 * address that can be given to Connect.
 */
#include "radio/flex_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <charconv>

#include "util/fmt_text.hpp"
#include "util/syserr.hpp"

namespace vorq::radio::flex {

using Clock = std::chrono::steady_clock;

namespace {

// Longest message line taken from the radio; a status line is a few hundred bytes.
constexpr std::size_t kMaxLine = 64 * 1024;
// Most objects and keys of one object kept: a radio has a handful of slices
// with a few dozen keys each. What a flood adds beyond is not kept.
constexpr std::size_t kMaxObjects = 64;
constexpr std::size_t kMaxKeys = 256;

// Splits on runs of blanks, so no word is empty. The results are views into s, whose text must
// outlive them.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\r' && s[j] != '\n') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Accepts s only if the whole of it is a number: "12x", an empty string, a leading blank or a
// value too large for T gives nullopt. In base 16 a "0x" prefix is refused too, because parsing
// stops at the x.
template <typename T>
std::optional<T> Number(std::string_view s, int base = 10) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Does no bounds check: the caller must make sure that at + 4 bytes exist.
std::uint32_t BigEndian32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

}  // namespace

// Blocks while the queue is full, so a slow consumer holds back the producer. Close wakes a
// blocked Push, which then drops its update and returns false.
bool UpdateQueue::Push(Update u) {
  util::MutexLock lock(mu_);
  cv_.wait(mu_, [&]() REQUIRES(mu_) { return closed_ || items_.size() < capacity_; });
  if (closed_) return false;
  items_.push_back(std::move(u));
  // Producers and consumers wait on the same condition variable, so waking just one thread could
  // pick one that cannot proceed.
  cv_.notify_all();
  return true;
}

UpdateQueue::Took UpdateQueue::Take(Update& out, Clock::duration wait) {
  util::MutexLock lock(mu_);
  cv_.wait_for(mu_, wait, [&]() REQUIRES(mu_) { return closed_ || !items_.empty(); });
  // Items are checked before closed_, so updates queued before Close are still delivered and Ended
  // comes only once the queue is empty.
  if (!items_.empty()) {
    out = std::move(items_.front());
    items_.pop_front();
    cv_.notify_all();
    return Took::Update;
  }
  return closed_ ? Took::Ended : Took::Nothing;
}

void UpdateQueue::Close() {
  util::MutexLock lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

util::Result<std::shared_ptr<Client>> Client::Connect(const std::string& host, int port,
                                                      std::chrono::milliseconds limit) {
  auto conn = NetConn::Dial(host, port, limit);
  if (!conn) return util::fail(conn.error());
  return std::make_shared<Client>(*conn);
}

Client::~Client() { (void)Close(); }

void Client::Run() {
  std::string pending;
  std::uint8_t buf[4096];
  for (;;) {
    auto r = conn_->RecvSome(buf);
    if (!r) break;
    pending.append(reinterpret_cast<const char*>(buf), *r);
    std::size_t start = 0;
    for (auto lf = pending.find('\n', start); lf != std::string::npos; lf = pending.find('\n', start)) {
      std::string_view line = std::string_view(pending).substr(start, lf - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      HandleLine(line);
      start = lf + 1;
    }
    // Handled lines are removed in one go after the loop; what stays is the start of a line whose
    // end has not arrived yet.
    pending.erase(0, start);
    if (pending.size() > kMaxLine) pending.clear();  // a line without end is dropped
  }
  EndAll();
}

void Client::HandleLine(std::string_view line) {
  if (line.empty()) return;
  const char kind = line.front();
  line.remove_prefix(1);
  if (kind == 'R') {
    // R<seq>|<hex code>|<message>[|<debug>]
    auto bar = line.find('|');
    if (bar == std::string_view::npos) return;
    auto seq = Number<std::uint32_t>(line.substr(0, bar));
    std::string_view rest = line.substr(bar + 1);
    auto bar2 = rest.find('|');
    // The code is hexadecimal: "R7|1F|text|dbg" gives sequence 7, code 31 and message "text".
    // Without a second bar, bar2 is npos and substr takes all the rest.
    auto code = Number<std::uint32_t>(rest.substr(0, bar2), 16);
    if (!seq || !code) return;
    std::string_view message = bar2 == std::string_view::npos ? "" : rest.substr(bar2 + 1);
    if (auto bar3 = message.find('|'); bar3 != std::string_view::npos) message = message.substr(0, bar3);
    util::MutexLock lock(mu_);
    // A reply nobody waits for, because it came from Send or its wait timed out, finds no entry
    // and is dropped.
    if (auto it = waiting_.find(*seq); it != waiting_.end()) {
      it->second->reply = Reply{*code, std::string(message)};
      waiting_.erase(it);
      replied_.notify_all();
    }
    return;
  }
  if (kind != 'S') return;  // version, handle and messages are not used
  auto bar = line.find('|');
  if (bar == std::string_view::npos) return;
  auto words = Words(line.substr(bar + 1));
  std::string name;
  std::size_t i = 0;
  // The object name is every word before the first one with '='. For "S1|slice 0 mode=USB" the
  // name is "slice 0" and the loop below starts at "mode=USB".
  for (; i < words.size() && words[i].find('=') == std::string_view::npos; ++i) {
    if (!name.empty()) name += ' ';
    name += words[i];
  }
  if (name.empty()) return;
  // Only the objects a subscription wants are kept: the radio reports many
  // more than are used, and a peer may send any number of them.
  std::vector<std::shared_ptr<UpdateQueue>> targets;
  {
    util::MutexLock lock(mu_);
    for (const auto& [id, sub] : subs_) {
      // Plain text comparison: the prefix "slice 1" also takes "slice 10", and an empty prefix
      // takes every object.
      if (name.starts_with(sub.prefix)) targets.push_back(sub.queue);
    }
  }
  if (targets.empty()) return;
  auto it = objects_.find(name);
  if (it == objects_.end()) {
    if (objects_.size() >= kMaxObjects) return;
    it = objects_.emplace(name, State{}).first;
  }
  State& state = it->second;
  for (; i < words.size(); ++i) {
    auto eq = words[i].find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string key(words[i].substr(0, eq));
    auto k = state.find(key);
    if (k == state.end()) {
      // At the limit only new keys are skipped; those already kept still get their new values.
      if (state.size() >= kMaxKeys) continue;
      k = state.emplace(std::move(key), std::string()).first;
    }
    k->second = std::string(words[i].substr(eq + 1));
  }
  // Each subscriber gets a copy of the whole merged state, not just the changed keys. Push may
  // block, so mu_ must not be held here: Unsubscribe and EndAll need it to close the queue and
  // release this thread. No replies are handled meanwhile.
  for (const auto& q : targets) (void)q->Push({name, state});  // a closed queue is no longer wanted
}

// Reads objects_ without a lock, as HandleLine does, so it must not be called while Run is
// handling lines on another thread.
std::pair<std::size_t, std::size_t> Client::KeptState() const {
  std::size_t keys = 0;
  for (const auto& [name, state] : objects_) keys += state.size();
  return {objects_.size(), keys};
}

util::Result<std::uint32_t> Client::SendNumbered(std::string_view command, std::shared_ptr<Waiter> waiter) {
  // Held from numbering to sending, so that commands leave in sequence order and their lines do
  // not mix.
  util::MutexLock send(sendMu_);
  std::uint32_t seq;
  {
    util::MutexLock lock(mu_);
    if (ended_) return util::fail("connection closed");
    seq = nextSeq_++;
    // Registered before the line goes out, so that no answer can be missed.
    if (waiter) waiting_[seq] = std::move(waiter);
  }
  // mu_ is released by now, so a slow send does not keep HandleLine from delivering replies.
  if (auto st = conn_->SendAll(fmt::format("C{}|{}\n", seq, command)); !st) {
    util::MutexLock lock(mu_);
    waiting_.erase(seq);
    return util::fail(st.error());
  }
  return seq;
}

util::Status Client::Send(std::string_view command) {
  auto seq = SendNumbered(command, nullptr);
  if (!seq) return util::fail(seq.error());
  return {};
}

// The waiter is shared with waiting_, so it stays valid here after HandleLine or EndAll has
// removed its entry.
util::Result<Reply> Client::SendAndWait(std::string_view command, std::chrono::milliseconds limit) {
  auto w = std::make_shared<Waiter>();
  auto seq = SendNumbered(command, w);
  if (!seq) return util::fail(seq.error());
  util::MutexLock lock(mu_);
  replied_.wait_for(mu_, limit, [&]() REQUIRES(mu_) { return w->reply.has_value() || w->failed; });
  if (w->reply) return *w->reply;
  if (w->failed) return util::fail("connection closed");
  // On a timeout nobody else removes the entry, and it would stay until the connection ends.
  waiting_.erase(*seq);
  return util::fail(fmt::format("no answer to {} within {}", util::Quote(command), util::FormatDuration(limit)));
}

util::Result<Reply> Client::TuneSlice(std::chrono::milliseconds limit, std::string_view slice, double mhz) {
  // Six decimals of a megahertz give steps of 1 Hz: 14.1 is sent as "14.100000".
  return SendAndWait(fmt::format("slice t {} {:.6f}", slice, mhz), limit);
}

int Client::Subscribe(std::string prefix, std::shared_ptr<UpdateQueue> queue) {
  util::MutexLock lock(mu_);
  // After the end no one would close a new queue, so it is closed at once and its reader sees
  // Ended instead of waiting on.
  if (ended_) {
    queue->Close();
    return 0;
  }
  int id = nextSub_++;
  subs_[id] = {std::move(prefix), std::move(queue)};
  return id;
}

util::Status Client::Unsubscribe(int id) {
  util::MutexLock lock(mu_);
  auto it = subs_.find(id);
  if (it == subs_.end()) return util::fail("no such subscription");
  // Closing also frees a HandleLine blocked in Push on this queue.
  it->second.queue->Close();
  subs_.erase(it);
  return {};
}

void Client::EndAll() {
  util::MutexLock lock(mu_);
  // Set under the same lock that clears the maps: a concurrent SendNumbered or Subscribe either
  // registered earlier and is ended below, or sees the flag and registers nothing. A second call
  // finds both maps empty and does no harm.
  ended_ = true;
  for (auto& [id, sub] : subs_) sub.queue->Close();
  subs_.clear();
  for (auto& [seq, w] : waiting_) w->failed = true;
  waiting_.clear();
  replied_.notify_all();
}

util::Status Client::Close() {
  auto st = conn_->Shutdown();
  EndAll();
  return st;
}

std::optional<State> ParseDiscoveryPacket(std::span<const std::uint8_t> p) {
  if (p.size() < 16) return std::nullopt;
  // For example, 0x38500010 means type 3, class identifier present, no trailer, tsi 1, tsf 1 and
  // 16 words, so 64 bytes. The text then starts at 8 + 8 + 4 + 8 = 28 and ends at 64.
  const std::uint32_t header = BigEndian32(p, 0);
  const unsigned type = header >> 28;
  const bool classId = (header >> 27) & 1;
  const bool trailer = (header >> 26) & 1;
  const unsigned tsi = (header >> 22) & 3;
  const unsigned tsf = (header >> 20) & 3;
  const std::size_t size = (header & 0xFFFF) * 4u;
  // Extension data with a stream identifier and a class identifier.
  if ((type != 3 && type != 1) || !classId || size > p.size()) return std::nullopt;
  std::size_t at = 8;  // header and stream identifier
  // The size comes from the header and may be below 16 even though p is longer. Passing this check
  // also keeps the trailer subtraction below from wrapping.
  if (at + 8 > size) return std::nullopt;
  const std::uint32_t oui = BigEndian32(p, at) & 0xFFFFFF;
  const std::uint32_t packetClass = BigEndian32(p, at + 4) & 0xFFFF;
  if (oui != 0x1C2D || packetClass != 0xFFFF) return std::nullopt;
  at += 8;
  if (tsi != 0) at += 4;
  if (tsf != 0) at += 8;
  const std::size_t end = size - (trailer ? 4 : 0);
  // Timestamps can push the start past the end in a short packet, and end - at would then wrap to
  // a huge length.
  if (at > end) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(p.data() + at), end - at);
  if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  State fields;
  for (auto w : Words(text)) {
    auto eq = w.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // If a key is repeated, the last value wins.
    fields[std::string(w.substr(0, eq))] = std::string(w.substr(eq + 1));
  }
  return fields;
}

util::Result<FoundRadio> Discover(int port, std::chrono::milliseconds listen) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return util::fail(fmt::format("listen udp :{}: {}", port, util::ErrnoText(errno)));
  // Closes the socket on every return path from here on.
  std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { ::close(*f); });
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    return util::fail(fmt::format("listen udp :{}: {}", port, util::ErrnoText(errno)));
  }
  const auto deadline = Clock::now() + listen;
  std::uint8_t buf[2048];
  for (;;) {
    // Rounded up, so that a remainder under a millisecond still polls instead of counting as zero.
    // The deadline is fixed, so unrelated datagrams cannot prolong the search.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    pollfd pfd{fd, POLLIN, 0};
    int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0) continue;
    // A datagram longer than buf is cut off by recvfrom; if its header states more bytes than were
    // received, the parser refuses it.
    auto fields = ParseDiscoveryPacket(std::span(buf, static_cast<std::size_t>(n)));
    if (!fields) continue;
    char source[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, source, sizeof source);
    auto ip = fields->find("ip");
    // Compared as text, so the announced address must be written just as inet_ntop prints the
    // sender's.
    if (ip == fields->end() || ip->second != source) continue;  // a radio announces only itself
    int radioPort = kPort;
    // A missing or empty port means kPort, but a malformed or out-of-range one discards the whole
    // announcement.
    if (auto p = fields->find("port"); p != fields->end() && !p->second.empty()) {
      auto v = Number<int>(p->second);
      if (!v || *v < 1 || *v > 65535) continue;
      radioPort = *v;
    }
    return FoundRadio{ip->second, radioPort, std::move(*fields)};
  }
  return util::fail(fmt::format("no radio found within {}", util::FormatDuration(listen)));
}

}  // namespace vorq::radio::flex
