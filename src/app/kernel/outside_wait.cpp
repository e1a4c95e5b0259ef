/*
 * Words the operator's message for a request whose wait ended without a result, choosing the
 * sentence by how the wait ended.
 */
#include "app/kernel/outside_wait.hpp"

#include <fmt/format.h>

namespace vorq::app {

namespace {

std::string seconds(std::chrono::steady_clock::duration d) {
  // The cast drops fractions: 1.9 s reads "1 second" and 0.4 s "0 seconds".
  const auto n = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return fmt::format("{} second{}", n, n == 1 ? "" : "s");
}

}  // namespace

std::string outsideWaitText(util::Waited how, std::chrono::steady_clock::duration running,
                            std::chrono::steady_clock::duration wait, std::string_view site, std::string_view what,
                            std::string_view after) {
  switch (how) {
    case util::Waited::kCrowded:
      return fmt::format("A {} started {} ago is still waiting for {}; {}", what, seconds(running), site, after);
    case util::Waited::kNotStarted:
      return fmt::format("The {} was not started: VORQLogger is shutting down", what);
    // Whatever is not named above lands here, so callers must handle kDone first, as
    // awaitOutsideTransfer does.
    default:
      return fmt::format("No answer from {} within {}; the {} goes on, and {}", site, seconds(wait), what, after);
  }
}

}  // namespace vorq::app
