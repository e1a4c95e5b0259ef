#pragma once
// A radio controlled by a running rigctld, the network daemon of the Hamlib
// rig-control library: one TCP connection, rigctld's line protocol ("f"
// reads the frequency, "F <hz>" sets it; every answer is one line).
//
// The factory gives the host ("localhost" when the profile leaves it empty)
// and the port (kRigctldPort when the profile's is 0 or less); the options
// only shorten the time limits for tests.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "radio/backend.hpp"
#include "radio/net_conn.hpp"
#include "util/mutex.hpp"

namespace vorq::radio {

inline constexpr int kRigctldPort = 4532;

struct RigctldOptions {
  std::chrono::milliseconds dialLimit{5000};  // to connect
  std::chrono::milliseconds answerLimit{2000};  // from sending a command to its whole answer line
};

class RigctldBackend final : public Backend {
 public:
  RigctldBackend(std::string host, int port, RigctldOptions options = {});
  ~RigctldBackend() override;

  // Ends the connection; waits for an exchange in progress (at most its
  // answer limit).
  util::Status Close() override;
  // Dials, then reads the frequency once; a failed read closes the
  // connection again ("rigctld probe failed: ...").
  util::Status Connect() override;
  std::string Name() const override;  // "rigctld (host:port)"
  BackendRead ReadFrequency() override;
  BackendWrite WriteFrequency(std::int64_t hz) override;

 private:
  struct Answer {
    bool sent = false;  // the command went out
    std::string line;  // trimmed; what arrived when the read failed part-way
    std::optional<util::Error> error;
  };
  // Sends one command line and reads one answer line.
  Answer ExchangeLocked(const std::string& command) REQUIRES(mu_);

  const std::string host_;
  const int port_;
  const RigctldOptions options_;
  util::Mutex mu_;
  std::shared_ptr<NetConn> conn_ GUARDED_BY(mu_);
  std::string pending_ GUARDED_BY(mu_);  // received bytes not yet part of an answer
};

}  // namespace vorq::radio
