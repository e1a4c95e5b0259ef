/*
 * Carries CI-V bytes between a radio backend and a network session with an Icom radio, and builds
 * that backend from a configuration. Open logs in and installs the session; Read and Write then
 * work on it until Close or another Open detaches it. The session pointer, the read timeout and
 * the unread rest of a payload are shared under one mutex, which is released before login,
 * waiting, sending or closing. Errors come back as results, and IcomLANFriendlyError turns them
 * into text for the user.
 */
#include "radio/icom_net_transport.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "radio/icom.hpp"
#include "radio/icom_net_errors.hpp"
#include "radio/models.hpp"
#include "radio/serial_backend.hpp"

namespace vorq::radio {

using icomnet::Clock;

namespace {

const util::Sentinel* const kFriendly[] = {&kRadioNoAnswer, &kRadioRefusedLogin, &kRadioBusy, &kNoNetworkPassword};

}  // namespace

IcomLANTransport::IcomLANTransport(std::string host, int port, std::string user, PasswordFn password, IcomLANOptions opts)
    : host_(std::move(host)),
      port_(port),
      user_(std::move(user)),
      password_(std::move(password)),
      opts_(std::move(opts)) {}

IcomLANTransport::~IcomLANTransport() { (void)Close(); }

// Takes the session and drops unread bytes in one locked step. The caller owns closing what it
// gets; a second caller gets null, so two closers never both receive the same session.
std::shared_ptr<icomnet::LanSession> IcomLANTransport::detach() {
  util::MutexLock lock(mu_);
  pending_.clear();
  return std::exchange(sess_, nullptr);
}

util::Status IcomLANTransport::Close() {
  // The orderly release takes a while; it runs outside the lock.
  if (auto old = detach()) old->Close();
  return {};
}

// The old session is closed before the new login starts. The new one is stored only once login
// succeeds, so after a failure the transport stays disconnected, and a Read or Write during login
// reports "not connected".
util::Status IcomLANTransport::Open() {
  if (auto old = detach()) old->Close();
  // A missing callback, a failing one and an empty password all end in kNoNetworkPassword, before
  // a session is created.
  auto password = password_ ? password_() : util::Result<std::string>(util::fail(kNoNetworkPassword));
  if (!password || password->empty()) return util::fail(kNoNetworkPassword);
  auto sess = std::make_shared<icomnet::LanSession>(host_, user_, opts_.session);
  const int port = port_ == 0 ? icomnet::kControlPort : port_;
  if (auto st = sess->Open(port, *password, Clock::now() + opts_.loginLimit); !st) {
    sess->Close();
    return st;
  }
  util::MutexLock lock(mu_);
  sess_ = std::move(sess);
  return {};
}

// Hands out a payload in pieces when the buffer is smaller: 10 bytes read through a 4-byte buffer
// arrive as 4, 4 and 2. Leftovers go first, even if the session has failed since.
util::Result<std::size_t> IcomLANTransport::Read(std::span<std::uint8_t> buf) {
  std::shared_ptr<icomnet::LanSession> sess;
  std::chrono::milliseconds limit;
  {
    util::MutexLock lock(mu_);
    if (!pending_.empty()) {
      const std::size_t n = std::min(buf.size(), pending_.size());
      std::copy_n(pending_.begin(), n, buf.begin());
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
      return n;
    }
    if (!sess_) return util::fail("icom network: not connected");
    if (auto err = sess_->Failure()) return util::fail(*err);
    // This shared copy keeps the session alive during the unlocked wait, even if Close detaches it
    // meanwhile.
    sess = sess_;
    limit = readTimeout_;
  }
  auto next = sess->NextCIV(limit);
  if (!next) return util::fail(next.error());
  if (!*next) return util::fail("icom network: read timeout", &kTimeout);
  const Bytes& payload = **next;
  const std::size_t n = std::min(buf.size(), payload.size());
  std::copy_n(payload.begin(), n, buf.begin());
  if (n < payload.size()) {
    util::MutexLock lock(mu_);
    // If the session was replaced or closed during the wait, the rest is dropped so that old bytes
    // don't precede the new session's data.
    if (sess_ == sess) pending_.insert(pending_.end(), payload.begin() + static_cast<long>(n), payload.end());
  }
  return n;
}

util::Status IcomLANTransport::SetReadTimeout(std::chrono::milliseconds d) {
  util::MutexLock lock(mu_);
  readTimeout_ = d;
  return {};
}

util::Result<std::size_t> IcomLANTransport::Write(std::span<const std::uint8_t> data) {
  std::shared_ptr<icomnet::LanSession> sess;
  {
    util::MutexLock lock(mu_);
    if (!sess_) return util::fail("icom network: not connected");
    sess = sess_;
  }
  if (auto err = sess->Failure()) return util::fail(*err);
  if (data.empty() || data.size() > icomnet::kMaxCIVPayload) {
    return util::fail(fmt::format("icom network: CI-V command of {} bytes", data.size()));
  }
  sess->SendCIV(icomnet::kCIVData, data);
  return data.size();
}

util::Result<std::unique_ptr<Backend>> NewIcomLANBackend(const IcomLANConfig& cfg, PasswordFn password,
                                                         IcomLANOptions opts) {
  const int port = cfg.port <= 0 ? icomnet::kControlPort : cfg.port;
  if (cfg.host.empty()) return util::fail("the radio's IP address is required");
  auto model = FindModel(cfg.model);
  if (!model || !model->NetworkCIV) {
    return util::fail("choose a networked Icom model (IC-7610, IC-705 or IC-7850/51)");
  }
  // The address is hexadecimal without a prefix: "94" gives 0x94. "0x94" stops at the x and "1FF"
  // exceeds one byte, so both leave the model's own address in place.
  if (!cfg.civAddr.empty()) {
    unsigned value = 0;
    const char* end = cfg.civAddr.data() + cfg.civAddr.size();
    auto [ptr, ec] = std::from_chars(cfg.civAddr.data(), end, value, 16);
    if (ec == std::errc() && ptr == end && value <= 0xFF) model->CIVAddr = static_cast<std::uint8_t>(value);
  }
  auto transport = std::make_shared<IcomLANTransport>(cfg.host, port, cfg.user, std::move(password), std::move(opts));
  auto protocol = std::make_unique<IcomProtocol>(model->CIVAddr, model->FreqBytes);
  return std::unique_ptr<Backend>(std::make_unique<SerialBackend>(*model, std::move(transport), std::move(protocol)));
}

std::string IcomLANFriendlyError(const util::Error& err) {
  for (const util::Sentinel* s : kFriendly) {
    if (err.is(*s)) {
      std::string text(s->text);
      text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
      return text + ".";
    }
  }
  return "Could not connect to the Icom radio: " + err.message();
}

}  // namespace vorq::radio
