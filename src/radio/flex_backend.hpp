#pragma once
// A FlexRadio, over its network API (radio/flex_client.hpp). The radio
// pushes the state of its slices; a task keeps the last frequency of the
// slice being reported, and a read answers it at once without asking the
// radio. The slice is either fixed ("0" to "7") or, with "tx", whichever
// slice is the in-use transmit slice at the moment.
//
// The factory gives the profile's fields in FlexProfile: the host (used
// when discovery is off), discovery on or off, the slice ("0" when the
// profile leaves it empty), the address the last discovery found, and the
// callback that stores a newly found address. The callback runs only after
// a connect to that address succeeded, on the connecting thread: a
// broadcast alone never changes the stored profile. FlexTiming only
// shortens the waits (and moves the ports) for tests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "radio/backend.hpp"
#include "radio/flex_client.hpp"
#include "util/mutex.hpp"
#include "util/task.hpp"

namespace vorq::radio {

struct FlexProfile {
  std::string host;
  bool discover = false;
  std::string slice = "0";  // "0".."7", or "tx" to follow the transmit slice
  std::string lastIP;
  std::function<void(const std::string& ip)> onDiscoveredIP;
};

struct FlexTiming {
  int commandPort = flex::kPort;    // with a configured host, or a remembered address
  int discoveryPort = flex::kPort;  // where the radios' broadcasts arrive
  std::chrono::milliseconds discoveryListen{3000};
  std::chrono::milliseconds dialLimit{5000};
  std::chrono::milliseconds answerLimit{5000};  // the radio's answer to the subscription
  std::chrono::milliseconds firstFrequencyWait{5000};
  std::chrono::milliseconds tuneLimit{5000};
  std::chrono::milliseconds closeWait{3000};  // for the update task to end
  // Where the backend's "flex: ..." lines go; the program log when unset.
  std::function<void(const std::string&)> log;
};

class FlexBackend final : public Backend {
 public:
  explicit FlexBackend(FlexProfile profile, FlexTiming timing = {});
  ~FlexBackend() override;

  util::Status Close() override;
  util::Status Connect() override;
  std::string Name() const override;  // "FlexRadio (discovery)" without a host, else "FlexRadio (<host>)"
  BackendRead ReadFrequency() override;
  BackendWrite WriteFrequency(std::int64_t hz) override;
  // "Slice " and A to H for the slices 0 to 7, "-" while no slice is known,
  // else the slice's own identifier.
  std::string VFOLabel() const;

 private:
  util::Result<std::pair<std::string, int>> ResolveDestination(bool& discovered);
  void ProcessUpdates(std::stop_token stop, std::shared_ptr<flex::UpdateQueue> queue);
  void Log(const std::string& line) const;

  const FlexProfile profile_;
  const FlexTiming timing_;
  const bool follow_;
  const std::string sliceIdx_;

  mutable util::Mutex mu_;
  std::shared_ptr<flex::Client> client_ GUARDED_BY(mu_);
  int sub_ GUARDED_BY(mu_) = 0;
  std::int64_t freqHz_ GUARDED_BY(mu_) = 0;
  std::string curSlice_ GUARDED_BY(mu_);
  util::Task process_ GUARDED_BY(mu_);
  std::atomic<bool> dead_{false};
  util::OneSlotSignal firstFrequency_;
  util::TaskSet tasks_;  // declared last: its tasks end before the fields they use
};

}  // namespace vorq::radio
