#pragma once
// The transport that carries CI-V frames over the Icom network protocol:
// each Write becomes one CI-V packet, each Read returns the CI-V bytes of
// one packet from the radio (a part that does not fit waits for the next
// Read). With it, a networked Icom radio is an ordinary SerialBackend with
// the CI-V command set.
//
// Open always starts from nothing: an earlier session is released first, the
// password is asked for anew (so a newly saved one takes effect at the next
// connect), and a failed login leaves no session behind. A session that fails
// later stays attached, and every Read and Write returns its error until the
// next Open or Close, which lets the radio manager count errors and reconnect.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "radio/backend.hpp"
#include "radio/icom_net_session.hpp"
#include "radio/transport.hpp"
#include "util/mutex.hpp"

namespace vorq::radio {

// The network password, or an error when none can be had.
using PasswordFn = std::function<util::Result<std::string>()>;

struct IcomLANOptions {
  icomnet::SessionOptions session;
  std::chrono::milliseconds loginLimit{6000};  // the whole login
};

class IcomLANTransport final : public Transport {
 public:
  // `port` 0 means the control port 50001.
  IcomLANTransport(std::string host, int port, std::string user, PasswordFn password, IcomLANOptions opts = {});
  ~IcomLANTransport() override;

  util::Status Close() override;
  util::Status Open() override;
  util::Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
  util::Status SetReadTimeout(std::chrono::milliseconds d) override;
  util::Result<std::size_t> Write(std::span<const std::uint8_t> data) override;

 private:
  std::shared_ptr<icomnet::LanSession> detach();

  const std::string host_;
  const int port_;
  const std::string user_;
  const PasswordFn password_;
  const IcomLANOptions opts_;

  mutable util::Mutex mu_;
  std::shared_ptr<icomnet::LanSession> sess_ GUARDED_BY(mu_);
  Bytes pending_ GUARDED_BY(mu_);
  std::chrono::milliseconds readTimeout_ GUARDED_BY(mu_){500};
};

// What a stored Icom network profile gives to build its backend.
struct IcomLANConfig {
  std::string host;  // the radio's address, used as it is
  int port = 0;      // 0 or less means 50001
  std::string user;
  std::string model;    // a row of the model table with the network flag
  std::string civAddr;  // hexadecimal, up to 8 bits; anything else keeps the model's
};

// The backend of a networked Icom radio: a SerialBackend of the model row,
// an IcomLANTransport and the CI-V command set. Fails with "the radio's IP
// address is required" for an empty host and "choose a networked Icom model
// (IC-7610, IC-705 or IC-7850/51)" for a model without the network flag.
util::Result<std::unique_ptr<Backend>> NewIcomLANBackend(const IcomLANConfig& cfg, PasswordFn password,
                                                         IcomLANOptions opts = {});

// The user's text for a failed connect of a networked Icom radio.
std::string IcomLANFriendlyError(const util::Error& err);

}  // namespace vorq::radio
