#pragma once
// Folding bursts of change signals into one piece of work.
#include <chrono>
#include <functional>
#include <stop_token>

#include "util/task.hpp"

namespace vorq::logstore {

// Waits for a signal, then `window`, takes the signal that piled up in the
// meantime, and runs `push`; again until `quit` is raised. A burst shorter
// than the window gives one push, `window` after its first signal; a signal
// that arrives while `push` runs stays pending and causes one more pass.
// Every wait ends as soon as `stop` is asked to stop.
void RunCoalescer(util::OneSlotSignal& signal, std::stop_token stop, std::chrono::milliseconds window,
                  const std::function<void()>& push);

}  // namespace vorq::logstore
