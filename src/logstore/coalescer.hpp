#pragma once
// Folding bursts of change signals into one piece of work.
#include <chrono>
#include <functional>

#include "util/task.hpp"

namespace vorq::logstore {

// Waits for a signal, then `window`, takes the signal that piled up in the
// meantime, and runs `push`; again until `quit` is raised. A burst shorter
// than the window gives one push, `window` after its first signal; a signal
// that arrives while `push` runs stays pending and causes one more pass.
void RunCoalescer(util::OneSlotSignal& signal, const util::QuitSignal& quit, std::chrono::milliseconds window,
                  const std::function<void()>& push);

}  // namespace vorq::logstore
