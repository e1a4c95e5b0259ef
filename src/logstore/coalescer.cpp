/*
 * Loops over waiting, letting a burst settle and calling push, on the caller's thread.
 */
#include "logstore/coalescer.hpp"

namespace vorq::logstore {

void RunCoalescer(util::OneSlotSignal& signal, std::stop_token stop, std::chrono::milliseconds window,
                  const std::function<void()>& push) {
  while (!stop.stop_requested()) {
    // Running out the hour only leads back to the stop check.
    if (!signal.WaitFor(std::chrono::hours(1), stop)) continue;
    if (util::SleepUnlessStopped(stop, window)) return;
    // The window may have brought no further signal, so the answer does not matter.
    signal.TryReceive();
    push();
  }
}

}  // namespace vorq::logstore
