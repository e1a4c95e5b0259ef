/*
 * Carries a line-based radio protocol over TCP and clears the telnet negotiation out of the way
 * first. Open dials, stores the connection and then loops over received chunks, passing each
 * through the filter, which yields text for the banner and replies to send back. After that, reads
 * and writes go straight to the connection without the filter. The mutex covers only the
 * connection pointer and the banner, so network waits in reads and writes happen outside it.
 */
#include "radio/tcp_transport.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace vorq::radio {

namespace {

constexpr std::uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;
constexpr std::uint8_t kEcho = 1, kSuppressGoAhead = 3;

// A greeting is a line or two; a peer that streams during the greeting's time
// is not listened to past this.
constexpr std::size_t kMaxBanner = 1024;

}  // namespace

// Walks the chunk once, each branch moving i past what it used. For "a", FF FB 01, "b" it yields
// the text "ab" and the reply FF FD 01.
TelnetChunk FilterTelnet(std::span<const std::uint8_t> chunk) {
  TelnetChunk out;
  const std::size_t n = chunk.size();
  for (std::size_t i = 0; i < n;) {
    if (chunk[i] != IAC) {
      out.plain.push_back(chunk[i++]);
      continue;
    }
    // A command cut off by the chunk's end is dropped, here and in the two similar checks below;
    // the next chunk is read as if it began afresh.
    if (i + 1 >= n) break;  // a lone IAC at the end
    std::uint8_t cmd = chunk[i + 1];
    if (cmd == SB) {
      // Looks for the closing IAC SE pair. For FF FA 18 01 FF F0 at i = 0, j runs from 2 to 4 and
      // i moves on to 6.
      std::size_t j = i + 2;
      while (j + 1 < n && !(chunk[j] == IAC && chunk[j + 1] == SE)) ++j;
      if (j + 1 >= n) break;  // no end within the chunk
      i = j + 2;
      continue;
    }
    // A doubled 255 stands for one data byte of that value.
    if (cmd == IAC) {
      out.plain.push_back(IAC);
      i += 2;
      continue;
    }
    // Commands below SB have no option byte, so FF F1 takes two bytes.
    if (cmd < SB) {
      i += 2;
      continue;
    }
    if (cmd == WILL || cmd == WONT || cmd == DO || cmd == DONT) {
      if (i + 2 >= n) break;  // the option byte is missing
      std::uint8_t opt = chunk[i + 2];
      bool wanted = opt == kEcho || opt == kSuppressGoAhead;
      // An offer (WILL) is answered with DO or DONT, a request (DO) with WILL or WONT. WONT and
      // DONT are skipped without an answer.
      if (cmd == WILL) out.replies.push_back({IAC, wanted ? DO : DONT, opt});
      if (cmd == DO) out.replies.push_back({IAC, wanted ? WILL : WONT, opt});
      i += 3;
      continue;
    }
    i += 2;  // not reached: every command byte is handled above
  }
  return out;
}

TCPTransport::TCPTransport(std::string host, int port, std::chrono::milliseconds dialLimit,
                           std::chrono::milliseconds greeting)
    : host_(std::move(host)), port_(port), dialLimit_(dialLimit), greeting_(greeting) {}

TCPTransport::~TCPTransport() { (void)Close(); }

std::shared_ptr<NetConn> TCPTransport::conn() const {
  util::MutexLock lock(mu_);
  return conn_;
}

util::Status TCPTransport::Open() {
  const std::string addr = Address();
  auto dialled = NetConn::Dial(host_, port_, dialLimit_);
  if (!dialled) return util::fail(dialled.error().wrap("connect TCP " + addr));
  std::shared_ptr<NetConn> c = *dialled;
  {
    // Stored before the greeting is heard, so that Close on another thread can reach the
    // connection and end the listening.
    util::MutexLock lock(mu_);
    if (conn_) (void)conn_->Shutdown();  // replaced by the new connection
    conn_ = c;
    banner_.clear();
  }

  // Listen to the greeting: answer option requests, keep the plain text.
  c->SetDeadlineIn(greeting_);
  std::string banner;
  std::optional<util::Error> failure;
  std::uint8_t buf[256];
  for (;;) {
    auto r = c->RecvSome(buf);
    if (!r) {
      // Running into the deadline is the normal end of the greeting, and a silent radio opens with
      // an empty banner. Other errors, the peer's hang-up included, fail the open.
      if (!r.error().is(kTimeout)) failure = r.error();
      break;
    }
    TelnetChunk chunk = FilterTelnet(std::span(buf, *r));
    // Never underflows, as the loop ends once the banner is full. With 1000 bytes held, room is
    // 24, and a chunk of 100 plain bytes adds 24 and ends the greeting.
    const std::size_t room = kMaxBanner - banner.size();
    banner.append(chunk.plain.begin(), chunk.plain.begin() + static_cast<long>(std::min(room, chunk.plain.size())));
    for (const auto& reply : chunk.replies) {
      if (auto st = c->SendAll(reply); !st) {
        failure = st.error().wrap("IAC reply");
        break;
      }
    }
    // The break above leaves only the reply loop; this one ends the listening.
    if (failure) break;
    if (chunk.plain.size() >= room) {
      banner += fmt::format(" … [greeting cut at {} bytes]", kMaxBanner);
      break;
    }
  }
  // Without this the greeting's deadline would also end later reads.
  c->ClearDeadline();

  util::MutexLock lock(mu_);
  if (failure) {
    // Close or another Open may have changed conn_ meanwhile; only this call's own connection is
    // removed.
    if (conn_ == c) conn_.reset();
    (void)c->Shutdown();  // the negotiation's error is the one to report
    return util::fail(failure->wrap("telnet negotiation"));
  }
  banner_ = std::move(banner);
  return {};
}

util::Status TCPTransport::Close() {
  util::MutexLock lock(mu_);
  if (!conn_) return {};
  auto st = conn_->Shutdown();
  conn_.reset();
  return st;
}

util::Result<std::size_t> TCPTransport::Read(std::span<std::uint8_t> buf) {
  auto c = conn();
  if (!c) return util::fail("connection closed");
  auto r = c->RecvSome(buf);
  if (!r) return r;
  // Compacts the buffer in place: "FA;" with CR LF goes from 5 bytes to 3. A result of 0 means
  // that only line ends came, not that the peer closed, which is an error.
  auto end = std::remove_if(buf.begin(), buf.begin() + static_cast<long>(*r),
                            [](std::uint8_t b) { return b == '\r' || b == '\n'; });
  return static_cast<std::size_t>(end - buf.begin());
}

util::Status TCPTransport::SetReadTimeout(std::chrono::milliseconds d) {
  auto c = conn();
  if (!c) return util::fail("connection closed");
  // The deadline belongs to the current connection, so it has to be set again after another Open.
  c->SetDeadlineIn(d);
  return {};
}

util::Result<std::size_t> TCPTransport::Write(std::span<const std::uint8_t> data) {
  auto c = conn();
  if (!c) return util::fail("connection closed");
  if (auto st = c->SendAll(data); !st) return util::fail(st.error());
  static constexpr std::uint8_t kCRLF[] = {'\r', '\n'};
  if (auto st = c->SendAll(kCRLF); !st) return util::fail(st.error());
  // Counts the caller's bytes only, leaving out the added line end.
  return data.size();
}

std::string TCPTransport::Banner() const {
  util::MutexLock lock(mu_);
  return banner_;
}

}  // namespace vorq::radio
