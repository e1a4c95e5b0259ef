#include "logstore/coalescer.hpp"

namespace vorq::logstore {

void RunCoalescer(util::OneSlotSignal& signal, const util::QuitSignal& quit, std::chrono::milliseconds window,
                  const std::function<void()>& push) {
  while (!quit.Raised()) {
    if (!signal.WaitFor(std::chrono::hours(1), &quit)) continue;
    if (quit.WaitFor(window)) return;
    signal.TryReceive();
    push();
  }
}

}  // namespace vorq::logstore
