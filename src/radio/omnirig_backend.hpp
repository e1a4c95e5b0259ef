#pragma once
// The radio behind Omni-Rig, a Windows service that offers the radios it
// controls as automation objects; always its first radio, "Rig 1".
//
// Every automation call runs on one worker thread of the connection, each
// with a time limit. A call or start-up that outlives its limit marks Omni-Rig
// as stuck for the whole process, so new connections fail at once until the
// hung call finally returns. Caller and worker settle each hand-off by one
// compare-and-swap, so a result is either taken or known to be abandoned.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/automation.hpp"
#include "radio/backend.hpp"
#include "util/mutex.hpp"

namespace vorq::radio {

inline constexpr util::Sentinel kOmniRigNotResponding{
    "omni-rig is not responding; restart Omni-Rig and connect again"};
inline constexpr util::Sentinel kRigNoFrequency{"rig 1 reports no frequency"};

// The process-wide mark of a hung Omni-Rig.
std::atomic<bool>& OmniRigStuck();

struct OmniRigOptions {
  // Makes the automation of the worker's thread.
  std::function<std::unique_ptr<platform::Automation>()> automation = platform::NewAutomation;
  std::chrono::milliseconds startLimit{15000};
  std::chrono::milliseconds callLimit{2000};
  std::chrono::milliseconds noFrequencyWait{3000};  // how long a connect waits for a first frequency
  std::chrono::milliseconds noFrequencyRetry{250};
  std::chrono::milliseconds closeWait{2000};
  std::atomic<bool>* stuck = &OmniRigStuck();
};

class OmniRigBackend final : public Backend {
 public:
  explicit OmniRigBackend(OmniRigOptions opts = {});
  ~OmniRigBackend() override;

  util::Status Close() override;
  util::Status Connect() override;
  std::string Name() const override { return "Omni-Rig (Rig 1)"; }
  BackendRead ReadFrequency() override;
  BackendWrite WriteFrequency(std::int64_t hz) override;
  // The automation interface takes the frequency as a 32-bit signed number.
  std::int64_t MaxFrequencyHz() const override { return 2147483647; }

  class Session;

 private:
  const OmniRigOptions opts_;
  util::Mutex mu_;
  std::shared_ptr<Session> sess_ GUARDED_BY(mu_);
};

}  // namespace vorq::radio
