#include "radio/rigctld_backend.hpp"

#include <fmt/format.h>

#include "radio/transport.hpp"
#include "util/fmt_text.hpp"

namespace vorq::radio {

namespace {

// Longest answer line taken; rigctld's answers to "f" and "F" are a few bytes.
constexpr std::size_t kMaxLine = 4096;

std::string TrimLine(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return std::string(s);
}

util::Error ReadError(const util::Error& e) {
  if (e.is(kTimeout)) return util::Error("rigctld not responding");
  return e.wrap("rigctld disconnected");
}

}  // namespace

RigctldBackend::RigctldBackend(std::string host, int port, RigctldOptions options)
    : host_(std::move(host)), port_(port), options_(options) {}

RigctldBackend::~RigctldBackend() { (void)Close(); }

std::string RigctldBackend::Name() const { return fmt::format("rigctld ({}:{})", host_, port_); }

util::Status RigctldBackend::Connect() {
  auto dialled = NetConn::Dial(host_, port_, options_.dialLimit);
  if (!dialled) return util::fail(dialled.error().wrap("rigctld connect"));
  {
    util::MutexLock lock(mu_);
    if (conn_) (void)conn_->Shutdown();  // a connection left over from before is replaced
    conn_ = *dialled;
    pending_.clear();
  }
  BackendRead probe = ReadFrequency();
  if (probe.error) {
    util::MutexLock lock(mu_);
    if (conn_ == *dialled) {
      (void)conn_->Shutdown();  // the probe's failure is the one to report
      conn_.reset();
      pending_.clear();
    }
    return util::fail(probe.error->wrap("rigctld probe failed"));
  }
  return {};
}

util::Status RigctldBackend::Close() {
  util::MutexLock lock(mu_);
  if (!conn_) return {};
  auto st = conn_->Shutdown();
  conn_.reset();
  pending_.clear();
  return st;
}

RigctldBackend::Answer RigctldBackend::ExchangeLocked(const std::string& command) {
  // An answer that came after an earlier exchange gave up would otherwise be
  // taken as the answer to this command, and every later one would be off
  // by one; it is stale now and dropped.
  pending_.clear();
  std::uint8_t buf[4096];
  for (int i = 0; i < 16; ++i) {  // a daemon that never stops talking is not waited out here
    auto ready = conn_->RecvReady(buf);
    if (!ready || *ready == 0) break;  // a closed peer shows in the read below
  }

  conn_->SetDeadlineIn(options_.answerLimit);
  if (auto st = conn_->SendAll(command + "\n"); !st) return {false, "", st.error().wrap("rigctld send")};
  for (;;) {
    if (auto lf = pending_.find('\n'); lf != std::string::npos) {
      Answer a{true, TrimLine(std::string_view(pending_).substr(0, lf)), std::nullopt};
      pending_.erase(0, lf + 1);
      return a;
    }
    if (pending_.size() > kMaxLine) {
      Answer a{true, TrimLine(std::string_view(pending_).substr(0, kMaxLine)),
               util::Error(fmt::format("rigctld answer longer than {} bytes", kMaxLine))};
      pending_.clear();
      return a;
    }
    auto r = conn_->RecvSome(buf);
    if (!r) {
      Answer a{true, TrimLine(pending_), ReadError(r.error())};
      pending_.clear();
      return a;
    }
    pending_.append(reinterpret_cast<const char*>(buf), *r);
  }
}

BackendRead RigctldBackend::ReadFrequency() {
  util::MutexLock lock(mu_);
  if (!conn_) return {0, "", util::Error("rigctld not connected")};
  Answer a = ExchangeLocked("f");
  if (!a.sent) return {0, "f", a.error};
  std::string traffic = "f → " + a.line;
  if (a.error) return {0, traffic, a.error};
  if (a.line.starts_with("RPRT")) return {0, traffic, util::Error("rigctld error: " + a.line)};
  auto hz = ParseHzText(a.line);
  if (!hz) {
    return {0, traffic, hz.error().wrap(fmt::format("rigctld invalid frequency {}", util::Quote(a.line)))};
  }
  return {*hz, traffic, std::nullopt};
}

BackendWrite RigctldBackend::WriteFrequency(std::int64_t hz) {
  util::MutexLock lock(mu_);
  if (!conn_) return {"", util::Error("rigctld not connected")};
  const std::string command = fmt::format("F {}", hz);
  Answer a = ExchangeLocked(command);
  if (!a.sent) return {command, a.error};
  std::string traffic = command + " → " + a.line;
  if (a.error) return {traffic, a.error};
  if (a.line.starts_with("RPRT")) {
    // The code is the second blank-separated field.
    std::string_view rest = std::string_view(a.line).substr(4);
    auto start = rest.find_first_not_of(" \t");
    if (start != std::string_view::npos && start > 0) {
      std::string_view code = rest.substr(start, rest.find_first_of(" \t", start) - start);
      if (code != "0") return {traffic, util::Error("rigctld error code " + std::string(code))};
    }
  }
  return {traffic, std::nullopt};
}

}  // namespace vorq::radio
